// Builds one self-contained HTML file from the page: a fresh copy of the page's source (not the
// live document, so run-time changes of its scripts stay out and the scripts run again when the
// file is opened) with its local stylesheets and scripts inlined as text and its local pictures,
// poster frames and CSS references inlined as data URIs. Addresses on other sites, protocol-
// relative ones, fragments and mailto: links stay as they are. A reference that can't be fetched
// keeps its address and the rest goes on.
(async () => {
  const pageUrl = location.href;
  const source = await (await fetch(pageUrl)).text();
  const doc = new DOMParser().parseFromString(source, "text/html");

  const isLocal = (address) =>
    !!address && !/^(https?:|data:|blob:|\/\/|#|mailto:)/i.test(address);
  const absolute = (address, base) => new URL(address, base).href;
  const dataUri = async (url) => {
    const blob = await (await fetch(url)).blob();
    return await new Promise((resolve, reject) => {
      const reader = new FileReader();
      reader.onload = () => resolve(reader.result);
      reader.onerror = () => reject(reader.error);
      reader.readAsDataURL(blob);
    });
  };
  const escapeRegExp = (text) => text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
  // A whole address only: "a.png" is replaced in url(a.png) and "a.png", never inside
  // "banana.png" or "a.png.bak".
  const replaceAddress = (css, address, replacement) =>
    css.replace(
      new RegExp("(^|[\\s\"'(,=])" + escapeRegExp(address) + "(?=$|[\\s\"'),;])", "g"),
      (match, before) => before + replacement,
    );
  const inlineCss = async (css, base) => {
    const addresses = new Set();
    for (const m of css.matchAll(/url\(\s*(['"]?)([^'")]+)\1\s*\)/g)) {
      if (isLocal(m[2])) addresses.add(m[2]);
    }
    for (const address of addresses) {
      try {
        css = replaceAddress(css, address, await dataUri(absolute(address, base)));
      } catch (_) {
        // this reference keeps its address
      }
    }
    return css;
  };

  for (const link of Array.from(doc.querySelectorAll('link[rel~="stylesheet"][href]'))) {
    const href = link.getAttribute("href");
    if (!isLocal(href)) continue;
    try {
      const sheetUrl = absolute(href, pageUrl);
      const css = await (await fetch(sheetUrl)).text();
      const style = doc.createElement("style");
      style.textContent = await inlineCss(css, sheetUrl);
      link.replaceWith(style);
    } catch (_) {
      // the link stays
    }
  }
  for (const style of Array.from(doc.querySelectorAll("style"))) {
    style.textContent = await inlineCss(style.textContent, pageUrl);
  }
  for (const script of Array.from(doc.querySelectorAll("script[src]"))) {
    const src = script.getAttribute("src");
    if (!isLocal(src)) continue;
    script.removeAttribute("src");
    try {
      script.textContent = await (await fetch(absolute(src, pageUrl))).text();
    } catch (_) {
      // left without its source
    }
  }
  const media = doc.querySelectorAll("img[src], image-slot[src], source[src], video[poster], [style*='url(']");
  for (const el of Array.from(media)) {
    for (const attribute of ["src", "poster"]) {
      const value = el.getAttribute(attribute);
      if (!isLocal(value)) continue;
      try {
        el.setAttribute(attribute, await dataUri(absolute(value, pageUrl)));
      } catch (_) {
        // keeps its address
      }
    }
    const inline = el.getAttribute("style");
    if (inline && inline.includes("url(")) el.setAttribute("style", await inlineCss(inline, pageUrl));
  }
  return "<!doctype html>\n" + doc.documentElement.outerHTML;
})()
