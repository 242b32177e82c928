// The writing view's rules: what the build panel shows of a page Claude is still writing (its
// colour tokens, its web fonts, its last lines) and where the live frame's base element goes.

/** Whether the text has reached its body start tag. */
export const hasBody = (text: string): boolean => /<body[\s>]/i.test(text);

const COLOR = /(--[\w-]+)\s*:\s*(#[0-9a-f]{3,8}\b|(?:rgba?|hsla?|oklch|oklab|lab|lch|color)\([^)]*\))/gi;

/** Up to 12 colours of the text's custom properties, one per value, named by the first declaration. */
export function colorTokens(text: string): { name: string; value: string }[] {
  const out: { name: string; value: string }[] = [];
  const seen = new Set<string>();
  for (const m of text.matchAll(COLOR)) {
    const value = m[2];
    if (seen.has(value)) continue;
    seen.add(value);
    out.push({ name: m[1].slice(2), value });
    if (out.length === 12) break;
  }
  return out;
}

/** The families of the first web-font stylesheet address (CSS API version 2) in the text. */
export function fontFamilies(text: string): { href: string; families: string[] } | null {
  const m = /https:\/\/fonts\.googleapis\.com\/css2\?[^"'\s)<>]+/i.exec(text);
  if (!m) return null;
  const href = m[0].replace(/&amp;/g, "&");
  const families: string[] = [];
  for (const f of href.matchAll(/family=([^&:;]*)/g)) {
    let name = f[1].replace(/\+/g, " ");
    try { name = decodeURIComponent(name); } catch { /* keep it as written */ }
    name = name.trim();
    if (name && !families.includes(name)) families.push(name);
  }
  return { href, families };
}

/** The last 16 lines of the text. */
export const lastLines = (text: string): string => text.split("\n").slice(-16).join("\n");

/** The base element of a page in a folder: the preview base plus its folder; none at top level. */
export function baseHref(base: string, page: string): string {
  const parts = page.split("/").slice(0, -1);
  return parts.length ? `${base}${parts.map(encodeURIComponent).join("/")}/` : base;
}

/**
 * The text to start the live document with: the base element right after the head start tag, or
 * first when the text is at least 2,000 characters long and has none; null while it must wait.
 */
export function startDocument(text: string, href: string): string | null {
  const tag = `<base href="${href.replace(/"/g, "&quot;")}">`;
  const m = /<head[^>]*>/i.exec(text);
  if (m) return text.slice(0, m.index + m[0].length) + tag + text.slice(m.index + m[0].length);
  return text.length >= 2000 ? tag + text : null;
}
