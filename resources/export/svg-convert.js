// Converts one element of the page (the body unless a selector names another) to an SVG document
// with the converter built into the program (run in this page just before, as
// window.morvaneDomToSvg), makes the resources it refers to part of the drawing and answers the
// serialised text. The selector arrives as a JSON string literal or null.
async (selector) => {
  const converter = window.morvaneDomToSvg;
  if (!converter) throw new Error("the SVG converter isn't loaded");
  const element = selector === null ? document.body : document.querySelector(selector);
  if (!element) throw new Error("element not found");
  const svgDocument = converter.elementToSVG(element);
  await converter.inlineResources(svgDocument.documentElement);
  return new XMLSerializer().serializeToString(svgDocument);
}
