// Consecutive tool steps of an assistant entry form one group with a title and the files it wrote.
import type { AssistantEntry, TextPart, ToolPart } from "./types";

export type Block = { kind: "text"; text: string; index: number } | { kind: "tools"; tools: ToolPart[]; index: number };

export function blocksOf(entry: AssistantEntry): Block[] {
  const out: Block[] = [];
  entry.parts.forEach((p, index) => {
    if (p.kind === "text") out.push({ kind: "text", text: (p as TextPart).text, index });
    else {
      const prev = out[out.length - 1];
      if (prev && prev.kind === "tools") prev.tools.push(p);
      else out.push({ kind: "tools", tools: [p], index });
    }
  });
  return out;
}

export function groupTitle(tools: ToolPart[]): string {
  const running = tools.find((t) => t.status === "running");
  if (running) return running.summary;
  const words: string[] = [];
  for (const t of tools) {
    const w = t.summary.split(/\s+/)[0] ?? "";
    if (w && !words.includes(w)) words.push(w);
  }
  let title = words.slice(0, 4).join(", ") + (words.length > 4 ? "…" : "");
  if (tools.some((t) => t.status === "error")) title += " · some failed";
  return title;
}

export const groupRunning = (tools: ToolPart[]): boolean => tools.some((t) => t.status === "running");

/** The files written or edited by tools of the group that did not fail, relative to the project. */
export function groupFiles(tools: ToolPart[], projectPath: string): string[] {
  const out: string[] = [];
  for (const t of tools) {
    if (!t.file || t.status === "error") continue;
    const rel = relativeToProject(t.file, projectPath);
    if (!out.includes(rel)) out.push(rel);
  }
  return out;
}

export function relativeToProject(file: string, projectPath: string): string {
  const root = projectPath.replace(/\/+$/, "");
  let rel = file;
  if (root && (file === root || file.startsWith(root + "/"))) rel = file.slice(root.length);
  return rel.replace(/^\/+/, "");
}

/** The working indicator's label while the project is busy. */
export function workingLabel(last: unknown, writingPath: string | null): string {
  const e = last as AssistantEntry | undefined;
  if (e && e.role === "assistant") {
    for (let i = e.parts.length - 1; i >= 0; i--) {
      const p = e.parts[i];
      if (p.kind === "tool" && p.status === "running" && p.file) return "Writing " + lastSegment(p.file);
    }
  }
  if (writingPath) return "Writing " + lastSegment(writingPath);
  return "Thinking";
}

const lastSegment = (p: string): string => p.split("/").pop() ?? p;
