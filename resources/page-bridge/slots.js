// Image slots: a right click on an `image-slot` element asks the embedding window for the slot's
// menu, naming the slot by its place among the page's slots, its label and its aspect ratio.
import { post } from "./messaging.js";

export function onContextMenu(e) {
  var t = e.target;
  var slot = t && t.closest ? t.closest("image-slot") : null;
  if (!slot) return;
  e.preventDefault();
  var all = document.querySelectorAll("image-slot"), index = -1;
  for (var i = 0; i < all.length; i++) if (all[i] === slot) { index = i; break; }
  var ratio = slot.getAttribute("ratio");
  if (!ratio) {
    var r = slot.getBoundingClientRect();
    var w = Math.round(r.width), h = Math.round(r.height);
    ratio = w && h ? w + "/" + h : "";
  }
  post("image-slot-menu", { index: index, label: slot.getAttribute("label") || "", ratio: ratio, rect: { x: e.clientX, y: e.clientY } });
}
