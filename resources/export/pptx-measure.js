// Lays a page out for slides and measures it: the regions that become slides (one per .slide of a
// deck, else 16:9 bands of the page, at most 24 bands) and, in each, the text boxes laid over the
// slide's picture as editable text. Coordinates are CSS pixels; text boxes are relative to their
// region. Keeps the first 60 regions.
//
// The slides of a deck are laid out one below the other, each with the display it has on the
// stage: a slide the deck hides (it shows one at a time) gets back only its own display, so a
// slide laid out with flex or grid keeps that layout (a caption a flex slide sets at its bottom
// stays at the bottom). Setting every slide to display:block instead, as the slides were once
// laid out for measuring, moved such captions to the top of their slide, in its picture too.
//
// A text is measured by its own characters (the boxes of its text nodes), not by its element's
// box, which also holds what stands before the text in its line (an avatar dot, an icon).
//
// More than the boxes the browser laid out travels with each text, so that the slide shows what
// the page shows where the file is opened:
// - The text carries the page's line breaks: a line break wherever the browser broke a line, so
//   a viewer that sets the text in a wider face breaks it nowhere else.
// - The page's faces are often not where the file is opened (web fonts never are), so the viewer
//   sets the text in another face, often a wider one. Every box is made as wide as the room
//   beside it allows, up to the next text on either side (or the region's edge), on the side its
//   alignment leaves free; a text set in a web face whose lines need more room than that in the
//   widest face its family list declares after the web faces is set smaller by as much. A text
//   the page set on one line is marked so (the writer doesn't wrap it, so it can't run onto the
//   text below).
// - A list item carries its marker (the bullet's character, or the numbering's style and number)
//   and the marker's width, which the writer sets before the text as the slide's own bullet; the
//   page's markers are hidden with its text for the picture.
(async () => {
  const meta = document.querySelector('meta[name="morvane:type"]');
  const isDeck = meta?.getAttribute("content") === "deck";
  const style = document.createElement("style");
  style.textContent =
    "body.deck-solo{overflow:visible!important;background:none!important}" +
    ".slide{position:relative!important;left:0!important;top:0!important;transform:none!important}" +
    ".deck-count{display:none!important}";
  document.head.appendChild(style);
  document.body.classList.remove("deck-solo");
  if (isDeck) showHiddenSlides();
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
  // The width of one line of text in the given family list, with the element's other font settings
  // (a list marker's width).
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
  // faces (what a viewer without the web face sets it in); 0 when its first family isn't a web
  // face.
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

  // The text nodes that the element's text is made of, as the browser shows them: each with its
  // boxes (one per line it is on); nodes of hidden parts have none.
  const shownTextNodes = (el) => {
    const nodes = [];
    const walker = document.createTreeWalker(el, NodeFilter.SHOW_TEXT);
    for (let n = walker.nextNode(); n; n = walker.nextNode()) {
      if (n.textContent.trim() === "" || skipped(n.parentElement)) continue;
      const range = document.createRange();
      range.selectNodeContents(n);
      const rects = Array.from(range.getClientRects()).filter((r) => r.width >= 1 && r.height >= 1);
      if (rects.length) nodes.push({ node: n, rects });
    }
    return nodes;
  };
  // The box around the element's own characters, or null when none is shown.
  const textBox = (nodes) => {
    let left = Infinity, top = Infinity, right = -Infinity, bottom = -Infinity;
    for (const { rects } of nodes) {
      for (const r of rects) {
        left = Math.min(left, r.left);
        top = Math.min(top, r.top);
        right = Math.max(right, r.right);
        bottom = Math.max(bottom, r.bottom);
      }
    }
    return left < right ? { left, top, width: right - left, height: bottom - top } : null;
  };
  // The element's text with a line break wherever the browser broke its lines (and where the
  // page breaks them itself): the words in order, a blank where the page has white space between
  // two words of one line, a line break between lines.
  const textWithLines = (nodes, el) => {
    let out = "";
    let last = null;  // the box of the last word placed
    let space = false;
    const range = document.createRange();
    for (const { node } of nodes) {
      const text = node.textContent;
      const preserved = /^pre/.test(getComputedStyle(node.parentElement).whiteSpace);
      // A vertical tab or a form feed (pasted from a word processor) is a line break of its own,
      // kept as it is here: the text is made fit for the slide's XML later, which writes both so.
      const re = preserved ? /[^\n\v\f]+|[\n\v\f]/g : /[^\s]+|[\v\f]/g;
      let end = 0;
      for (let m; (m = re.exec(text)); ) {
        if (m.index > end) space = true;
        end = m.index + m[0].length;
        if (m[0] === "\n" || m[0] === "\v" || m[0] === "\f") {
          out += m[0];
          last = null;
          space = false;
          continue;
        }
        range.setStart(node, m.index);
        range.setEnd(node, end);
        const rects = Array.from(range.getClientRects()).filter((r) => r.width >= 0.5 && r.height >= 1);
        if (!rects.length) continue;
        const first = rects[0];
        // A word on a new line lies below the last one and starts before where that one ended
        // (a smaller word later on the same line, a superscript, lies below its top but after it).
        const below = last && (first.top >= last.bottom - 1 || (first.top > last.top + 1 && first.left < last.right - 0.5));
        if (below) out += "\n";
        else if (space && out && !/[\n\v\f]$/.test(out)) out += " ";
        space = false;
        out += m[0];
        last = rects[rects.length - 1];
      }
      if (text.length > end) space = true;
    }
    const lines = out.split("\n").map((line) => line.replace(/^ +| +$/g, ""));
    return lines.join("\n").trim() || el.innerText.trim();
  };

  for (const region of regions) {
    region.texts = [];
    const placed = [];
    for (const el of candidates) {
      const nodes = shownTextNodes(el);
      const r = textBox(nodes);
      if (!r) continue;
      const x = r.left + sx - region.x;
      const y = r.top + sy - region.y;
      if (r.width < 1 || x < -2 || y < -2 || x + r.width > region.w + 4 || y + r.height > region.h + 4) continue;
      if (!el.innerText.trim()) continue;
      const text = textWithLines(nodes, el);
      if (!text) continue;
      const cs = getComputedStyle(el);
      const oneLine = !text.includes("\n");
      const bullet = bulletOf(el);
      const box = {
        text,
        x: x - (bullet ? bullet.indent : 0),
        y,
        w: r.width + 4 + (bullet ? bullet.indent : 0),
        h: r.height,
        size: parseFloat(cs.fontSize),
        font: cs.fontFamily.split(",")[0].replace(/["']/g, "").trim(),
        color: hex(cs.color),
        bold: parseFloat(cs.fontWeight) >= 600,
        italic: cs.fontStyle === "italic",
        align: align(cs.textAlign),
        upper: cs.textTransform === "uppercase",
        ...(oneLine ? { oneLine } : { lineHeight: parseFloat(cs.lineHeight) || 0 }),
        ...(bullet ? { bullet } : {}),
      };
      const needs = Math.max(0, ...text.split(/[\n\v\f]/).map((line) => fallbackWidth(cs, line)));
      region.texts.push(box);
      placed.push({ box, ink: { x: box.x, y, w: box.w, h: r.height },
        needs: needs > 0 ? needs * 1.03 + 4 + (bullet ? bullet.indent : 0) : 0 });
    }
    for (const { box, ink, needs } of placed) {
      widen(box, ink, placed, region);
      // A line that needs more room in the fallback face than there is is set smaller, so it
      // keeps off the next text.
      if (needs > box.w + 0.5) box.shrink = box.w / needs;
    }
  }
  probe.remove();
  return regions;

  // Gives the box the room beside it up to the nearest text on either side that shares any of
  // its height (or the region's edge, or 2 pixels short of that text): on the right of a text
  // set from the left, on the left of one set from the right, and as much on both sides as the
  // nearer side allows for a centred one. Texts the box already overlaps (a text element inside
  // another) don't bound it.
  function widen(box, ink, placed, region) {
    let left = 0;
    let right = region.w;
    for (const { ink: other } of placed) {
      if (other === ink) continue;
      if (other.y >= ink.y + ink.h - 0.5 || ink.y >= other.y + other.h - 0.5) continue;
      if (other.x >= ink.x + ink.w - 4) right = Math.min(right, other.x - 2);
      else if (other.x + other.w - 4 <= ink.x) left = Math.max(left, other.x + other.w - 4 + 2);
    }
    const start = ink.x;
    const end = ink.x + ink.w;
    if (box.align === "right") {
      box.x = Math.min(start, Math.max(left, 0));
      box.w = end - box.x;
    } else if (box.align === "center") {
      const grow = Math.max(0, Math.min(start - left, right - end));
      box.x = start - grow;
      box.w = end - start + 2 * grow;
    } else {
      box.w = Math.max(end, right) - start;
    }
  }

  // Gives each slide the deck hides its own display back: the display the page's style gives it
  // (its inline style, else the rule that matches it with the greatest weight: important, then
  // specificity, then the later one), else the display the shown slides have, else block.
  function showHiddenSlides() {
    const slides = Array.from(document.querySelectorAll(".slide"));
    const shown = slides.find((s) => getComputedStyle(s).display !== "none");
    const fallback = shown ? getComputedStyle(shown).display : "block";
    const rules = [];
    const collect = (list) => {
      for (const rule of list) {
        if (rule instanceof CSSStyleRule) rules.push(rule);
        else if (rule instanceof CSSMediaRule) {
          if (window.matchMedia(rule.conditionText).matches) collect(rule.cssRules);
        } else if (rule.cssRules && !(rule instanceof CSSKeyframesRule)) collect(rule.cssRules);
      }
    };
    for (const sheet of Array.from(document.styleSheets)) {
      try {
        collect(sheet.cssRules);
      } catch {
        // A sheet of another site can't be read; its rules don't count.
      }
    }
    for (const slide of slides) {
      if (getComputedStyle(slide).display !== "none") continue;
      let display = slide.style.display && slide.style.display !== "none" ? slide.style.display : null;
      if (!display) {
        let best = null;
        rules.forEach((rule, order) => {
          const value = rule.style.getPropertyValue("display");
          if (!value || value === "none") return;
          for (const selector of splitSelectors(rule.selectorText)) {
            let matches = false;
            try {
              matches = slide.matches(selector);
            } catch {
              matches = false;
            }
            if (!matches) continue;
            const weight = [rule.style.getPropertyPriority("display") === "important" ? 1 : 0, ...specificity(selector), order];
            if (!best || compare(weight, best.weight) > 0) best = { weight, value };
          }
        });
        display = best ? best.value : fallback;
      }
      slide.style.setProperty("display", display, "important");
    }
  }

  function splitSelectors(text) {
    const out = [];
    let depth = 0;
    let start = 0;
    for (let i = 0; i < text.length; i++) {
      if (text[i] === "(") depth++;
      else if (text[i] === ")") depth--;
      else if (text[i] === "," && depth === 0) {
        out.push(text.slice(start, i).trim());
        start = i + 1;
      }
    }
    out.push(text.slice(start).trim());
    return out.filter(Boolean);
  }

  // A selector's specificity as [ids, classes/attributes/pseudo-classes, types/pseudo-elements].
  function specificity(selector) {
    const plain = selector.replace(/:(not|is|has)\(/g, "(").replace(/:where\([^)]*\)/g, "").replace(/"[^"]*"|'[^']*'/g, "");
    const ids = (plain.match(/#[\w-]+/g) || []).length;
    const classes = (plain.match(/\.[\w-]+|\[[^\]]*\]|:(?!:)[\w-]+/g) || []).length;
    const types = (plain.replace(/\[[^\]]*\]/g, "").match(/(^|[\s>+~(])[a-zA-Z][\w-]*|::[\w-]+/g) || []).length;
    return [ids, classes, types];
  }

  function unquote(family) {
    return family.trim().replace(/^(["'])(.*)\1$/, "$2").toLowerCase();
  }

  function compare(a, b) {
    for (let i = 0; i < a.length; i++) if (a[i] !== b[i]) return a[i] - b[i];
    return 0;
  }

})()
