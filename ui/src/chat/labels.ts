// The one-line label of a tool step, from the tool's name and input.

type Input = Record<string, unknown>;

const str = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
/** The last segment of a path, after the last "/". */
export const baseName = (p: string | undefined): string => (p ?? "").split("/").pop() ?? "";
/** The first n characters (code points, so a surrogate pair is never split). */
export const firstChars = (s: string, n: number): string => Array.from(s).slice(0, n).join("");

const labels: Record<string, (i: Input) => string> = {
  Write: (i) => "Writing " + baseName(str(i.file_path)),
  Edit: (i) => "Editing " + baseName(str(i.file_path)),
  MultiEdit: (i) => "Editing " + baseName(str(i.file_path)),
  Read: (i) => "Reading " + baseName(str(i.file_path)),
  Glob: (i) => "Searching " + (str(i.pattern) ?? ""),
  Grep: (i) => "Searching " + (str(i.pattern) ?? ""),
  Bash: (i) => "Running " + firstChars(str(i.command) ?? "", 60),
  WebSearch: (i) => "Searching the web for \u201c" + (str(i.query) ?? "") + "\u201d",
  WebFetch: (i) => "Reading " + (str(i.url) ?? "a page"),
  Artifact: (i) => (i.action === "quickstart" ? "Preparing a design artifact" : "Publishing to Claude"),
  DesignSync: () => "Syncing design system",
  Skill: (i) => "Loading " + (str(i.skill) ?? "skill"),
  ToolSearch: () => "Loading tools",
  Agent: (i) => "Designing " + (str(i.description) ?? "a direction"),
  Task: (i) => "Designing " + (str(i.description) ?? "a direction"),
  mcp__morvane__screenshot: (i) => "Looking at " + (str(i.page) ?? "the page"),
  mcp__morvane__inspect: (i) => "Measuring " + (str(i.page) ?? "the page"),
  mcp__morvane__check: (i) => {
    const page = str(i.page);
    if (page !== undefined) return "Checking " + page;
    if (Array.isArray(i.pages)) return "Checking " + i.pages.map(String).join(", ");
    return "Checking the design";
  },
  mcp__morvane__copy_starter: (i) => "Adding " + (str(i.kind) ?? "a") + " starter",
  mcp__morvane__generate_design_system: (i) => ("Generating design system " + (str(i.name) ?? "")).trim(),
  mcp__morvane__search_photos: (i) => "Finding photos of \u201c" + (str(i.query) ?? "") + "\u201d",
};

export function toolLabel(name: string, input: unknown): string {
  const make = Object.prototype.hasOwnProperty.call(labels, name) ? labels[name] : undefined;
  if (!make) return name;
  const i = input && typeof input === "object" && !Array.isArray(input) ? (input as Input) : {};
  return make(i).trimEnd();
}

/** The file a tool writes or edits, when it is one of the file tools. */
export function toolFile(name: string, input: unknown): string | null {
  if (name !== "Write" && name !== "Edit" && name !== "MultiEdit") return null;
  const p = input && typeof input === "object" ? (input as Input).file_path : undefined;
  return typeof p === "string" ? p : null;
}
