// The overlay drawn over the page in its own shadow root: the hover box with its label, the
// selection box with its corner handles, the comment pins and the cursor style. It is built once
// when the bridge starts.
const doc = document;

export const ov = {
  root: null, hoverBox: null, tagLabel: null, selBox: null, pinLayer: null, cursorStyle: null,
  /** The element under the hover box, or null. */
  hovered: null
};

var STYLE =
  "<style>" +
  ":host{all:initial}" +
  ".hover{position:absolute;display:none;box-sizing:border-box;outline:2px solid #c2603e;outline-offset:-1px;" +
  "background:rgba(194,96,62,.08);border-radius:2px;transition:all .06s;pointer-events:none}" +
  ".hover.edit{outline-color:#4f8ff7;background:rgba(79,143,247,.06)}" +
  ".tag{position:absolute;left:0;bottom:100%;background:#c2603e;color:#fff;" +
  "font:600 11px system-ui,-apple-system,'Segoe UI',sans-serif;padding:3px 5px;border-radius:3px 3px 0 0;white-space:nowrap}" +
  ".hover.edit .tag{background:#4f8ff7}" +
  ".sel{position:absolute;display:none;box-sizing:border-box;outline:1.5px solid #4f8ff7;outline-offset:-1px;pointer-events:none}" +
  ".h{position:absolute;width:7px;height:7px;box-sizing:border-box;background:#fff;border:1.5px solid #4f8ff7;" +
  "border-radius:1px;pointer-events:auto}" +
  ".tl{left:-7.5px;top:-7.5px;cursor:nwse-resize}.tr{right:-7.5px;top:-7.5px;cursor:nesw-resize}" +
  ".bl{left:-7.5px;bottom:-7.5px;cursor:nesw-resize}.br{right:-7.5px;bottom:-7.5px;cursor:nwse-resize}" +
  ".sel.typing .h{display:none}" +
  ".pin{position:absolute;width:22px;height:22px;border-radius:50% 50% 50% 2px;background:#c2603e;color:#fff;" +
  "font:600 11px system-ui,-apple-system,'Segoe UI',sans-serif;text-align:center;line-height:22px;" +
  "box-shadow:0 2px 6px rgba(0,0,0,.3);pointer-events:none}" +
  "</style>";

export function buildOverlay() {
  var overlay = doc.createElement("morvane-overlay");
  overlay.setAttribute("style", "position:absolute;left:0;top:0;width:0;height:0;z-index:2147483647;display:block;");
  var shadow = overlay.attachShadow({ mode: "open" });
  shadow.innerHTML =
    STYLE +
    "<div class='hover'><div class='tag'></div></div>" +
    "<div class='sel'><div class='h tl' data-corner='tl'></div><div class='h tr' data-corner='tr'></div>" +
    "<div class='h bl' data-corner='bl'></div><div class='h br' data-corner='br'></div></div>" +
    "<div class='pins'></div>";
  ov.root = overlay;
  ov.hoverBox = shadow.querySelector(".hover");
  ov.tagLabel = shadow.querySelector(".tag");
  ov.selBox = shadow.querySelector(".sel");
  ov.pinLayer = shadow.querySelector(".pins");
  ov.cursorStyle = doc.createElement("style");
}

/** Puts the overlay and the cursor style into the parsed page. */
export function attachOverlay() {
  (doc.body || doc.documentElement).appendChild(ov.root);
  (doc.head || doc.documentElement).appendChild(ov.cursorStyle);
}

// Positions are taken relative to the overlay itself, so boxes stay on their elements even
// when the body is a positioned element.
export function placeBox(box, el) {
  var r = el.getBoundingClientRect();
  var o = ov.root.getBoundingClientRect();
  box.style.left = (r.left - o.left) + "px";
  box.style.top = (r.top - o.top) + "px";
  box.style.width = r.width + "px";
  box.style.height = r.height + "px";
  box.style.display = "block";
}

/** An element of the page that may be picked or selected (not the overlay, html or body). */
export function pickable(el) {
  return !!el && el.nodeType === 1 && el !== ov.root && el !== doc.documentElement && el !== doc.body;
}

export function hideHover() {
  ov.hoverBox.style.display = "none";
  ov.hovered = null;
}
export function showHover(el, label) {
  ov.hovered = el;
  ov.tagLabel.textContent = label;
  placeBox(ov.hoverBox, el);
}
