// The share menu's texts and rules: format labels, the apps a design is handed to as a file, the
// prompts, and the export line under the toolbar.

export type ExportFormat = "png" | "jpeg" | "svg" | "pdf" | "mp4" | "zip" | "html" | "pptx";
/** The formats that export one element of the page, picked on the canvas. */
export type PickFormat = "png" | "jpeg" | "svg";

/** The canvas hint while an element is picked for export: "Click the element to export as PNG · Esc to cancel". */
export function pickHint(format: string): string {
  return `Click the element to export as ${format.toUpperCase()} · Esc to cancel`;
}

export const FORMAT_LABELS: Record<ExportFormat, string> = {
  png: "PNG image",
  jpeg: "JPEG image",
  svg: "SVG",
  pdf: "PDF",
  mp4: "MP4 video",
  zip: "ZIP of project",
  html: "standalone HTML",
  pptx: "PowerPoint",
};

export function formatLabel(format: string): string {
  return FORMAT_LABELS[format as ExportFormat] ?? format;
}

// Apps that take the design as a file: export_now writes it, the file is shown and the app opened.
export interface FileApp {
  id: string;
  name: string;
  line: string;
  mark: string;
  colour: string;
  format: ExportFormat;
  url: string;
  howTo: string;
}

export const FILE_APPS: FileApp[] = [
  { id: "google-slides", name: "Google Slides", line: "As an editable deck", mark: "▭", colour: "#f4b400", format: "pptx",
    url: "https://docs.google.com/presentation/",
    howTo: "Saved a PowerPoint to Downloads. In Google Slides, open a presentation and use File → Import slides." },
  { id: "canva", name: "Canva", line: "As an editable design", mark: "C", colour: "#00c4cc", format: "pptx",
    url: "https://www.canva.com/",
    howTo: "Saved a PowerPoint to Downloads. In Canva, choose Create → Import file." },
  { id: "adobe", name: "Adobe Express", line: "As a PDF", mark: "A", colour: "#eb1000", format: "pdf",
    url: "https://new.express.adobe.com/",
    howTo: "Saved a PDF to Downloads. In Adobe Express, choose Upload and pick it." },
  { id: "figma", name: "Figma", line: "As editable layers (SVG)", mark: "F", colour: "#a259ff", format: "svg",
    url: "https://www.figma.com/files/",
    howTo: "Saved an SVG to Downloads. Drag it into a Figma file to get editable layers." },
  { id: "heygen", name: "HeyGen", line: "As a video clip", mark: "H", colour: "#7559ff", format: "mp4",
    url: "https://app.heygen.com/",
    howTo: "Saved an MP4 to Downloads. Upload it in HeyGen's media library." },
];

export function codePrompt(projectFolder: string, page: string | null): string {
  return `Implement the design in ${projectFolder}` + (page ? ` (start with ${page})` : "") +
    " in this codebase. Treat its HTML and CSS as the visual spec: match layout, typography, colors, spacing and copy," +
    " but build it with this project's own components, styling approach and conventions. Ask before adding new dependencies.";
}

// Whether a page's source is ready for paper: a deck, or a page with its own @page rules.
export function printReady(source: string): boolean {
  return /<meta[^>]+name=["']morvane:type["'][^>]+content=["']deck["']/i.test(source) ||
    /<meta[^>]+content=["']deck["'][^>]+name=["']morvane:type["']/i.test(source) ||
    source.includes("@page");
}

export function isVideoPage(source: string): boolean {
  return /<meta[^>]+name=["']morvane:type["'][^>]+content=["']video["']/.test(source) ||
    /<meta[^>]+content=["']video["'][^>]+name=["']morvane:type["']/.test(source);
}

export function pageStem(page: string | null): string {
  return (page ?? "index.html").replace(/\.html$/, "");
}

export function reformatRequest(page: string | null): string {
  const p = page ?? "index.html";
  const stem = pageStem(page);
  return `Make a print-ready version of ${p} as ${stem}.print.html for PDF export: lay the content out on US Letter pages` +
    " (8.5 × 11 in) with @page rules, sensible page breaks (no split cards, headings kept with their text), and" +
    ` print-friendly margins, keeping the design's look. Leave ${p} unchanged.`;
}

export function reformatNotice(page: string | null): string {
  return `Asked Claude to re-format ${page ?? "index.html"} for PDF. Export ${pageStem(page)}.print.html when it's done.`;
}

export interface ExportProgress { format: string; progress: number }
export interface ExportResult { ok: boolean; path?: string | null; message?: string | null }

// The export line: "Exporting PDF…", "Exporting MP4 video · 42%".
export function progressText(p: ExportProgress): string {
  const label = `Exporting ${formatLabel(p.format)}`;
  return p.progress > 0 ? `${label} · ${Math.round(p.progress * 100)}%` : `${label}…`;
}

// An error's text as the menu shows it, without a leading "Error: ".
export function plainError(text: string): string {
  return text.replace(/^Error:\s*/, "");
}

// Services the design is sent to from the menu: a picture of the page (Slack, Miro) or the whole
// project as a live site (Vercel, Netlify). The core answers `url` and the message to show.
export type HandoffTarget = "slack" | "miro" | "vercel" | "netlify";

export interface Destination {
  to: HandoffTarget;
  name: string;
  line: string;
  mark: string;
  colour: string;
  /** Sends a picture of the page shown, so it needs one. */
  needsPage: boolean;
}

export const DESTINATIONS: Destination[] = [
  { to: "slack", name: "Slack", line: "Post a picture of this page to your channel", mark: "#", colour: "#4a154b", needsPage: true },
  { to: "miro", name: "Miro", line: "Add a picture of this page to a board", mark: "M", colour: "#050038", needsPage: true },
  { to: "vercel", name: "Vercel", line: "Publish the project as a live site", mark: "▲", colour: "#000000", needsPage: false },
  { to: "netlify", name: "Netlify", line: "Publish the project as a live site", mark: "N", colour: "#00ad9f", needsPage: false },
];

export interface HandoffAnswer {
  url: string;
  message: string;
}

/** The core's answer read leniently: a missing or mistyped field is the empty text. */
export function handoffAnswer(value: unknown): HandoffAnswer {
  const v = (value ?? {}) as Record<string, unknown>;
  return {
    url: typeof v.url === "string" ? v.url : "",
    message: typeof v.message === "string" ? v.message : "",
  };
}

/** Publishing answers a link that is kept as the design's published link and copied. */
export function publishes(to: HandoffTarget): boolean {
  return to === "vercel" || to === "netlify";
}
