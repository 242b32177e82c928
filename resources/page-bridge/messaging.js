// Talking to the embedding window: every message carries `morvane: true` and goes to the
// embedding window's own origin only.
const parentWin = window.parent !== window ? window.parent : null;

// The embedding window's own origin, so that messages are delivered to it and to nobody else.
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
  // An origin that cannot be named (a custom scheme the browser shows as opaque): the frame is
  // still only shown inside the origins the server allows to frame it.
  return "*";
}
const parentOrigin = parentWin ? findParentOrigin() : null;

export function post(type, fields) {
  if (!parentWin) return;
  var msg = { morvane: true, type: type };
  if (fields) for (var k in fields) if (Object.prototype.hasOwnProperty.call(fields, k)) msg[k] = fields[k];
  try { parentWin.postMessage(msg, parentOrigin); } catch (e) { /* parent gone */ }
}

/** The message's data when it is one of ours from the embedding window, else null. */
export function fromParent(e) {
  if (!parentWin || e.source !== parentWin) return null;
  var d = e.data;
  if (!d || typeof d !== "object" || !d.morvane) return null;
  return d;
}
