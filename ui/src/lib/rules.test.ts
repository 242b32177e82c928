import { describe, expect, it } from "vitest";
import { attachFailedText, isTemporaryError, projectName, spendingReasons, titleFromPrompt } from "./rules";
import { sampleProject } from "./fixtures";
import { safeAddress, renderMarkdown } from "./markdown";
import { themeFromSettings, effectiveMode } from "./theme.svelte";

describe("temporary agent errors", () => {
  const result = (text: string, field: "result" | "subtype" = "result") => ({ type: "result", is_error: true, [field]: text });
  it.each([
    ["API Error: 529 Overloaded", true],
    ["Overloaded", true],
    ["status 503 from the service", true],
    ["error 5000 units", false],
    ["upstream connect error", true],
    ["Request timed out", true],
    ["timeout", true],
    ["time out", true],
    ["read ECONNRESET", true],
    ["socket hang up", true],
    ["Network error", true],
    ["Rate limit reached", true],
    ["rate-limit", true],
    ["ratelimit", true],
    ["Prompt is too long", false],
    ["invalid api key 401", false],
  ])("%s → %s", (text, want) => {
    expect(isTemporaryError(result(text))).toBe(want);
  });
  it("reads the subtype when there is no text, and only error results count", () => {
    expect(isTemporaryError(result("error_during_execution overloaded", "subtype"))).toBe(true);
    expect(isTemporaryError({ type: "result", is_error: false, result: "529" })).toBe(false);
    expect(isTemporaryError({ type: "assistant", is_error: true, result: "529" })).toBe(false);
  });
});

describe("before you send", () => {
  const base = {
    settings: {},
    usage: { unifiedWindows: { five_hour: { utilization: 0.1 }, seven_day: { utilization: 0.2 } } },
    cost: { cost: 1, tokens: 10, turns: 1, weekly: 0.01 },
    text: "make it blue",
    project: sampleProject({ id: "p", name: "P" }),
    chatHasReply: true,
  };
  it.each([
    ["nothing to say", {}, []],
    ["weekly limit first", { usage: { unifiedWindows: { five_hour: { utilization: 0.95 }, seven_day: { utilization: 0.904 } } } },
      ["You've used 90% of your weekly limit."]],
    ["five-hour limit", { usage: { unifiedWindows: { five_hour: { utilization: 0.934 } } } }, ["You've used 93% of your 5-hour limit."]],
    ["over the project budget", { settings: { projectBudget: 0.05 }, cost: { cost: 3, tokens: 1, turns: 4, weekly: 0.0625 } },
      ["This project has used 6.3% of a week, over its 5% budget."]],
    ["no budget set", { cost: { cost: 3, tokens: 1, turns: 4, weekly: 0.9 } }, []],
    ["five variants", { text: "Give me five variants of the hero" }, ["Asking for five variants means a design each."]],
    ["digit count", { text: "try 4 directions please" }, ["Asking for 4 variants means a design each."]],
    ["two variants", { text: "two variants" }, []],
    ["not a whole word", { text: "35 options" }, []],
    ["max effort on opus", { project: sampleProject({ id: "p", name: "P", effort: "max" }) }, ["Max effort on Opus uses your limits fastest."]],
    ["extra effort on fable", { project: sampleProject({ id: "p", name: "P", effort: "xhigh", model: "fable" }) }, ["Extra effort on Fable uses your limits fastest."]],
    ["max effort on sonnet", { project: sampleProject({ id: "p", name: "P", effort: "max", model: "sonnet" }) }, []],
    ["linked code, first turn", { chatHasReply: false, project: sampleProject({ id: "p", name: "P", codebase: { source: "a/b", path: "/x", map: null } }) },
      ["The first turn reads the linked code, which can be large."]],
    ["usage unknown", { usage: null, settings: { projectBudget: 0.05 }, cost: { cost: 3, tokens: 1, turns: 4, weekly: 0.9 } }, []],
  ])("%s", (_name, over, want) => {
    expect(spendingReasons({ ...base, ...over } as never)).toEqual(want);
  });
});

describe("project names", () => {
  it.each([
    ["A landing page for Harbor Coffee, a roaster by the sea", "Harbor Coffee"],
    ["Design a poster called the midnight market! Bold", "Midnight market"],
    ["https://www.example.com/shop redesign this", "Example.com redesign this"],
    ["Make a pitch deck. Ten slides", "Make a pitch deck"],
    ["an onboarding flow with seven screens and more words", "Onboarding flow with seven screens"],
    ["   ", "Untitled"],
    ["For", "For"],
  ])("%s → %s", (prompt, want) => {
    expect(titleFromPrompt(prompt)).toBe(want);
  });
  it.each([
    ["", "pitch-deck.html", "Pitch deck"],
    ["", "design-system/templates/landing_page.html", "Landing page"],
    ["", null, "Untitled"],
    ["a flier for the summer fair", "pitch-deck.html", "Summer fair"],
  ])("%s with %s → %s", (text, template, want) => {
    expect(projectName(text, template)).toBe(want);
  });
});

describe("markdown addresses", () => {
  it.each([
    ["https://example.com", true],
    ["http://x", true],
    ["mailto:a@b.c", true],
    ["#part", true],
    ["/root/page.html", true],
    ["./page.html", true],
    ["../up.html", true],
    ["page.html", true],
    ["pages/a.html?x=1", true],
    ["javascript:alert(1)", false],
    [" JavaScript:alert(1)", false],
    ["//evil.example/x", false],
    ["data:text/html,hi", false],
    ["vbscript:x", false],
    ["", false],
  ])("%s → %s", (href, want) => {
    expect(safeAddress(href)).toBe(want);
  });
  it("turns a refused link into its text and escapes raw HTML", () => {
    const html = renderMarkdown("[click](javascript:alert(1)) and [ok](./a.html) <b onclick=x>bold</b>\n\n<script>x()</script>");
    expect(html).not.toContain("javascript:");
    expect(html).toContain("click");
    expect(html).toContain('href="./a.html"');
    expect(html).not.toContain("<b ");
    expect(html).not.toContain("<script>");
    expect(html).toContain("&lt;script&gt;");
  });
});

describe("theme", () => {
  it.each([
    [{ theme: "dark" }, "dark"],
    [{ skinMode: "light" }, "light"],
    [{ theme: "system", skinMode: "light" }, "system"],
    [{ skinMode: "blue" }, "system"],
    [null, "system"],
  ])("%j → %s", (settings, want) => {
    expect(themeFromSettings(settings)).toBe(want);
  });
  it("system follows the preference", () => {
    expect(effectiveMode("system", true)).toBe("dark");
    expect(effectiveMode("system", false)).toBe("light");
    expect(effectiveMode("light", true)).toBe("light");
  });
});

describe("a failed attachment", () => {
  it.each([
    [{ folder: "/home/ada/brand", name: "brand" }, new Error("Error: no such folder"), "Couldn't attach brand: no such folder"],
    [{ name: "logo.png", relativePath: "assets/logo.png" }, "unknown command attach_upload", "Couldn't attach assets/logo.png: unknown command attach_upload"],
    [{ folder: "/tmp/x" }, "", "Couldn't attach /tmp/x."],
  ])("%j, %j → %s", (a, e, want) => {
    expect(attachFailedText(a, e)).toBe(want);
  });
});
