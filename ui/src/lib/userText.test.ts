import { describe, expect, it } from "vitest";
import { settingsSectionOf, userErrorText } from "./userText";

describe("errors as the user reads them", () => {
  it.each([
    ["no image provider is connected. Connect Gemini, OpenAI or fal in Settings → Integrations, or use search_photos for real photos.",
      "No image provider is connected. Connect Gemini, OpenAI or fal in Settings → Integrations."],
    ["updates aren't set up in this build: no update signature key is set", "Updates aren't set up in this build."],
    ["updates aren't set up in this build", "Updates aren't set up in this build."],
    ["couldn't reach the update server: timed out", "Couldn't reach the update server: timed out"],
    ["OpenAI rejected the key (HTTP 401)", "OpenAI rejected the key (HTTP 401)"],
  ])("%s", (raw, shown) => {
    expect(userErrorText(raw)).toBe(shown);
  });
});

describe("the settings section an error names", () => {
  it.each([
    ["connect GitHub in Settings → Integrations first", "integrations"],
    ["No image provider is connected. Connect Gemini, OpenAI or fal in Settings → Integrations.", "integrations"],
    ["Couldn't send to Slack: connect Slack in Settings → Integrations first", "integrations"],
    ["OpenAI rejected the key (HTTP 401)", null],
    ["Settings couldn't be saved", null],
  ])("%s", (text, section) => {
    expect(settingsSectionOf(text)).toBe(section);
  });
});
