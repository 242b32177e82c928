// The page checker: runs inside a rendered design page and reports what a designer would catch by
// eye, as {issues: [{kind, message, selector}], stats}. Called as (this)(options, detector) with
// the options {designSystem, writing} and the machine-made look detector; it reads the page and
// never changes it. Every step bounds its own work, so a large page costs a bounded time.
async function (opts, detectGeneric) {
  opts = opts || {};
  const issues = [];
  const vw = innerWidth;
  const body = document.body || document.documentElement;
  const SPACE = /\s+/g;

  // ---- helpers ----

  // The first n code units of a text, one fewer when the cut would split a surrogate pair (an
  // emoji), so every quoted piece stays well-formed text.
  const cut = (t, n) => {
    t = String(t);
    if (t.length <= n) return t;
    const last = t.charCodeAt(n - 1);
    return t.slice(0, last >= 0xd800 && last <= 0xdbff ? n - 1 : n);
  };

  // A readable locator of an element: up to four levels, outermost first.
  const path = (el) => {
    if (!el || el === document.body) return 'body';
    const parts = [];
    let e = el;
    for (let depth = 0; e && e.nodeType === 1 && e !== document.body && depth < 4; depth++) {
      let part = e.tagName.toLowerCase();
      if (e.id) {
        parts.unshift(part + '#' + e.id);
        break;
      }
      let labelled = false;
      if (e.hasAttribute('label') || e.hasAttribute('data-label')) {
        const label = e.hasAttribute('label') ? e.getAttribute('label') : e.getAttribute('data-label');
        part += '[label="' + cut(label, 24) + '"]';
        labelled = true;
      } else if (e.classList && e.classList.length) {
        part += '.' + Array.from(e.classList).slice(0, 2).join('.');
      }
      const parent = e.parentElement;
      if (!labelled && parent) {
        const same = Array.from(parent.children).filter((c) => c.tagName === e.tagName);
        if (same.length > 1) part += ':nth-of-type(' + (same.indexOf(e) + 1) + ')';
      }
      parts.unshift(part);
      e = parent;
    }
    return parts.join(' > ');
  };
  const text = (el) => cut(String(el.innerText || '').replace(SPACE, ' ').trim(), 40);
  const visible = (el) => {
    const s = getComputedStyle(el);
    if (s.display === 'none' || s.visibility === 'hidden' || parseFloat(s.opacity) === 0) return false;
    const r = el.getBoundingClientRect();
    return r.width > 0 && r.height > 0;
  };
  const add = (kind, message, el) => issues.push({ kind, message, selector: el ? path(el) : null });
  const parse = (c) => {
    const m = /rgba?\(([^)]*)\)/.exec(String(c || ''));
    if (!m) return null;
    const p = m[1].split(/[\s,\/]+/).filter((x) => x !== '').map(Number);
    if (p.length < 3 || p.some((x) => !Number.isFinite(x))) return null;
    return { r: p[0], g: p[1], b: p[2], a: p.length > 3 ? p[3] : 1 };
  };
  const GENERIC = /^(?:serif|sans-serif|monospace|cursive|fantasy|system-ui|ui-[\w-]+|-apple-system|blinkmacsystemfont|emoji|math|inherit|initial)$/i;
  const firstFamily = (el) =>
    getComputedStyle(el).fontFamily.split(',')[0].trim().replace(/^["']/, '').replace(/["']$/, '');
  const pageLike = !document.querySelector('deck-stage, design-canvas, art-board');

  // ---- preparation ----

  await document.fonts.ready;
  await new Promise((resolve) => setTimeout(resolve, 50));

  const textEls = [];
  for (const el of body.querySelectorAll('*')) {
    const tag = el.tagName;
    if (tag === 'SCRIPT' || tag === 'STYLE' || tag === 'NOSCRIPT' || tag.toLowerCase() === 'svg') continue;
    if (el.closest('svg')) continue;
    let own = false;
    for (const n of el.childNodes) {
      if (n.nodeType === 3 && n.nodeValue.trim() !== '') {
        own = true;
        break;
      }
    }
    if (own && visible(el)) textEls.push(el);
  }

  // 1. Sideways overflow.
  const scrollWidth = document.documentElement.scrollWidth;
  if (scrollWidth > vw + 1) {
    add('overflow', `The page scrolls sideways: it is ${scrollWidth}px wide in a ${vw}px viewport.`, null);
    const out = [];
    const outSet = new Set();
    for (const el of body.querySelectorAll('*')) {
      if (el.getBoundingClientRect().right > vw + 1 && visible(el)) {
        out.push(el);
        outSet.add(el);
      }
    }
    const outermost = out.filter((el) => {
      for (let a = el.parentElement; a; a = a.parentElement) if (outSet.has(a)) return false;
      return true;
    });
    for (const el of outermost.slice(0, 3)) {
      const over = Math.round(el.getBoundingClientRect().right - vw);
      add('overflow', `Sticks out past the right edge by ${over}px.`, el);
    }
  }

  // 2. Clipped text: cut by its own box at once, cut by a clipping ancestor grouped per ancestor.
  const clips = (s) => s.overflow !== 'visible' || s.overflowX !== 'visible' || s.overflowY !== 'visible';
  const running = (el) =>
    typeof el.getAnimations === 'function' && el.getAnimations().some((a) => a.playState === 'running');
  const spills = new Map();
  // Text kept for screen readers only (the usual 1 × 1 px clipped box) is hidden on purpose.
  const screenReaderOnly = (el) => {
    const r = el.getBoundingClientRect();
    return r.width <= 1 && r.height <= 1;
  };
  for (const el of textEls) {
    const s = getComputedStyle(el);
    if (s.textOverflow === 'ellipsis' || screenReaderOnly(el)) continue;
    if (clips(s) && (el.scrollWidth > el.clientWidth + 2 || el.scrollHeight > el.clientHeight + 2)) {
      add('clipped', `Text "${text(el)}" doesn't fit its box and is cut off.`, el);
      continue;
    }
    let moving = false;
    for (let a = el; a && a !== document.body; a = a.parentElement) {
      if (running(a)) moving = true;
      if (a === el) continue;
      const as = getComputedStyle(a);
      if (!clips(as)) continue;
      const er = el.getBoundingClientRect();
      const ar = a.getBoundingClientRect();
      const over = Math.max(ar.left - er.left, er.right - ar.right, ar.top - er.top, er.bottom - ar.bottom);
      const scrolls = /auto|scroll/.test(as.overflowX) || /auto|scroll/.test(as.overflowY);
      if (over > 2 && !scrolls && !moving) {
        if (!spills.has(a)) spills.set(a, []);
        spills.get(a).push({ el, over });
      }
      break;
    }
  }
  for (const [ancestor, list] of spills) {
    let worst = list[0];
    for (const entry of list) if (entry.over > worst.over) worst = entry;
    const over = Math.round(worst.over);
    if (list.length > 1) {
      add('clipped', `${list.length} pieces of text spill outside ${path(ancestor)} and are cut off, e.g. "${text(worst.el)}" by ${over}px.`, worst.el);
    } else {
      add('clipped', `Text "${text(worst.el)}" spills ${over}px outside ${path(ancestor)} and is cut off.`, worst.el);
    }
  }

  // 3. Colliding text: only the glyph band of each line (±0.36 em around its middle) counts, so
  // generous line boxes that touch are no collision.
  {
    const els = textEls.slice(0, 600);
    const bands = els.map((el) => {
      const fs = parseFloat(getComputedStyle(el).fontSize);
      const size = Number.isFinite(fs) ? fs : 16;
      const range = document.createRange();
      range.selectNodeContents(el);
      const list = [];
      for (const r of range.getClientRects()) {
        if (r.width <= 1) continue;
        const mid = (r.top + r.bottom) / 2;
        list.push({ l: r.left, r: r.right, t: mid - 0.36 * size, b: mid + 0.36 * size });
      }
      range.detach();
      let box = null;
      for (const b of list) {
        box = box ? { l: Math.min(box.l, b.l), r: Math.max(box.r, b.r), t: Math.min(box.t, b.t), b: Math.max(box.b, b.b) } : { ...b };
      }
      return { list, box };
    });
    const meet = (a, b) => Math.min(a.r, b.r) - Math.max(a.l, b.l) > 2 && Math.min(a.b, b.b) - Math.max(a.t, b.t) > 2;
    let hits = 0;
    outer: for (let i = 0; i < els.length; i++) {
      const A = bands[i];
      if (!A.box) continue;
      for (let j = i + 1; j < els.length; j++) {
        const B = bands[j];
        if (!B.box || !meet(A.box, B.box)) continue;
        if (els[i].contains(els[j]) || els[j].contains(els[i])) continue;
        if (!A.list.some((a) => B.list.some((b) => meet(a, b)))) continue;
        add('overlap', `Text "${text(els[i])}" overlaps "${text(els[j])}".`, els[i]);
        if (++hits >= 8) break outer;
      }
    }
  }

  // 4. Images that failed, and image slots still empty.
  for (const img of document.images) {
    const src = img.getAttribute('src') || '';
    if (img.complete && img.naturalWidth === 0 && src !== '') add('image', `Image doesn't load: ${cut(src, 80)}`, img);
  }
  for (const slot of document.querySelectorAll('image-slot')) {
    if (!slot.getAttribute('src')) {
      add('placeholder', `Image slot "${slot.getAttribute('label') || ''}" is still empty (use search_photos or leave it for the user).`, slot);
    }
  }

  // 5. Fonts asked for that didn't load (system families the designer may rely on are left alone).
  // The engine's own answer is not enough: document.fonts.check() is true for a family that no
  // rule declares, although the browser then draws a fallback. So a family that no loaded face
  // of the page provides counts as present only when it is installed on this machine, which a
  // text measured in it (with each generic family behind it) tells: a family the machine lacks
  // measures exactly like the generic family it falls back to, under all three of them.
  const SYSTEM_FONTS = new Set(['Helvetica', 'Helvetica Neue', 'Arial', 'Georgia', 'Times New Roman', 'Menlo',
    'Courier New', 'Avenir', 'Avenir Next', 'Futura', 'Gill Sans', 'Palatino', 'Baskerville', 'Didot', 'Optima',
    'Verdana', 'Trebuchet MS', 'SF Pro', 'SF Pro Display', 'SF Pro Text', 'SF Mono', 'New York']);
  {
    const seen = new Set();
    const faces = Array.from(document.fonts);
    const pen = document.createElement('canvas').getContext('2d');
    const SAMPLE = 'mmmmmmmmmm wwwwwwwwww lllllll iiiiii 0123456789 QgAyWf@&';
    const widthIn = (stack) => {
      pen.font = '72px ' + stack;
      return pen.measureText(SAMPLE).width;
    };
    const installed = (fam) => {
      if (!pen) return true;
      const quoted = '"' + fam.replace(/["\\]/g, '\\$&') + '"';
      return ['monospace', 'serif', 'sans-serif'].some((g) => Math.abs(widthIn(quoted + ', ' + g) - widthIn(g)) > 0.5);
    };
    for (const el of textEls.slice(0, 400)) {
      const fam = firstFamily(el);
      if (!fam || GENERIC.test(fam) || seen.has(fam) || SYSTEM_FONTS.has(fam)) continue;
      seen.add(fam);
      const loaded = faces.some((f) => f.family.replace(/["']/g, '') === fam && f.status === 'loaded');
      if (!loaded && (!document.fonts.check('16px "' + fam + '"') || !installed(fam))) {
        add('font', `Font "${fam}" isn't loaded, so a fallback shows instead. Load it (Google Fonts) or pick another.`, el);
      }
    }
  }

  // 6. Contrast (WCAG 2 relative luminance) against the colour the reader sees: every
  // translucent background on the way up is laid over what lies behind it, down to the first
  // opaque one (or the white canvas), and translucent text over the result. A background image
  // or gradient under the text makes that colour unknowable, so such text is not judged.
  const lum = (c) => {
    const ch = (v) => {
      v /= 255;
      return v <= 0.03928 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    };
    return 0.2126 * ch(c.r) + 0.7152 * ch(c.g) + 0.0722 * ch(c.b);
  };
  // color(srgb r g b / a), the computed form of a colour mix, with channels from 0 to 1.
  const parseSrgb = (c) => {
    const m = /^color\(srgb\s+([^)]*)\)$/.exec(String(c || '').trim());
    if (!m) return null;
    const p = m[1].split(/[\s\/]+/).filter((x) => x !== '').map(Number);
    if (p.length < 3 || p.some((x) => !Number.isFinite(x))) return null;
    return { r: p[0] * 255, g: p[1] * 255, b: p[2] * 255, a: p.length > 3 ? p[3] : 1 };
  };
  const over = (top, under) => {
    const a = Math.min(Math.max(top.a, 0), 1);
    return {
      r: top.r * a + under.r * (1 - a),
      g: top.g * a + under.g * (1 - a),
      b: top.b * a + under.b * (1 - a),
      a: 1,
    };
  };
  {
    let reports = 0;
    for (const el of textEls) {
      if (reports >= 6) break;
      const s = getComputedStyle(el);
      const fg = parse(s.color);
      if (!fg || fg.a < 0.5) continue;
      const layers = [];
      let unknown = false;
      for (let a = el; a; a = a.parentElement) {
        const as = getComputedStyle(a);
        if (as.backgroundImage && as.backgroundImage !== 'none') {
          unknown = true;
          break;
        }
        // A layer whose colour can't be read (a form other than rgb(), srgb() of a colour mix)
        // hides what lies behind it just the same: the colour seen is unknown, not the next one.
        const c = parse(as.backgroundColor) || parseSrgb(as.backgroundColor);
        if (!c && as.backgroundColor !== 'transparent') {
          unknown = true;
          break;
        }
        if (c && c.a > 0) {
          layers.push(c);
          if (c.a >= 1) break;
        }
      }
      if (unknown) continue;
      let bg = { r: 255, g: 255, b: 255, a: 1 };
      for (let i = layers.length - 1; i >= 0; i--) bg = over(layers[i], bg);
      const seenFg = fg.a < 1 ? over(fg, bg) : fg;
      const l1 = lum(seenFg);
      const l2 = lum(bg);
      const ratio = (Math.max(l1, l2) + 0.05) / (Math.min(l1, l2) + 0.05);
      const size = parseFloat(s.fontSize) || 0;
      const weight = parseInt(s.fontWeight, 10) || 400;
      const large = size >= 24 || (size >= 18.6 && weight >= 700);
      const need = large ? 3 : 4.5;
      if (ratio < need && ratio < 4.4) {
        add('contrast', `Text "${text(el)}" has a contrast ratio of ${ratio.toFixed(1)}:1 (needs ${need}:1).`, el);
        reports++;
      }
    }
  }

  // 7. Tap targets on phone layouts.
  if (vw <= 500 || document.querySelector('device-frame[kind="iphone"], device-frame[kind="android"]')) {
    let reports = 0;
    for (const el of document.querySelectorAll('button, a[href], [role=button], input, select')) {
      if (reports >= 4) break;
      if (!visible(el)) continue;
      const r = el.getBoundingClientRect();
      if (r.width < 28 || r.height < 28) {
        const label = text(el) || el.getAttribute('aria-label') || el.tagName.toLowerCase();
        add('tap', `Tap target "${label}" is ${Math.round(r.width)}\u00d7${Math.round(r.height)}px; make it at least 44\u00d744.`, el);
        reports++;
      }
    }
  }

  // 8. Script errors the collector caught while the page loaded.
  {
    const errors = Array.isArray(window.__morvaneErrors) ? window.__morvaneErrors : [];
    for (const entry of errors.slice(0, 5)) add('script', `Script error: ${entry}`, null);
  }

  // 9. Design-system adherence.
  const ds = opts.designSystem && typeof opts.designSystem === 'object' ? opts.designSystem : null;
  if (ds) {
    const fonts = Array.isArray(ds.fonts) ? ds.fonts : [];
    const HEX = /#[0-9a-f]{3,8}\b/i;
    let rawHex = 0;
    for (const el of document.querySelectorAll('[style]')) {
      if (el.closest('device-frame, [data-morvane-starter]')) continue;
      if (HEX.test(el.getAttribute('style') || '')) rawHex++;
    }
    const offFonts = [];
    if (fonts.length) {
      for (const el of textEls.slice(0, 400)) {
        const fam = firstFamily(el);
        if (fam && !GENERIC.test(fam) && !fonts.includes(fam) && !offFonts.includes(fam)) offFonts.push(fam);
      }
    }
    const palette = [];
    for (const c of Array.isArray(ds.colors) ? ds.colors : []) {
      let h = String(c).replace(/^#/, '');
      h = h.length === 3 ? h.split('').map((d) => d + d).join('') : h.slice(0, 6);
      if (!/^[0-9a-f]{6}$/i.test(h)) continue;
      palette.push([parseInt(h.slice(0, 2), 16), parseInt(h.slice(2, 4), 16), parseInt(h.slice(4, 6), 16)]);
    }
    const off = new Map();
    if (palette.length >= 3) {
      const textSet = new Set(textEls);
      const consider = (value, el) => {
        const c = parse(value);
        if (!c || c.a < 0.9) return;
        const r = Math.round(c.r), g = Math.round(c.g), b = Math.round(c.b);
        if (r === g && g === b && (r < 8 || r > 247)) return;
        if (palette.some((p) => Math.abs(p[0] - r) + Math.abs(p[1] - g) + Math.abs(p[2] - b) < 24)) return;
        const key = `rgb(${r}, ${g}, ${b})`;
        if (!off.has(key)) off.set(key, el);
      };
      const all = body.querySelectorAll('*');
      const n = Math.min(all.length, 1500);
      for (let i = 0; i < n; i++) {
        const el = all[i];
        if (el.closest('device-frame, [data-morvane-starter], svg') || !visible(el)) continue;
        const s = getComputedStyle(el);
        if (textSet.has(el)) consider(s.color, el);
        consider(s.backgroundColor, el);
        if (parseFloat(s.borderTopWidth) !== 0 && !/^(INPUT|SELECT|TEXTAREA|BUTTON)$/.test(el.tagName)) consider(s.borderTopColor, el);
      }
    }
    let shown = 0;
    for (const [key, el] of off) {
      if (shown++ >= 4) break;
      add('design-system', `Color ${key} isn't in the design system's palette; use its color variables.`, el);
    }
    if (off.size > 4) add('design-system', `${off.size - 4} more off-palette colors.`, null);
    if (rawHex > 0) add('design-system', `${rawHex} elements set raw hex colors in style attributes; use the design system's color variables.`, null);
    for (const fam of offFonts) add('design-system', `Font "${fam}" isn't part of the design system (${fonts.join(', ')}).`, null);
  }

  // 10. Accessibility, ten findings at most.
  {
    let count = 0;
    const a11y = (message, el) => {
      if (count++ < 10) add('a11y', message, el);
    };
    const accessibleName = (el) => {
      const first = [el.getAttribute('aria-label'), el.getAttribute('title'), el.innerText].find((v) => v != null && v !== '');
      if (first != null && String(first).trim()) return String(first).trim();
      const ids = (el.getAttribute('aria-labelledby') || '').split(/\s+/).filter(Boolean);
      const labelled = ids.map((id) => {
        const t = document.getElementById(id);
        return t ? t.innerText || '' : '';
      }).join('').trim();
      if (labelled) return labelled;
      const parts = [];
      for (const img of el.querySelectorAll('img[alt]')) parts.push(img.getAttribute('alt'));
      for (const t of el.querySelectorAll('svg title')) parts.push(t.textContent);
      return parts.join('').trim();
    };
    const chrome = (el) => {
      const c = el.closest('[data-chrome]');
      return !!(c && c.closest('device-frame'));
    };
    for (const img of document.images) {
      if (!visible(img) || chrome(img) || img.hasAttribute('alt') || img.getAttribute('role') === 'presentation') continue;
      const src = img.getAttribute('src') || '';
      const resolved = img.currentSrc || img.src || '';
      const name = resolved.startsWith('data:') ? '' : cut(src.split('/').pop(), 40) + ' ';
      a11y(`Image ${name}has no alt text (use alt="" if it's decorative).`, img);
    }
    for (const el of document.querySelectorAll('button, a[href], [role=button], [role=link]')) {
      if (!visible(el) || accessibleName(el)) continue;
      const what = el.tagName === 'A' ? 'Link' : 'Button';
      a11y(`${what} has no accessible name; screen readers announce it as blank. Add text or aria-label.`, el);
    }
    for (const el of document.querySelectorAll('input:not([type=hidden]):not([type=submit]):not([type=button]), select, textarea')) {
      if (!visible(el)) continue;
      if ((el.labels && el.labels.length) || el.hasAttribute('aria-label') || el.hasAttribute('aria-labelledby') || el.hasAttribute('title')) continue;
      const field = el.getAttribute('name') || el.getAttribute('placeholder') || el.type || '';
      a11y(`Form field ${field} has no label (a placeholder isn't one).`, el);
    }
    for (const el of document.querySelectorAll('[tabindex]')) {
      const value = el.getAttribute('tabindex');
      if (Number(value) > 0) a11y(`tabindex="${value}" changes the keyboard focus order; use 0 or the DOM order.`, el);
    }
    for (const el of document.querySelectorAll('div[onclick], span[onclick]')) {
      if (!visible(el) || el.hasAttribute('role') || el.hasAttribute('tabindex')) continue;
      a11y(`Clickable ${el.tagName.toLowerCase()} can't be reached by keyboard; use a <button>.`, el);
    }
    if (pageLike) {
      const headings = Array.from(document.querySelectorAll('h1, h2, h3, h4, h5, h6')).filter(visible);
      if (headings.length && !headings.some((h) => h.tagName === 'H1')) a11y('The page has headings but no <h1>.', headings[0]);
      for (let i = 1; i < headings.length; i++) {
        const previous = Number(headings[i - 1].tagName[1]);
        const current = Number(headings[i].tagName[1]);
        if (current - previous > 1) {
          a11y(`Heading levels skip from h${previous} to h${current}; screen-reader users navigate by them.`, headings[i]);
          break;
        }
      }
      if (String(body.innerText || '').length > 400 && !document.querySelector('main, [role=main]')) {
        a11y('No <main> landmark; wrap the main content so keyboard and screen-reader users can jump to it.', null);
      }
      if (!document.documentElement.getAttribute('lang')) a11y('The <html> element has no lang attribute (e.g. lang="en").', null);
    }
  }

  // 11. Copy, voice and writing.
  {
    const list = (v) => (Array.isArray(v) ? v : v == null || v === '' ? [] : [v]);
    const pageCopy = String(body.innerText || '').replace(SPACE, ' ');
    const ownText = (el) => String(el.innerText || el.value || '').replace(SPACE, ' ').trim();
    const escape = (w) => String(w).replace(/[\\^$.*+?()[\]{}|\/]/g, '\\$&');
    const wordPattern = (w, flags = 'i') => new RegExp('(?<![\\p{L}\\p{N}])' + escape(w) + '(?![\\p{L}\\p{N}])', flags + 'u');
    const say = (rule, match) => String(rule.message || '').split('{match}').join(match) + (rule.why ? ' ' + rule.why : '');
    const SCOPES = {
      heading: 'h1, h2, h3, h4, h5, h6',
      'pattern:button': "button, [role=button], input[type=submit], input[type=button], a.btn, a.button, a[class*='btn-'], a[class*='button']",
      'pattern:error': "[role=alert], [aria-live=assertive], .error, .error-message, [class*='error'], [data-state=error]",
      'pattern:empty-state': "[class*='empty']",
      'pattern:link': 'a[href]',
      label: 'label',
    };
    const scopeCache = new Map();
    const scopeEls = (name) => {
      if (!Object.prototype.hasOwnProperty.call(SCOPES, name)) return null;
      if (!scopeCache.has(name)) {
        scopeCache.set(name, Array.from(document.querySelectorAll(SCOPES[name])).filter((el) => {
          if (!visible(el)) return false;
          const t = ownText(el);
          return t !== '' && t.length < 300;
        }));
      }
      return scopeCache.get(name);
    };
    // The first hit of a pattern: inside a known scope, else in the page copy.
    const find = (re, scope) => {
      const els = scopeEls(scope);
      if (els) {
        for (const el of els) {
          const m = re.exec(ownText(el));
          if (m) return { text: m[0], el };
        }
        return null;
      }
      const m = re.exec(pageCopy);
      if (!m) return null;
      const el = textEls.find((e) => re.test(e.textContent)) || null;
      return { text: m[0], el };
    };
    const runningText = (minPieces) => Array.from(document.querySelectorAll('p, li, dd, blockquote'))
      .filter(visible)
      .map((el) => (minPieces ? ownText(el) : String(el.innerText || '')))
      .filter((t) => !minPieces || t.split(' ').filter(Boolean).length >= minPieces)
      .join(' ');

    const checkVoice = (set, locale, readability, options = {}) => {
      const kind = options.kind || 'copy';
      const where = options.where != null ? options.where : locale === '*' ? '' : ` (${locale} voice rules)`;
      const max = options.max || 10;
      let count = 0;
      const report = (message, el) => {
        if (count++ < max) add(kind, message + where, el || null);
      };
      const named = [];
      for (const term of list(set.terms)) {
        if (term && typeof term.preferred === 'string' && /\p{Lu}/u.test(term.preferred)) named.push(...term.preferred.split(' '));
      }

      for (const entry of list(set.avoid)) {
        if (!entry || !entry.word) continue;
        const hit = find(wordPattern(entry.word), entry.applies_to);
        if (!hit) continue;
        if (!entry.message) {
          report(`"${entry.word}" is on the voice guide's avoid list${entry.use ? `; use "${entry.use}"` : ''}.`, hit.el);
          continue;
        }
        const use = entry.use ? String(entry.use) : '';
        const suffix = !use ? '' : use.startsWith('(') ? ': ' + use.slice(1, -1) + '.' : `: "${use}".`;
        const message = suffix ? String(entry.message).replace(/\.$/, '') + suffix : entry.message;
        report(`"${hit.text}": ` + say({ message, why: entry.why }, entry.word), hit.el);
      }

      for (const term of list(set.terms)) {
        if (!term || typeof term.preferred !== 'string' || !term.preferred) continue;
        const preferred = term.preferred;
        if (/\p{Lu}/u.test(preferred)) {
          for (const m of pageCopy.matchAll(wordPattern(preferred, 'gi'))) {
            if (m[0] === preferred || m[0] === preferred.toUpperCase()) continue;
            report(`"${m[0]}" should be written "${preferred}".`, textEls.find((e) => e.textContent.includes(m[0])));
            break;
          }
        }
        for (const variant of list(term.forbidden)) {
          if (typeof variant !== 'string' || !variant || variant === preferred) continue;
          const re = variant.toLowerCase() === preferred.toLowerCase()
            ? new RegExp('(?<=[\\p{Ll},;] )' + escape(variant) + '(?![\\p{L}\\p{N}])', 'u')
            : wordPattern(variant);
          const hit = find(re, undefined);
          if (hit) report(`"${hit.text}" should be "${preferred}" (voice guide terms).`, hit.el);
        }
      }

      for (const rule of list(set.rules)) {
        if (!rule || typeof rule !== 'object') continue;
        if (rule.type === 'length') {
          for (const el of scopeEls(rule.applies_to) || []) {
            const t = ownText(el);
            const words = t.split(' ').filter(Boolean).length;
            if ((rule.max_words && words > rule.max_words) || (rule.max_chars && t.length > rule.max_chars)) {
              report(`"${cut(t, 50)}" is too long: ` + say(rule, t), el);
              break;
            }
          }
        } else if (rule.type === 'casing') {
          for (const el of scopeEls(rule.applies_to) || []) {
            const t = ownText(el);
            const words = t.split(' ').filter((w) => /^\p{L}/u.test(w));
            const rest = words.slice(1).filter((w) => w.length > 3 && !(w.length > 1 && w === w.toUpperCase()) && !named.includes(w));
            const capitalised = rest.filter((w) => /^\p{Lu}/u.test(w)).length;
            const breaks = rule.case === 'sentence' ? rest.length >= 2 && capitalised >= 0.6 * rest.length
              : rule.case === 'upper' ? t !== t.toUpperCase()
              : rule.case === 'lower' ? t !== t.toLowerCase()
              : false;
            if (breaks) {
              report(`"${cut(t, 50)}": ` + say(rule, t), el);
              break;
            }
          }
        } else if (rule.type === 'punctuation') {
          const forbid = String(rule.forbid || '');
          if (!forbid) continue;
          for (const el of scopeEls(rule.applies_to) || []) {
            const t = ownText(el);
            if (Array.from(forbid).some((ch) => t.includes(ch))) {
              report(`"${cut(t, 50)}": ` + say(rule, forbid), el);
              break;
            }
          }
        } else if (rule.type === 'pattern' && rule.pattern) {
          let re;
          try {
            const flags = Array.from(new Set(String(rule.flags || '').replace(/[gyu]/g, '') + 'u')).join('');
            re = new RegExp(rule.pattern, flags);
          } catch (e) {
            continue;
          }
          const hit = find(re, rule.applies_to);
          if (hit) report(`"${hit.text}": ` + say(rule, hit.text), hit.el);
        }
      }

      const targets = readability && typeof readability === 'object' ? readability : {};
      const target = targets[locale] || targets[String(locale).split('-')[0]];
      if (target && target.measure && target.max != null) {
        const textRun = runningText(6);
        const words = textRun.match(/\p{L}[\p{L}'\u2019-]*/gu) || [];
        const W = words.length;
        if (W >= 80) {
          const S = (textRun.match(/[.!?\u2026]+(?=\s|$)/gu) || []).length || 1;
          const syllables = words.map((w) => (w.toLowerCase().replace(/e$/, '').match(/[aeiouy\u00e6\u00f8\u00e5\u00e4\u00f6\u00fc]+/g) || []).length || 1);
          const long = words.filter((w) => w.length > 6).length;
          const total = syllables.reduce((a, b) => a + b, 0);
          let score = null;
          if (target.measure === 'lix') score = W / S + (100 * long) / W;
          else if (target.measure === 'flesch-kincaid-grade') score = 0.39 * (W / S) + 11.8 * (total / W) - 15.59;
          else if (target.measure === 'wiener-sachtextformel') {
            const MS = (100 * syllables.filter((n) => n >= 3).length) / W;
            const ES = (100 * syllables.filter((n) => n === 1).length) / W;
            score = 0.1935 * MS + 0.1672 * (W / S) + 0.1297 * ((100 * long) / W) - 0.0327 * ES - 0.875;
          }
          if (score != null && score > Number(target.max)) {
            report(`Running text scores ${score.toFixed(1)} on ${target.measure}; the voice guide aims for at most ${target.max}. Shorter sentences and more common words help.`, null);
          }
        }
      }
    };

    // Placeholder copy left on the page.
    const PLACEHOLDER = /\b(?:lorem ipsum|dolor sit amet|your (?:text|title|headline|company|name) here|placeholder text|insert [a-z ]+ here|todo|tbd)|\[(?:company|name|product|brand)[^\]]*\]/i;
    const placeholder = PLACEHOLDER.exec(pageCopy);
    if (placeholder) {
      add('copy', `Placeholder copy "${placeholder[0]}" is still on the page; write real copy for this audience.`,
        textEls.find((e) => PLACEHOLDER.test(e.textContent)) || null);
    }

    const voice = ds && ds.voice && typeof ds.voice === 'object' ? ds.voice : null;
    const lang = String(document.documentElement.getAttribute('lang') || '').toLowerCase();
    const base = lang.split('-')[0];
    if (voice && voice.byLocale && typeof voice.byLocale === 'object') {
      const fallback = voice.fallback && typeof voice.fallback === 'object' ? voice.fallback : {};
      const chain = [lang, base, ...list(fallback[lang]), ...list(fallback.default), voice.source, '*'];
      const keys = Object.keys(voice.byLocale);
      let locale = null;
      for (const c of chain) {
        if (typeof c !== 'string' || !c) continue;
        locale = keys.find((k) => k.toLowerCase() === c.toLowerCase()) || null;
        if (locale) break;
      }
      if (locale) checkVoice(voice.byLocale[locale] || {}, locale, voice.readability || {}, { kind: 'copy', max: 10 });
    }

    const writing = opts.writing && typeof opts.writing === 'object' ? opts.writing : null;
    if (writing && writing.byLocale && typeof writing.byLocale === 'object') {
      const aliases = writing.aliases && typeof writing.aliases === 'object' ? writing.aliases : {};
      const has = (c) => typeof c === 'string' && c !== '' && Object.prototype.hasOwnProperty.call(writing.byLocale, c);
      const code = [lang, base, aliases[lang], aliases[base]].find(has);
      const off = list(voice && voice.writingOff);
      if (code) {
        const set = writing.byLocale[code] || {};
        checkVoice({
          avoid: list(set.avoid).filter((e) => !(e && off.includes(e.id))),
          terms: [],
          rules: list(set.rules).filter((r) => !(r && off.includes(r.id))),
        }, code, {}, { kind: 'writing', where: ` (reads as machine-written; writing/${code}.yaml)`, max: 6 });
      }
      if (!off.includes('ai-dashes')) {
        const run = runningText(0);
        const words = (run.match(/\p{L}+/gu) || []).length;
        const dashes = (run.match(/(?<=\s)[\u2014\u2013](?=\s)|(?<=\p{L})\u2014(?=\p{L})/gu) || []).length;
        if (dashes >= 4 && words / dashes < 120) {
          add('writing', `${dashes} dashes in ${words} words of running text; models use the dash as their only connector. Use full stops, commas, colons or brackets for most of them.`, null);
        }
      }
    }
  }

  // 12. The machine-made look.
  if (typeof detectGeneric === 'function') {
    const found = await detectGeneric(opts);
    for (const f of found || []) add('generic', `${f.message} (Leave it if the brief asked for exactly this.)`, f.el || null);
  }

  // 13. Long or looping motion without a reduced-motion fallback.
  const type = document.querySelector('meta[name="morvane:type"]');
  if (!(type && type.getAttribute('content') === 'video')) {
    const moving = document.getAnimations().filter((a) => {
      if (a.playState !== 'running' || !a.effect) return false;
      const t = a.effect.getComputedTiming();
      return t.iterations === Infinity || (typeof t.duration === 'number' && t.duration > 1500);
    });
    const scripts = Array.from(document.scripts).map((s) => s.textContent || '').join('\n');
    const loops = scripts.includes('requestAnimationFrame');
    if (moving.length || loops) {
      const mentions = (rules) => {
        for (const rule of rules) {
          if ((rule.conditionText && rule.conditionText.includes('prefers-reduced-motion')) ||
              (rule.media && rule.media.mediaText && rule.media.mediaText.includes('prefers-reduced-motion'))) return true;
          if (rule.cssRules && mentions(rule.cssRules)) return true;
        }
        return false;
      };
      let handled = scripts.includes('prefers-reduced-motion');
      for (const sheet of document.styleSheets) {
        if (handled) break;
        let rules;
        try {
          rules = sheet.cssRules;
        } catch (e) {
          continue;
        }
        if (rules && mentions(rules)) handled = true;
      }
      if (!handled) {
        const n = moving.length;
        const what = n ? `runs ${n} long or looping animation${n === 1 ? '' : 's'}` : 'animates with requestAnimationFrame';
        const target = n && moving[0].effect.target instanceof Element ? moving[0].effect.target : null;
        add('motion', `The page ${what} but ignores prefers-reduced-motion. Show the still end state when it's set (a @media (prefers-reduced-motion: reduce) rule, or check matchMedia in the script).`, target);
      }
    }
  }

  // 14. A page that renders almost nothing.
  if (String(body.innerText || '').trim().length < 10 && !document.querySelector('img, svg, canvas, video')) {
    add('empty', 'The page renders almost nothing.', null);
  }

  // One issue per element and kind (copy and writing repeat when their messages differ); issues
  // without an element repeat only with different messages.
  const seen = new Set();
  const kept = [];
  for (const issue of issues) {
    const byMessage = issue.selector === null || issue.kind === 'copy' || issue.kind === 'writing';
    const key = issue.kind + '|' + (issue.selector === null ? 'null' : issue.selector) + '|' + (byMessage ? issue.message : '');
    if (seen.has(key)) continue;
    seen.add(key);
    kept.push(issue);
  }
  return {
    issues: kept.slice(0, 30),
    stats: { width: vw, height: document.documentElement.scrollHeight, textElements: textEls.length, total: kept.length },
  };
}
