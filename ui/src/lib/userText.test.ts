import { describe, expect, it } from "vitest";
import { networkErrorText, settingsSectionOf, userErrorText } from "./userText";

describe("errors as the user reads them", () => {
  it.each([
    ["no image provider is connected. Connect Gemini, OpenAI or fal in Settings → Integrations, or use search_photos for real photos.",
      "No image provider is connected. Connect Gemini, OpenAI or fal in Settings → Integrations."],
    ["updates aren't set up in this build: no update signature key is set", "Updates aren't set up in this build."],
    ["updates aren't set up in this build", "Updates aren't set up in this build."],
    ["couldn't reach the update server: timed out", "Can't reach the update server. Check your connection."],
    ["OpenAI rejected the key (HTTP 401)", "OpenAI rejected the key (HTTP 401)"],
  ])("%s", (raw, shown) => {
    expect(userErrorText(raw)).toBe(shown);
  });
});

describe("network failures of outside services, in the program's words", () => {
  it.each([
    ["couldn't reach github.com: Could not resolve host: github.com", "Can't reach GitHub. Check your connection."],
    ["couldn't reach api.github.com: Failed to connect to api.github.com port 443 after 2 ms: Couldn't connect to server", "Can't reach GitHub. Check your connection."],
    ["couldn't fetch the code: couldn't reach codeload.github.com: Connection reset by peer", "Can't reach GitHub. Check your connection."],
    ["Couldn't send to Slack: couldn't reach slack.com: Could not resolve host: slack.com", "Can't reach Slack. Check your connection."],
    ["couldn't reach api.netlify.com: SSL connect error", "Can't reach Netlify. Check your connection."],
    ["couldn't reach api.vercel.com", "Can't reach Vercel. Check your connection."],
    ["the request to api.miro.com timed out after 30 s", "Can't reach Miro. Check your connection."],
    ["couldn't reach generativelanguage.googleapis.com: Could not resolve host", "Can't reach Gemini. Check your connection."],
    ["couldn't reach api.openai.com: Could not resolve host", "Can't reach OpenAI. Check your connection."],
    ["couldn't reach fal.run: Could not resolve host", "Can't reach fal. Check your connection."],
    ["couldn't reach api.unsplash.com: Could not resolve host", "Can't reach Unsplash. Check your connection."],
    ["couldn't reach api.pexels.com: x", "Can't reach Pexels. Check your connection."],
    ["couldn't reach api.brandfetch.io: x", "Can't reach Brandfetch. Check your connection."],
    ["couldn't reach api.iconify.design: x", "Can't reach Iconify. Check your connection."],
    ["couldn't reach fonts.google.com: x", "Can't reach Google Fonts. Check your connection."],
    ["couldn't reach graphql.lottiefiles.com: x", "Can't reach LottieFiles. Check your connection."],
    ["couldn't reach commons.wikimedia.org: x", "Can't reach Wikimedia Commons. Check your connection."],
    ["couldn't reach the update server: couldn't reach 127.0.0.1: Couldn't connect to server", "Can't reach the update server. Check your connection."],
    ["couldn't reach shop.example.com: Could not resolve host: shop.example.com", "Can't reach shop.example.com. Check your connection."],
  ])("%s", (raw, shown) => {
    expect(networkErrorText(raw)).toBe(shown);
    expect(userErrorText(raw)).toBe(shown);
  });

  it.each([
    "couldn't reach 127.0.0.1: 127.0.0.1 is on this machine or a private network, which an address taken from a web page may not reach",
    "couldn't reach the shared project on GitHub",
    "connect GitHub in Settings → Integrations first",
    "OpenAI rejected the key (HTTP 401)",
    "GitHub didn't start the sign-in",
  ])("%s keeps its own words", (raw) => {
    expect(networkErrorText(raw)).toBeNull();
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
