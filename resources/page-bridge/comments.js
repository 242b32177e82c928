// Comment mode: the element under the pointer is outlined with its tag and first class; a click
// picks it and tells the embedding window what was picked. While the comment box is open
// ("hold"), the outline stays on the picked element: when the page scrolls or is laid out
// anew (a resized window), the outline follows it and the embedding window hears where it is
// now, so the box beside it moves too.
import { commentSelector, cut, renderedText, swallow, tagOf, viewRect } from "./dom.js";
import { post } from "./messaging.js";
import { hideHover, ov, pickable, placeBox, showHover } from "./overlay.js";

var commenting = false, holding = false;

export function isCommenting() { return commenting; }

function commentLabel(el) {
  var t = tagOf(el);
  return el.classList && el.classList.length ? t + "." + el.classList[0] : t;
}

function updateCursor() {
  ov.cursorStyle.textContent = commenting && !holding ? "html,html *{cursor:crosshair!important}" : "";
}

export function setCommentMode(on, hold) {
  commenting = !!on;
  holding = !!on && !!hold;
  if (!holding) hideHover();
  updateCursor();
}

export function followHeldComment() {
  if (!holding || !pickable(ov.hovered) || !ov.hovered.isConnected) return;
  placeBox(ov.hoverBox, ov.hovered);
  post("pick-moved", { rect: viewRect(ov.hovered) });
}

export function commentHover(el) {
  if (holding) return;
  if (pickable(el) && el !== ov.hovered) showHover(el, commentLabel(el));
}

export function onCommentEvent(e) {
  if (e.type === "dblclick") return;
  swallow(e);
  if (e.type !== "click" || holding) return;
  var el = e.target;
  if (pickable(el) && el !== ov.hovered) showHover(el, commentLabel(el));
  var hovered = ov.hovered;
  if (!pickable(hovered)) return;
  var html = (hovered.outerHTML || "").replace(/\s+/g, " ");
  if (html.length > 700) html = cut(html, 700) + "\u2026";
  post("pick", {
    selector: commentSelector(hovered),
    html: html,
    text: cut(renderedText(hovered).trim(), 140),
    rect: viewRect(hovered)
  });
}
