// Errors the core words for the agent (they name its tools) or for a developer (they name a build
// setting), said to the user instead: the same fact, without what only the agent or the build can act on.

const cap = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

/** An error text as the user reads it: the agent's tool names and build causes left out. */
export function userErrorText(text: string): string {
  let t = text.trim();
  // "…, or use search_photos for real photos." is advice to the agent, which has that tool.
  t = t.replace(/,? or use search_\w+ for [^.]*\./, ".");
  // "updates aren't set up in this build: no update signature key is set": the cause is the build's.
  t = t.replace(/^(updates aren't set up in this build)(?::.*)?$/s, "$1.");
  return cap(t);
}

/** The settings section an error sends the user to ("connect GitHub in Settings → Integrations
 *  first"), or null when it names none. */
export function settingsSectionOf(text: string): string | null {
  return /Settings → Integrations/.test(text) ? "integrations" : null;
}
