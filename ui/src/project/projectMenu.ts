// The rules of the project menu in the project view's title bar: its cost line, the rename rule,
// the linked code's fetch label, and the git state and commit instruction of a folder project.
import type { GitInfo, ProjectCost } from "../lib/types";

/** The menu's cost line: "$<cost> · <weekly share>% of a week"; nothing before the first turn. */
export function menuCostText(cost: ProjectCost | null | undefined): string | null {
  if (!cost || !(Number(cost.turns) >= 1)) return null;
  return `$${Number(cost.cost || 0).toFixed(2)} · ${(Number(cost.weekly || 0) * 100).toFixed(1)}% of a week`;
}

/** The name a rename stores: trimmed, not empty, and different from the current one; else nothing. */
export function renamedTo(typed: string, current: string): string | null {
  const name = typed.trim();
  return name && name !== current ? name : null;
}

/** The last path segment of a linked code source (a folder, a repository or an address). */
export function lastSegment(source: string): string {
  const parts = source.replace(/[/\\]+$/, "").replace(/\.git$/i, "").split(/[/\\:]/).filter(Boolean);
  return parts[parts.length - 1] ?? source;
}

const changedCount = (info: GitInfo): number =>
  Array.isArray(info.changed) ? info.changed.length : Number(info.changed) || 0;

/** The git state line of a folder project. */
export function gitStateText(info: GitInfo | null): string {
  if (!info || !info.branch) return "Not a git repository";
  const n = changedCount(info);
  return n > 0 ? `On ${info.branch} · ${n} changed` : `On ${info.branch}`;
}

/** The commit button: its label, whether it may be pressed, and what it asks the agent. */
export function commitAction(info: GitInfo | null, busy: boolean): { label: string; enabled: boolean; message: string } {
  const remote = !!info?.remote;
  return {
    label: remote ? "Commit & open PR" : "Commit changes",
    enabled: !!info && !!info.branch && changedCount(info) > 0 && !busy,
    message: remote
      ? "Open a pull request for the current changes with the morvane `open_pull_request` tool: a clear title (also the commit message) and description, and if we're on the default branch, a well-named `branch` to move the work to. Reply with the PR link."
      : "Commit the current changes with a clear commit message. If we're on the default branch, create a well-named branch first. There's no remote, so don't push.",
  };
}
