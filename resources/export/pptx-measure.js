// Lays a page out for slides and measures it: the regions that become slides (one per .slide of a
// deck, else 16:9 bands of the page, at most 24 bands) and, in each, the text boxes laid over the
// slide's picture as editable text. Coordinates are CSS pixels; text boxes are relative to their
// region. Keeps the first 60 regions.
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
      region.texts.push({
        text,
        x,
        y,
        w: r.width + 4,
        h: r.height,
        size: parseFloat(cs.fontSize),
        font: cs.fontFamily.split(",")[0].replace(/["']/g, "").trim(),
        color: hex(cs.color),
        bold: parseFloat(cs.fontWeight) >= 600,
        italic: cs.fontStyle === "italic",
        align: align(cs.textAlign),
        upper: cs.textTransform === "uppercase",
      });
    }
  }
  return regions;
})()
