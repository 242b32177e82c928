// Comment pins: each comment's pin sits on the element it was left on, found again by its
// selector, its text or the start of its saved markup.
import { esc, norm, query, renderedText } from "./dom.js";
import { ov } from "./overlay.js";

const doc = document;
var pins = [];

function anchorPin(pin) {
  var matched = pin.selector ? query(String(pin.selector)) : null;
  var wanted = norm(pin.text).slice(0, 60);
  if (matched && (!wanted || norm(renderedText(matched)).indexOf(wanted) >= 0)) return matched;
  if (wanted && doc.body) {
    var all = doc.body.querySelectorAll("*"), hits = [];
    for (var i = 0; i < all.length; i++) {
      var el = all[i];
      if (el === ov.root) continue;
      if (norm(renderedText(el)).indexOf(wanted) >= 0) hits.push(el);
    }
    var inner = hits.filter(function (a) {
      return !hits.some(function (b) { return b !== a && a.contains(b); });
    });
    if (inner.length === 1) return inner[0];
  }
  var m = /<([a-z][^\s>\/]*)([^>]*)>/i.exec(String(pin.html || ""));
  if (m) {
    var sel = esc(m[1].toLowerCase());
    var cm = /\bclass\s*=\s*"([^"]*)"/i.exec(m[2]);
    if (cm) cm[1].split(/\s+/).forEach(function (c) { if (c) sel += "." + esc(c); });
    try {
      var found = doc.querySelectorAll(sel);
      if (found.length === 1) return found[0];
    } catch (e) { /* not a usable selector */ }
  }
  return matched;
}

export function drawPins() {
  ov.pinLayer.textContent = "";
  var o = ov.root.getBoundingClientRect();
  for (var i = 0; i < pins.length; i++) {
    var pin = pins[i];
    if (!pin || typeof pin !== "object") continue;
    var el = anchorPin(pin);
    if (!el) continue;
    var r = el.getBoundingClientRect();
    var dot = doc.createElement("div");
    dot.className = "pin";
    dot.textContent = String(pin.n);
    dot.style.left = (r.left - o.left + Math.min(r.width, 24) - 11) + "px";
    dot.style.top = (r.top - o.top - 11) + "px";
    ov.pinLayer.appendChild(dot);
  }
}

export function setPins(items) {
  pins = Array.isArray(items) ? items : [];
  drawPins();
}

// Scrolling and resizing redraw at most once per frame.
var pinsQueued = false;
export function queuePins() {
  if (pinsQueued) return;
  pinsQueued = true;
  requestAnimationFrame(function () { pinsQueued = false; drawPins(); });
}
