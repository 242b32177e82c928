// Lays a page out for slides and measures it: the regions that become slides (one per .slide of a
// deck, else 16:9 bands of the page, at most 24 bands) and, in each, the text boxes laid over the
// slide's picture as editable text. Coordinates are CSS pixels; text boxes are relative to their
// region. Keeps the first 60 regions.
//
// Two things more than the boxes the browser laid out travel with each text, so that the slide
// shows what the page shows where the file is opened:
// - The page's faces are often not where the file is opened (web fonts never are), so the viewer
//   sets the text in another face, often a wider one. A text the page set on one line is marked
//   so (the writer doesn't wrap it, so it can't run onto the text below), and when it is set in a
//   web face its box is made as wide as the widest face its family list declares after the web
//   faces needs for that line (growing on the side its alignment leaves free, within the region).
// - A list item carries its marker (the bullet's character, or the numbering's style and number)
//   and the marker's width, which the writer sets before the text as the slide's own bullet; the
//   page's markers are hidden with its text for the picture.
(async () => {
  const meta = document.querySelector('meta[name="morvane:type"]');
  const isDeck = meta?.getAttribute("content") === "deck";
  const style = document.createElement("style");
  style.textContent =
    "body.deck-solo{overflow:visible!important;background:none!important}" +
    ".slide{display:block!important;position:relative!important;left:0!important;top:0!important;transform:none!important}" +
    ".deck-count{display:none!important}";
  document.head.appendChild(style);
  document.body.classList.remove("deck-solo");
  await new Promise((resolve) => setTimeout(resolve, 300));

  const sx = window.scrollX;
  const sy = window.scrollY;
  let regions = [];
  if (isDeck) {
    for (const el of document.querySelectorAll(".slide")) {
      const r = el.getBoundingClientRect();
      regions.push({ x: r.left + sx, y: r.top + sy, w: r.width, h: r.height });
    }
  } else {
    const W = document.documentElement.scrollWidth;
    const H = Math.min(document.documentElement.scrollHeight, 24 * 720);
    const band = (W * 9) / 16;
    for (let y = 0; y < H; y += band) {
      regions.push({ x: 0, y, w: W, h: Math.min(band, H - y) });
    }
  }
  regions = regions.slice(0, 60);

  const skipped = (el) => el.closest("svg, script, style") !== null;
  const ownText = (el) =>
    Array.from(el.childNodes).some((n) => n.nodeType === Node.TEXT_NODE && n.textContent.trim() !== "");
  let candidates = [];
  for (const el of document.body.querySelectorAll("*")) {
    if (skipped(el) || !ownText(el)) continue;
    const cs = getComputedStyle(el);
    if (cs.visibility === "hidden" || cs.display === "none" || !(parseFloat(cs.opacity) > 0.05)) continue;
    candidates.push(el);
  }
  const kept = new Set(candidates);
  // An inline element inside another text element travels with that element's box.
  candidates = candidates.filter((el) => {
    if (!getComputedStyle(el).display.startsWith("inline")) return true;
    for (let p = el.parentElement; p; p = p.parentElement) if (kept.has(p)) return false;
    return true;
  });

  const hex = (colour) => {
    const numbers = colour.match(/\d+(\.\d+)?/g);
    if (!numbers) return "000000";
    return numbers
      .slice(0, 3)
      .map((n) => Math.round(parseFloat(n)).toString(16).padStart(2, "0"))
      .join("");
  };
  const align = (value) => (value === "center" || value === "right" || value === "justify" ? value : "left");

  // The families of web faces (those the page's style sheets or scripts declare), lower case.
  const webFamilies = new Set(Array.from(document.fonts, (face) => unquote(face.family)));
  const generics = new Set(["serif", "sans-serif", "monospace", "cursive", "fantasy", "system-ui",
    "ui-serif", "ui-sans-serif", "ui-monospace", "ui-rounded", "math", "emoji", "fangsong"]);
  const probe = document.createElement("span");
  probe.style.cssText = "position:absolute;left:0;top:0;visibility:hidden;white-space:pre;margin:0;padding:0;border:0";
  document.body.appendChild(probe);
  // The width of one line of text in the given family list, with the element's other font settings.
  const lineWidth = (cs, families, text) => {
    for (const name of ["fontStyle", "fontWeight", "fontSize", "fontStretch", "letterSpacing", "wordSpacing",
      "textTransform", "fontVariant", "fontFeatureSettings"]) {
      probe.style[name] = cs[name];
    }
    probe.style.fontFamily = families;
    probe.textContent = text;
    return probe.getBoundingClientRect().width;
  };
  // The room one line of the element's text needs in the widest declared face after its web
  // faces; 0 when its first family isn't a web face or nothing is declared after it.
  const fallbackWidth = (cs, text) => {
    const families = cs.fontFamily.split(",").map((f) => f.trim()).filter(Boolean);
    if (!families.length || !webFamilies.has(unquote(families[0]))) return 0;
    const rest = families.filter((f) => !webFamilies.has(unquote(f)));
    const generic = rest.find((f) => generics.has(f)) || "sans-serif";
    let widest = 0;
    for (const family of rest.length ? rest : [generic]) {
      widest = Math.max(widest, lineWidth(cs, generics.has(family) ? family : family + ", " + generic, text));
    }
    return widest;
  };
  // How many lines the page set the element's text on.
  const lineCount = (range) => {
    const tops = [];
    for (const rect of range.getClientRects()) {
      if (rect.width < 1 || rect.height < 1) continue;
      if (!tops.some((t) => Math.abs(t - rect.top) < rect.height / 2)) tops.push(rect.top);
    }
    return tops.length;
  };
  const markers = { disc: "2022", circle: "25E6", square: "25AA", "disclosure-closed": "25B8", "disclosure-open": "25BE" };
  const numbering = {
    decimal: "arabicPeriod", "decimal-leading-zero": "arabicPeriod", "lower-alpha": "alphaLcPeriod",
    "lower-latin": "alphaLcPeriod", "upper-alpha": "alphaUcPeriod", "upper-latin": "alphaUcPeriod",
    "lower-roman": "romanLcPeriod", "upper-roman": "romanUcPeriod",
  };
  // The list item whose marker goes with the element's text: its own, or that of the item it is
  // the first text element of.
  const itemOf = (el) => {
    const item = el.closest("li");
    if (!item || getComputedStyle(item).display !== "list-item") return null;
    if (item === el) return item;
    if (candidates.includes(item)) return null;
    return candidates.find((c) => item.contains(c)) === el ? item : null;
  };
  const bulletOf = (el) => {
    const item = itemOf(el);
    if (!item) return null;
    const cs = getComputedStyle(item);
    const type = cs.listStyleType;
    let marker;
    let bullet;
    if (markers[type]) {
      bullet = { char: markers[type] };
      marker = String.fromCharCode(parseInt(markers[type], 16)) + " ";
    } else if (numbering[type]) {
      const list = item.parentElement;
      let n = list && list.tagName === "OL" && list.hasAttribute("start") ? parseInt(list.getAttribute("start"), 10) : 1;
      if (!Number.isFinite(n)) n = 1;
      for (let sibling = item.previousElementSibling; sibling; sibling = sibling.previousElementSibling) {
        if (sibling.tagName === "LI") n++;
      }
      if (item.hasAttribute("value") && Number.isFinite(item.value)) n = item.value;
      bullet = { number: numbering[type], start: n };
      marker = String(n) + ". ";
    } else if (/^".*"$/.test(type) && type.length > 2) {
      bullet = { char: type.codePointAt(1).toString(16).toUpperCase().padStart(4, "0") };
      marker = type.slice(1, -1);
    } else {
      return null;
    }
    if (bullet.char && bullet.char.length !== 4) return null;
    bullet.indent = lineWidth(cs, cs.fontFamily, marker);
    return bullet;
  };

  for (const region of regions) {
    region.texts = [];
    for (const el of candidates) {
      const range = document.createRange();
      range.selectNodeContents(el);
      const r = range.getBoundingClientRect();
      const x = r.left + sx - region.x;
      const y = r.top + sy - region.y;
      if (r.width < 1 || x < -2 || y < -2 || x + r.width > region.w + 4 || y + r.height > region.h + 4) continue;
      const text = el.innerText.trim();
      if (!text) continue;
      const cs = getComputedStyle(el);
      const box = { x, w: r.width + 4 };
      const alignment = align(cs.textAlign);
      const oneLine = lineCount(range) === 1;
      if (oneLine) {
        const needed = fallbackWidth(cs, text) * 1.03 + 4;
        if (needed > box.w) {
          const grow = Math.min(needed, region.w) - box.w;
          box.x -= alignment === "center" ? grow / 2 : alignment === "right" ? grow : 0;
          box.w += grow;
        }
      }
      const bullet = bulletOf(el);
      if (bullet) {
        box.x -= bullet.indent;
        box.w += bullet.indent;
      }
      box.x = Math.max(0, Math.min(box.x, region.w - box.w));
      region.texts.push({
        text,
        x: box.x,
        y,
        w: box.w,
        h: r.height,
        size: parseFloat(cs.fontSize),
        font: cs.fontFamily.split(",")[0].replace(/["']/g, "").trim(),
        color: hex(cs.color),
        bold: parseFloat(cs.fontWeight) >= 600,
        italic: cs.fontStyle === "italic",
        align: align(cs.textAlign),
        upper: cs.textTransform === "uppercase",
        ...(oneLine ? { oneLine } : {}),
        ...(bullet ? { bullet } : {}),
      });
    }
  }
  probe.remove();
  return regions;

  function unquote(family) {
    return family.trim().replace(/^(["'])(.*)\1$/, "$2").toLowerCase();
  }
})()
