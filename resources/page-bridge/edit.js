// Edit mode: selecting elements (by click or from the layer list), typing into text-only
// elements in place, moving and resizing the selection with the pointer, and the style and text
// changes the edit panel sends. Every changed element's first state is remembered so the edits
// can be undone at once.
import {
  describe, holdsOnlyText, layerLabel, pathSelector, query, swallow, tagOf
} from "./dom.js";
import { post } from "./messaging.js";
import { hideHover, ov, pickable, placeBox, showHover } from "./overlay.js";

const doc = document;
var LAYER_SKIP = { script: 1, style: 1, link: 1, meta: 1, noscript: 1, template: 1 };

var editing = false, selected = null;
var remembered = new Map();
var typing = null;      // { el, before }
var drag = null;        // { el, corner, sx, sy, sw, sh, tx, ty, moved, props, own }
var justDragged = false;

export function isEditing() { return editing; }
export function isDragging() { return drag !== null; }

function layerList() {
  var rows = [];
  function walk(parent, depth) {
    for (var c = parent.firstElementChild; c; c = c.nextElementSibling) {
      if (rows.length > 600) return;
      if (c === ov.root || LAYER_SKIP[tagOf(c)]) continue;
      rows.push({ selector: pathSelector(c), label: layerLabel(c), tag: tagOf(c), depth: depth, children: c.children.length });
      if (depth < 12 && tagOf(c) !== "svg") walk(c, depth + 1);
    }
  }
  if (doc.body) walk(doc.body, 0);
  return rows.slice(0, 601);
}

export function postLayers() {
  post("layers", { layers: layerList() });
}

function remember(el) {
  if (remembered.has(el)) return;
  remembered.set(el, { style: el.getAttribute("style"), text: holdsOnlyText(el) ? el.textContent : null });
}

export function drawSelection() {
  if (!selected || !doc.contains(selected)) {
    ov.selBox.style.display = "none";
    return;
  }
  placeBox(ov.selBox, selected);
}
function postSelected() {
  post("selected", { element: selected && doc.contains(selected) ? describe(selected) : null });
}
function select(el) {
  selected = el;
  drawSelection();
  postSelected();
}

// ---- typing in place ----

function beginTyping(el) {
  remember(el);
  typing = { el: el, before: el.textContent };
  try { el.contentEditable = "plaintext-only"; } catch (e) { el.contentEditable = "true"; }
  if (el.contentEditable !== "plaintext-only") el.contentEditable = "true";
  el.addEventListener("keydown", onTypingKey);
  el.addEventListener("blur", onTypingBlur);
  ov.selBox.classList.add("typing");
  hideHover();
  el.focus();
  var range = doc.createRange();
  range.selectNodeContents(el);
  var sel = window.getSelection();
  sel.removeAllRanges();
  sel.addRange(range);
}
function endTyping(keep) {
  if (!typing) return;
  var t = typing;
  typing = null;
  t.el.removeEventListener("keydown", onTypingKey);
  t.el.removeEventListener("blur", onTypingBlur);
  if (!keep) t.el.textContent = t.before;
  t.el.removeAttribute("contenteditable");
  ov.selBox.classList.remove("typing");
  var after = t.el.textContent;
  if (keep && after !== t.before) post("text-edited", { selector: pathSelector(t.el), from: t.before, to: after });
  if (t.el.blur) t.el.blur();
  select(t.el);
}
function onTypingKey(e) {
  e.stopPropagation();
  if (e.key === "Enter" && !e.shiftKey) {
    e.preventDefault();
    endTyping(true);
  } else if (e.key === "Escape") {
    e.preventDefault();
    endTyping(false);
  }
}
function onTypingBlur() { endTyping(true); }

// ---- moving and resizing ----

