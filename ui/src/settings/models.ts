// The models and effort levels new projects and the composer offer.
export const MODELS = [
  { id: "fable", label: "Fable 5.1", note: "For your toughest challenges" },
  { id: "opus", label: "Opus 5.5", note: "For complex work and everyday tasks" },
  { id: "sonnet", label: "Sonnet 5.5", note: "Most efficient for simpler tasks" },
  { id: "haiku", label: "Haiku 5.5", note: "Fastest for quick answers" },
] as const;

export const EFFORTS = [
  { id: "low", label: "Low", note: "" },
  { id: "medium", label: "Medium", note: "Recommended" },
  { id: "high", label: "High", note: "" },
  { id: "xhigh", label: "Extra", note: "" },
  { id: "max", label: "Max", note: "" },
] as const;

export function effortLabel(id: string | null | undefined): string {
  return EFFORTS.find((e) => e.id === (id ?? "medium"))?.label ?? "Medium";
}

/** A model's readable name: the table's label, or family and version of a full model name. */
export function modelLabel(model: string | null | undefined): string {
  if (!model) return "Default model";
  const known = MODELS.find((m) => m.id === model);
  if (known) return known.label;
  const m = /claude-([a-z]+)-(\d+)-(\d+)/.exec(model);
  if (m) return `${m[1][0].toUpperCase()}${m[1].slice(1)} ${m[2]}.${m[3]}`;
  return model;
}

/** The command line that adds the tool server to the user's own agent sessions. */
export function mcpAddCommand(exe: string): string {
  const quoted = /[^A-Za-z0-9_/.-]/.test(exe) ? `"${exe}"` : exe;
  return `claude mcp add --scope user morvane -- ${quoted} --mcp`;
}

export function desktopConfig(exe: string): string {
  return JSON.stringify({ mcpServers: { morvane: { command: exe, args: ["--mcp", "--dir", "/path/to/your/project"] } } }, null, 2);
}
