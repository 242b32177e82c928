// Which projects Home lists and how each row reads, kept free of the view for testing.
import type { Account, Project } from "../lib/types";
import { avatarLetter } from "../account/usage";

export type Section = "home" | "projects" | "shared" | "systems" | "voices" | "templates";

export const RECENT_LIMIT = 8;

export function listProjects(all: Project[], section: Section, query: string, starredOnly: boolean): Project[] {
  const q = query.trim().toLowerCase();
  let list: Project[];
  if (q) {
    list = all.filter((p) => p.name.toLowerCase().includes(q));
  } else {
    list = all.filter((p) => {
      switch (section) {
        case "systems":
          return p.kind === "system";
        case "voices":
          return p.kind === "voice";
        case "shared":
          return !!p.shared;
        default:
          return p.kind === "design" || p.kind === "folder";
      }
    });
    if (starredOnly) list = list.filter((p) => p.starred);
  }
  list = [...list].sort((a, b) => b.updatedAt - a.updatedAt);
  if (!q && section === "home") list = list.slice(0, RECENT_LIMIT);
  return list;
}

export function kindLabel(p: Project): string {
  const base = p.kind === "folder" ? "Code" : p.kind === "system" ? "Design system" : p.kind === "voice" ? "Voice" : "Design";
  return p.builtin ? `${base} · Included` : base;
}

/** The design system and voice a project uses, joined; "—" when it has neither. */
/**
 * A project's brand: its design system's name and its voice's name, joined by " · ", where the voice
 * is its own or, without one, its design system's ("none" is no voice); empty for a voice project.
 * Home's list and the project's status bar both show it.
 */
export function brandText(p: Project, all: Project[]): string {
  if (p.kind === "voice") return "";
  const byId = (id: string | null | undefined) => (id ? all.find((x) => x.id === id) : undefined);
  const system = byId(p.designSystem);
  let voice: Project | undefined;
  if (p.voice !== "none") voice = byId(p.voice) ?? (p.voice ? undefined : byId(system?.voice));
  return [system?.name, voice?.name].filter(Boolean).join(" · ");
}

/** The brand column of Home's list: "—" when there is none. */
export function brand(p: Project, all: Project[]): string {
  return brandText(p, all) || "—";
}

/** The owner column: "Team" for a shared project, else "You" with the same letter as the account's
 *  avatar in the title bar ("Y" while nobody is signed in). */
export function owner(p: Project, auth: Account | null): { badge: string; label: string } {
  if (p.shared) return { badge: "T", label: "Team" };
  return { badge: auth?.loggedIn || auth?.email?.trim() ? avatarLetter(auth) : "Y", label: "You" };
}

/** "Last edited", from Unix seconds. */
export function lastEdited(updatedAt: number, nowSeconds: number, locale?: string): string {
  const age = nowSeconds - updatedAt;
  if (age < 60) return "Just now";
  if (age < 3600) return `${Math.floor(age / 60)} min ago`;
  if (age < 86400) return `${Math.floor(age / 3600)} h ago`;
  return new Date(updatedAt * 1000).toLocaleDateString(locale, { day: "numeric", month: "short" });
}

const plural = (n: number, one: string, many: string) => `${n} ${n === 1 ? one : many}`;

/** The counts of the status bar. */
export function counts(all: Project[]): string {
  const projects = all.filter((p) => p.kind !== "system" && p.kind !== "voice").length;
  const systems = all.filter((p) => p.kind === "system").length;
  const voices = all.filter((p) => p.kind === "voice").length;
  return [
    plural(projects, "project", "projects"),
    plural(systems, "design system", "design systems"),
    plural(voices, "voice", "voices"),
  ].join(" · ");
}

/** The last path segment of a linked code's source. */
export function codeTag(source: string): string {
  const parts = source.replace(/[/\\]+$/, "").split(/[/\\]/);
  return (parts.at(-1) ?? source).replace(/\.git$/, "");
}

export function thumbUrl(origin: string, key: string, version: number | undefined | null): string | null {
  if (!origin || version === undefined || version === null) return null;
  return `${origin}/__morvane/thumb/${encodeURIComponent(key)}?v=${version}`;
}

export function initial(p: Project): string {
  if (p.kind === "folder") return "</>";
  return (p.name.trim()[0] ?? "?").toUpperCase();
}

export function templateName(name: string): string {
  const t = name.replace(/\.html$/i, "").replace(/[-_]/g, " ");
  return t ? t[0].toUpperCase() + t.slice(1) : t;
}
