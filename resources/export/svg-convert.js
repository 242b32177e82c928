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
// - A link to a place on the page itself stays a link to that place, not to the preview address.
async (selector) => {
  const converter = window.morvaneDomToSvg;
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
  let svgDocument;
  try {
    svgDocument = converter.elementToSVG(element, { captureArea: area });
  } finally {
    restore();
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
    page.hash = "";
    for (const link of svg.getElementsByTagName("a")) {
      const href = link.getAttribute("href");
      if (!href) continue;
      let target;
      try {
        target = new URL(href, location.href);
      } catch {
        continue;
      }
      if (!target.hash) continue;
      const hash = target.hash;
      target.hash = "";
      if (target.href === page.href) link.setAttribute("href", hash);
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
}
