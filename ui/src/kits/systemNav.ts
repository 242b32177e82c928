// The navigation of a design-system project: its readme, then its pages grouped by role.

export const GROUPS = ["Templates", "Components", "Foundations", "Theme", "Pages"] as const;
export type Group = (typeof GROUPS)[number];

export interface NavItem { page: string; name: string }
export interface NavGroup { group: Group; items: NavItem[] }

const VARIANT = /\.v\d+\.html$/;

/** An item's name: the path without ".html" and a trailing "/index", its last segment, spelled out. */
export function itemName(page: string): string {
  const stem = page.replace(/\.html$/, "").replace(/\/index$/, "");
  const last = stem.split("/").pop() ?? stem;
  const words = last.replace(/[-_]/g, " ");
  return words.charAt(0).toUpperCase() + words.slice(1);
}

function place(page: string): { group: Group; name: string } | null {
  if (page.startsWith("templates/")) {
    const rest = page.slice("templates/".length);
    return !rest.includes("/") || page.endsWith("/index.html") ? { group: "Templates", name: itemName(page) } : null;
  }
  if (page.startsWith("components/")) return { group: "Components", name: itemName(page) };
  if (page.startsWith("foundations/")) return { group: "Foundations", name: itemName(page) };
  if (page === "theme.html") return { group: "Theme", name: "Parameters" };
  if (!page.includes("/")) return { group: "Pages", name: page === "index.html" ? "Overview" : itemName(page) };
  return null;
}

/** A page's name in the navigator ("Overview", "Deck", "Parameters"), or null when it has no place there. */
export function navName(page: string): string | null {
  return place(page)?.name ?? null;
}

/** The groups in their fixed order, each with its pages; variant pages and empty groups are left out. */
export function systemNav(pages: string[]): NavGroup[] {
  const by = new Map<Group, NavItem[]>();
  for (const page of pages) {
    if (VARIANT.test(page)) continue;
    const at = place(page);
    if (!at) continue;
    by.set(at.group, [...(by.get(at.group) ?? []), { page, name: at.name }]);
  }
  return GROUPS.filter((g) => by.has(g)).map((group) => ({ group, items: by.get(group)! }));
}

export const NO_README = "No readme yet. Ask Claude to write the design system's DESIGN.md.";

/** Where the readme is read: the preview base, the file, and a time so nothing cached is shown. */
export const readmeAddress = (base: string, now: number): string => `${base}DESIGN.md?raw=1&t=${now}`;
