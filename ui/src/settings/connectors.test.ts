import { describe, expect, it } from "vitest";
import { tokenLinkText } from "./connectors";

describe("the key page link", () => {
  it.each([
    ["Access token", "Get an access token ↗"],
    ["API key", "Get an API key ↗"],
    ["Personal token", "Get a personal token ↗"],
    ["Bot token", "Get a bot token ↗"],
  ])("%s → %s", (label, text) => {
    expect(tokenLinkText(label)).toBe(text);
  });
});
