// Builds the presentation in the page with the PowerPoint writer built into the program (it was
// run in this page just before, as window.PptxGenJS): one slide per region, its picture at full
// slide width and the region's texts as editable text boxes, list items with their bullets or
// numbers. Each of a text's lines (it carries the page's line breaks) is a paragraph of its own
// box, at the page's distance between lines; a text the page set on one line isn't wrapped, so a
// wider face where the file is opened can't push it onto the text below. Answers the file as
// Base64.
async (input) => {
  if (typeof window.PptxGenJS !== "function") throw new Error("couldn't load the PowerPoint writer");
  const pptx = new window.PptxGenJS();
  pptx.layout = "LAYOUT_WIDE";
  const slideWidth = 13.333;
  input.regions.forEach((region, i) => {
    const k = slideWidth / region.w;
    const slide = pptx.addSlide();
    slide.addImage({
      data: "data:image/png;base64," + input.pictures[i],
      x: 0,
      y: 0,
      w: slideWidth,
      h: region.h * k,
    });
    for (const t of region.texts || []) {
      slide.addText(lines(t.upper ? t.text.toUpperCase() : t.text, t.bullet, k), {
        x: t.x * k,
        y: t.y * k,
        w: t.w * k,
        h: t.h * k,
        margin: 0,
        valign: "top",
        fontFace: t.font,
        fontSize: Math.max(4, t.size * k * 72 * (t.shrink > 0 && t.shrink < 1 ? t.shrink : 1)),
        color: t.color,
        bold: t.bold,
        italic: t.italic,
        align: t.align,
        fit: "none",
        wrap: !t.oneLine,
        ...(t.bullet ? { bullet: bulletOptions(t.bullet, k) } : {}),
        ...(t.lineHeight > 0 && !t.oneLine ? { lineSpacing: t.lineHeight * k * 72 } : {}),
      });
    }
  });
  return await pptx.write({ outputType: "base64" });

  // The text as one paragraph per line. The lines after a list item's first carry a blank marker
  // of the marker's width, so they start where the item's text starts, as on the page.
  function lines(text, bullet, k) {
    const all = text.split("\n");
    return all.map((line, i) => ({
      text: line,
      options: {
        ...(i < all.length - 1 ? { breakLine: true } : {}),
        ...(bullet && i > 0 ? { bullet: { characterCode: "00A0", indent: Math.max(1, bullet.indent * k * 72) } } : {}),
      },
    }));
  }

  // A list item's marker as the writer's bullet: a character or a numbering, set the marker's
  // width (CSS pixels, given in points) before the text.
  function bulletOptions(bullet, k) {
    const indent = Math.max(1, bullet.indent * k * 72);
    if (bullet.number) return { type: "number", style: bullet.number, numberStartAt: bullet.start, indent };
    return { characterCode: bullet.char, indent };
  }
}
