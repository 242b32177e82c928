// Converts one element of the page (the body unless a selector names another) to an SVG document
// with the converter built into the program (run in this page just before, as
// window.morvaneDomToSvg), makes the resources it refers to part of the drawing and answers the
// serialised text. The selector arrives as a JSON string literal or null. A drawing with nothing
// in it (no width or no height) answers {empty: true} instead.
//
// What this script adds around the converter, so that the file shows the page in the programs
// people open SVG files in (browsers, Inkscape, librsvg):
// - The page's drawing is its whole drawn area (the document's scroll size), not the body's box,
//   which is empty on a page laid out with absolute positioning; it starts with the page's own
//   background (the html element's, or the body's where it fills the page).
// - The converter sizes a background picture whose CSS size is "auto" as its whole box, not as the
//   picture's own size, so a tiled background comes out as one picture scaled into the box. Before
//   the conversion, such layers are given their picture's own size in pixels (what "auto" means for
//   a picture), and their earlier inline size is put back afterwards.
// - The converter writes each picture's address as a plain attribute named "xlink:href", outside
//   the XLink namespace, where an SVG image element's own address doesn't look: its inlining then
//   finds no address and leaves the picture as a link to the preview server. The addresses are
//   moved into the XLink namespace first, so the inlining fetches them and writes the data there.
// - A picture that is itself an SVG file would be replaced by the inlining with a copy of its
//   drawing laid out in a document without layout, which comes out empty: such pictures are made
//   data addresses here and kept out of the inlining's reach.
// - Colours are written as SVG 1.1 reads them: hex with a separate opacity, and no paint at all
//   for a fully transparent one (viewers that don't read rgba() paint it black).
// - The faces of the page's web fonts that the page uses travel in the file as @font-face rules
//   with data addresses (the converter copies only the rules of linked style sheets, and every one
//   of them, used or not).
// - A link to a place on the page itself (also a bare "#") stays a link to that place, not to the
//   preview address; a link to anything else the preview server serves (another page of the
//   project, a file of it) would be dead once the program ends, and is left out. Links to other
//   sites and mail addresses stay as they are.
// - Pictures are fitted into their boxes as the page fits them (object-fit and object-position):
//   a cover picture fills its box and is cut, not letterboxed.
// - Gradient backgrounds are drawn as the page draws them: linear ones with their stops at their
//   own positions (a 55 % stop stays at 55 %, the converter spaces them evenly), radial ones as
//   radial gradients (the converter leaves them out), each layer at its size and place, tiled
//   where the page tiles it.
// - A text inside a scaled box (a deck's slide on a stage fitted to the window) is written at the
//   size it is drawn, not at its unscaled size squeezed into the drawn length, which each viewer
//   draws differently (librsvg and Inkscape a third too wide, over the line above).
async (selector) => {
  const converter = window.morvaneDomToSvg;
  let gradientCount = 0;
  if (!converter) throw new Error("the SVG converter isn't loaded");
  const element = selector === null ? document.body : document.querySelector(selector);
  if (!element) throw new Error("element not found");
  const whole = selector === null;
  const root = document.documentElement;
  const area = whole
    ? new DOMRect(-window.scrollX, -window.scrollY, Math.max(root.scrollWidth, document.body.scrollWidth),
        Math.max(root.scrollHeight, document.body.scrollHeight))
    : element.getBoundingClientRect();
  if (!(area.width >= 1 && area.height >= 1)) return { empty: true };
  const restore = await sizeAutoBackgrounds(element);
  const marks = markElements(element);
  let svgDocument;
  try {
    svgDocument = converter.elementToSVG(element, { captureArea: area });
  } finally {
    restore();
    marks.restore();
  }
  const svg = svgDocument.documentElement;
  // The converter's note of where the drawing came from names the preview server's address,
  // which means nothing where the file is opened.
  for (const node of Array.from(svg.childNodes)) if (node.nodeType === Node.COMMENT_NODE) node.remove();
  const svgNs = "http://www.w3.org/2000/svg";
  const xlink = "http://www.w3.org/1999/xlink";
  if (whole) paintCanvas();
  const settleAddresses = () => {
    for (const image of svgDocument.getElementsByTagName("image")) {
      const plain = Array.from(image.attributes).find((a) => a.namespaceURI === null && a.name === "xlink:href");
      if (!plain) continue;
      image.removeAttributeNode(plain);
      image.setAttributeNS(xlink, "xlink:href", plain.value);
    }
  };
  settleAddresses();
  const held = await holdSvgPictures();
  await converter.inlineResources(svg);
  for (const [mark, image] of held) mark.replaceWith(image);
  settleAddresses();
  for (const [name, entry] of marks.entries) {
    const group = svg.querySelector("g." + name);
    if (!group) continue;
    if (entry.picture) fitPicture(group, entry.picture);
    if (entry.gradients) drawGradients(group, entry.gradients);
    if (entry.scale) scaleTexts(group, entry.scale);
  }
  for (const group of svg.querySelectorAll("[class]")) {
    const kept = group.getAttribute("class").split(/\s+/).filter((c) => c && !c.startsWith(marks.prefix));
    if (kept.length) group.setAttribute("class", kept.join(" "));
    else group.removeAttribute("class");
  }
  normaliseColours();
  insetBorders();
  alphabeticBaselines();
  keepPageLinks();
  await carryFontFaces();
  return new XMLSerializer().serializeToString(svgDocument);

  function transparent(colour) {
    const parsed = parseColour(colour);
    return !parsed || parsed.alpha === 0;
  }

  // {hex, alpha} of a computed colour text (rgb() or rgba(), or "transparent"); null for others.
  function parseColour(text) {
    if (typeof text !== "string") return null;
    const value = text.trim();
    if (value === "transparent") return { hex: "#000000", alpha: 0 };
    const m = /^rgba?\(\s*([\d.]+)[\s,]+([\d.]+)[\s,]+([\d.]+)(?:\s*[,/]\s*([\d.]+)(%?))?\s*\)$/.exec(value);
    if (!m) return null;
    const hex =
      "#" +
      [m[1], m[2], m[3]]
        .map((n) => Math.max(0, Math.min(255, Math.round(parseFloat(n)))).toString(16).padStart(2, "0"))
        .join("");
    let alpha = m[4] === undefined ? 1 : parseFloat(m[4]) / (m[5] ? 100 : 1);
    if (!(alpha >= 0)) alpha = 1;
    return { hex, alpha: Math.min(alpha, 1) };
  }

  // The page's own background across the whole drawing, beneath everything else: the html
  // element's colour, or the body's where the html element has none (the body's then fills the
  // page, not only its own box).
  function paintCanvas() {
    let colour = getComputedStyle(root).backgroundColor;
    if (transparent(colour)) colour = getComputedStyle(document.body).backgroundColor;
    if (transparent(colour)) return;
    const rect = svgDocument.createElementNS(svgNs, "rect");
    rect.setAttribute("x", String(area.x));
    rect.setAttribute("y", String(area.y));
    rect.setAttribute("width", String(area.width));
    rect.setAttribute("height", String(area.height));
    rect.setAttribute("fill", colour);
    const style = svg.querySelector(":scope > style");
    if (style) style.after(rect);
    else svg.prepend(rect);
  }

  function readAsDataUrl(blob) {
    return new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    });
  }

  // Every picture becomes a data address of its own file; those that are SVG files are taken out
  // of the drawing (a comment marks each place) until the inlining is done.
  async function holdSvgPictures() {
    const held = [];
    for (const image of Array.from(svgDocument.getElementsByTagName("image"))) {
      const address = image.getAttributeNS(xlink, "href");
      if (!address || address.startsWith("data:") && !address.startsWith("data:image/svg+xml")) continue;
      let blob;
      try {
        const answer = await fetch(address);
        if (!answer.ok) continue;
        blob = await answer.blob();
      } catch {
        continue;
      }
      if (blob.type !== "image/svg+xml" && !/\.svgz?([?#]|$)/i.test(address)) {
        image.setAttributeNS(xlink, "xlink:href", await readAsDataUrl(blob));
        continue;
      }
      const data = await readAsDataUrl(new Blob([blob], { type: "image/svg+xml" }));
      image.setAttributeNS(xlink, "xlink:href", data);
      const mark = svgDocument.createComment("picture");
      image.replaceWith(mark);
      held.push([mark, image]);
    }
    return held;
  }

  function normaliseColours() {
    const paints = { color: null, fill: "fill-opacity", stroke: "stroke-opacity", "stop-color": "stop-opacity", "flood-color": "flood-opacity" };
    for (const node of svg.querySelectorAll("*")) {
      for (const [name, opacityName] of Object.entries(paints)) {
        const colour = parseColour(node.getAttribute(name));
        if (!colour) continue;
        if (!opacityName) {
          // The current colour, which text paints with; its own opacity is already in the fill's.
          node.setAttribute(name, colour.hex);
          continue;
        }
        const before = parseFloat(node.getAttribute(opacityName) ?? "1");
        const opacity = (Number.isFinite(before) ? before : 1) * colour.alpha;
        if (colour.alpha === 0 && (name === "fill" || name === "stroke")) {
          node.setAttribute(name, "none");
          node.removeAttribute(opacityName);
          continue;
        }
        node.setAttribute(name, colour.hex);
        if (opacity < 1) node.setAttribute(opacityName, String(Math.round(opacity * 1000) / 1000));
        else node.removeAttribute(opacityName);
      }
    }
  }

  // A box's uniform border is drawn as the outline of the box, which SVG strokes on both sides of
  // the edge: the outline is moved inwards by half its width, so the border lies inside the box as
  // on the page. Shapes of the page's own inline SVG drawings (under .svg-content) stay as drawn.
  function insetBorders() {
    for (const rect of svg.querySelectorAll("rect[stroke]")) {
      if (rect.getAttribute("stroke") === "none" || rect.closest(".svg-content")) continue;
      const half = parseFloat(rect.getAttribute("stroke-width")) / 2;
      if (!(half > 0)) continue;
      const length = (name) => parseFloat(rect.getAttribute(name)) || 0;
      rect.setAttribute("x", String(length("x") + half));
      rect.setAttribute("y", String(length("y") + half));
      rect.setAttribute("width", String(Math.max(0, length("width") - 2 * half)));
      rect.setAttribute("height", String(Math.max(0, length("height") - 2 * half)));
      for (const radius of ["rx", "ry"]) {
        if (rect.hasAttribute(radius)) rect.setAttribute(radius, String(Math.max(0, length(radius) - half)));
      }
    }
  }

  // The converter places each line of text by the bottom of its font's box (dominant-baseline
  // text-after-edge), which librsvg doesn't read: lines are placed by their alphabetic baseline
  // instead, the font's descent above that bottom, which every viewer reads alike.
  function alphabeticBaselines() {
    const context = document.createElement("canvas").getContext("2d");
    const descents = new Map();
    for (const text of svg.querySelectorAll("text[dominant-baseline='text-after-edge']")) {
      const font = [text.getAttribute("font-style"), text.getAttribute("font-weight"), text.getAttribute("font-size"),
        text.getAttribute("font-family")].filter(Boolean).join(" ");
      if (!descents.has(font)) {
        // A font text the canvas doesn't take leaves its font as it was: such lines stay as drawn.
        context.font = "1px serif";
        context.font = font;
        const taken = context.font !== "1px serif";
        descents.set(font, taken ? context.measureText("x").fontBoundingBoxDescent : NaN);
      }
      const descent = descents.get(font);
      if (!Number.isFinite(descent)) continue;
      text.removeAttribute("dominant-baseline");
      for (const span of [text, ...text.querySelectorAll("tspan")]) {
        if (!span.hasAttribute("y")) continue;
        const ys = span.getAttribute("y").trim().split(/[\s,]+/).map((y) => String(parseFloat(y) - descent));
        span.setAttribute("y", ys.join(" "));
      }
    }
  }

  function keepPageLinks() {
    const page = new URL(location.href);
    for (const link of svg.getElementsByTagName("a")) {
      for (const [ns, name] of [[null, "href"], [xlink, "href"]]) {
        const href = link.getAttributeNS(ns, name);
        if (href === null) continue;
        let target = null;
        try {
          target = new URL(href, location.href);
        } catch {
          target = null;
        }
        if (target && target.origin !== page.origin && /^(https?|mailto|tel|ftp):$/.test(target.protocol)) continue;
        if (target && target.origin === page.origin && target.pathname === page.pathname) {
          link.setAttributeNS(ns, ns ? "xlink:href" : "href", target.hash || "#");
        } else {
          link.removeAttributeNS(ns, name);
        }
      }
    }
  }

  // The @font-face rules of every style sheet of the page (linked, inline or imported; a sheet of
  // another site is read from its own address), each with the address its sources are relative to.
  async function fontFaceRules() {
    const found = [];
    const visit = async (rules, base) => {
      for (const rule of rules) {
        if (rule instanceof CSSFontFaceRule) found.push([rule, base]);
        else if (rule instanceof CSSImportRule && rule.styleSheet) await visitSheet(rule.styleSheet);
        else if (rule.cssRules) await visit(rule.cssRules, base);
      }
    };
    const visitSheet = async (sheet) => {
      const base = sheet.href || document.baseURI;
      let rules = null;
      try {
        rules = sheet.cssRules;
      } catch {
        rules = null;
      }
      if (!rules) {
        try {
          const copy = new CSSStyleSheet();
          copy.replaceSync(await (await fetch(sheet.href)).text());
          rules = copy.cssRules;
        } catch {
          return;
        }
      }
      await visit(rules, base);
    };
    for (const sheet of Array.from(document.styleSheets)) await visitSheet(sheet);
    return found;
  }

  function unquote(family) {
    return family.trim().replace(/^(["'])(.*)\1$/, "$2").toLowerCase();
  }

  function weightOf(value) {
    const v = (value || "normal").trim();
    return v === "normal" ? "400" : v === "bold" ? "700" : v;
  }

  // The font faces the page has loaded, each with its rule written again with data addresses, in
  // place of the converter's copies of every rule.
  async function carryFontFaces() {
    const loaded = Array.from(document.fonts).filter((face) => face.status === "loaded");
    const key = (family, style, weight, range) =>
      [unquote(family), (style || "normal").trim(), weightOf(weight), (range || "U+0-10FFFF").trim().toUpperCase()].join("|");
    const wanted = new Set(loaded.map((face) => key(face.family, face.style, face.weight, face.unicodeRange)));
    const texts = [];
    const done = new Set();
    for (const [rule, base] of await fontFaceRules()) {
      const s = rule.style;
      const k = key(s.getPropertyValue("font-family"), s.getPropertyValue("font-style"),
        s.getPropertyValue("font-weight"), s.getPropertyValue("unicode-range"));
      if (!wanted.has(k) || done.has(k)) continue;
      const source = await firstSource(s.getPropertyValue("src"), base);
      if (!source) continue;
      done.add(k);
      let text = "@font-face{src:" + source;
      for (let i = 0; i < s.length; i++) {
        const name = s[i];
        if (name === "src") continue;
        text += ";" + name + ":" + s.getPropertyValue(name);
      }
      texts.push(text + "}");
    }
    let style = svg.querySelector(":scope > style");
    if (!style) {
      style = svgDocument.createElementNS(svgNs, "style");
      svg.prepend(style);
    }
    style.textContent = texts.join("\n");
  }

  // The first source of a src descriptor that can be fetched, as url("data:…") with its format;
  // local() sources are skipped, since the face has to travel with the file.
  async function firstSource(src, base) {
    const media = { woff2: "font/woff2", woff: "font/woff", truetype: "font/ttf", ttf: "font/ttf", opentype: "font/otf", otf: "font/otf" };
    const re = /url\(\s*(["']?)([^"')]+)\1\s*\)(\s*format\(\s*["']?([^"')]+)["']?\s*\))?/g;
    for (let m; (m = re.exec(src)); ) {
      let address;
      try {
        address = new URL(m[2], base).href;
      } catch {
        continue;
      }
      try {
        const answer = await fetch(address);
        if (!answer.ok) continue;
        let blob = await answer.blob();
        const extension = (/\.(\w+)(?:[?#]|$)/.exec(new URL(address).pathname) || [])[1];
        const type = media[(m[4] || "").toLowerCase()] || media[(extension || "").toLowerCase()];
        if (type && !/^font\/|^application\/(x-)?font/.test(blob.type)) blob = new Blob([blob], { type });
        const data = await readAsDataUrl(blob);
        return 'url("' + data + '")' + (m[4] ? ' format("' + m[4] + '")' : "");
      } catch {
        continue;
      }
    }
    return null;
  }

  // The layers of a background value, split at the commas outside parentheses.
  function layers(value) {
    const out = [];
    let depth = 0;
    let start = 0;
    for (let i = 0; i < value.length; i++) {
      const c = value[i];
      if (c === "(") depth++;
      else if (c === ")") depth--;
      else if (c === "," && depth === 0) {
        out.push(value.slice(start, i).trim());
        start = i + 1;
      }
    }
    out.push(value.slice(start).trim());
    return out;
  }

  function naturalSize(address) {
    return new Promise((resolve) => {
      const picture = new Image();
      picture.onload = () => resolve([picture.naturalWidth, picture.naturalHeight]);
      picture.onerror = () => resolve(null);
      picture.src = address;
    });
  }

  async function sizeAutoBackgrounds(root) {
    const changed = [];
    for (const el of [root, ...root.querySelectorAll("*")]) {
      const cs = getComputedStyle(el);
      if (!cs.backgroundImage.includes("url(")) continue;
      const images = layers(cs.backgroundImage);
      const sizes = layers(cs.backgroundSize);
      let touched = false;
      const next = [];
      for (let i = 0; i < images.length; i++) {
        const size = sizes[i % sizes.length] || "auto";
        const address = /^url\(\s*(['"]?)(.*)\1\s*\)$/.exec(images[i]);
        if (address && (size === "auto" || size === "auto auto")) {
          const natural = await naturalSize(new URL(address[2], document.baseURI).href);
          if (natural && natural[0] > 0 && natural[1] > 0) {
            next.push(`${natural[0]}px ${natural[1]}px`);
            touched = true;
            continue;
          }
        }
        next.push(size);
      }
      if (!touched) continue;
      changed.push([el, el.style.getPropertyValue("background-size"), el.style.getPropertyPriority("background-size")]);
      el.style.setProperty("background-size", next.join(", "), "important");
    }
    return () => {
      for (const [el, value, priority] of changed) {
        if (value) el.style.setProperty("background-size", value, priority);
        else el.style.removeProperty("background-size");
      }
    };
  }

  // Marks, for the time of the conversion, the elements whose drawing this script mends
  // afterwards (the converter copies an element's classes onto its group): pictures, boxes with
  // gradient backgrounds and elements with text inside a scaled box. What each needs is read
  // from the page now, while it is laid out as it shows.
  function markElements(root) {
    const prefix = "morvane-svg-mark-";
    const entries = new Map();
    const undo = [];
    let n = 0;
    const mark = (el, entry) => {
      const name = prefix + n++;
      const before = el.getAttribute("class");
      undo.push(() => (before === null ? el.removeAttribute("class") : el.setAttribute("class", before)));
      el.classList.add(name);
      entries.set(name, entry);
    };
    for (const el of [root, ...root.querySelectorAll("*")]) {
      if (el.closest("svg")) continue;
      const cs = getComputedStyle(el);
      const entry = {};
      if (el instanceof HTMLImageElement && el.naturalWidth > 0 && el.naturalHeight > 0) {
        entry.picture = { fit: cs.objectFit, position: cs.objectPosition, w: el.naturalWidth, h: el.naturalHeight };
      }
      if (/gradient\(/.test(cs.backgroundImage)) {
        entry.gradients = {
          images: layers(cs.backgroundImage),
          sizes: layers(cs.backgroundSize),
          xs: layers(cs.backgroundPositionX),
          ys: layers(cs.backgroundPositionY),
          repeats: layers(cs.backgroundRepeat),
          colour: cs.backgroundColor,
        };
      }
      const ownText = Array.from(el.childNodes).some((c) => c.nodeType === Node.TEXT_NODE && c.textContent.trim());
      if (ownText) {
        const scale = scaleOf(el);
        if (Number.isFinite(scale) && scale > 0 && Math.abs(scale - 1) > 0.001) entry.scale = scale;
      }
      if (Object.keys(entry).length) mark(el, entry);
    }
    return { prefix, entries, restore: () => undo.forEach((f) => f()) };
  }

  // How much the transforms of an element and its ancestors scale what it draws (the square root
  // of the area they scale it by: a rotation or a skew alone scales nothing).
  function scaleOf(el) {
    let scale = 1;
    for (let e = el; e; e = e.parentElement) {
      const transform = getComputedStyle(e).transform;
      if (!transform || transform === "none") continue;
      const m = new DOMMatrix(transform);
      scale *= Math.sqrt(Math.abs(m.a * m.d - m.b * m.c));
    }
    return scale;
  }

  // A length of a CSS value (px or %, of `whole`); `fallback` for anything else.
  function lengthOf(value, whole, fallback) {
    const v = (value || "").trim();
    if (/^-?[\d.]+px$/.test(v)) return parseFloat(v);
    if (/^-?[\d.]+%$/.test(v)) return (parseFloat(v) / 100) * whole;
    if (v === "0") return 0;
    return fallback;
  }

  // A position value of one axis ("30%", "12px", "left", "right 10px", "center") as the offset of
  // a thing of size `inner` in a box of size `outer`.
  function offsetOf(value, outer, inner) {
    const words = (value || "50%").trim().split(/\s+/);
    const keyword = { left: 0, top: 0, center: 50, right: 100, bottom: 100 };
    if (words.length === 2 && words[0] in keyword) {
      const at = lengthOf(words[1], outer - inner, 0);
      return keyword[words[0]] === 100 ? outer - inner - at : at;
    }
    if (words[0] in keyword) return (keyword[words[0]] / 100) * (outer - inner);
    return lengthOf(words[0], outer - inner, (outer - inner) / 2);
  }

  function fitPicture(group, picture) {
    const image = group.querySelector(":scope > image");
    if (!image) return;
    const x = parseFloat(image.getAttribute("x")) || 0;
    const y = parseFloat(image.getAttribute("y")) || 0;
    const w = parseFloat(image.getAttribute("width")) || 0;
    const h = parseFloat(image.getAttribute("height")) || 0;
    if (!(w > 0 && h > 0)) return;
    const fit = picture.fit || "fill";
    if (fit === "fill") {
      image.setAttribute("preserveAspectRatio", "none");
      return;
    }
    const [px = "50%", py = "50%"] = splitPosition(picture.position);
    const align = { "0%": "Min", "50%": "Mid", "100%": "Max" };
    if ((fit === "cover" || fit === "contain") && align[px] && align[py]) {
      image.setAttribute("preserveAspectRatio", `x${align[px]}Y${align[py]} ${fit === "cover" ? "slice" : "meet"}`);
      return;
    }
    // Any other place or fit: the picture at the size and place the page draws it, cut at its box.
    const contain = Math.min(w / picture.w, h / picture.h);
    const scale = fit === "cover" ? Math.max(w / picture.w, h / picture.h)
      : fit === "contain" ? contain : fit === "scale-down" ? Math.min(1, contain) : 1;
    const dw = picture.w * scale;
    const dh = picture.h * scale;
    const ox = offsetOf(px, w, dw);
    const oy = offsetOf(py, h, dh);
    image.setAttribute("preserveAspectRatio", "none");
    image.setAttribute("width", String(dw));
    image.setAttribute("height", String(dh));
    if (ox >= 0 && oy >= 0 && ox + dw <= w && oy + dh <= h) {
      image.setAttribute("x", String(x + ox));
      image.setAttribute("y", String(y + oy));
      return;
    }
    const frame = svgDocument.createElementNS(svgNs, "svg");
    for (const [name, value] of [["x", x], ["y", y], ["width", w], ["height", h]]) frame.setAttribute(name, String(value));
    frame.setAttribute("overflow", "hidden");
    image.replaceWith(frame);
    image.setAttribute("x", String(ox));
    image.setAttribute("y", String(oy));
    frame.append(image);
  }

  // The two axes of a computed object-position ("50% 50%", "left 10px top 20px", "right top").
  function splitPosition(value) {
    const words = (value || "50% 50%").trim().split(/\s+/);
    if (words.length === 4) return [words[0] + " " + words[1], words[2] + " " + words[3]];
    if (words.length === 2) {
      const vertical = new Set(["top", "bottom"]);
      return vertical.has(words[0]) || (new Set(["left", "right"]).has(words[1])) ? [words[1], words[0]] : words;
    }
    return [words[0], "50%"];
  }

  // The gradient layers of a box, drawn over its background colour in the page's order (the
  // first layer on top), in place of what the converter made of them.
  function drawGradients(group, layersOf) {
    const box = group.querySelector(":scope > rect, :scope > g[data-stacking-layer] > rect");
    if (!box) return;
    const fill = /^url\(#([^)]+)\)$/.exec(box.getAttribute("fill") || "");
    if (fill) {
      const made = svg.querySelector("#" + CSS.escape(fill[1]));
      if (made && made.localName === "linearGradient") {
        made.remove();
        box.setAttribute("fill", layersOf.colour);
      }
    }
    const bx = parseFloat(box.getAttribute("x")) || 0;
    const by = parseFloat(box.getAttribute("y")) || 0;
    const bw = parseFloat(box.getAttribute("width")) || 0;
    const bh = parseFloat(box.getAttribute("height")) || 0;
    if (!(bw > 0 && bh > 0)) return;
    let after = box;
    for (let i = layersOf.images.length - 1; i >= 0; i--) {
      const css = layersOf.images[i];
      const kind = /^(linear|radial)-gradient\((.*)\)$/s.exec(css);
      if (!kind) continue;
      const size = (layersOf.sizes[i % layersOf.sizes.length] || "auto").split(/\s+/);
      let tw = bw;
      let th = bh;
      if (size[0] !== "auto" && size[0] !== "cover" && size[0] !== "contain") {
        tw = lengthOf(size[0], bw, bw);
        th = size[1] && size[1] !== "auto" ? lengthOf(size[1], bh, bh) : bh;
      }
      if (!(tw > 0 && th > 0)) continue;
      const ox = offsetOf(layersOf.xs[i % layersOf.xs.length], bw, tw);
      const oy = offsetOf(layersOf.ys[i % layersOf.ys.length], bh, th);
      const gradient = kind[1] === "linear" ? linearGradient(kind[2], tw, th) : radialGradient(kind[2], tw, th);
      if (!gradient) continue;
      gradient.id = "morvane-gradient-" + gradientCount++;
      const tile = svgDocument.createElementNS(svgNs, "rect");
      tile.setAttribute("width", String(tw));
      tile.setAttribute("height", String(th));
      tile.setAttribute("fill", `url(#${gradient.id})`);
      const repeat = (layersOf.repeats[i % layersOf.repeats.length] || "repeat").trim();
      const whole = Math.abs(tw - bw) < 0.5 && Math.abs(th - bh) < 0.5 && Math.abs(ox) < 0.5 && Math.abs(oy) < 0.5;
      let layer;
      if (whole || repeat === "no-repeat") {
        layer = box.cloneNode(false);
        for (const name of ["stroke", "stroke-width", "stroke-opacity", "id"]) layer.removeAttribute(name);
        if (whole) {
          // The gradient laid out in the box's own place.
          gradient.setAttribute("gradientTransform", `translate(${bx} ${by})` + (gradient.getAttribute("gradientTransform") || ""));
          layer.setAttribute("fill", `url(#${gradient.id})`);
          group.prepend(gradient);
        } else {
          // One tile at its place, cut at the box (an inner viewport, whose origin is the box's).
          gradient.setAttribute("gradientTransform", `translate(${ox} ${oy})` + (gradient.getAttribute("gradientTransform") || ""));
          const clip = svgDocument.createElementNS(svgNs, "svg");
          for (const [name, value] of [["x", bx], ["y", by], ["width", bw], ["height", bh]]) clip.setAttribute(name, String(value));
          clip.setAttribute("overflow", "hidden");
          tile.setAttribute("x", String(ox));
          tile.setAttribute("y", String(oy));
          clip.append(gradient, tile);
          layer = clip;
        }
      } else {
        const pattern = svgDocument.createElementNS(svgNs, "pattern");
        pattern.id = gradient.id + "-tiles";
        pattern.setAttribute("patternUnits", "userSpaceOnUse");
        pattern.setAttribute("x", String(bx + ox));
        pattern.setAttribute("y", String(by + oy));
        pattern.setAttribute("width", String(repeat === "repeat-y" ? Math.max(tw, bw + Math.abs(ox) * 2) : tw));
        pattern.setAttribute("height", String(repeat === "repeat-x" ? Math.max(th, bh + Math.abs(oy) * 2) : th));
        pattern.append(gradient, tile);
        group.prepend(pattern);
        layer = box.cloneNode(false);
        for (const name of ["stroke", "stroke-width", "stroke-opacity", "id"]) layer.removeAttribute(name);
        layer.setAttribute("fill", `url(#${pattern.id})`);
      }
      after.after(layer);
      after = layer;
    }
    // The box's border is drawn over its backgrounds, as on the page.
    if (after !== box && box.hasAttribute("stroke") && box.getAttribute("stroke") !== "none") {
      const border = box.cloneNode(false);
      border.removeAttribute("id");
      border.setAttribute("fill", "none");
      box.removeAttribute("stroke");
      box.removeAttribute("stroke-width");
      after.after(border);
    }
  }

  // The stops of a gradient's colour-stop list, each {colour, at} with `at` in pixels along a
  // gradient line of the given length, placed as CSS places them (a missing first one at 0, a
  // missing last one at the end, missing ones between spread evenly, none before an earlier one).
  function stopsOf(args, length) {
    const stops = [];
    for (const arg of args) {
      const m = /^((?:rgba?|hsla?|color|lab|lch|oklab|oklch)\([^)]*\)|#[0-9a-fA-F]+|[a-zA-Z]+)\s*(.*)$/.exec(arg);
      if (!m) continue;  // an interpolation hint on its own
      const at = m[2].trim() ? m[2].trim().split(/\s+/).map((v) => lengthOf(v, length, null)) : [null];
      for (const a of at) stops.push({ colour: m[1], at: a });
    }
    if (!stops.length) return [];
    if (stops[0].at === null) stops[0].at = 0;
    if (stops[stops.length - 1].at === null) stops[stops.length - 1].at = length;
    let highest = -Infinity;
    for (const stop of stops) {
      if (stop.at !== null) highest = stop.at = Math.max(stop.at, highest);
    }
    for (let i = 0; i < stops.length; i++) {
      if (stops[i].at !== null) continue;
      let j = i;
      while (stops[j].at === null) j++;
      const from = stops[i - 1].at;
      for (let k = i; k < j; k++) stops[k].at = from + ((stops[j].at - from) * (k - i + 1)) / (j - i + 1);
      i = j;
    }
    // A transparent stop takes the colour of its neighbour, which is how the browser blends
    // towards it (SVG blends towards transparent black otherwise).
    stops.forEach((stop, i) => {
      const parsed = parseColour(stop.colour);
      if (!parsed || parsed.alpha > 0) return;
      const near = [stops[i - 1], stops[i + 1]].map((s) => s && parseColour(s.colour)).find((c) => c && c.alpha > 0);
      if (near) stop.colour = `rgba(${parseInt(near.hex.slice(1, 3), 16)}, ${parseInt(near.hex.slice(3, 5), 16)}, ${parseInt(near.hex.slice(5, 7), 16)}, 0)`;
    });
    return stops;
  }

  function addStops(gradient, stops, length) {
    for (const stop of stops) {
      const element = svgDocument.createElementNS(svgNs, "stop");
      element.setAttribute("offset", String(Math.max(0, Math.min(1, length > 0 ? stop.at / length : 0))));
      element.setAttribute("stop-color", stop.colour);
      gradient.append(element);
    }
  }

  // A CSS linear gradient's arguments (after "linear-gradient(") as an SVG gradient for a tile
  // of w × h at the origin.
  function linearGradient(text, w, h) {
    const args = layers(text);
    let angle = 180;
    const first = args[0].trim();
    if (/^-?[\d.]+(deg|grad|rad|turn)$/.test(first)) {
      const v = parseFloat(first);
      angle = first.endsWith("grad") ? v * 0.9 : first.endsWith("rad") ? (v * 180) / Math.PI : first.endsWith("turn") ? v * 360 : v;
      args.shift();
    } else if (/^to\s/.test(first)) {
      const words = first.split(/\s+/).slice(1);
      const sx = words.includes("right") ? 1 : words.includes("left") ? -1 : 0;
      const sy = words.includes("bottom") ? 1 : words.includes("top") ? -1 : 0;
      // Towards a corner the line is at right angles to the diagonal between the other two.
      const dx = sy === 0 ? sx : sx * h;
      const dy = sx === 0 ? sy : sy * w;
      angle = (Math.atan2(dx, -dy) * 180) / Math.PI;
      args.shift();
    }
    const a = (angle * Math.PI) / 180;
    const dir = [Math.sin(a), -Math.cos(a)];
    const length = Math.abs(w * dir[0]) + Math.abs(h * dir[1]);
    const stops = stopsOf(args, length);
    if (!stops.length) return null;
    const gradient = svgDocument.createElementNS(svgNs, "linearGradient");
    gradient.setAttribute("gradientUnits", "userSpaceOnUse");
    gradient.setAttribute("x1", String(w / 2 - (dir[0] * length) / 2));
    gradient.setAttribute("y1", String(h / 2 - (dir[1] * length) / 2));
    gradient.setAttribute("x2", String(w / 2 + (dir[0] * length) / 2));
    gradient.setAttribute("y2", String(h / 2 + (dir[1] * length) / 2));
    addStops(gradient, stops, length);
    return gradient;
  }

  // A CSS radial gradient's arguments as an SVG gradient for a tile of w × h at the origin.
  function radialGradient(text, w, h) {
    const args = layers(text);
    let shape = "ellipse";
    let size = "farthest-corner";
    let explicit = null;
    let cx = w / 2;
    let cy = h / 2;
    const first = args[0].trim();
    if (!/^((?:rgba?|hsla?|color|lab|lch|oklab|oklch)\(|#)/.test(first) && /^(circle|ellipse|closest|farthest|at\s|-?[\d.])/.test(first)) {
      args.shift();
      const [shapePart, atPart] = first.split(/\s*\bat\b\s*/);
      for (const word of (shapePart || "").split(/\s+/).filter(Boolean)) {
        if (word === "circle" || word === "ellipse") shape = word;
        else if (/^(closest|farthest)-(side|corner)$/.test(word)) size = word;
        else (explicit = explicit || []).push(word);
      }
      if (explicit && explicit.length === 1 && !first.includes("ellipse")) shape = "circle";
      if (atPart !== undefined) {
        const [px, py] = splitPosition(atPart.trim().split(/\s+/).length === 1 ? atPart.trim() + " center" : atPart.trim());
        cx = offsetOf(px, w, 0);
        cy = offsetOf(py, h, 0);
      }
    }
    const sides = [cx, w - cx, cy, h - cy].map(Math.abs);
    const near = [Math.min(sides[0], sides[1]), Math.min(sides[2], sides[3])];
    const far = [Math.max(sides[0], sides[1]), Math.max(sides[2], sides[3])];
    let rx;
    let ry;
    if (explicit) {
      rx = lengthOf(explicit[0], w, 0);
      ry = explicit[1] ? lengthOf(explicit[1], h, 0) : rx;
    } else if (shape === "circle") {
      rx = ry = size === "closest-side" ? Math.min(...near) : size === "farthest-side" ? Math.max(...far)
        : size === "closest-corner" ? Math.hypot(near[0], near[1]) : Math.hypot(far[0], far[1]);
    } else {
      const [sx, sy] = size.startsWith("closest") ? near : far;
      const k = size.endsWith("corner") ? Math.SQRT2 : 1;
      rx = sx * k;
      ry = sy * k;
    }
    if (!(rx > 0 && ry > 0)) return null;
    const stops = stopsOf(args, rx);
    if (!stops.length) return null;
    const gradient = svgDocument.createElementNS(svgNs, "radialGradient");
    gradient.setAttribute("gradientUnits", "userSpaceOnUse");
    gradient.setAttribute("cx", String(cx));
    gradient.setAttribute("cy", String(cy));
    gradient.setAttribute("r", String(rx));
    if (Math.abs(rx - ry) > 0.01) {
      gradient.setAttribute("gradientTransform", ` translate(${cx} ${cy}) scale(1 ${ry / rx}) translate(${-cx} ${-cy})`);
    }
    addStops(gradient, stops, rx);
    return gradient;
  }

  // Texts of an element drawn at `scale`: written at the size they are drawn.
  function scaleTexts(group, scale) {
    for (const text of group.querySelectorAll(":scope > text, :scope > g[data-stacking-layer] > text")) {
      for (const name of ["font-size", "letter-spacing", "word-spacing"]) {
        const value = text.getAttribute(name);
        if (value && /^-?[\d.]+px$/.test(value)) text.setAttribute(name, parseFloat(value) * scale + "px");
      }
    }
  }
}
