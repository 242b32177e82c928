// Reading the page: selectors that name an element, its label in the layer list and the
// description the edit panel shows.
const doc = document;

var STYLE_KEYS = [
  "font-family", "font-size", "font-weight", "font-style", "color", "text-decoration-line",
  "text-align", "line-height", "letter-spacing", "text-transform", "background-color",
  "background-image", "border-radius", "overflow", "opacity", "box-shadow", "border-top-width",
  "border-top-style", "border-top-color", "width", "height", "display", "flex-direction",
  "align-items", "justify-content", "gap", "flex-grow", "align-self", "padding-top",
  "padding-right", "padding-bottom", "padding-left", "margin-top", "margin-right",
  "margin-bottom", "margin-left", "min-width", "max-width", "min-height", "max-height", "position"
];
var NAMED_TAGS = { button: 1, a: 1, input: 1, nav: 1, header: 1, footer: 1, section: 1, main: 1, ul: 1, li: 1, form: 1 };

export function esc(s) {
  if (window.CSS && CSS.escape) return CSS.escape(s);
  return String(s).replace(/[^a-zA-Z0-9_\u00a0-\uffff-]/g, function (c) { return "\\" + c; });
}
// The first n code units of a text, one fewer when the cut would split a surrogate pair (an
// emoji), so a shortened text stays well-formed.
export function cut(s, n) {
  s = String(s);
  if (s.length <= n) return s;
  var last = s.charCodeAt(n - 1);
  return s.slice(0, last >= 0xd800 && last <= 0xdbff ? n - 1 : n);
}
export function norm(s) { return String(s == null ? "" : s).replace(/\s+/g, " ").trim(); }
export function tagOf(el) { return (el.localName || el.tagName || "").toLowerCase(); }
export function query(sel) {
  try { return doc.querySelector(sel); } catch (e) { return null; }
}
export function metaContent(name) {
  var m = doc.querySelector('meta[name="' + name + '"]');
  return m ? m.getAttribute("content") : null;
}
export function renderedText(el) {
  var t = el.innerText;
  return t == null ? (el.textContent || "") : t;
}
export function holdsOnlyText(el) {
  var nodes = el.childNodes;
  if (!nodes.length) return false;
  for (var i = 0; i < nodes.length; i++) if (nodes[i].nodeType !== 3) return false;
  return el.textContent.trim() !== "";
}
function positionAmongSameTag(node) {
  var parent = node.parentElement;
  if (!parent) return { k: 1, count: 1 };
  var k = 0, count = 0;
  for (var c = parent.firstElementChild; c; c = c.nextElementSibling) {
    if (c.tagName === node.tagName) {
      count++;
      if (c === node) k = count;
    }
  }
  return { k: k, count: count };
}
function idIsUnique(el) {
  if (!el.id) return false;
  try { return doc.querySelectorAll("#" + esc(el.id)).length === 1; } catch (e) { return false; }
}
export function viewRect(el) {
  var r = el.getBoundingClientRect();
  return { x: r.left, y: r.top, w: r.width, h: r.height };
}
function docRect(el) {
  var r = el.getBoundingClientRect();
  return { x: r.left + window.scrollX, y: r.top + window.scrollY, w: r.width, h: r.height };
}

// The short selector saved with a comment.
export function commentSelector(el) {
  if (el.id) return "#" + esc(el.id);
  var steps = [];
  for (var node = el; node && node.nodeType === 1 && node !== doc.body && steps.length < 6; node = node.parentElement) {
    if (node.id) { steps.unshift("#" + esc(node.id)); break; }
    var step = tagOf(node);
    var cls = null;
    for (var i = 0; i < node.classList.length; i++) {
      if (node.classList[i].indexOf("morvane") !== 0) { cls = node.classList[i]; break; }
    }
    if (cls) step += "." + esc(cls);
    var pos = positionAmongSameTag(node);
    if (node.parentElement && pos.count > 1) step += ":nth-of-type(" + pos.k + ")";
    steps.unshift(step);
  }
  return steps.join(" > ");
}

// A selector that names exactly this element when edits are written into the page source.
export function pathSelector(el) {
  if (el === doc.body) return "body";
  if (idIsUnique(el)) return "#" + esc(el.id);
  var steps = [];
  for (var node = el; node && node.nodeType === 1 && node !== doc.body; node = node.parentElement) {
    if (node !== el && idIsUnique(node)) {
      steps.unshift("#" + esc(node.id));
      return steps.join(" > ");
    }
    steps.unshift(tagOf(node) + ":nth-of-type(" + positionAmongSameTag(node).k + ")");
  }
  steps.unshift("body");
  return steps.join(" > ");
}

export function layerLabel(el) {
  var tag = tagOf(el);
  if (tag === "svg") return "Graphic";
  if (tag === "img" || tag === "picture") return "Image";
  if (holdsOnlyText(el)) return "Text \u201c" + cut(el.textContent.trim(), 28) + "\u201d";
  var cs = getComputedStyle(el);
  var display = cs.display || "";
  if (display.indexOf("flex") >= 0) return (cs.flexDirection || "").indexOf("column") === 0 ? "Column" : "Row";
  if (display.indexOf("grid") >= 0) return "Grid";
  if (NAMED_TAGS[tag]) return tag;
  return "group";
}

export function describe(el) {
  var cs = getComputedStyle(el);
  var styles = {};
  for (var i = 0; i < STYLE_KEYS.length; i++) styles[STYLE_KEYS[i]] = cs.getPropertyValue(STYLE_KEYS[i]);
  var inline = {};
  for (var j = 0; j < el.style.length; j++) {
    var p = el.style[j];
    inline[p] = el.style.getPropertyValue(p);
  }
  return {
    selector: pathSelector(el),
    tag: tagOf(el),
    label: layerLabel(el),
    text: holdsOnlyText(el) ? el.textContent : null,
    styles: styles,
    inline: inline,
    rect: docRect(el)
  };
}

/** Keeps an event from the page: no default action, no further listeners. */
export function swallow(e) {
  e.preventDefault();
  e.stopPropagation();
}
