// Converts one element of the page (the body unless a selector names another) to an SVG document
// with the converter built into the program (run in this page just before, as
// window.morvaneDomToSvg), makes the resources it refers to part of the drawing and answers the
// serialised text. The selector arrives as a JSON string literal or null.
//
// The converter sizes a background picture whose CSS size is "auto" as its whole box, not as the
// picture's own size, so a tiled background comes out as one picture scaled into the box. Before
// the conversion, such layers are given their picture's own size in pixels (what "auto" means for
// a picture), and their earlier inline size is put back afterwards.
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
  const restore = await sizeAutoBackgrounds(element);
  let svgDocument;
  try {
    svgDocument = converter.elementToSVG(element);
  } finally {
    restore();
  }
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
