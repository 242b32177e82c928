// The one markdown renderer of the interface (the agent's replies, notes, review texts). Raw HTML
// in the source is shown as text, and a link or image whose address is not a web, mail, fragment,
// root-relative or plain relative address becomes its plain text.
import { Marked, type Tokens } from "marked";

const ALLOWED_PREFIX = /^(?:https?:|mailto:|#|\/(?!\/)|\.\/|\.\.\/)/i;
const PLAIN_RELATIVE = /^[^:/?#]+(?:[/?#]|$)/;

/** Whether a link or image address may stay an address. */
export function safeAddress(href: string | null | undefined): boolean {
  const h = (href ?? "").trim();
  if (!h) return false;
  return ALLOWED_PREFIX.test(h) || PLAIN_RELATIVE.test(h);
}

export function escapeHtml(s: string): string {
  return s.replace(/&/g, "&amp;").replace(/</g, "&lt;").replace(/>/g, "&gt;").replace(/"/g, "&quot;").replace(/'/g, "&#39;");
}

const marked = new Marked({ gfm: true, breaks: false, async: false });
marked.use({
  renderer: {
    html(token: Tokens.HTML | Tokens.Tag) {
      return escapeHtml(token.text);
    },
    link(token: Tokens.Link) {
      const inner = this.parser.parseInline(token.tokens);
      if (!safeAddress(token.href)) return inner;
      const title = token.title ? ` title="${escapeHtml(token.title)}"` : "";
      return `<a href="${escapeHtml(token.href.trim())}"${title} target="_blank" rel="noopener noreferrer">${inner}</a>`;
    },
    image(token: Tokens.Image) {
      if (!safeAddress(token.href)) return escapeHtml(token.text);
      const title = token.title ? ` title="${escapeHtml(token.title)}"` : "";
      return `<img src="${escapeHtml(token.href.trim())}" alt="${escapeHtml(token.text)}"${title}>`;
    },
  },
});

/** Renders markdown to HTML that is safe to put into the page. */
export function renderMarkdown(source: string): string {
  return marked.parse(source ?? "") as string;
}
