// Converts one element of the page (the body unless a selector names another) to an SVG document
// with the converter built into the program (run in this page just before, as
// window.morvaneDomToSvg), makes the resources it refers to part of the drawing and answers the
// serialised text. The selector arrives as a JSON string literal or null.
//
// The converter writes each picture's address as a plain attribute named "xlink:href", outside the
// XLink namespace, where an SVG image element's own address doesn't look: its inlining then finds
// no address and leaves the picture as a link to the preview server. The addresses are moved into
// the XLink namespace first, so the inlining fetches them and writes the data in their place.
async (selector) => {
  const converter = window.morvaneDomToSvg;
  if (!converter) throw new Error("the SVG converter isn't loaded");
  const element = selector === null ? document.body : document.querySelector(selector);
  if (!element) throw new Error("element not found");
  const svgDocument = converter.elementToSVG(element);
  const xlink = "http://www.w3.org/1999/xlink";
  const settleAddresses = () => {
    for (const image of svgDocument.getElementsByTagName("image")) {
      const plain = Array.from(image.attributes).find((a) => a.namespaceURI === null && a.name === "xlink:href");
      if (!plain) continue;
      image.removeAttributeNode(plain);
      image.setAttributeNS(xlink, "xlink:href", plain.value);
    }
  };
  settleAddresses();
  await converter.inlineResources(svgDocument.documentElement);
  settleAddresses();
  return new XMLSerializer().serializeToString(svgDocument);
}
