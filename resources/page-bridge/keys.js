// Keys and zoom inside the page: the interface's shortcuts, zoom keys and Escape (which leaves
// pick, comment and edit modes and closes the canvas's boxes) are handed to the embedding window
// (the frame has the focus, not the interface), and a deck's arrow keys turn its slides.
import { hasSlides, stepSlide } from "./deck.js";
import { post } from "./messaging.js";

var SHORTCUTS = { "1": 1, "2": 1, "3": 1, "4": 1, "\\": 1, "/": 1, "l": 1, "[": 1, "]": 1, "e": 1, "Enter": 1 };
var ZOOM_KEYS = { "=": 1, "+": 1, "-": 1, "_": 1, "0": 1 };

function inEditable(t) {
  if (!t || t.nodeType !== 1) return false;
  if (t.isContentEditable) return true;
  return !!(t.closest && t.closest("input,textarea,select"));
}

export function onKeyDown(e) {
  var mod = e.metaKey || e.ctrlKey;
  var editable = inEditable(e.target);
  if (!editable && !mod && !e.altKey && (/^[vceVCE]$/.test(e.key) || e.key === "Escape")) {
    post("key", { key: e.key });
    return;
  }
  if (mod && !e.altKey) {
    var k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
    if (e.shiftKey ? (k === "h" || k === "s") : SHORTCUTS[k] === 1) {
      e.preventDefault();
      post("key", { key: k, meta: e.metaKey, ctrl: e.ctrlKey, shift: e.shiftKey });
      return;
    }
    if (ZOOM_KEYS[e.key] === 1) {
      e.preventDefault();
      post("zoom", { key: e.key });
      return;
    }
  }
  if (hasSlides() && !editable) {
    var k2 = e.key;
    if (k2 === "ArrowRight" || k2 === "ArrowDown" || k2 === "PageDown" || k2 === " ") {
      e.preventDefault();
      stepSlide(1);
    } else if (k2 === "ArrowLeft" || k2 === "ArrowUp" || k2 === "PageUp") {
      e.preventDefault();
      stepSlide(-1);
    }
  }
}

export function onWheel(e) {
  if (!e.ctrlKey) return;
  e.preventDefault();
  post("zoom", { deltaY: e.deltaY });
}
