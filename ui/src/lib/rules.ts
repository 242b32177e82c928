// Rules of the send path and of creating from a prompt, kept free of views so they can be tested.
import type { Project, ProjectCost, Settings, Usage } from "./types";

// A failed result that names a passing trouble of the service: overloaded, a 5xx status, a cut
// connection, a time-out or a rate limit.
const TEMPORARY = /overloaded|529|\b5\d\d\b|upstream|timed? ?out|econnreset|socket hang up|network error|rate.?limit/i;

/** Whether an agent event is an error result worth one automatic retry. */
export function isTemporaryError(event: Record<string, unknown> | null | undefined): boolean {
  if (!event || event.type !== "result" || event.is_error !== true) return false;
  const text = typeof event.result === "string" ? event.result : typeof event.subtype === "string" ? event.subtype : "";
  return TEMPORARY.test(text);
}

export interface SpendingInput {
  settings: Settings | null;
  usage: Usage | null;
  cost: ProjectCost | null;
  text: string;
  project: Project | null | undefined;
  chatHasReply: boolean;
}

const VARIANTS = /(?:^|[^\p{L}\p{N}_])([3-9]|three|four|five|six)\s+(?:variants|versions|directions|options)(?![\p{L}\p{N}_])/iu;

/** The reasons of the "Before you send" question; empty when sending needs no question. */
export function spendingReasons(input: SpendingInput): string[] {
  const reasons: string[] = [];
  if (input.usage && input.cost) {
    const w = input.usage.unifiedWindows ?? {};
    const week = Number(w.seven_day?.utilization ?? 0) || 0;
    const five = Number(w.five_hour?.utilization ?? 0) || 0;
    if (week >= 0.9) reasons.push(`You've used ${Math.round(week * 100)}% of your weekly limit.`);
    else if (five >= 0.9) reasons.push(`You've used ${Math.round(five * 100)}% of your 5-hour limit.`);
    const budget = Number(input.settings?.projectBudget ?? 0) || 0;
    const weekly = Number(input.cost.weekly ?? 0) || 0;
    if (budget > 0 && weekly >= budget) {
      reasons.push(
        `This project has used ${(weekly * 100).toFixed(1)}% of a week, over its ${Math.round(budget * 100)}% budget.`,
      );
    }
  }
  const m = VARIANTS.exec(input.text);
  if (m) reasons.push(`Asking for ${m[1]} variants means a design each.`);
  const p = input.project;
  if (p) {
    const model = p.model ?? "opus";
    if ((p.effort === "xhigh" || p.effort === "max") && (model === "opus" || model === "fable")) {
      reasons.push(
        `${p.effort === "max" ? "Max" : "Extra"} effort on ${model === "fable" ? "Fable" : "Opus"} uses your limits fastest.`,
      );
    }
    if (p.codebase && !input.chatHasReply) reasons.push("The first turn reads the linked code, which can be large.");
  }
  return reasons;
}

/** A project name derived from the prompt that creates it. */
export function titleFromPrompt(prompt: string): string {
  let text = prompt.replace(/https?:\/\/(?:www\.)?([^\s/?#]+)\S*/gi, "$1");
  const lead = /\b(?:for|from|called|named)\s+([^,;:\n!?]*)/i.exec(text);
  if (lead) {
    text = lead[1];
  } else {
    const end = /[,;:\n!?]|\. /.exec(text);
    if (end) text = text.slice(0, end.index);
  }
  text = text.trim().replace(/^(?:a|an|the|my|our)\s/i, "").replace(/\.$/, "");
  const words = text.split(/\s+/).filter(Boolean).slice(0, 5).join(" ");
  if (!words) return "Untitled";
  return words[0].toUpperCase() + words.slice(1);
}

/** The name of a project started from a template: its file name made readable. */
export function titleFromTemplate(template: string): string {
  const rest = template.replace(/^design-system\/(?:templates\/)?/, "");
  const first = rest.split("/")[0].replace(/\.html$/i, "").replace(/[-_]/g, " ").trim();
  if (!first) return "Untitled";
  return first[0].toUpperCase() + first.slice(1);
}

/** The name a new project gets: from the prompt, else from the template, else "Untitled". */
export function projectName(text: string, template?: string | null): string {
  if (text.trim()) return titleFromPrompt(text.trim());
  if (template) return titleFromTemplate(template);
  return "Untitled";
}

/** The chat's error when a file or folder could not be attached: its name and the core's reason. */
export function attachFailedText(a: { folder?: string; file?: File; relativePath?: string; name?: string }, e: unknown): string {
  const raw = e instanceof Error ? e.message : typeof e === "string" ? e : String(e);
  const reason = raw.startsWith("Error: ") ? raw.slice(7) : raw;
  const name = a.relativePath || a.name || a.file?.name || a.folder || "the file";
  return reason ? `Couldn't attach ${name}: ${reason}` : `Couldn't attach ${name}.`;
}
