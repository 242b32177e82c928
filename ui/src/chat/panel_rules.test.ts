import { describe, expect, it, vi } from "vitest";
import { lenientField } from "./lenient";
import { answerMessage, answeredCount, decidedAnswers, splitQuestions, toggleOption } from "./questions";
import { composeMessage, restoreNote, splitUserText } from "./blocks";
import { costLine, costTooltip, durationText } from "./format";
import { bannerTitle, bannerWanted, canStartNewChat, checkState } from "./newchat";
import { blocksOf, groupFiles, groupTitle, workingLabel } from "./steps";
import { StreamThrottle } from "./throttle";
import { toolLabel } from "./labels";
import { checkCleanText, checkFoundTitle, checkRunningTitle, suggestionCount } from "./cards";
import { fixture } from "./fixtures";
import type { AssistantEntry, CostEntry, ToolPart } from "./types";

describe("lenient field extraction", () => {
  it.each([
    ['{"file_path":"/a/b.html","content":"<p>hi', "content", "<p>hi"],
    ['{"file_path":"/a/b.html","content":"done"}', "content", "done"],
    ['{"content" : "line\\nnext\\"q\\" \\\\', "content", 'line\nnext"q" \\'],
    ['{"content":"cut \\', "content", "cut "],
    ['{"content":"cut \\\\\\', "content", "cut \\"],
    ['{"content":"uni \\u00', "content", "uni "],
    ['{"content":"uni \\u00e9!', "content", "uni é!"],
    ['{"content":"tab\\t', "content", "tab\t"],
    ['{"file_path":"/a', "content", undefined],
    ['{"content":', "content", undefined],
    ['{"content":"bad \\q"', "content", undefined],
  ])("%s → %s = %j", (json, key, value) => {
    expect(lenientField(json, key)).toBe(value);
  });
});

describe("tool labels", () => {
  it.each([
    ["Write", { file_path: "/p/site/index.html" }, "Writing index.html"],
    ["MultiEdit", { file_path: "a/b/c.css" }, "Editing c.css"],
    ["Glob", { pattern: "**/*.html" }, "Searching **/*.html"],
    ["Bash", { command: "x".repeat(70) }, "Running " + "x".repeat(60)],
    ["WebSearch", { query: "cafe fonts" }, "Searching the web for “cafe fonts”"],
    ["WebFetch", {}, "Reading a page"],
    ["Artifact", { action: "quickstart" }, "Preparing a design artifact"],
    ["Artifact", { action: "publish" }, "Publishing to Claude"],
    ["Skill", {}, "Loading skill"],
    ["Task", {}, "Designing a direction"],
    ["Agent", { description: "two decks" }, "Designing two decks"],
    ["mcp__morvane__screenshot", {}, "Looking at the page"],
    ["mcp__morvane__inspect", { page: "a.html" }, "Measuring a.html"],
    ["mcp__morvane__check", { pages: ["a.html", "b.html"] }, "Checking a.html, b.html"],
    ["mcp__morvane__check", {}, "Checking the design"],
    ["mcp__morvane__copy_starter", {}, "Adding a starter"],
    ["mcp__morvane__copy_starter", { kind: "deck" }, "Adding deck starter"],
    ["mcp__morvane__generate_design_system", { name: "" }, "Generating design system"],
    ["mcp__morvane__search_photos", { query: "tea" }, "Finding photos of “tea”"],
    ["ToolSearch", {}, "Loading tools"],
    ["mcp__other__thing", {}, "mcp__other__thing"],
  ])("%s %j → %s", (name, input, label) => {
    expect(toolLabel(name, input)).toBe(label);
  });
});

describe("questions block", () => {
  const reply = (fixture("questions").find((l) => l.type === "assistant") as any).message.content[0].text as string;

  it("splits the agent's reply into the text before, the questions and the text after", () => {
    const q = splitQuestions(reply);
    expect(q).toEqual({
      state: "complete", before: "A few questions first.", after: "Then I'll start.",
      questions: [
        { id: "tone", question: "Which tone fits the page?", options: ["Playful", "Calm", "Bold"], multiple: false },
        { id: "parts", question: "Which sections should it have?", options: ["Hero", "Pricing", "FAQ"], multiple: true },
      ],
    });
  });

  it.each([
    ["no block", "Just text", "none"],
    ["no closing fence", "Intro\n```morvane-questions\n[{\"question\":", "pending"],
    ["not JSON", "```morvane-questions\n{nope}\n```", "none"],
    ["no valid question", '```morvane-questions\n[{"question":"x"},{"options":[]}]\n```', "none"],
    ["an array, ids by index", '```morvane-questions\n[{"question":"A?","options":[1,"b"]}]\n```', "complete"],
  ])("%s → %s", (_n, text, state) => {
    const q = splitQuestions(text);
    expect(q.state).toBe(state);
    if (q.state === "complete") expect(q.questions).toEqual([{ id: "0", question: "A?", options: ["1", "b"], multiple: false }]);
  });

  it("answers with the exact text, and reads the choices back from a sent answer", () => {
    const q = splitQuestions(reply);
    if (q.state !== "complete") throw new Error("no questions");
    const chosen = [["Calm"], toggleOption(toggleOption(["Hero"], "FAQ", true), "Pricing", true)];
    const msg = answerMessage(q.questions, chosen, ["", "a map"]);
    expect(msg).toBe("Answers to your questions:\n- Which tone fits the page? Calm\n- Which sections should it have? Hero, FAQ, Pricing, a map");
    expect(answerMessage(q.questions, [[], []], ["", ""])).toBe(
      "Answers to your questions:\n- Which tone fits the page? No preference\n- Which sections should it have? No preference");
    expect(answeredCount(q.questions, [["Calm"], []], ["", ""])).toBe(1);
    expect(answeredCount(q.questions, [[], []], ["", " x "])).toBe(1);
    // The answer the recorded conversation sent.
    const sent = fixture("questions").filter((l) => l.type === "morvane_user")[1].text as string;
    expect(decidedAnswers(q.questions, sent)).toEqual([["Calm"], ["Hero", "FAQ"]]);
    expect(toggleOption(["Calm"], "Bold", false)).toEqual(["Bold"]);
    expect(toggleOption(["Calm"], "Calm", false)).toEqual([]);
  });
});

