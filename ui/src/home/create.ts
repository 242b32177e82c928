// Home's rules apart from its drawing: what a new project is made with, the section headings and
// the list's title, and the question before a project leaves the list.
import type { Attachment, CreateOptions } from "../lib/app.svelte";
import type { Project } from "../lib/types";
import type { Section } from "./listing";

export type CreateMode = "design" | "system" | "voice";

export interface CreateDraft {
  mode: CreateMode;
  files: Attachment[];
  format: string | null;
  designSystem: string | null;
  voice: string | null;
  language: string | null;
  languages: string[];
  references: string[];
  /** The linked code (a folder or a repository), the model and its effort the prompt box chose. */
  codebase: string | null;
  model: string | null;
  effort: string | null;
}

/**
 * What the new project is made with: a design gets its format, design system, voice and language;
 * a design or a design system its linked code; every kind the chosen model and effort.
 */
export function createOptions(d: CreateDraft): CreateOptions {
  const design = d.mode === "design";
  return {
    kind: d.mode,
    files: d.files,
    skills: [],
    template: design ? d.format : null,
    codebase: d.mode === "voice" ? null : d.codebase,
    designSystem: design ? d.designSystem : null,
    voice: design ? d.voice : null,
    language: design ? d.language : null,
    languages: d.mode === "voice" ? d.languages : undefined,
    references: d.references,
    model: d.model,
    effort: d.effort,
  };
}

export const HEADINGS: Record<Section, string> = {
  home: "Home", projects: "Your projects", shared: "Shared", systems: "Design systems", voices: "Voices", templates: "Templates",
};

/**
 * Whether the list header shows its title. A section with its own heading above the list does not
 * repeat it: "Your projects" and "Voices" would read twice, and under "Shared" the list holds the
 * shared projects, so a second "Your projects" there would be wrong. Design systems keep "Your
 * design systems" because the introduction and the tiles sit between the heading and the list.
 */
export function listTitleShown(section: Section, searching: boolean): boolean {
  return searching || section === "home" || section === "systems";
}

export function listTitle(section: Section, query: string): string {
  const q = query.trim();
  if (q) return `Results for “${q}”`;
  if (section === "home") return "Recent";
  if (section === "systems") return "Your design systems";
  if (section === "voices") return "Voices";
  return "Your projects";
}

export function removeQuestion(p: Project): string {
  let question = `Remove “${p.name}” from the list? Its files stay in ${p.path}.`;
  if (p.builtin) question += " It's included with Morvane and won't come back.";
  return question;
}

/** The template format id of a design system's template. */
export const templateFormat = (path: string) => `design-system/${path}`;

/** Adds a language to a new voice's list once. */
export function addLanguage(list: string[], code: string): string[] {
  return code && !list.includes(code) ? [...list, code] : list;
}
