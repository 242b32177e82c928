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

// Apps the design is handed to: as a file (export_now writes it, the file is shown and the app
// opened) or as a prompt that links to the published design (in the address, or on the clipboard).
export type AppHandoff = { format: ExportFormat } | { prompt: "address" | "copy" };

export interface App {
  id: string;
  name: string;
  line: string;
  mark: string;
  colour: string;
  handoff: AppHandoff;
  url: string;
  howTo: string;
}

export const APPS: App[] = [
  { id: "google-slides", name: "Google Slides", line: "As an editable deck", mark: "▭", colour: "#f4b400", handoff: { format: "pptx" },
    url: "https://docs.google.com/presentation/",
    howTo: "Saved a PowerPoint to Downloads. In Google Slides, open a presentation and use File → Import slides." },
  { id: "canva", name: "Canva", line: "As an editable design", mark: "C", colour: "#00c4cc", handoff: { format: "pptx" },
    url: "https://www.canva.com/",
    howTo: "Saved a PowerPoint to Downloads. In Canva, choose Create → Import file." },
  { id: "adobe", name: "Adobe Express", line: "As a PDF", mark: "A", colour: "#eb1000", handoff: { format: "pdf" },
    url: "https://new.express.adobe.com/",
    howTo: "Saved a PDF to Downloads. In Adobe Express, choose Upload and pick it." },
  { id: "figma", name: "Figma", line: "As editable layers (SVG)", mark: "F", colour: "#a259ff", handoff: { format: "svg" },
    url: "https://www.figma.com/files/",
    howTo: "Saved an SVG to Downloads. Drag it into a Figma file to get editable layers." },
  { id: "heygen", name: "HeyGen", line: "As a video clip", mark: "H", colour: "#7559ff", handoff: { format: "mp4" },
    url: "https://app.heygen.com/",
    howTo: "Saved an MP4 to Downloads. Upload it in HeyGen's media library." },
  { id: "v0", name: "v0", line: "Build it as an app", mark: "v0", colour: "#111", handoff: { prompt: "address" },
    url: "https://v0.app/chat?q=",
    howTo: "Opened v0 with a prompt that links to the published design." },
  { id: "lovable", name: "Lovable", line: "Build it as an app", mark: "♥", colour: "#ff5c8a", handoff: { prompt: "address" },
    url: "https://lovable.dev/?autosubmit=true#prompt=",
    howTo: "Opened Lovable with a prompt that links to the published design." },
  { id: "bolt", name: "Bolt", line: "Build it as an app", mark: "ϟ", colour: "#1a73e8", handoff: { prompt: "address" },
    url: "https://bolt.new/?prompt=",
    howTo: "Opened Bolt with a prompt that links to the published design." },
  { id: "replit", name: "Replit", line: "Build it as an app", mark: "R", colour: "#f26207", handoff: { prompt: "copy" },
    url: "https://replit.com/",
    howTo: "Copied a prompt that links to the published design. Paste it into Replit Agent." },
  { id: "base44", name: "Base44", line: "Build it as an app", mark: "B", colour: "#ff6a00", handoff: { prompt: "copy" },
    url: "https://app.base44.com/",
    howTo: "Copied a prompt that links to the published design. Paste it into Base44." },
];

/** The prompt of an app that builds from the published design. */
export const appPrompt = (link: string): string =>
  `Build this as a working web app. Match the design at ${link} exactly: layout, typography, colors, spacing and copy.`;

/**
 * Where an app that builds from a prompt is opened: an address ending in "=" takes the prompt
 * (URL-encoded) and nothing is copied; any other address opens as it is with the prompt copied.
 */
export function appOpening(app: App, prompt: string): { url: string; copy: string | null } {
  return app.url.endsWith("=") ? { url: app.url + encodeURIComponent(prompt), copy: null } : { url: app.url, copy: prompt };
}

export const noLinkForApp = (app: App): string =>
  `${app.name} builds from a live link. Connect Vercel or Netlify in Settings to publish the design first.`;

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
export interface ExportResult { ok: boolean; path?: string | null; folderName?: string | null; message?: string | null }