describe("message blocks", () => {
  it("composes the Attached block and reads it and the canvas comments back", () => {
    expect(composeMessage("Make it blue", {})).toBe("Make it blue");
    const full = composeMessage("Make it blue\n\n---\nCanvas comments:\n1. Bigger title\n2. Less grey", {
      template: "templates/deck.html", files: ["uploads/logo.png", "docs/brief.md"], skills: ["brand"],
    });
    expect(full).toBe("Make it blue\n\n---\nCanvas comments:\n1. Bigger title\n2. Less grey\n\n---\nAttached:\n" +
      "- template: templates/deck.html\n- file: uploads/logo.png\n- file: docs/brief.md\n- skill: brand");
    expect(splitUserText(full)).toEqual({
      restored: null, text: "Make it blue", comments: ["Bigger title", "Less grey"], files: ["uploads/logo.png", "docs/brief.md"],
      skills: ["brand"], template: "templates/deck.html",
    });
    expect(splitUserText("plain")).toEqual({ restored: null, text: "plain", comments: [], files: [], skills: [], template: null });
  });

  it("writes the restore note with typographic quotes and two line breaks", () => {
    expect(restoreNote("Hero")).toBe("(Note: I restored the files to an earlier version, \u201cHero\u201d. Re-read files before editing.)\n\n");
  });

  it.each([
    [restoreNote("Bolder hero") + "Make the footer dark", "Bolder hero", "Make the footer dark"],
    [restoreNote("A \u201cquoted\u201d subject") + "Next", "A \u201cquoted\u201d subject", "Next"],
    [restoreNote("Hero") + "Go\n\n---\nAttached:\n- file: uploads/a.png", "Hero", "Go"],
    // Only a note at the very start is the interface's; the same words typed later are the user's.
    ["Look: " + restoreNote("Hero"), null, "Look: " + restoreNote("Hero")],
    ["(Note: I restored the files to an earlier version, \u201cHero", null, "(Note: I restored the files to an earlier version, \u201cHero"],
  ])("reads a restore note off the front of %j", (full, restored, text) => {
    const shown = splitUserText(full);
    expect(shown.restored).toBe(restored);
    expect(shown.text).toBe(text);
  });
});

describe("cost line", () => {
  const c = (o: Partial<CostEntry>): CostEntry => ({ role: "cost", cost: 0, tokens: 0, durationMs: 0, fiveHour: 0, weekly: 0, ...o });
  it.each([
    [c({ durationMs: 4400, cost: 0.123 }), "4s · $0.12"],
    [c({ durationMs: 59400, cost: 1 }), "59s · $1.00"],
    [c({ durationMs: 60000 }), "1m 0s · $0.00"],
    [c({ durationMs: 125400, fiveHour: 0.005, weekly: 0.0049 }), "2m 5s · $0.00 · 1% of 5-hour"],
    [c({ durationMs: 1000, fiveHour: 0.004, weekly: 0.0123 }), "1s · $0.00 · 1.2% of week"],
  ])("%j → %s", (entry, line) => {
    expect(costLine(entry)).toBe(line);
  });
  it("tooltip and durations past a minute", () => {
    expect(costTooltip(c({ tokens: 1234567, fiveHour: 0.1234, weekly: 0.01234 }))).toBe(
      "1,234,567 tokens · 12.3% of your 5-hour limit · 1.23% of your weekly limit");
    expect(durationText(119600)).toBe("2m 0s");
  });
});

