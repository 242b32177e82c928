// The machine-made look detector: finds the patterns that make a design read as generated (the
// stock gradients, glass, centred hero and emoji cards, and the newer house looks of cream paper
// with an editorial serif and the dark "control room"). Called by the page checker with its
// options; returns [{tell, message, el}] in a fixed order, one finding per test at most. With a
// design system attached, the type, radius and shadow tests are left to the system.
async function (opts = {}) {
  opts = opts || {};
  const system = !!(opts.designSystem && typeof opts.designSystem === 'object');
  const VW = innerWidth;
  const VH = innerHeight;
  const findings = [];
  const tell = (name, message, el) => findings.push({ tell: name, message, el: el || null });

  // ---- measures ----

  // Every colour form the browser knows, read back through one 1 × 1 scratch canvas.
  const canvas = document.createElement('canvas');
  canvas.width = 1;
  canvas.height = 1;
  const ctx = canvas.getContext('2d', { willReadFrequently: true });
  const colourCache = new Map();
  const rgba = (value) => {
    const key = String(value);
    let c = colourCache.get(key);
    if (c) return c;
    ctx.clearRect(0, 0, 1, 1);
    ctx.fillStyle = 'rgba(0, 0, 0, 0)';
    ctx.fillStyle = key;
    ctx.fillRect(0, 0, 1, 1);
    const d = ctx.getImageData(0, 0, 1, 1).data;
    c = { r: d[0], g: d[1], b: d[2], a: d[3] / 255 };
    colourCache.set(key, c);
    return c;
  };
  // CIELAB (D65) with chroma and hue in degrees.
  const lab = (c) => {
    const lin = (v) => {
      v /= 255;
      return v <= 0.04045 ? v / 12.92 : Math.pow((v + 0.055) / 1.055, 2.4);
    };
    const R = lin(c.r), G = lin(c.g), B = lin(c.b);
    const x = (0.4124 * R + 0.3576 * G + 0.1805 * B) / 0.95047;
    const y = 0.2126 * R + 0.7152 * G + 0.0722 * B;
    const z = (0.0193 * R + 0.1192 * G + 0.9505 * B) / 1.08883;
    const f = (t) => (t > 0.008856 ? Math.cbrt(t) : 7.787 * t + 16 / 116);
    const L = 116 * f(y) - 16;
    const a = 500 * (f(x) - f(y));
    const b = 200 * (f(y) - f(z));
    let h = (Math.atan2(b, a) * 180) / Math.PI;
    if (h < 0) h += 360;
    return { L, a, b, C: Math.hypot(a, b), h };
  };
  const deltaE = (p, q) => {
    const A = lab(p), B = lab(q);
    return Math.hypot(A.L - B.L, A.a - B.a, A.b - B.b);
  };
  const px = (value) => {
    const m = /^\s*(-?\d*\.?\d+)/.exec(String(value || ''));
    return m ? parseFloat(m[1]) : 0;
  };
  const family = (s) => s.fontFamily.split(',')[0].replace(/["']/g, '').trim();
  const lastGeneric = (s) => {
    const m = s.fontFamily.match(/(?<![\w-])(?:sans-serif|serif|monospace|system-ui)(?![\w-])/g);
    return m ? m[m.length - 1] : null;
  };
  const shows = (r, s) => r.width >= 1 && r.height >= 1 && s.visibility !== 'hidden' && s.display !== 'none' && parseFloat(s.opacity) > 0.05;
  const pageLike = !document.querySelector('deck-stage, design-canvas, art-board');

  // ---- collections ----

  const SKIP = new Set(['SCRIPT', 'STYLE', 'LINK', 'META', 'NOSCRIPT', 'BR']);
  const shown = [];
  const body = document.body;
  if (!body) return findings;
  for (const el of body.querySelectorAll('*')) {
    if (shown.length >= 3000) break;
    if (SKIP.has(el.tagName) || el.closest('svg')) continue;
    const chrome = el.closest('[data-chrome]');
    if (chrome && chrome.closest('device-frame')) continue;
    const s = getComputedStyle(el);
    const r = el.getBoundingClientRect();
    if (shows(r, s)) shown.push({ el, r, s });
  }
  const byEl = new Map(shown.map((x) => [x.el, x]));

  const texts = [];
  for (const x of shown) {
    let own = '';
    for (const n of x.el.childNodes) if (n.nodeType === 3) own += n.nodeValue;
    own = own.trim();
    if (own) texts.push({ ...x, chars: own.length, size: parseFloat(x.s.fontSize) || 0 });
  }
  if (!texts.length) return findings;

  let headline = null;
  const h1 = document.querySelector('h1');
  if (h1) {
    const x = byEl.get(h1);
    if (x) headline = x;
    else {
      const s = getComputedStyle(h1);
      const r = h1.getBoundingClientRect();
      if (shows(r, s)) headline = { el: h1, r, s };
    }
  }
  if (!headline) {
    for (const t of texts) {
      if (t.r.top + scrollY < 1.5 * VH && (!headline || t.size > headline.size)) headline = t;
    }
  }

  let bodyFont = null;
  {
    const sums = new Map();
    for (const t of texts) {
      if (t.size < 13 || t.size > 20) continue;
      const f = family(t.s);
      sums.set(f, (sums.get(f) || 0) + t.chars);
    }
    let best = -1;
    for (const [f, n] of sums) if (n > best) { best = n; bodyFont = f; }
  }

  const htmlBg = rgba(getComputedStyle(document.documentElement).backgroundColor);
  const bodyBg = rgba(getComputedStyle(body).backgroundColor);
  const canvasColour = htmlBg.a > 0.5 ? htmlBg : bodyBg.a > 0.5 ? bodyBg : { r: 255, g: 255, b: 255, a: 1 };
  const paints = new Map();
  const paint = (el) => {
    if (paints.has(el)) return paints.get(el);
    let out = canvasColour;
    for (let a = el; a && a !== document.documentElement; a = a.parentElement) {
      const c = rgba(getComputedStyle(a).backgroundColor);
      if (c.a > 0.5) {
        out = c;
        break;
      }
    }
    paints.set(el, out);
    return out;
  };

  let ground = canvasColour;
  {
    const counts = new Map();
    let best = 0;
    for (let row = 0; row < 4; row++) {
      for (let col = 0; col < 6; col++) {
        const el = document.elementFromPoint(((col + 0.5) * VW) / 6, ((row + 0.5) * VH) / 4);
        if (!el) continue;
        const c = paint(el);
        const key = `${c.r},${c.g},${c.b}`;
        const entry = counts.get(key) || { c, n: 0 };
        entry.n++;
        counts.set(key, entry);
        if (entry.n > best) {
          best = entry.n;
          ground = c;
        }
      }
    }
  }
  const groundLab = lab(ground);
  const L = groundLab.L;
  const gb = groundLab.b;

  // ---- type ----

  if (!system) {
    const DEFAULTS = new Set(['inter', 'roboto', 'open sans', 'montserrat', 'poppins', 'lato', 'arial', 'helvetica',
      'helvetica neue', 'system-ui', '-apple-system', 'ui-sans-serif', 'geist']);
    if (headline && bodyFont) {
      const hf = family(headline.s);
      if (DEFAULTS.has(hf.toLowerCase()) && DEFAULTS.has(bodyFont.toLowerCase())) {
        const fonts = hf === bodyFont ? bodyFont : `${hf} and ${bodyFont}`;
        tell('default font', `Headline and text are both in ${fonts}, the default voice of generated UI. Choose type with character from the art direction.`, headline.el);
      }
    }
    if (headline && lastGeneric(headline.s) === 'serif' && L > 86 && gb > 3 && groundLab.C < 20) {
      const hf = family(headline.s);
      const named = /instrument serif|fraunces|newsreader|playfair|cormorant|dm serif|libre caslon|eb garamond/i.test(hf) ? ` (${hf})` : '';
      tell('warm paper + serif', `A serif headline${named} on a warm cream ground is the house look of AI-made design right now. Take the ground and type from the art direction instead.`, headline.el);
    }
    {
      let all = 0;
      let mono = 0;
      for (const t of texts) {
        all += t.chars;
        if (lastGeneric(t.s) === 'monospace') mono += t.chars;
      }
      if (L < 14 && mono > 0.15 * all) {
        tell('control room', 'Near-black ground with monospace text throughout is the dark house look (the "control room"). Use it only if the brief really is a terminal or a cockpit.', headline ? headline.el : null);
      }
    }
    const eyebrows = texts.filter((t) => t.s.textTransform === 'uppercase' && t.size > 0 && t.size <= 14 &&
      px(t.s.letterSpacing) / t.size > 0.05 && !t.el.closest('th, thead, button, nav, a'));
    if (eyebrows.length >= 6) {
      tell('tracked labels everywhere', `${eyebrows.length} small, tracked, uppercase labels. One or two can work; on every heading and card they're a generated-design tic. Let hierarchy come from size, weight and placement.`, eyebrows[0].el);
    }
  }

  // ---- gradients and glass ----

  // Pieces of a comma-separated CSS list, not split inside brackets.
  const layers = (value) => {
    const out = [];
    let depth = 0;
    let start = 0;
    for (let i = 0; i < value.length; i++) {
      const ch = value[i];
      if (ch === '(') depth++;
      else if (ch === ')') depth = Math.max(0, depth - 1);
      else if (ch === ',' && depth === 0) {
        out.push(value.slice(start, i).trim());
        start = i + 1;
      }
    }
    out.push(value.slice(start).trim());
    return out.filter((x) => x !== '');
  };
  const STOP = /((?:rgba?|oklch|oklab|lab|lch|hsla?|color)\([^()]*\)|#[0-9a-f]{3,8}\b)(?:\s+(-?[\d.]+(?:%|px)))?/gi;
  // The stop colours of an element's real colour transitions, or null: patterns (small tiles),
  // hard-stopped flat bands and scrims without colour spread don't count.
  const transition = (s, r) => {
    const images = layers(s.backgroundImage);
    const sizes = layers(s.backgroundSize || '');
    const stops = [];
    images.forEach((layer, i) => {
      if (!/^(?:linear|radial|conic)-gradient\(/i.test(layer)) return;
      const size = sizes.length ? sizes[i % sizes.length] : 'auto';
      const [w, h = w] = size.split(/\s+/);
      const small = (v, dim) => (/px$/.test(v) && parseFloat(v) < dim / 2) || (/%$/.test(v) && parseFloat(v) < 50);
      if (small(w, r.width) || small(h, r.height)) return;
      const found = [];
      for (const m of layer.matchAll(STOP)) {
        const c = rgba(m[1]);
        if (c.a > 0.2) found.push({ c, pos: m[2] });
      }
      const smooth = found.some((stop, k) => k > 0 && (stop.pos === undefined || stop.pos !== found[k - 1].pos));
      if (smooth) for (const stop of found) stops.push(stop.c);
    });
    if (stops.length < 2) return null;
    let spread = 0;
    for (let i = 0; i < stops.length; i++) for (let j = i + 1; j < stops.length; j++) spread = Math.max(spread, deltaE(stops[i], stops[j]));
    return spread >= 12 ? stops : null;
  };

  let gradientText = null;
  const surfaces = [];
  const glass = [];
  for (const x of shown) {
    const bi = x.s.backgroundImage || '';
    if (bi.includes('gradient')) {
      if (x.s.backgroundClip === 'text' || x.s.webkitBackgroundClip === 'text') {
        if (!gradientText) gradientText = x.el;
      } else if (x.r.width * x.r.height > 0.02 * VW * VH) {
        const stops = transition(x.s, x.r);
        if (stops) surfaces.push({ el: x.el, stops });
      }
    }
    if ((x.s.backdropFilter || x.s.webkitBackdropFilter || '').includes('blur')) glass.push(x.el);
  }
  if (gradientText) {
    tell('gradient headline', 'Gradient-filled text is a stock AI flourish. Set it in a solid color and let the type do the work.', gradientText);
  }
  const purple = surfaces.find((g) => g.stops.some((c) => {
    const l = lab(c);
    return l.C > 20 && l.h > 250 && l.h < 320;
  }));
  if (purple) {
    tell('purple/blue gradient', "A purple-to-blue gradient is the most recognizable generated-design cliché. Use the project's own palette.", purple.el);
  }
  if (surfaces.length >= 3) {
    tell('gradients everywhere', `${surfaces.length} large gradient surfaces. Pick flat color with one deliberate exception, or a real material from the art direction.`, surfaces[0].el);
  }
  if (glass.length >= 2) {
    tell('glassmorphism', `${glass.length} frosted-glass (backdrop blur) surfaces. Keep it for one overlay at most.`, glass[0]);
  }

  // ---- the hero ----

  if (pageLike && headline && headline.r.top + scrollY < VH) {
    const hr = headline.r;
    // A centred box counts only when every line of words is centred in it too: a left-aligned
    // headline in a centred column has a centred box but isn't centred.
    const words = document.createRange();
    words.selectNodeContents(headline.el);
    const lines = Array.from(words.getClientRects()).filter((l) => l.width > 1);
    words.detach();
    const boxMid = (hr.left + hr.right) / 2;
    const centred = headline.s.textAlign === 'center' ||
      (Math.abs(boxMid - VW / 2) <= 0.04 * VW &&
       lines.every((l) => Math.abs((l.left + l.right) / 2 - boxMid) <= 0.02 * VW));
    // Actions under the headline, not beside it in another column.
    const actions = shown.filter((x) => x.el.matches('a, button, [role=button], input[type=submit]') &&
      x.r.top > hr.bottom - 10 && x.r.top < hr.bottom + 320 && x.r.height >= 32 && x.r.width >= 80 &&
      x.r.right > hr.left && x.r.left < hr.right);
    if (centred && hr.width < 0.9 * VW && actions.length >= 2) {
      tell('centered hero, two buttons', "Centered headline with two buttons under it is the template every generated landing page opens with. Build the first screen around this product's one idea.", headline.el);
    }
    const pill = shown.find((x) => {
      if (x.r.height < 16 || x.r.height > 40 || x.r.bottom > hr.top + 4 || x.r.bottom <= hr.top - 160) return false;
      if (px(x.s.borderTopLeftRadius) < x.r.height / 2 - 2) return false;
      const t = (x.el.textContent || '').trim();
      if (t.length < 1 || t.length > 49) return false;
      return rgba(x.s.backgroundColor).a > 0.1 || px(x.s.borderTopWidth) > 0;
    });
    if (pill) {
      const t = Array.from(pill.el.textContent.trim()).slice(0, 30).join('');
      tell('pill above headline', `The rounded "${t}" badge above the headline is a stock pattern. Drop it or work the fact into the page differently.`, pill.el);
    }
  }

  // ---- boxes ----

  const boxes = [];
  for (const x of shown) {
    if (x.r.width < 40 || x.r.height < 40 || x.r.width > 0.98 * VW) continue;
    const bg = rgba(x.s.backgroundColor);
    const parent = x.el.parentElement;
    let surface = false;
    if (bg.a > 0.3) {
      if (!parent) surface = true;
      else {
        const p = paint(parent);
        surface = Math.abs(bg.r - p.r) > 6 || Math.abs(bg.g - p.g) > 6 || Math.abs(bg.b - p.b) > 6;
      }
    }
    const border = px(x.s.borderTopWidth) > 0 && rgba(x.s.borderTopColor).a > 0.1;
    const shadow = x.s.boxShadow && x.s.boxShadow !== 'none';
    if (surface || border || shadow) boxes.push({ ...x, bg, shadow: !!shadow });
  }
  const boxOf = new Map(boxes.map((b) => [b.el, b]));

  if (pageLike) {
    const seenParents = new Set();
    for (const b of boxes) {
      const p = b.el.parentElement;
      if (!p || seenParents.has(p)) continue;
      seenParents.add(p);
      const kids = Array.from(p.children).map((c) => boxOf.get(c)).filter(Boolean);
      if (kids.length < 3) continue;
      const ws = kids.map((k) => k.r.width);
      const hs = kids.map((k) => k.r.height);
      if (Math.max(...ws) / Math.min(...ws) >= 1.1 || Math.max(...hs) / Math.min(...hs) >= 1.25) continue;
      const tag = kids[0].el.tagName;
      const cls = kids[0].el.getAttribute('class');
      if (!kids.every((k) => k.el.tagName === tag && k.el.getAttribute('class') === cls)) continue;
      if (!kids.every((k) => k.el.querySelector('h2, h3, h4, h5, strong, b'))) continue;
      tell('identical card grid', `${kids.length} identical cards in a row, each with a heading and a blurb: the feature grid every generated page has. Vary scale and emphasis, use a list, a table or one large item, or cut it.`, p);
      break;
    }
  }

  {
    const emoji = shown.filter((x) => {
      if (x.el.children.length) return false;
      const t = (x.el.textContent || '').trim();
      return t.length >= 1 && t.length <= 4 && /\p{Extended_Pictographic}/u.test(t);
    });
    if (emoji.length >= 2) {
      tell('emoji icons', `${emoji.length} emoji used as icons. Draw simple SVG icons in the design's own line and color, or use none.`, emoji[0].el);
    }
  }

  {
    const dot = shown.find((x) => x.r.width >= 4 && x.r.width <= 16 && x.r.height <= 16 &&
      px(x.s.borderTopLeftRadius) >= x.r.width / 2 - 1 && x.s.animationName && x.s.animationName !== 'none');
    if (dot) tell('pulsing dot', 'A small pulsing "live" dot is a generated-design tic. Show status with words or drop it.', dot.el);
  }

  if (!system && boxes.length >= 5) {
    const counts = new Map();
    for (const b of boxes) {
      const radius = Math.round(px(b.s.borderTopLeftRadius));
      counts.set(radius, (counts.get(radius) || 0) + 1);
    }
    let common = null;
    let most = 0;
    for (const [radius, n] of counts) {
      if (n > most || (n === most && radius < common)) {
        most = n;
        common = radius;
      }
    }
    if (most >= 0.6 * boxes.length && common >= 10 && common <= 24) {
      tell('same radius everywhere', `${most} of ${boxes.length} boxes share a ${common}px radius, the default soft-card look. Decide corners on purpose: square, fully round, or a radius that belongs to the concept.`, boxes[0].el);
    }
    const shadowed = boxes.filter((b) => b.shadow);
    if (shadowed.length >= 0.6 * boxes.length) {
      tell('shadows everywhere', `${shadowed.length} of ${boxes.length} boxes have a drop shadow. Separate things with space, color or rules instead.`, shadowed[0].el);
    }
  }

  if (pageLike) {
    const NOT_CARDS = /^(?:A|BUTTON|INPUT|SELECT|TEXTAREA|LABEL|H[1-6]|P|SPAN)$/;
    const sides = (s) => ['Top', 'Right', 'Bottom', 'Left'].filter((side) =>
      px(s[`border${side}Width`]) > 0 && rgba(s[`border${side}Color`]).a > 0.1).length;
    const cards = new Map();
    for (const b of boxes) {
      if (b.r.width < 80 || b.r.width > 0.75 * VW || b.r.height < 48) continue;
      if (NOT_CARDS.test(b.el.tagName) || b.el.getAttribute('role') === 'button') continue;
      if (b.bg.a > 0.3 || b.shadow || sides(b.s) >= 3) cards.set(b.el, b);
    }
    for (const [el, card] of cards) {
      let depth = 0;
      let last = card.r.width * card.r.height;
      for (let a = el.parentElement; a; a = a.parentElement) {
        const outer = cards.get(a);
        if (!outer) continue;
        const area = outer.r.width * outer.r.height;
        if (last < 0.8 * area) depth++;
        last = area;
      }
      if (depth >= 2) {
        tell('boxes in boxes', 'A card inside a card inside a panel. Flatten it: one surface per level, with space and type doing the grouping.', el);
        break;
      }
    }
  }

  return findings;
}
