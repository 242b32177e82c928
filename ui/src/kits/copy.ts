// The rules of the dialog that makes a new design system or voice as a copy of another: its
// sources, texts, the name it suggests and the message it sends to the copy.

export type CopyKind = "voice" | "system";

export interface CopySource {
  id: string;
  name: string;
  kind: string;
  builtin?: boolean;
}

/** The kind as the dialog names it. */
export const kindName = (kind: CopyKind): string => (kind === "voice" ? "voice" : "design system");

/** The projects of that kind, built-in ones first, then by name. */
export function copySources<T extends CopySource>(projects: T[], kind: CopyKind): T[] {
  return projects
    .filter((p) => p.kind === kind)
    .sort((a, b) => Number(!!b.builtin) - Number(!!a.builtin) || a.name.localeCompare(b.name));
}

export function copyTitle(kind: CopyKind, source: CopySource | null, given: boolean): string {
  return given && source ? `New ${kindName(kind)} based on ${source.name}` : `New ${kindName(kind)} based on another`;
}

export function copyLead(kind: CopyKind): string {
  return kind === "voice"
    ? "You get your own copy of every file: personality, tone, languages, terms and rules. The original stays as it is, and so do the projects that use it."
    : "You get your own copy of the guidelines, tokens, components and pages. The original stays as it is, and so do the projects that use it.";
}

/** The name the field follows until the user types: "<source> copy", empty for a built-in one. */
export const suggestedName = (source: CopySource | null): string => (source && !source.builtin ? `${source.name} copy` : "");

export const nameLabel = (kind: CopyKind): string => (kind === "voice" ? "Brand or product it's for" : "Name");
export const namePlaceholder = (kind: CopyKind): string => (kind === "voice" ? "Acme" : "Acme design system");

export const BUILTIN_VOICE_HINT = "Included voices say “{brand}” where your name goes; the copy uses this name instead.";

export function followUp(kind: CopyKind): { label: string; note: string } {
  return kind === "voice"
    ? { label: "Then interview me to make it ours", note: "Claude asks a few questions with examples to choose from, then updates the copy." }
    : { label: "Then rename it and ask me what to change", note: "Claude updates the name across the pages, then asks before changing the look." };
}

/** The message sent to the new copy when the follow-up is on. */
export function copyMessage(kind: CopyKind, source: string, copy: string): string {
  return kind === "voice"
    ? `This voice is a copy of the ${source} voice, made for ${copy}. Interview me to make it ours, the way the guide describes for a new voice: ask about our audience, tone and the words we use and avoid, keep what fits and change the rest. Bump the version and note the changes in the changelog.`
    : `This design system is a copy of ${source}, now called ${copy}. Rename it in DESIGN.md, index.html and the other pages, then ask me what to change (palette, fonts, density, components) before you change anything else.`;
}

/** The kind of a copy request from a window event ("system" or "voice"; anything else is none). */
export const copyKind = (kind: unknown): CopyKind | null => (kind === "voice" || kind === "system" ? kind : null);
