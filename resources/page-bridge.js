// Page bridge: added by the preview server to every HTML page it serves. It gives the canvas
// element picking for comments, comment pins, in-place editing with a layer list, image-slot
// menus, live tweak values and the deck and video players. It talks to the embedding interface
// only through window messages marked `morvane: true`.
(function () {
  "use strict";
  if (window.__morvane) return;
  window.__morvane = true;

  var doc = document;
  var parentWin = window.parent !== window ? window.parent : null;

  // ---- talking to the embedding window ----

  // The embedding window's own origin, so that messages are delivered to it and to nobody else.
  function findParentOrigin() {
    try {
      var ao = window.location.ancestorOrigins;
      if (ao && ao.length && ao[0] && ao[0] !== "null") return ao[0];
    } catch (e) { /* not offered by this browser */ }
    try {
      if (doc.referrer) {
        var o = new URL(doc.referrer).origin;
        if (o && o !== "null") return o;
      }
    } catch (e) { /* no usable referrer */ }
    // An origin that cannot be named (a custom scheme the browser shows as opaque): the frame is
    // still only shown inside the origins the server allows to frame it.
    return "*";
  }
  var parentOrigin = parentWin ? findParentOrigin() : null;

  function post(type, fields) {
    if (!parentWin) return;
    var msg = { morvane: true, type: type };
    if (fields) for (var k in fields) if (Object.prototype.hasOwnProperty.call(fields, k)) msg[k] = fields[k];
    try { parentWin.postMessage(msg, parentOrigin); } catch (e) { /* parent gone */ }
  }

  // ---- helpers ----

  var STYLE_KEYS = [
    "font-family", "font-size", "font-weight", "font-style", "color", "text-decoration-line",
    "text-align", "line-height", "letter-spacing", "text-transform", "background-color",
    "background-image", "border-radius", "overflow", "opacity", "box-shadow", "border-top-width",
    "border-top-style", "border-top-color", "width", "height", "display", "flex-direction",
    "align-items", "justify-content", "gap", "flex-grow", "align-self", "padding-top",
    "padding-right", "padding-bottom", "padding-left", "margin-top", "margin-right",
    "margin-bottom", "margin-left", "min-width", "max-width", "min-height", "max-height", "position"
  ];
  var LAYER_SKIP = { script: 1, style: 1, link: 1, meta: 1, noscript: 1, template: 1 };
  var NAMED_TAGS = { button: 1, a: 1, input: 1, nav: 1, header: 1, footer: 1, section: 1, main: 1, ul: 1, li: 1, form: 1 };

  function esc(s) {
    if (window.CSS && CSS.escape) return CSS.escape(s);
    return String(s).replace(/[^a-zA-Z0-9_\u00a0-\uffff-]/g, function (c) { return "\\" + c; });
  }
  function norm(s) { return String(s == null ? "" : s).replace(/\s+/g, " ").trim(); }
  function tagOf(el) { return (el.localName || el.tagName || "").toLowerCase(); }
  function query(sel) {
    try { return doc.querySelector(sel); } catch (e) { return null; }
  }
  function metaContent(name) {
    var m = doc.querySelector('meta[name="' + name + '"]');
    return m ? m.getAttribute("content") : null;
  }
  function renderedText(el) {
    var t = el.innerText;
    return t == null ? (el.textContent || "") : t;
  }
  function holdsOnlyText(el) {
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
  function viewRect(el) {
    var r = el.getBoundingClientRect();
    return { x: r.left, y: r.top, w: r.width, h: r.height };
  }
  function docRect(el) {
    var r = el.getBoundingClientRect();
    return { x: r.left + window.scrollX, y: r.top + window.scrollY, w: r.width, h: r.height };
  }

  // The short selector saved with a comment.
  function commentSelector(el) {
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
  function pathSelector(el) {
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

  function layerLabel(el) {
    var tag = tagOf(el);
    if (tag === "svg") return "Graphic";
    if (tag === "img" || tag === "picture") return "Image";
    if (holdsOnlyText(el)) return "Text \u201c" + el.textContent.trim().slice(0, 28) + "\u201d";
    var cs = getComputedStyle(el);
    var display = cs.display || "";
    if (display.indexOf("flex") >= 0) return (cs.flexDirection || "").indexOf("column") === 0 ? "Column" : "Row";
    if (display.indexOf("grid") >= 0) return "Grid";
    if (NAMED_TAGS[tag]) return tag;
    return "group";
  }

  function describe(el) {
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

  function layerList() {
    var rows = [];
    function walk(parent, depth) {
      for (var c = parent.firstElementChild; c; c = c.nextElementSibling) {
        if (rows.length > 600) return;
        if (c === overlay || LAYER_SKIP[tagOf(c)]) continue;
        rows.push({ selector: pathSelector(c), label: layerLabel(c), tag: tagOf(c), depth: depth, children: c.children.length });
        if (depth < 12 && tagOf(c) !== "svg") walk(c, depth + 1);
      }
    }
    if (doc.body) walk(doc.body, 0);
    return rows.slice(0, 601);
  }

  // ---- overlay ----

  var overlay = doc.createElement("morvane-overlay");
  overlay.setAttribute("style", "position:absolute;left:0;top:0;width:0;height:0;z-index:2147483647;display:block;");
  var shadow = overlay.attachShadow({ mode: "open" });
  shadow.innerHTML =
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
    "</style>" +
    "<div class='hover'><div class='tag'></div></div>" +
    "<div class='sel'><div class='h tl' data-corner='tl'></div><div class='h tr' data-corner='tr'></div>" +
    "<div class='h bl' data-corner='bl'></div><div class='h br' data-corner='br'></div></div>" +
    "<div class='pins'></div>";
  var hoverBox = shadow.querySelector(".hover");
  var tagLabel = shadow.querySelector(".tag");
  var selBox = shadow.querySelector(".sel");
  var pinLayer = shadow.querySelector(".pins");
  var cursorStyle = doc.createElement("style");

  // Positions are taken relative to the overlay itself, so boxes stay on their elements even
  // when the body is a positioned element.
  function placeBox(box, el) {
    var r = el.getBoundingClientRect();
    var o = overlay.getBoundingClientRect();
    box.style.left = (r.left - o.left) + "px";
    box.style.top = (r.top - o.top) + "px";
    box.style.width = r.width + "px";
    box.style.height = r.height + "px";
    box.style.display = "block";
  }

  // ---- state ----

  var pageKind = "page";
  var commenting = false, holding = false, hovered = null;
  var pins = [];
  var slides = [], slideIndex = 0;
  var duration = 0, playing = false, time = 0, lastFrame = 0, clockRunning = false;
  var editing = false, selected = null;
  var remembered = new Map();
  var typing = null;      // { el, before }
  var drag = null;        // { el, corner, sx, sy, sw, sh, tx, ty, moved, props, own }
  var justDragged = false;

  function pickable(el) {
    return !!el && el.nodeType === 1 && el !== overlay && el !== doc.documentElement && el !== doc.body;
  }

  function hideHover() {
    hoverBox.style.display = "none";
    hovered = null;
  }
  function showHover(el, label) {
    hovered = el;
    tagLabel.textContent = label;
    placeBox(hoverBox, el);
  }
  function commentLabel(el) {
    var t = tagOf(el);
    return el.classList && el.classList.length ? t + "." + el.classList[0] : t;
  }
  function updateCursor() {
    cursorStyle.textContent = commenting && !holding ? "html,html *{cursor:crosshair!important}" : "";
  }

  // ---- pins ----

  function anchorPin(pin) {
    var matched = pin.selector ? query(String(pin.selector)) : null;
    var wanted = norm(pin.text).slice(0, 60);
    if (matched && (!wanted || norm(renderedText(matched)).indexOf(wanted) >= 0)) return matched;
    if (wanted && doc.body) {
      var all = doc.body.querySelectorAll("*"), hits = [];
      for (var i = 0; i < all.length; i++) {
        var el = all[i];
        if (el === overlay) continue;
        if (norm(renderedText(el)).indexOf(wanted) >= 0) hits.push(el);
      }
      var inner = hits.filter(function (a) {
        return !hits.some(function (b) { return b !== a && a.contains(b); });
      });
      if (inner.length === 1) return inner[0];
    }
    var m = /<([a-z][^\s>\/]*)([^>]*)>/i.exec(String(pin.html || ""));
    if (m) {
      var sel = esc(m[1].toLowerCase());
      var cm = /\bclass\s*=\s*"([^"]*)"/i.exec(m[2]);
      if (cm) cm[1].split(/\s+/).forEach(function (c) { if (c) sel += "." + esc(c); });
      try {
        var found = doc.querySelectorAll(sel);
        if (found.length === 1) return found[0];
      } catch (e) { /* not a usable selector */ }
    }
    return matched;
  }

  function drawPins() {
    pinLayer.textContent = "";
    var o = overlay.getBoundingClientRect();
    for (var i = 0; i < pins.length; i++) {
      var pin = pins[i];
      if (!pin || typeof pin !== "object") continue;
      var el = anchorPin(pin);
      if (!el) continue;
      var r = el.getBoundingClientRect();
      var dot = doc.createElement("div");
      dot.className = "pin";
      dot.textContent = String(pin.n);
      dot.style.left = (r.left - o.left + Math.min(r.width, 24) - 11) + "px";
      dot.style.top = (r.top - o.top - 11) + "px";
      pinLayer.appendChild(dot);
    }
  }
  // Scrolling and resizing redraw at most once per frame.
  var pinsQueued = false;
  function queuePins() {
    if (pinsQueued) return;
    pinsQueued = true;
    requestAnimationFrame(function () { pinsQueued = false; drawPins(); });
  }

  // ---- decks ----

  function layoutDeck() {
    if (!slides.length) return;
    var s = Math.min(window.innerWidth / 1920, window.innerHeight / 1080);
    var left = (window.innerWidth - 1920 * s) / 2, top = (window.innerHeight - 1080 * s) / 2;
    for (var i = 0; i < slides.length; i++) {
      var st = slides[i].style;
      st.position = "absolute";
      st.left = left + "px";
      st.top = top + "px";
      st.width = "1920px";
      st.height = "1080px";
      st.transformOrigin = "0 0";
      st.transform = "scale(" + s + ")";
      st.display = i === slideIndex ? "" : "none";
    }
    post("deck", { count: slides.length, current: slideIndex });
  }
  function goSlide(n) {
    if (!slides.length) return;
    n = Math.floor(Number(n));
    if (!isFinite(n)) n = slideIndex;
    slideIndex = Math.max(0, Math.min(slides.length - 1, n));
    layoutDeck();
  }
  function startDeck() {
    slides = Array.prototype.slice.call(doc.querySelectorAll(".slide"));
    doc.documentElement.style.overflow = "hidden";
    doc.documentElement.style.background = "#1b1b1b";
    if (doc.body) doc.body.style.margin = "0";
    layoutDeck();
  }

  // ---- video ----

  function layoutVideo() {
    var size = String(metaContent("morvane:size") || "1920x1080").split("x");
    var w = parseFloat(size[0]), h = parseFloat(size[1]);
    if (!(w > 0)) w = 1920;
    if (!(h > 0)) h = 1080;
    var s = Math.min(window.innerWidth / w, window.innerHeight / h);
    var de = doc.documentElement.style;
    de.overflow = "hidden";
    de.background = "#111";
    if (!doc.body) return;
    var b = doc.body.style;
    b.width = w + "px";
    b.height = h + "px";
    b.margin = "0";
    b.position = "absolute";
    b.left = (window.innerWidth - w * s) / 2 + "px";
    b.top = (window.innerHeight - h * s) / 2 + "px";
    b.transformOrigin = "0 0";
    b.transform = "scale(" + s + ")";
    b.overflow = "hidden";
  }
  function seek(t) {
    t = Number(t);
    if (!isFinite(t) || t < 0) t = 0;
    if (duration > 0 && t > duration) t = duration;
    time = t;
    if (doc.getAnimations) {
      doc.getAnimations().forEach(function (a) {
        try { a.pause(); a.currentTime = t * 1000; } catch (e) { /* finished or detached */ }
      });
    }
    if (typeof window.morvaneSeek === "function") {
      try { window.morvaneSeek(t); } catch (e) { /* the page's own failure */ }
    }
    post("video", { duration: duration, time: time, playing: playing });
  }
  function frame(now) {
    if (playing) {
      time += Math.max(0, now - lastFrame) / 1000;
      if (duration > 0 && time >= duration) {
        time = duration;
        playing = false;
      }
      lastFrame = now;
      seek(time);
    }
    lastFrame = now;
    requestAnimationFrame(frame);
  }
  function startClock() {
    if (clockRunning) return;
    clockRunning = true;
    lastFrame = performance.now();
    requestAnimationFrame(frame);
  }

  // ---- edit mode ----

  function remember(el) {
    if (remembered.has(el)) return;
    remembered.set(el, { style: el.getAttribute("style"), text: holdsOnlyText(el) ? el.textContent : null });
  }
  function drawSelection() {
    if (!selected || !doc.contains(selected)) {
      selBox.style.display = "none";
      return;
    }
    placeBox(selBox, selected);
  }
  function postSelected() {
    post("selected", { element: selected && doc.contains(selected) ? describe(selected) : null });
  }
  function select(el) {
    selected = el;
    drawSelection();
    postSelected();
  }

  function beginTyping(el) {
    remember(el);
    typing = { el: el, before: el.textContent };
    try { el.contentEditable = "plaintext-only"; } catch (e) { el.contentEditable = "true"; }
    if (el.contentEditable !== "plaintext-only") el.contentEditable = "true";
    el.addEventListener("keydown", onTypingKey);
    el.addEventListener("blur", onTypingBlur);
    selBox.classList.add("typing");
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
    selBox.classList.remove("typing");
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
  function dragMove(e) {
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
  function endDrag() {
    var d = drag;
    drag = null;
    if (!d.moved) return;
    justDragged = true;
    var styles = {}, any = false;
    d.props.forEach(function (p) {
      var after = d.el.style.getPropertyValue(p);
      if (after !== d.own[p]) { styles[p] = [d.own[p], after]; any = true; }
    });
    post("drag-styles", { selector: pathSelector(d.el), styles: styles });
    select(d.el);
  }

  function setEditMode(on) {
    if (typing) endTyping(true);
    editing = on;
    hideHover();
    hoverBox.classList.toggle("edit", on);
    if (!on) {
      selected = null;
      drawSelection();
      post("selected", { element: null });
    } else {
      post("layers", { layers: layerList() });
    }
  }

  // ---- pointer and form events ----

  function onHandle(e) {
    var path = e.composedPath ? e.composedPath() : [];
    for (var i = 0; i < path.length; i++) {
      var n = path[i];
      if (n && n.classList && n.classList.contains("h") && n.parentNode === selBox) return n;
      if (n === overlay) break;
    }
    return null;
  }

  function onPointerMove(e) {
    if (drag) { dragMove(e); return; }
    var el = e.target;
    if (commenting) {
      if (holding) return;
      if (pickable(el) && el !== hovered) showHover(el, commentLabel(el));
    } else if (editing) {
      if (typing) return;
      if (pickable(el) && el !== hovered) showHover(el, layerLabel(el));
    }
  }

  function swallow(e) {
    e.preventDefault();
    e.stopPropagation();
  }

  function onCommentEvent(e) {
    if (e.type === "dblclick") return;
    swallow(e);
    if (e.type !== "click" || holding) return;
    var el = e.target;
    if (pickable(el) && el !== hovered) showHover(el, commentLabel(el));
    if (!pickable(hovered)) return;
    var html = (hovered.outerHTML || "").replace(/\s+/g, " ");
    if (html.length > 700) html = html.slice(0, 700) + "\u2026";
    post("pick", {
      selector: commentSelector(hovered),
      html: html,
      text: renderedText(hovered).trim().slice(0, 140),
      rect: viewRect(hovered)
    });
  }

  function onEditEvent(e) {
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

  function onPointerish(e) {
    if (commenting) onCommentEvent(e);
    else if (editing && e.type !== "submit") onEditEvent(e);
    else if (editing) swallow(e);
  }

  function onMouseUp(e) {
    if (drag) {
      swallow(e);
      endDrag();
      return;
    }
    onPointerish(e);
  }

  function onContextMenu(e) {
    var t = e.target;
    var slot = t && t.closest ? t.closest("image-slot") : null;
    if (!slot) return;
    e.preventDefault();
    var all = doc.querySelectorAll("image-slot"), index = -1;
    for (var i = 0; i < all.length; i++) if (all[i] === slot) { index = i; break; }
    var ratio = slot.getAttribute("ratio");
    if (!ratio) {
      var r = slot.getBoundingClientRect();
      var w = Math.round(r.width), h = Math.round(r.height);
      ratio = w && h ? w + "/" + h : "";
    }
    post("image-slot-menu", { index: index, label: slot.getAttribute("label") || "", ratio: ratio, rect: { x: e.clientX, y: e.clientY } });
  }

  // ---- keys and zoom ----

  var SHORTCUTS = { "1": 1, "2": 1, "3": 1, "4": 1, "\\": 1, "/": 1, "l": 1, "[": 1, "]": 1, "e": 1, "Enter": 1 };
  var ZOOM_KEYS = { "=": 1, "+": 1, "-": 1, "_": 1, "0": 1 };

  function inEditable(t) {
    if (!t || t.nodeType !== 1) return false;
    if (t.isContentEditable) return true;
    return !!(t.closest && t.closest("input,textarea,select"));
  }

  function onKeyDown(e) {
    var mod = e.metaKey || e.ctrlKey;
    var editable = inEditable(e.target);
    if (!editable && !mod && !e.altKey && /^[vceVCE]$/.test(e.key)) {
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
    if (slides.length && !editable) {
      var k2 = e.key;
      if (k2 === "ArrowRight" || k2 === "ArrowDown" || k2 === "PageDown" || k2 === " ") {
        e.preventDefault();
        goSlide(slideIndex + 1);
      } else if (k2 === "ArrowLeft" || k2 === "ArrowUp" || k2 === "PageUp") {
        e.preventDefault();
        goSlide(slideIndex - 1);
      }
    }
  }

  function onWheel(e) {
    if (!e.ctrlKey) return;
    e.preventDefault();
    post("zoom", { deltaY: e.deltaY });
  }

  // ---- messages from the embedding window ----

  function onMessage(e) {
    if (!parentWin || e.source !== parentWin) return;
    var d = e.data;
    if (!d || typeof d !== "object" || !d.morvane) return;
    switch (d.type) {
      case "comment-mode":
        commenting = !!d.on;
        holding = !!d.on && !!d.hold;
        if (!holding) hideHover();
        updateCursor();
        break;
      case "pins":
        pins = Array.isArray(d.items) ? d.items : [];
        drawPins();
        break;
      case "slide":
        goSlide(d.n);
        break;
      case "play":
        if (duration > 0 && time >= duration) time = 0;
        playing = true;
        lastFrame = performance.now();
        startClock();
        break;
      case "pause":
        playing = false;
        seek(time);
        break;
      case "seek":
        seek(d.time);
        break;
      case "edit-mode":
        setEditMode(!!d.on);
        break;
      case "select": {
        var el = typeof d.selector === "string" ? query(d.selector) : null;
        if (!el) break;
        select(el);
        try { el.scrollIntoView({ block: "nearest", behavior: "smooth" }); } catch (err) { el.scrollIntoView(); }
        break;
      }
      case "set-style": {
        var t;
        try { t = doc.querySelector(String(d.selector)); } catch (err) { break; }
        if (!t || typeof d.prop !== "string") break;
        remember(t);
        if (d.value == null || d.value === "") t.style.removeProperty(d.prop);
        else t.style.setProperty(d.prop, String(d.value));
        if (t === selected) {
          drawSelection();
          postSelected();
        }
        break;
      }
      case "set-text": {
        var x;
        try { x = doc.querySelector(String(d.selector)); } catch (err) { break; }
        if (!x || !holdsOnlyText(x)) break;
        remember(x);
        x.textContent = d.text == null ? "" : String(d.text);
        drawSelection();
        break;
      }
      case "reset-edits":
        remembered.forEach(function (was, node) {
          if (was.style == null) node.removeAttribute("style");
          else node.setAttribute("style", was.style);
          if (was.text != null) node.textContent = was.text;
        });
        remembered.clear();
        drawSelection();
        postSelected();
        break;
      case "vars":
        if (d.vars && typeof d.vars === "object") {
          for (var name in d.vars) {
            if (Object.prototype.hasOwnProperty.call(d.vars, name)) doc.documentElement.style.setProperty(name, String(d.vars[name]));
          }
        }
        drawPins();
        break;
      case "layers":
        post("layers", { layers: layerList() });
        break;
    }
  }

  // ---- start ----

  window.addEventListener("contextmenu", onContextMenu, true);
  pageKind = metaContent("morvane:type") || "page";
  duration = parseFloat(metaContent("morvane:duration") || "0");
  if (!(duration > 0)) duration = 0;

  window.addEventListener("pointermove", onPointerMove, true);
  window.addEventListener("click", onPointerish, true);
  window.addEventListener("mousedown", onPointerish, true);
  window.addEventListener("mouseup", onMouseUp, true);
  window.addEventListener("dblclick", onPointerish, true);
  window.addEventListener("submit", onPointerish, true);
  window.addEventListener("keydown", onKeyDown, false);
  window.addEventListener("wheel", onWheel, { passive: false });
  window.addEventListener("scroll", function () { queuePins(); drawSelection(); }, true);
  window.addEventListener("resize", function () {
    if (pageKind === "deck") layoutDeck();
    if (pageKind === "video") layoutVideo();
    queuePins();
    drawSelection();
  });
  window.addEventListener("message", onMessage);

  function onParsed() {
    (doc.body || doc.documentElement).appendChild(overlay);
    (doc.head || doc.documentElement).appendChild(cursorStyle);
    post("loaded", { path: window.location.pathname, kind: pageKind, title: doc.title });
    if (pageKind === "deck") startDeck();
    if (pageKind === "video") {
      layoutVideo();
      seek(0);
      startClock();
    }
    drawPins();
  }
  if (doc.readyState === "loading") doc.addEventListener("DOMContentLoaded", onParsed, { once: true });
  else onParsed();
  window.addEventListener("load", drawPins);
})();
