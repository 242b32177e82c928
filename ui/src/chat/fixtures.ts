// Recorded stream lines of the real agent program (see tests/agent/record_chat_fixtures.mjs), read
// for tests and benchmarks.
const files = import.meta.glob("./fixtures/*.jsonl", { query: "?raw", import: "default", eager: true }) as Record<string, string>;

export type Line = Record<string, unknown>;

export function fixture(name: string): Line[] {
  const raw = files[`./fixtures/${name}.jsonl`];
  if (raw === undefined) throw new Error(`no fixture ${name}`);
  return raw.split("\n").filter((l) => l.trim() !== "").map((l) => JSON.parse(l) as Line);
}

/** What the chat log keeps of a live stream: the agent's assistant and result lines and our own records. */
export function logged(lines: Line[]): Line[] {
  return lines.filter((l) => l.type === "assistant" || l.type === "result" || String(l.type).startsWith("morvane_"));
}

export const FIXTURES = ["text", "tools", "questions", "subagent", "subagent_async", "error"];
