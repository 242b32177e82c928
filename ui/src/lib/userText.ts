// Errors the core words for the agent (they name its tools) or for a developer (they name a build
// setting), said to the user instead: the same fact, without what only the agent or the build can act on.
// A network failure of an outside service ("couldn't reach api.github.com: Could not resolve host")
// is said once for all of them, naming the service: "Can't reach GitHub. Check your connection."

const cap = (s: string) => (s ? s[0].toUpperCase() + s.slice(1) : s);

/** An error text as the user reads it: the agent's tool names and build causes left out. */
export function userErrorText(text: string): string {
  const network = networkErrorText(text);
  if (network) return network;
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

/** The outside services by their hosts (a host or any host under it), as the user knows them. */
const SERVICES: [string, string][] = [
  ["github.com", "GitHub"], ["githubusercontent.com", "GitHub"], ["github.io", "GitHub"],
  ["netlify.com", "Netlify"], ["vercel.com", "Vercel"], ["slack.com", "Slack"], ["miro.com", "Miro"],
  ["generativelanguage.googleapis.com", "Gemini"], ["openai.com", "OpenAI"], ["fal.ai", "fal"], ["fal.run", "fal"],
  ["unsplash.com", "Unsplash"], ["pexels.com", "Pexels"], ["brandfetch.io", "Brandfetch"], ["iconify.design", "Iconify"],
  ["fonts.google.com", "Google Fonts"], ["fonts.googleapis.com", "Google Fonts"], ["fonts.gstatic.com", "Google Fonts"],
  ["lottiefiles.com", "LottieFiles"], ["wikimedia.org", "Wikimedia Commons"], ["claude.ai", "Claude"],
  ["anthropic.com", "Claude"], ["releases.morvane.app", "the update server"], ["morvane.app", "Morvane"],
];

/** What the user calls the service behind a host the core named (else the host itself). */
export function serviceName(host: string): string {
  const h = host.toLowerCase().replace(/\.$/, "");
  for (const [domain, name] of SERVICES) if (h === domain || h.endsWith("." + domain)) return name;
  return host;
}

// The core's words for a service it could not reach: "couldn't reach <host or service>" with the
// cause after ": ", or "the request to <host> timed out after <n> s". A refused address on this
// machine or a private network is not a connection problem and keeps its own words, and so does
// "couldn't reach the shared project on GitHub", which a refused sign-in or a missing repository
// gives as well.
const UNREACHED = /couldn't reach (the update server|(?!the )[^\s:]+)(?::|$)/i;
const TIMED_OUT = /the request to ([^\s:]+) timed out after/i;

/**
 * The error in the program's words when it is a network failure of an outside service ("Can't
 * reach GitHub. Check your connection."), else null.
 */
export function networkErrorText(text: string): string | null {
  if (/is on this machine or a private network/.test(text)) return null;
  const m = UNREACHED.exec(text) ?? TIMED_OUT.exec(text);
  if (!m) return null;
  const named = m[1];
  const service = /^the update server$/i.test(named) ? "the update server" : serviceName(named);
  return `Can't reach ${service}. Check your connection.`;
}

/** Whether a shown error is a network failure of an outside service (one worth a Retry). */
export const isNetworkErrorText = (text: string): boolean => /^Can't reach .+\. Check your connection\.$/.test(text);
