// The canvas's page rules: names, labels and addresses of pages and their variants, what a refresh
// of the page list chooses, what a file change does, the board's artboard sizes, the player's time
// read-out and the positions of the boxes a pick opens.

export type View = "page" | "all" | "variants";

const VARIANT = /\.v(\d+)\.html$/;

/** Whether a page is a variant ("home.v2.html"). */
export const isVariant = (page: string): boolean => VARIANT.test(page);

/** A variant's number, or null for a page that is not one. */
export function variantNumber(page: string): number | null {
  const m = VARIANT.exec(page);
  return m ? Number(m[1]) : null;
}

/** The base page of a variant (same folder, ".html" in place of ".v<n>.html"); a base page is its own. */
export const basePage = (page: string): string => page.replace(VARIANT, ".html");

/** A page's options: its base page and that base's listed variants, base first (in list order). */
export function optionsOf(page: string, pages: string[]): string[] {
  const base = basePage(page);
  const variants = pages.filter((p) => isVariant(p) && basePage(p) === base);
  return pages.includes(base) ? [base, ...variants] : variants;
}

/** "Variant <n>" for a variant, else the name without ".html" ("index" alone reads "Home"). */
export function pageLabel(page: string): string {
  const n = variantNumber(page);
  if (n !== null) return `Variant ${n}`;
  const name = page.replace(/\.html$/, "");
  return name === "index" ? "Home" : name;
}

/** A page's address on the preview server, with the reload counter. */
export const pageAddress = (base: string, page: string, counter: number): string =>
  `${base}${page.split("/").map(encodeURIComponent).join("/")}?v=${counter}`;

/**
 * The page a `loaded` path names: the first occurrence of the preview base's path removed,
 * percent-decoded, "index.html" when nothing is left.
 */
export function pageFromPath(path: string, base: string): string {
  let basePath = "";
  try { basePath = new URL(base).pathname; } catch { basePath = ""; }
  const i = basePath ? path.indexOf(basePath) : -1;
  const rest = i >= 0 ? path.slice(0, i) + path.slice(i + basePath.length) : path;
  let decoded = rest;
  try { decoded = decodeURIComponent(rest); } catch { /* keep it encoded */ }
  return decoded || "index.html";
}

/** The edited label of the pages menu from a page's time (Unix seconds). */
export function editedLabel(modified: number | null | undefined, nowSeconds: number): string {
  if (modified === null || modified === undefined) return "";
  const s = Math.max(0, nowSeconds - modified);
  if (s < 60) return "Edited just now";
  if (s < 3600) return `Edited ${Math.floor(s / 60)} min ago`;
  if (s < 86400) return `Edited ${Math.floor(s / 3600)} h ago`;
  if (s < 7 * 86400) return `Edited ${Math.floor(s / 86400)} d ago`;
  return "Edited over a week ago";
}

/**
 * A refresh of the page list: from the second refresh on, a variant that was not listed before
 * becomes current (and opens the variants board when its page has two options or more); a missing
 * current page gives way to the first non-variant page, else the first; the board of variants
 * closes when fewer than two options are left.
 */
export function refreshed(
  state: { previous: string[] | null; current: string | null; view: View },
  pages: string[],
): { current: string | null; view: View } {
  let { current, view } = state;
  if (state.previous) {
    const added = pages.find((p) => isVariant(p) && !state.previous!.includes(p));
    if (added) {
      current = added;
      if (optionsOf(added, pages).length >= 2) view = "variants";
    }
  }
  if (!current || !pages.includes(current)) current = pages.find((p) => !isVariant(p)) ?? pages[0] ?? null;
  if (view === "variants" && (!current || optionsOf(current, pages).length < 2)) view = "page";
  return { current, view };
}

/** How long after a tweak save the canvas ignores the change of the tweak files it made. */
export const TWEAK_ECHO_MS = 3000;

const QUIET_FOLDERS = ["uploads/", ".morvane/", "voice/", "design-system/voice/"];
const QUIET_ENDINGS = [".yaml", ".yml", ".jsonl"];

/** What a `files-changed` of this project does to the canvas. */
export function onFilesChanged(paths: string[], lastTweakSave: number, now: number, devView = false) {
  const refresh = paths.some((p) => p.endsWith(".html"));
  const echo = now - lastTweakSave < TWEAK_ECHO_MS && paths.length > 0 && paths.every((p) => p === "tweaks.json" || p === "tweaks.css");
  if (echo) return { refresh, tweaks: false, reload: false };
  const tweaks = paths.includes("tweaks.json");
  const reload = !devView && paths.some((p) => !QUIET_FOLDERS.some((f) => p.startsWith(f)) && !QUIET_ENDINGS.some((e) => p.endsWith(e)));
  return { refresh, tweaks, reload };
}

/** The width of an artboard on the board (its height is 0.625 of it). */
export function artboardWidth(view: View, boardWidth: number, options: number): number {
  if (view !== "variants") return 384;
  const fit = Math.floor((boardWidth - 28 * (options - 1)) / Math.max(1, options));
  return Math.max(280, Math.min(560, fit));
}

/** Seconds as whole minutes, ":" and two-digit seconds. */
export function clock(seconds: number): string {
  const s = Math.max(0, Math.floor(seconds || 0));
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

/** The chat message that asks for n variants of a base page. */
export function variantsRequest(base: string, n: number): string {
  const stem = base.replace(/\.html$/, "");
  const names = Array.from({ length: n }, (_, i) => `${stem}.v${i + 1}.html`).join(", ");
  return `Make ${n} variants of ${base} as ${names}. Explore clearly different directions (layout, typography, color, tone) while keeping the content. Leave ${base} unchanged.`;
}

export const ASPECTS = ["1:1", "16:9", "4:3", "3:2", "9:16", "3:4", "2:3", "21:9"];

/** The standard aspect ratio nearest a slot's ratio text ("400/300", "5:4", "16x9"). */
export function nearestAspect(ratio: string): string {
  const [a, b] = String(ratio ?? "").split(/[/:x]/).map((s) => Number(s.trim()));
  if (!a || !b || !Number.isFinite(a) || !Number.isFinite(b)) return "1:1";
  const want = a / b;
  let best = "1:1";
  let distance = Math.abs(1 - want);
  for (const c of ASPECTS) {
    const [x, y] = c.split(":").map(Number);
    const d = Math.abs(x / y - want);
    if (d < distance) { best = c; distance = d; }
  }
  return best;
}

export interface Box { left: number; top: number; width: number; height: number }

/** Where the comment box opens for a picked element (rect in the page's viewport). */
export function commentBoxAt(frame: Box, stage: Box, rect: { x: number; y: number; h: number }, scale: number) {
  const left = Math.min(frame.left - stage.left + rect.x * scale, stage.width - 300);
  const top = Math.min(frame.top - stage.top + (rect.y + rect.h) * scale + 8, stage.height - 140);
  return { left: Math.max(8, left), top: Math.max(8, top) };
}

/** Where the image box opens for a slot's menu (the pointer's position in the page's viewport). */
export function imageBoxAt(frame: Box, stage: Box, point: { x: number; y: number }, scale: number) {
  const left = Math.min(frame.left - stage.left + point.x * scale, stage.width - 320);
  const top = Math.min(frame.top - stage.top + point.y * scale, stage.height - 220);
  return { left: Math.max(8, left), top: Math.max(8, top) };
}
