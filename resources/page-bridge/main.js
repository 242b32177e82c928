// Page bridge: added by the preview server to every HTML page it serves. It gives the canvas
// element picking for comments, comment pins, in-place editing with a layer list, image-slot
// menus, live tweak values and the deck and video players. It talks to the embedding interface
// only through window messages marked `morvane: true`. This file wires the parts to the page's
// events and to the embedding window's messages; the build bundles it into one plain script.
import { commentHover, followHeldComment, isCommenting, onCommentEvent, setCommentMode } from "./comments.js";
import { goSlide, layoutDeck, startDeck } from "./deck.js";
import { metaContent, swallow } from "./dom.js";
import {
  dragMove, drawSelection, editHover, endDrag, isDragging, isEditing, onEditEvent, postLayers,
  resetEdits, selectBySelector, setEditMode, setStyle, setText
} from "./edit.js";
import { onKeyDown, onWheel } from "./keys.js";
import { fromParent, post } from "./messaging.js";
import { attachOverlay, buildOverlay } from "./overlay.js";
import { drawPins, queuePins, setPins } from "./pins.js";
import { onContextMenu } from "./slots.js";
import { layoutVideo, pause, play, readDuration, seek, startVideo } from "./video.js";

var pageKind = "page";

// ---- pointer and form events ----

function onPointerMove(e) {
  if (isDragging()) { dragMove(e); return; }
  if (isCommenting()) commentHover(e.target);
  else if (isEditing()) editHover(e.target);
}

function onPointerish(e) {
  if (isCommenting()) onCommentEvent(e);
  else if (isEditing() && e.type !== "submit") onEditEvent(e);
  else if (isEditing()) swallow(e);
}

function onMouseUp(e) {
  if (isDragging()) {
    swallow(e);
    endDrag();
    return;
  }
  onPointerish(e);
}

// ---- messages from the embedding window ----

function setVars(vars) {
  if (vars && typeof vars === "object") {
    for (var name in vars) {
      if (Object.prototype.hasOwnProperty.call(vars, name)) document.documentElement.style.setProperty(name, String(vars[name]));
    }
  }
  drawPins();
}

// A style, text or tweak change moves what lies around it: the selection box and the comment pins
// follow once the page has laid out again, and again when a transition the change started ends.
var relayoutQueued = false;
function relayout() {
  if (relayoutQueued) return;
  relayoutQueued = true;
  requestAnimationFrame(function () {
    relayoutQueued = false;
    drawPins();
    drawSelection();
  });
}

function onMessage(e) {
  var d = fromParent(e);
  if (!d) return;
  switch (d.type) {
    case "comment-mode": setCommentMode(d.on, d.hold); break;
    case "pins": setPins(d.items); break;
    case "slide": goSlide(d.n); break;
    case "play": play(); break;
    case "pause": pause(); break;
    case "seek": seek(d.time); break;
    case "edit-mode": setEditMode(!!d.on); break;
    case "select": selectBySelector(d.selector); break;
    case "set-style": setStyle(d.selector, d.prop, d.value); relayout(); break;
    case "set-text": setText(d.selector, d.text); relayout(); break;
    case "reset-edits": resetEdits(); relayout(); break;
    case "vars": setVars(d.vars); relayout(); break;
    case "layers": postLayers(); break;
  }
}

// ---- start ----

function start() {
  buildOverlay();
  window.addEventListener("contextmenu", onContextMenu, true);
  pageKind = metaContent("morvane:type") || "page";
  readDuration();

  window.addEventListener("pointermove", onPointerMove, true);
  window.addEventListener("click", onPointerish, true);
  window.addEventListener("mousedown", onPointerish, true);
  window.addEventListener("mouseup", onMouseUp, true);
  window.addEventListener("dblclick", onPointerish, true);
  window.addEventListener("submit", onPointerish, true);
  window.addEventListener("keydown", onKeyDown, false);
  window.addEventListener("wheel", onWheel, { passive: false });
  window.addEventListener("scroll", function () { queuePins(); drawSelection(); followHeldComment(); }, true);
  window.addEventListener("resize", function () {
    if (pageKind === "deck") layoutDeck();
    if (pageKind === "video") layoutVideo();
    queuePins();
    drawSelection();
    followHeldComment();
  });
  window.addEventListener("message", onMessage);
  window.addEventListener("transitionend", relayout, true);

  function onParsed() {
    attachOverlay();
    post("loaded", { path: window.location.pathname, kind: pageKind, title: document.title });
    if (pageKind === "deck") startDeck();
    if (pageKind === "video") startVideo();
    drawPins();
  }
  if (document.readyState === "loading") document.addEventListener("DOMContentLoaded", onParsed, { once: true });
  else onParsed();
  window.addEventListener("load", drawPins);
}

// A page that has the bridge twice runs it once.
if (!window.__morvane) {
  window.__morvane = true;
  start();
}
