// The canvas message table, the one list both sides are built from: every type the page posts to
// the interface (with the frames the interface takes it from) and every type the interface posts
// to the page. The bridge ignores types that are not in `TO_PAGE`; the interface's typed protocol
// module (ui/src/canvas/protocol.ts) reads the same lists.

// Page to interface: type -> which frame the interface accepts it from. "canvas" is the frame of
// the page view, "present" the full-window presentation frame.
export var FROM_PAGE = {
  "loaded": { canvas: true, present: true },
  "pick": { canvas: true, present: false },
  "pick-moved": { canvas: true, present: false },
  "image-slot-menu": { canvas: true, present: false },
  "image-slot-drop": { canvas: true, present: false },
  "deck": { canvas: true, present: true },
  "video": { canvas: true, present: true },
  "selected": { canvas: true, present: false },
  "layers": { canvas: true, present: false },
  "text-edited": { canvas: true, present: false },
  "drag-styles": { canvas: true, present: false },
  "zoom": { canvas: true, present: false },
  "key": { canvas: true, present: false }
};

// Interface to page: type -> whether the presentation frame is sent it too (only `slide`).
export var TO_PAGE = {
  "comment-mode": false,
  "pins": false,
  "slide": true,
  "play": false,
  "pause": false,
  "seek": false,
  "edit-mode": false,
  "select": false,
  "set-style": false,
  "set-text": false,
  "reset-edits": false,
  "vars": false,
  "layers": false
};
