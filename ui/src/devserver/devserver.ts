// The rules of a code project's dev-server mode: when it is on, what the toolbar's state mark
// says, what the stage shows for each state, and which controls are offered.
import type { DevServerInfo, DevServerStatus } from "../lib/types";

export const PANEL_LOG_LINES = 40;
/** The log the core keeps: its newest 300 lines within 256 KiB of text. */
export const LOG_LINES = 300;
export const LOG_CHARS = 256 * 1024;

const STOPPED: DevServerStatus = { state: "stopped", url: null, command: null, logs: [] };

/** The answer of the dev-server command, with every part in a usable shape. */
export function devInfoFrom(answer: unknown): DevServerInfo {
  const a = (answer && typeof answer === "object" ? answer : {}) as Record<string, unknown>;
  return { detected: detectedCommand(a.detected), hasDeps: !!a.hasDeps, status: statusFrom(a.status) };
}

export function statusFrom(s: unknown): DevServerStatus {
  if (!s || typeof s !== "object") return { ...STOPPED };
  const o = s as Record<string, unknown>;
  return {
    state: typeof o.state === "string" && o.state ? o.state : "stopped",
    url: typeof o.url === "string" && o.url ? o.url : null,
    command: typeof o.command === "string" && o.command ? o.command : null,
    logs: Array.isArray(o.logs) ? o.logs.map(String) : [],
  };
}

/** The detected dev command as text: a plain string, or the command of a detection record. */
function detectedCommand(d: unknown): string | null {
  if (typeof d === "string") return d || null;
  if (d && typeof d === "object") {
    const o = d as Record<string, unknown>;
    for (const k of ["command", "display", "script"]) if (typeof o[k] === "string" && o[k]) return o[k] as string;
    return "dev";
  }
  return null;
}

/** Dev-server mode: a code folder whose package.json has a dev script. */
export const devMode = (kind: string, info: DevServerInfo | null): boolean => kind === "folder" && !!info?.detected;

/** On opening: start at once when a script was found, its dependencies are there and nothing runs. */
export const startsAtOnce = (info: DevServerInfo): boolean => !!info.detected && info.hasDeps && info.status.state === "stopped";

/** The app's address: the status's while running, else none. */
export const appAddress = (s: DevServerStatus): string | null => (s.state === "running" && s.url ? s.url : null);

/** The toolbar's state mark: the state, or the address without its scheme while running. */
export function stateMark(s: DevServerStatus): string {
  const url = appAddress(s);
  return url ? url.replace(/^https?:\/\//, "") : s.state;
}

export const offersStop = (s: DevServerStatus): boolean => s.state !== "stopped" && s.state !== "failed";

export function panelHeading(state: string): string {
  switch (state) {
    case "installing": return "Installing dependencies…";
    case "starting": return "Starting the dev server…";
    case "failed": return "The dev server stopped with an error";
    default: return "The dev server isn't running";
  }
}

/** The start button of the panel, when the state offers one. */
export function startLabel(info: DevServerInfo): string | null {
  if (info.status.state !== "stopped" && info.status.state !== "failed") return null;
  return info.hasDeps ? "Start dev server" : "Install dependencies & start";
}

export const panelLogs = (logs: string[]): string[] => logs.slice(-PANEL_LOG_LINES);

/** A dev-server event: the status of this project replaces the kept one; others change nothing. */
export function applyEvent(info: DevServerInfo, projectId: string, event: { projectId?: unknown; status?: unknown }): DevServerInfo {
  if (event.projectId !== projectId) return info;
  const status = statusFrom(event.status);
  // A server that got as far as running has its dependencies.
  const hasDeps = info.hasDeps || status.state === "starting" || status.state === "running";
  return { ...info, hasDeps, status };
}

export const NOTHING_TITLE = "Nothing to preview yet";
export const NOTHING_NOTE = "No dev script in package.json and no HTML files. Ask Claude to add one, or just work on the code.";

/** The log with `lines` added, keeping the newest lines within the core's bounds. */
export function appendLogs(logs: string[], lines: string[]): string[] {
  const all = logs.concat(lines);
  let keep = 0;
  let size = 0;
  for (let i = all.length - 1; i >= 0 && keep < LOG_LINES; i--) {
    if (keep > 0 && size + all[i].length > LOG_CHARS) break;
    size += all[i].length;
    keep++;
  }
  return all.slice(all.length - keep);
}

/** A dev-server log event: the new lines of this project's server join its kept log. */
export function applyLogEvent(info: DevServerInfo, projectId: string, event: { projectId?: unknown; lines?: unknown }): DevServerInfo {
  if (event.projectId !== projectId || !Array.isArray(event.lines) || !event.lines.length) return info;
  return { ...info, status: { ...info.status, logs: appendLogs(info.status.logs, event.lines.map(String)) } };
}
