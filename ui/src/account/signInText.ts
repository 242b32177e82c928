// The sign-in dialog's error when the agent program's sign-in ends without success. The core hands
// over what the program printed: prompts, addresses, terminal colour codes and HTML entities. The
// user reads one clear line in our words, with the program's own reason when it gave one.

export const SIGN_IN_INCOMPLETE = "Sign-in didn't complete.";

const ENTITIES: Record<string, string> = { amp: "&", lt: "<", gt: ">", quot: '"', apos: "'", nbsp: " " };

/** Decodes the named entities above and numeric ones (&#39; &#x27;). */
export function decodeEntities(text: string): string {
  return text.replace(/&(#x[0-9a-f]+|#\d+|[a-z]+);/gi, (whole, body: string) => {
    if (body[0] === "#") {
      const code = body[1] === "x" || body[1] === "X" ? parseInt(body.slice(2), 16) : parseInt(body.slice(1), 10);
      return Number.isFinite(code) && code > 0 && code <= 0x10ffff ? String.fromCodePoint(code) : whole;
    }
    return ENTITIES[body.toLowerCase()] ?? whole;
  });
}

// Terminal control sequences (colours, cursor moves, OSC titles) and other control characters.
// eslint-disable-next-line no-control-regex
const CONTROL = /\u001b\[[0-9;?]*[ -/]*[@-~]|\u001b\][^\u0007\u001b]*(?:\u0007|\u001b\\)|\u001b[@-_]|[\u0000-\u0008\u000b-\u001f\u007f]/g;

// Lines of the program's sign-in transcript that are no reason for the failure.
const TRANSCRIPT = [
  /https?:\/\//i,
  /open(ing)? (the|your|a) browser/i,
  /did not open|didn't open/i,
  /paste (the |your )?code/i,
  /press enter/i,
  /^welcome\b/i,
  /^login successful/i,
  /sign(ing)? in with|log(ging)? in with/i,
];

/** The failed sign-in's text for the dialog. */
export function signInFailureText(message: string | null | undefined): string {
  const lines = decodeEntities(String(message ?? "").replace(CONTROL, ""))
    .split(/\r?\n|\r/)
    .map((l) => l.replace(/\s+/g, " ").trim())
    // a prompt line may end with what followed it on the same line
    .map((l) => l.replace(/^.*?(?:if prompted|code here)\s*>\s*/i, ""))
    .filter((l) => l && !/^[>:·.\-–—_*|]+$/.test(l) && !TRANSCRIPT.some((re) => re.test(l)));
  const reason = lines[lines.length - 1]?.replace(/^(error|failed|login failed)\s*:\s*/i, "").replace(/[.!\s]+$/, "");
  return reason ? `Sign-in didn't complete: ${reason}.` : SIGN_IN_INCOMPLETE;
}