describe("new-chat banner", () => {
  it.each([
    [119999, null, false],
    [120000, null, true],
    [150000, 130000, false],
    [159999, 130000, false],
    [160000, 130000, true],
  ])("%d of 200000 tokens, dismissed at %s → %s", (tokens, dismissed, shown) => {
    expect(bannerWanted(tokens, 200000, dismissed)).toBe(shown);
  });
  it("starts only when idle, with entries, not right after a new chat; checks keep it busy", () => {
    const user = { role: "user" as const, text: "x" };
    expect(canStartNewChat([], false, false)).toBe(false);
    expect(canStartNewChat([user], true, false)).toBe(false);
    expect(canStartNewChat([user], false, true)).toBe(false);
    expect(canStartNewChat([user, { role: "newchat", summary: "" }], false, false)).toBe(false);
    expect(canStartNewChat([user], false, false)).toBe(true);
    const check = (status: string) => ({ role: "check" as const, status, pages: [], issues: "", error: "", review: false, score: null });
    expect([checkState([check("checking")]), checkState([check("found")]), checkState([check("clean")])]).toEqual(["checking", "found", ""]);
    expect(bannerTitle(123456)).toBe("Start a new chat to save 123k tokens of context");
  });
});

describe("step groups", () => {
  const t = (summary: string, status: ToolPart["status"], file: string | null = null): ToolPart =>
    ({ kind: "tool", id: summary, name: "X", summary, status, file });
  it("groups consecutive tools between texts", () => {
    const e: AssistantEntry = { role: "assistant", streaming: "", parts: [
      { kind: "text", text: "a" }, t("Reading a", "done"), t("Writing b", "done"), { kind: "text", text: "b" }, t("Running c", "done"),
    ] };
    expect(blocksOf(e).map((b) => (b.kind === "text" ? b.text : b.tools.length))).toEqual(["a", 2, "b", 1]);
  });
  it.each([
    [[t("Reading a.html", "done"), t("Writing b.html", "running")], "Writing b.html"],
    [[t("Reading a", "done"), t("Reading b", "done"), t("Writing c", "done")], "Reading, Writing"],
    [[t("A x", "done"), t("B x", "done"), t("C x", "done"), t("D x", "done"), t("E x", "done")], "A, B, C, D…"],
    [[t("Reading a", "done"), t("Running b", "error")], "Reading, Running · some failed"],
  ])("title of %j → %s", (tools, title) => {
    expect(groupTitle(tools)).toBe(title);
  });
  it("lists each written file once, relative to the project, leaving out failed tools", () => {
    const tools = [t("w", "done", "/home/u/Morvane/cafe/index.html"), t("e", "done", "/home/u/Morvane/cafe/index.html"),
      t("x", "error", "/home/u/Morvane/cafe/bad.html"), t("o", "done", "/elsewhere/x.css")];
    expect(groupFiles(tools, "/home/u/Morvane/cafe/")).toEqual(["index.html", "elsewhere/x.css"]);
  });
  it.each([
    [{ role: "assistant", streaming: "", parts: [t("Writing a", "running", "/p/a.html"), t("Editing b", "running", "/p/sub/b.css")] }, null, "Writing b.css"],
    [{ role: "assistant", streaming: "", parts: [t("Writing a", "done", "/p/a.html")] }, "/p/deck.html", "Writing deck.html"],
    [{ role: "user", text: "x" }, null, "Thinking"],
  ])("working label %#", (last, writing, label) => {
    expect(workingLabel(last, writing)).toBe(label);
  });
});

describe("streaming throttle", () => {
  it("shows the newest text at most every 80 ms and an empty text at once", () => {
    vi.useFakeTimers();
    try {
      const shown: string[] = [];
      const th = new StreamThrottle((x) => shown.push(x));
      let text = "";
      for (let i = 0; i < 30; i++) { text += `w${i} `; th.update(text); vi.advanceTimersByTime(10); }
      vi.advanceTimersByTime(80);
      expect(shown.length).toBeLessThanOrEqual(4);
      expect(shown.at(-1)).toBe(text);
      th.update("");
      expect(shown.at(-1)).toBe("");
      th.update("new");
      vi.advanceTimersByTime(79);
      expect(th.shown).toBe("");
      vi.advanceTimersByTime(1);
      expect(th.shown).toBe("new");
    } finally {
      vi.useRealTimers();
    }
  });
});

describe("check and review cards", () => {
  const check = (o: Partial<import("./types").CheckEntry>) =>
    ({ role: "check" as const, status: "checking", pages: [], issues: "", error: "", review: false, score: null, ...o });
  it.each([
    [check({ pages: ["index.html"] }), "Checking index.html…"],
    [check({ pages: ["a.html", "b.html"], review: true }), "Checking and reviewing 2 pages…"],
  ])("running %#", (c, title) => {
    expect(checkRunningTitle(c)).toBe(title);
  });
  it("outcomes and counts", () => {
    expect(checkFoundTitle(check({ status: "found", review: true, score: 6 }))).toBe("Art director's notes (6/10) — revising…");
    expect(checkFoundTitle(check({ status: "found", review: true }))).toBe("Art director's notes — revising…");
    expect(checkFoundTitle(check({ status: "found" }))).toBe("Found issues — fixing…");
    expect(checkCleanText(check({ status: "clean", score: 8 }))).toBe("Check passed · art director 8/10");
    expect(checkCleanText(check({ status: "clean" }))).toBe("Check passed");
    expect([suggestionCount(0), suggestionCount(1), suggestionCount(3)]).toEqual(["0 suggestions", "1 suggestion", "3 suggestions"]);
  });
});