// The export line after a success: the folder the file really went to (Downloads unless the core
// named another), and what the core says about the file (what it left out of the page).
export function savedText(r: ExportResult): string {
  const saved = `Saved to ${r.folderName || "Downloads"}`;
  return r.message ? `${saved} · ${r.message}` : saved;
}

// The export line: "Exporting PDF…", "Exporting MP4 video · 42%".
export function progressText(p: ExportProgress): string {
  const label = `Exporting ${formatLabel(p.format)}`;
  return p.progress > 0 ? `${label} · ${Math.round(p.progress * 100)}%` : `${label}…`;
}

// An error's text as the menu shows it, without a leading "Error: ".
export function plainError(text: string): string {
  return text.replace(/^Error:\s*/, "");
}

// Where a design is sent: a site host publishes the project as a live site (its link becomes the
// design's published link); Miro and Slack take a picture of the page shown.
export type HandoffTarget = "vercel" | "netlify" | "miro" | "slack";

export interface Destination {
  to: HandoffTarget;
  name: string;
  line: string;
  mark: string;
  colour: string;
}

export const DESTINATIONS: Destination[] = [
  { to: "vercel", name: "Vercel", line: "Publish as a live site", mark: "▲", colour: "#000" },
  { to: "netlify", name: "Netlify", line: "Publish as a live site", mark: "◆", colour: "#05bdba" },
  { to: "miro", name: "Miro", line: "Add the page to a board", mark: "M", colour: "#ffd02f" },
  { to: "slack", name: "Slack", line: "Post a screenshot for feedback", mark: "#", colour: "#4a154b" },
];

/** The ids of the connected integrations, from `integrations_status` read leniently. */
export function connectedIds(records: unknown): Set<string> {
  const out = new Set<string>();
  if (!Array.isArray(records)) return out;
  for (const r of records as { provider?: { id?: unknown }; connected?: unknown }[]) {
    if (r && r.connected === true && typeof r.provider?.id === "string") out.add(r.provider.id);
  }
  return out;
}

/** The site host a link is published to: Vercel when connected, else Netlify, else none. */
export function siteHost(connected: Set<string>): HandoffTarget | null {
  return connected.has("vercel") ? "vercel" : connected.has("netlify") ? "netlify" : null;
}

/** "Your destinations": the connected ones other than the site hosts. */
export const yourDestinations = (connected: Set<string>): Destination[] =>
  DESTINATIONS.filter((d) => !publishes(d.to) && connected.has(d.to));

/** The connect view's destinations: every one not connected. */
export const unconnectedDestinations = (connected: Set<string>): Destination[] =>
  DESTINATIONS.filter((d) => !connected.has(d.to));

/** The access line at the top of the menu. */
export function accessText(published: string | null, shared: boolean): string {
  if (published) return "Anyone with the link";
  return shared ? "Your team, through GitHub" : "Only you, on this computer";
}

/** What stands under "Copy link": the link itself, or how to get one. */
export function linkHint(published: string | null, connected: Set<string>): string {
  if (published) return published;
  return siteHost(connected)
    ? "Copy link publishes the design to your site host first."
    : "Connect Vercel or Netlify in Settings to get a link anyone can open.";
}

/** The repository a pull request is opened on: the last segment of the linked source. */
export function repositoryName(source: string): string {
  const segments = source.trim().replace(/[/\\]+$/, "").split(/[/\\:]/);
  return (segments[segments.length - 1] ?? "").replace(/\.git$/, "");
}

export const PUBLISH_DESIGN =
  "Publish this design to Claude as a design artifact, using the files in this folder (a deck goes to the Slides type). If it is already published, update that artifact. Reply with the link.";
export const PUBLISH_SYSTEM =
  "Publish this design system to the agent maker's web app so it can be used there. Use the /design-sync skill with the DesignSync tool, creating a new design system project if none exists yet. Reply with what was synced.";
export const NO_ARTIFACT_LINE = "Not available here: Claude Code keeps it for the Claude desktop app";
export const NO_ARTIFACT_TIP =
  "Claude Code only offers its Artifact tool to the Claude desktop app and VS Code, not to apps like Morvane. Export the design, or open this folder in the Claude desktop app to publish it.";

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