function translateOf(el) {
  var v = getComputedStyle(el).getPropertyValue("translate");
  if (!v || v === "none") return [0, 0];
  var parts = v.trim().split(/\s+/);
  var x = parseFloat(parts[0]), y = parseFloat(parts[1]);
  return [isFinite(x) ? x : 0, isFinite(y) ? y : 0];
}
function sizeOf(el) {
  var cs = getComputedStyle(el), r = el.getBoundingClientRect();
  var w = parseFloat(cs.width), h = parseFloat(cs.height);
  return [isFinite(w) ? w : r.width, isFinite(h) ? h : r.height];
}
function beginDrag(el, corner, e) {
  var props = corner ? ["width", "height", "translate"] : ["translate"];
  var own = {};
  props.forEach(function (p) { own[p] = el.style.getPropertyValue(p); });
  var size = sizeOf(el), tr = translateOf(el);
  drag = { el: el, corner: corner, sx: e.clientX, sy: e.clientY, sw: size[0], sh: size[1],
           tx: tr[0], ty: tr[1], moved: false, props: props, own: own };
}
export function dragMove(e) {
  var d = drag, dx = e.clientX - d.sx, dy = e.clientY - d.sy;
  if (!d.moved) {
    if (Math.abs(dx) + Math.abs(dy) < 3) return;
    d.moved = true;
    remember(d.el);
    hideHover();
  }
  var st = d.el.style;
  if (!d.corner) {
    st.setProperty("translate", Math.round(d.tx + dx) + "px " + Math.round(d.ty + dy) + "px");
  } else {
    var right = d.corner === "tr" || d.corner === "br", bottom = d.corner === "bl" || d.corner === "br";
    var w = Math.max(8, d.sw + (right ? 1 : -1) * dx);
    var h = Math.max(8, d.sh + (bottom ? 1 : -1) * dy);
    if (e.shiftKey && d.sw > 0) h = w * d.sh / d.sw;
    w = Math.round(w);
    h = Math.round(h);
    st.setProperty("width", w + "px");
    st.setProperty("height", h + "px");
    if (!right || !bottom) {
      var x = right ? d.tx : d.tx + d.sw - w, y = bottom ? d.ty : d.ty + d.sh - h;
      st.setProperty("translate", Math.round(x) + "px " + Math.round(y) + "px");
    }
  }
  drawSelection();
}
export function endDrag() {
  var d = drag;
  drag = null;
  if (!d.moved) return;
  justDragged = true;
  var styles = {};
  d.props.forEach(function (p) {
    var after = d.el.style.getPropertyValue(p);
    if (after !== d.own[p]) styles[p] = [d.own[p], after];
  });
  post("drag-styles", { selector: pathSelector(d.el), styles: styles });
  select(d.el);
}

// ---- the mode and the pointer ----

export function setEditMode(on) {
  if (typing) endTyping(true);
  editing = on;
  hideHover();
  ov.hoverBox.classList.toggle("edit", on);
  if (!on) {
    selected = null;
    drawSelection();
    post("selected", { element: null });
  } else {
    postLayers();
  }
}

export function editHover(el) {
  if (typing) return;
  if (pickable(el) && el !== ov.hovered) showHover(el, layerLabel(el));
}

function onHandle(e) {
  var path = e.composedPath ? e.composedPath() : [];
  for (var i = 0; i < path.length; i++) {
    var n = path[i];
    if (n && n.classList && n.classList.contains("h") && n.parentNode === ov.selBox) return n;
    if (n === ov.root) break;
  }
  return null;
}

export function onEditEvent(e) {
  var handle = onHandle(e);
  if (handle) {
    if (e.type === "mousedown" && selected) {
      swallow(e);
      beginDrag(selected, handle.getAttribute("data-corner"), e);
    } else if (e.type === "click") {
      justDragged = false;
    }
    return;
  }
  if (typing && typing.el.contains(e.target)) return;
  swallow(e);
  var el = e.target;
  if (e.type === "mousedown") {
    if (selected && el === selected && !typing && e.button === 0) beginDrag(selected, null, e);
  } else if (e.type === "dblclick") {
    if (pickable(el) && holdsOnlyText(el)) {
      if (typing) endTyping(true);
      select(el);
      beginTyping(el);
    }
  } else if (e.type === "click") {
    if (justDragged) { justDragged = false; return; }
    if (typing) endTyping(true);
    if (pickable(el)) select(el);
  }
}

// ---- what the edit panel sends ----

export function selectBySelector(selector) {
  var el = typeof selector === "string" ? query(selector) : null;
  if (!el) return;
  select(el);
  try { el.scrollIntoView({ block: "nearest", behavior: "smooth" }); } catch (err) { el.scrollIntoView(); }
}

export function setStyle(selector, prop, value) {
  var t;
  try { t = doc.querySelector(String(selector)); } catch (err) { return; }
  if (!t || typeof prop !== "string") return;
  remember(t);
  if (value == null || value === "") t.style.removeProperty(prop);
  else t.style.setProperty(prop, String(value));
  if (t === selected) {
    drawSelection();
    postSelected();
  }
}

export function setText(selector, text) {
  var x;
  try { x = doc.querySelector(String(selector)); } catch (err) { return; }
  if (!x || !holdsOnlyText(x)) return;
  remember(x);
  x.textContent = text == null ? "" : String(text);
  drawSelection();
}

export function resetEdits() {
  remembered.forEach(function (was, node) {
    if (was.style == null) node.removeAttribute("style");
    else node.setAttribute("style", was.style);
    if (was.text != null) node.textContent = was.text;
  });
  remembered.clear();
  drawSelection();
  postSelected();
}
