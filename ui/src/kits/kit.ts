// The rules of the "Use <name> in your code" dialog: its texts for a voice or a design system, the
// kit information it reads, and how it shows the folder and files an install wrote.

export type KitKind = "voice" | "system";

export interface KitInfo { folder: string | null; prompt: string; section: string }
export interface InstallResult { folder: string; files: string[] }

const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** The kit information from the command's answer; missing parts read as empty. */
export function kitInfoFrom(answer: unknown): KitInfo {
  const a = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  return { folder: text(a.folder) || null, prompt: text(a.prompt), section: text(a.section) };
}

export function installResultFrom(answer: unknown, asked: string): InstallResult {
  const a = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  const files = Array.isArray(a.files) ? a.files.filter((f): f is string => typeof f === "string") : [];
  return { folder: text(a.folder) || asked, files };
}

export const kitKind = (projectKind: string): KitKind => (projectKind === "voice" ? "voice" : "system");
const kindWord = (k: KitKind): string => (k === "voice" ? "voice" : "design system");

/** The kit's folder inside a repository: the answer's, else the kind's own name. */
export const kitFolder = (k: KitKind, info: KitInfo | null): string => info?.folder || (k === "voice" ? "voice" : "design-system");

export const kitTitle = (name: string): string => `Use ${name} in your code`;

export function kitLead(k: KitKind, info: KitInfo | null): string {
  const does = k === "voice" ? "write every piece of copy in it" : "build every screen with it";
  return `In a code project, the ${kindWord(k)} is a ${kitFolder(k, info)}/ folder plus a few lines in CLAUDE.md that tell Claude Code, and other coding agents, to ${does}.`;
}

export const stepOneNote = (k: KitKind): string =>
  `Pick your repository's folder. Do it again after you change the ${kindWord(k)} to update the copy there.`;

export const pickTitle = (name: string): string => `Add ${name} to a code project`;

export function confirmText(name: string, folder: string, kit: string): string {
  return `Add ${name} to ${folder}?\n\nThis writes ${kit}/ there, replacing an earlier copy from Morvane, and adds a ${name} section to CLAUDE.md (or AGENTS.md, if that's what it has). Nothing else in the folder changes.`;
}

/** A folder as shown: the user's home folder on macOS reads "~". */
export const shortFolder = (path: string): string => path.replace(/^\/Users\/[^/]+/, "~");
const lastSegment = (path: string): string => path.split("/").filter(Boolean).pop() ?? path;

export function addedText(r: InstallResult): string {
  return `Added ${shortFolder(r.folder)} and updated ${r.files.map(lastSegment).join(" and ")}.`;
}

export function stepTwo(k: KitKind): { title: string; note: string } {
  return k === "voice"
    ? { title: "Check your copy against it", note: "Paste this into Claude Code in that repository to find the copy that's furthest off." }
    : { title: "Wire it into your styling", note: "Paste this into Claude Code in that repository. It connects the tokens to Tailwind, CSS modules or whatever your code uses." };
}

export const DOWNLOAD_NOTE =
  "A .zip with the files, a README on how to use them, and the CLAUDE.md section. For another computer, a teammate or a tool other than Claude Code.";

export const marker = (kit: string): string => `<!-- morvane:${kit} -->`;

export const sectionNote = (kit: string): string =>
  `Between ${marker(kit)} markers, so adding it again replaces it. Paste it yourself into AGENTS.md, Cursor rules or Copilot instructions if you use those.`;

export const COPIED_MS = 2000;
