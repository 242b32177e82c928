import { describe, expect, it } from "vitest";
import { decodeEntities, signInFailureText } from "./signInText";

describe("a failed sign-in's text", () => {
  it.each([
    ["", "Sign-in didn't complete."],
    [null, "Sign-in didn't complete."],
    [
      "Opening the browser.\nIf it did not open: https://claude.ai/oauth/authorize?a=1&amp;b=2&amp;c=3 (copy it)\nalso https://example.com/second\nPaste code here if prompted > \nInvalid code",
      "Sign-in didn't complete: Invalid code.",
    ],
    ["\u001b[31mError: OAuth error: invalid_grant\u001b[0m\n", "Sign-in didn't complete: OAuth error: invalid_grant."],
    ["Paste code here if prompted > Login failed: the code &quot;x&quot; has expired", "Sign-in didn't complete: the code \"x\" has expired."],
    ["Opening the browser.\nhttps://claude.ai/oauth?x=1&amp;y=2", "Sign-in didn't complete."],
    ["Request timed out&#46;", "Sign-in didn't complete: Request timed out."],
  ])("%j → %j", (message, want) => {
    const text = signInFailureText(message);
    expect(text).toBe(want);
    expect(text).not.toMatch(/&[a-z#0-9]+;|https?:|\u001b/i);
  });

  it.each([
    ["a&amp;b", "a&b"],
    ["&lt;b&gt;", "<b>"],
    ["&#39;&#x27;", "''"],
    ["&unknown;", "&unknown;"],
  ])("entities %j → %j", (text, want) => {
    expect(decodeEntities(text)).toBe(want);
  });
});
