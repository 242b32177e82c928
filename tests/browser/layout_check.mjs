// The layout check of a view as the window shows it: every text box that overlaps another text box
// or a control, every control that lies outside its container or the window, every text clipped
// without an ellipsis and every interactive target smaller than 24 px, as readable lines.
//
// It runs in the page. What it compares is what a person sees: only elements that are drawn and not
// covered by another layer (a menu or dialog over the page hides what lies under it), text measured
// by its own glyph boxes (a Range over its text nodes), and a control's box as the engine lays it out.
// Two marks in the interface change what is judged: `data-scrolls-sideways` on a container that is
// meant to scroll sideways (its controls may then lie beyond its sides), and `data-layout-free` on
// content that is not the interface's own layout.

export function layoutFaultsInPage() {
  const TOL = 1;
  const out = [];
  const vw = innerWidth, vh = innerHeight;
  const CONTROLS = "button, a[href], input:not([type=hidden]), select, textarea, summary, [role=button], [role=menuitem], " +
    "[role=menuitemcheckbox], [role=menuitemradio], [role=tab], [role=radio], [role=checkbox], [role=switch], [role=option], " +
    "[role=link], [role=slider], [role=textbox], [role=combobox], [tabindex]:not([tabindex='-1'])";

  const style = (el) => getComputedStyle(el);
  // Drawn: what is hidden from assistive technology only (aria-hidden) is still drawn and counts.
  const visible = (el) => el.checkVisibility({ opacityProperty: true, visibilityProperty: true }) && !el.closest("[inert]");
  const describe = (el, withParent = true) => {
    const label = (el.getAttribute("aria-label") || el.getAttribute("title") || el.getAttribute("placeholder") ||
      (el.innerText ?? el.textContent ?? "")).replace(/\s+/g, " ").trim().slice(0, 40);
    const cls = typeof el.className === "string" && el.className.trim() ? "." + el.className.trim().split(/\s+/).filter((c) => !c.startsWith("svelte-")).slice(0, 2).join(".") : "";
    const where = withParent && el.parentElement && !label ? ` in ${describe(el.parentElement, false)}` : "";
    return `${el.tagName.toLowerCase()}${cls}${label ? ` “${label}”` : ""}${where}`;
  };
  const r4 = (r) => `${Math.round(r.left)},${Math.round(r.top)} ${Math.round(r.width)}×${Math.round(r.height)}`;
  const intersect = (a, b) => Math.min(a.right, b.right) - Math.max(a.left, b.left) > TOL && Math.min(a.bottom, b.bottom) - Math.max(a.top, b.top) > TOL;
  const inside = (a, b) => a.left >= b.left - TOL && a.right <= b.right + TOL && a.top >= b.top - TOL && a.bottom <= b.bottom + TOL;

  // A layer: the nearest menu, dialog, popover or positioned box with a stacking order of its own.
  // Boxes are compared with the boxes of their own layer; a box covered by another layer is hidden.
  const layerOf = (el) => {
    for (let e = el.parentElement; e && e !== document.body; e = e.parentElement) {
      const s = style(e);
      if (e.matches("[role=dialog], [role=alertdialog], [role=menu], [role=listbox], [role=tooltip], dialog")) return e;
      if ((s.position === "fixed" || s.position === "absolute" || s.position === "sticky") && s.zIndex !== "auto") return e;
    }
    return document.body;
  };
  // The point is drawn by this element (or what it holds), not by something over it.
  const shownAt = (el, x, y) => {
    if (x < 0 || y < 0 || x >= vw || y >= vh) return false;
    const hit = document.elementFromPoint(x, y);
    if (!hit) return false;
    if (hit === el || el.contains(hit) || hit.contains(el)) return true;
    return layerOf(hit) === layerOf(el);
  };
  const shown = (el, r) => shownAt(el, r.left + r.width / 2, r.top + r.height / 2) ||
    shownAt(el, r.left + 2, r.top + r.height / 2) || shownAt(el, r.right - 2, r.top + r.height / 2);

  // The part of a box a clipping or scrolling ancestor lets through, and the ancestors that cut it.
  const clippers = (el) => {
    const list = [];
    for (let e = el.parentElement; e && e !== document.documentElement; e = e.parentElement) {
      const s = style(e);
      if (s.overflowX !== "visible" || s.overflowY !== "visible") list.push({ e, s, r: e.getBoundingClientRect() });
      if (s.position === "fixed") break;
    }
    return list;
  };
  const clipTo = (box, r) => {
    const c = { left: Math.max(box.left, r.left), top: Math.max(box.top, r.top), right: Math.min(box.right, r.right), bottom: Math.min(box.bottom, r.bottom) };
    c.width = Math.max(0, c.right - c.left);
    c.height = Math.max(0, c.bottom - c.top);
    return c;
  };
  // Text read out to assistive technology only (a 1 px clipped box) is not drawn.
  const hiddenText = (el) => {
    for (let e = el; e && e !== document.body; e = e.parentElement) {
      const r = e.getBoundingClientRect();
      const s = style(e);
      if ((r.width <= 1 || r.height <= 1) && (s.overflow !== "visible" || s.position === "absolute")) return true;
      if (s.clip && s.clip !== "auto") return true;
    }
    return false;
  };

  // Text boxes: the glyph boxes of each element's own text, one box per element, and the part of it
  // that is drawn (what its own box and its clipping ancestors let through).
  const texts = [];
  const walker = document.createTreeWalker(document.body, NodeFilter.SHOW_TEXT);
  const byEl = new Map();
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.nodeValue.trim()) continue;
    const el = n.parentElement;
    if (!el || el.closest("script, style, template, noscript, svg, iframe, textarea, select, [data-layout-free]")) continue;
    if (!byEl.has(el)) byEl.set(el, []);
    byEl.get(el).push(n);
  }
  for (const [el, nodes] of byEl) {
    if (!visible(el) || hiddenText(el)) continue;
    const range = document.createRange();
    let box = null;
    for (const n of nodes) {
      range.selectNodeContents(n);
      for (const r of range.getClientRects()) {
        if (r.width < 1 || r.height < 1) continue;
        box = box ? { left: Math.min(box.left, r.left), top: Math.min(box.top, r.top), right: Math.max(box.right, r.right), bottom: Math.max(box.bottom, r.bottom) } : { left: r.left, top: r.top, right: r.right, bottom: r.bottom };
      }
    }
    if (!box) continue;
    box.width = box.right - box.left;
    box.height = box.bottom - box.top;
    let drawn = box;
    const own = style(el);
    if (own.overflowX !== "visible" || own.overflowY !== "visible") drawn = clipTo(drawn, el.getBoundingClientRect());
    for (const k of clippers(el)) drawn = clipTo(drawn, k.r);
    drawn = clipTo(drawn, { left: 0, top: 0, right: vw, bottom: vh });
    if (drawn.width < 1 || drawn.height < 1) continue;
    texts.push({ el, box, drawn, layer: layerOf(el), text: nodes.map((n) => n.nodeValue).join("").replace(/\s+/g, " ").trim().slice(0, 40) });
  }

  const controls = [];
  for (const el of document.querySelectorAll(CONTROLS)) {
    if (!visible(el) || el.closest("[data-layout-free]")) continue;
    if (el.matches("input[type=file], input[type=range]") && style(el).opacity === "0") continue;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1) continue;
    // A backdrop that closes a menu when the window around it is clicked is no target of its own.
    if (r.width * r.height >= vw * vh * 0.5 && !(el.textContent ?? "").trim() && el.childElementCount === 0) continue;
    let drawn = r;
    for (const k of clippers(el)) drawn = clipTo(drawn, k.r);
    controls.push({ el, box: r, drawn, layer: layerOf(el) });
  }

  const scrolls = (c, axis) => axis === "y"
    ? (c.s.overflowY === "auto" || c.s.overflowY === "scroll") && c.e.scrollHeight > c.e.clientHeight + 1
    : (c.s.overflowX === "auto" || c.s.overflowX === "scroll") && c.e.scrollWidth > c.e.clientWidth + 1;

  // 1. Text over text, text over a control.
  const shownTexts = texts.filter((t) => shown(t.el, t.drawn));
  for (let i = 0; i < shownTexts.length; i++) {
    const a = shownTexts[i];
    for (let j = i + 1; j < shownTexts.length; j++) {
      const b = shownTexts[j];
      if (a.layer !== b.layer || a.el.contains(b.el) || b.el.contains(a.el)) continue;
      if (intersect(a.drawn, b.drawn)) out.push(`text “${a.text}” (${r4(a.drawn)}) overlaps text “${b.text}” (${r4(b.drawn)})`);
    }
  }
  const shownControls = controls.filter((c) => shown(c.el, c.box));
  for (const t of shownTexts) {
    for (const c of shownControls) {
      if (c.layer !== t.layer || c.el.contains(t.el) || t.el.contains(c.el)) continue;
      if (intersect(t.drawn, c.drawn)) out.push(`text “${t.text}” (${r4(t.drawn)}) overlaps ${describe(c.el)} (${r4(c.drawn)})`);
    }
  }

  // 2. A control outside the window or its container: any clipping ancestor it leaves sideways, a
  // clipping ancestor it leaves up or down that cannot scroll, the window when nothing scrolls it,
  // and the framed box (one with a border) it sits in.
  for (const c of controls) {
    const r = c.box;
    const inWindow = r.left >= 0 && r.top >= 0 && r.right <= vw && r.bottom <= vh;
    if (inWindow && !shown(c.el, r)) continue;
    const cl = clippers(c.el);
    let cut = null, away = false;
    for (const k of cl) {
      const outX = r.left < k.r.left - TOL || r.right > k.r.right + TOL;
      const outY = r.top < k.r.top - TOL || r.bottom > k.r.bottom + TOL;
      if (outX && !(scrolls(k, "x") && k.e.matches("[data-scrolls-sideways]"))) { cut = k; break; }
      // Scrolled out of view by a list or panel that scrolls: not drawn, and not cut.
      if (outY) { if (scrolls(k, "y")) { away = true; break; } cut = k; break; }
    }
    if (away) continue;
    if (cut) { out.push(`${describe(c.el)} (${r4(r)}) lies outside ${describe(cut.e)} (${r4(cut.r)})`); continue; }
    const scrolled = cl.some((k) => scrolls(k, "y"));
    if ((r.left < -TOL || r.right > vw + TOL) || (!scrolled && (r.top < -TOL || r.bottom > vh + TOL))) {
      out.push(`${describe(c.el)} (${r4(r)}) lies outside the window (${vw}×${vh})`);
      continue;
    }
    // The nearest framed box around it, within its own layer: the control stays within its frame.
    for (let e = c.el.parentElement; e && e !== document.body && e !== c.layer.parentElement; e = e.parentElement) {
      const s = style(e);
      if (s.display === "contents" || s.display === "inline") continue;
      const framed = ["Top", "Right", "Bottom", "Left"].some((side) => parseFloat(s[`border${side}Width`]) >= 1 && s[`border${side}Style`] !== "none");
      if (!framed) continue;
      const f = e.getBoundingClientRect();
      if (!inside(r, f) && !(scrolls({ e, s }, "y") || scrolls({ e, s }, "x"))) out.push(`${describe(c.el)} (${r4(r)}) pokes out of its frame ${describe(e)} (${r4(f)})`);
      break;
    }
  }

  // 3. Text clipped without an ellipsis: cut by its own box, or by a clipping ancestor that does
  // not scroll that way. A line cut with an ellipsis (its own, or its container's) is drawn whole.
  for (const t of shownTexts) {
    const s = style(t.el);
    const ownClips = s.overflowX !== "visible";
    const ellipsis = ownClips && s.textOverflow === "ellipsis";
    const clamped = s.webkitLineClamp && s.webkitLineClamp !== "none";
    if (ownClips && !ellipsis && s.display !== "inline" && t.el.scrollWidth > t.el.clientWidth + 1 && !scrolls({ e: t.el, s }, "x")) {
      out.push(`text “${t.text}” is cut at the side of ${describe(t.el)} without an ellipsis`);
      continue;
    }
    if (ownClips && !clamped && s.display !== "inline" && t.el.scrollHeight > t.el.clientHeight + 1 && !scrolls({ e: t.el, s }, "y")) {
      out.push(`text “${t.text}” is cut at the top or bottom of ${describe(t.el)}`);
      continue;
    }
    const box = ownClips ? clipTo(t.box, t.el.getBoundingClientRect()) : t.box;
    for (const k of clippers(t.el)) {
      const cutX = box.left < k.r.left - TOL || box.right > k.r.right + TOL;
      const cutY = box.top < k.r.top - TOL || box.bottom > k.r.bottom + TOL;
      if (cutY && !cutX && scrolls(k, "y")) break;
      const marked = k.s.textOverflow === "ellipsis" && !cutY;
      if ((cutX && !marked && !scrolls(k, "x")) || (cutY && !scrolls(k, "y"))) {
        out.push(`text “${t.text}” (${r4(box)}) is clipped by ${describe(k.e)} (${r4(k.r)})`);
        break;
      }
    }
  }

  // 4. Interactive targets smaller than 24 × 24 px. A target inside a larger label (a check box in
  // its row) is the label; a link inside a run of text is exempt, as in the usual rule.
  for (const c of shownControls) {
    let r = c.box;
    const label = c.el.closest("label");
    if (label && label !== c.el) r = label.getBoundingClientRect();
    // A link or link-like button in a run of text (text of its own beside it in the same line box).
    const p = c.el.parentElement;
    if (p && style(c.el).display.startsWith("inline") && [...p.childNodes].some((n) => n.nodeType === 3 && n.nodeValue.trim())) continue;
    if (r.width < 24 - 0.5 || r.height < 24 - 0.5) out.push(`${describe(c.el)} is ${Math.round(r.width * 10) / 10}×${Math.round(r.height * 10) / 10} px, under 24 px`);
  }
  // 5. Pictures (thumbnails, previews) squeezed to a few pixels.
  for (const el of document.querySelectorAll("img, iframe, video, canvas")) {
    if (!visible(el) || el.closest("[data-layout-free]")) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 1 || r.height < 1 || r.bottom <= 0 || r.right <= 0 || r.top >= vh || r.left >= vw) continue;
    if (r.width < 12 || r.height < 12) out.push(`${describe(el)} is drawn at ${Math.round(r.width)}×${Math.round(r.height)} px`);
  }
  return [...new Set(out)];
}
