// The rules of history, versions, people and the sync of an open shared project, as plain
// functions the components use (table-tested in rules.test.ts).
import type { HistoryEntry, SyncedPayload } from "../lib/types";

/** GitHub's web site, where a shared project's repository can be opened. */
export const GITHUB_WEB = "https://github.com/";

/** How often an open shared project syncs, and how long a note stays. */
export const SYNC_EVERY_MS = 20_000;
export const NOTE_MS = 8000;
/** The width every compare frame renders its page at. */
export const COMPARE_PAGE_WIDTH = 1280;

/** A history row's line under its subject: date and time, the author in a shared project, the hash. */
export function historyMeta(entry: HistoryEntry, shared: boolean, formatTime: (seconds: number) => string): string {
  const author = shared && entry.author ? `${entry.author} · ` : "";
  return `${formatTime(entry.time)} · ${author}${entry.hash}`;
}

export function localTime(seconds: number): string {
  return new Date(seconds * 1000).toLocaleString();
}

/** What a sync event means for the open project: the note to show, and whether comments changed. */
export function syncNote(event: SyncedPayload, projectId: string): { note: string; reloadComments: boolean } | null {
  if (event.projectId !== projectId) return null;
  const pulled = event.pulled ?? [];
  if (pulled.length === 0) return null;
  const reloadComments = pulled.some((p) => p.startsWith(".morvane/comments/"));
  const visible = pulled.filter((p) => !p.startsWith("."));
  const conflicts = (event.conflicts ?? []).map((c) => c[0]);
  let note = "";
  if (conflicts.length) {
    note = `You and a teammate both changed ${conflicts.join(", ")}. Both versions are kept; compare them on the canvas.`;
  } else if (visible.length) {
    note = `The team's changes are in: ${visible.slice(0, 3).join(", ")}${visible.length > 3 ? "…" : ""}`;
  } else if (reloadComments) {
    note = "New comments from the team.";
  }
  return { note, reloadComments };
}

/** The GitHub names typed into the invite field: split at white space and commas, empties dropped. */
export function typedNames(field: string): string[] {
  return field.split(/[\s,]+/).filter(Boolean);
}

/** The invite button's text. */
export function inviteLabel(shared: boolean, running: boolean, names: string[]): string {
  if (shared) return running ? "Inviting…" : "Invite";
  if (running) return "Sharing…";
  return names.length ? "Share and invite" : "Share";
}

/** An error of the GitHub sign-in, which the panel answers with the sign-in itself. */
export function isSignInError(error: string): boolean {
  const e = error.toLowerCase();
  return e.includes("connect github") || e.includes("expired");
}

/** An error text as the panel shows it, without a leading "Error: ". */
export function panelError(error: string): string {
  return error.replace(/^Error: /, "");
}

/** The scale of a compare frame that shows a 1280 px page in `frameWidth` (0.5 until measured). */
export function frameScale(frameWidth: number | null): number {
  if (!frameWidth || frameWidth <= 0) return 0.5;
  return Math.min(1, frameWidth / COMPARE_PAGE_WIDTH);
}

/** The address of a page as it was in a version: the preview base with "/p/" made "/v/". */
export function versionAddress(previewBase: string, hash: string, page: string): string {
  return `${previewBase.replace("/p/", "/v/")}${hash}/${page}`;
}

export function currentAddress(previewBase: string, page: string): string {
  return `${previewBase}${page}?raw=1`;
}

/** The compare page: the last one when still there, else the editor's page, the first, "index.html". */
export function comparePage(last: string | null, pages: string[], editorPage: string | null): string {
  if (last && pages.includes(last)) return last;
  if (editorPage && pages.includes(editorPage)) return editorPage;
  return pages[0] ?? "index.html";
}

/**
 * Calls `sync` at once and every `every` ms while the window is visible; failures are ignored.
 * The answer stops the timer.
 */
export function startSyncTimer(sync: () => Promise<unknown>, hidden: () => boolean, every = SYNC_EVERY_MS): () => void {
  const tick = () => {
    if (hidden()) return;
    sync().catch(() => {});
  };
  tick();
  const timer = setInterval(tick, every);
  return () => clearInterval(timer);
}
