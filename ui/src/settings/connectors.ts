// Rules of the agent's connectors and command-line tools, as the agent program writes them.
export const VENDOR_HOST = "claude.ai";
/** Connectors of the user's vendor account are reported under names that begin with this. */
export const VENDOR_PREFIX = `${VENDOR_HOST} `;
export const CONNECTOR_SETTINGS_URL = "https://claude.ai/settings/connectors";
export const MCP_DOCS_URL = "https://docs.claude.com/en/docs/claude-code/mcp";

/** The permission rule that lets the agent use a connector. */
export function connectorRule(name: string): string {
  return "mcp__" + name.replace(/[^A-Za-z0-9_-]/g, "_");
}

/** The rule for a command-line tool: the first word of what was typed. */
export function commandRule(typed: string): string | null {
  const word = typed.trim().split(/\s+/)[0];
  return word ? `Bash(${word}:*)` : null;
}

export function commandOfRule(rule: string): string {
  return rule.replace(/^Bash\(/, "").replace(/:\*\)$/, "");
}

/** The link to a provider's key page: "Get a " and the secret's label in lower case (an
 *  abbreviation such as API keeps its capitals), with "an" before a vowel. */
export function tokenLinkText(secretLabel: string): string {
  const label = secretLabel.split(" ").map((w) => (w.length > 1 && w === w.toUpperCase() ? w : w.toLowerCase())).join(" ");
  return `Get ${/^[aeiou]/i.test(label) ? "an" : "a"} ${label} ↗`;
}
