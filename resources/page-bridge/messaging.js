// Talking to the embedding window: every message carries `morvane: true` and goes to the
// embedding window's own origin only. A page whose embedder's origin cannot be named posts
// nothing: a message addressed to "*" would reach whatever document the parent frame holds.
import { TO_PAGE } from "./table.js";

const parentWin = window.parent !== window ? window.parent : null;

// The embedding window's own origin, or null when it cannot be named (an opaque origin, no
// ancestor list and no referrer).
function findParentOrigin() {
  try {
    var ao = window.location.ancestorOrigins;
    if (ao && ao.length && ao[0] && ao[0] !== "null") return ao[0];
  } catch (e) { /* not offered by this browser */ }
  try {
    if (document.referrer) {
      var o = new URL(document.referrer).origin;
      if (o && o !== "null") return o;
    }
  } catch (e) { /* no usable referrer */ }
  return null;
}
const parentOrigin = parentWin ? findParentOrigin() : null;

export function post(type, fields) {
  if (!parentWin || !parentOrigin) return;
  var msg = { morvane: true, type: type };
  if (fields) for (var k in fields) if (Object.prototype.hasOwnProperty.call(fields, k)) msg[k] = fields[k];
  try { parentWin.postMessage(msg, parentOrigin); } catch (e) { /* parent gone */ }
}

/**
 * The message's data when it is one of ours from the embedding window, sent from the origin the
 * page was embedded by, and of a type the page takes; else null.
 */
export function fromParent(e) {
  if (!parentWin || !parentOrigin || e.source !== parentWin || e.origin !== parentOrigin) return null;
  var d = e.data;
  if (!d || typeof d !== "object" || !d.morvane || typeof d.type !== "string") return null;
  if (!Object.prototype.hasOwnProperty.call(TO_PAGE, d.type)) return null;
  return d;
}
