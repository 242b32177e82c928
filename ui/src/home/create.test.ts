import { describe, expect, it } from "vitest";
import { addLanguage, createOptions, listTitle, listTitleShown, removeQuestion, type CreateDraft } from "./create";
import { SharedCache, SHARED_FRESH_MS, joinLabel, sharedEntries, sharedFrom, weekShare, type SharedEntry } from "./shared";
import { sampleProject } from "../lib/fixtures";

const draft: CreateDraft = {
  mode: "design", files: [], format: "slides", designSystem: "sys", voice: "v", language: "de",
  languages: ["en", "fr"], references: ["p1"], codebase: "acme/site", model: "sonnet", effort: "high",
};

describe("what a new project is made with", () => {
  it.each([
    ["design", { kind: "design", template: "slides", designSystem: "sys", voice: "v", language: "de", languages: undefined, codebase: "acme/site" }],
    ["system", { kind: "system", template: null, designSystem: null, voice: null, language: null, languages: undefined, codebase: "acme/site" }],
    ["voice", { kind: "voice", template: null, designSystem: null, voice: null, language: null, languages: ["en", "fr"], codebase: null }],
  ] as const)("a new %s", (mode, want) => {
    expect(createOptions({ ...draft, mode })).toEqual({
      ...want, files: [], skills: [], references: ["p1"], model: "sonnet", effort: "high",
    });
  });
});

describe("Home's texts", () => {
  it.each([
    ["home", "", "Recent"],
    ["projects", "", "Your projects"],
    ["shared", "", "Your projects"],
    ["systems", "", "Your design systems"],
    ["voices", "", "Voices"],
    ["voices", "  harbor ", "Results for “harbor”"],
  ] as const)("%s with the search %j lists under %j", (section, query, want) => {
    expect(listTitle(section, query)).toBe(want);
  });

  // A section heading above the list is not repeated by the list's own title.
  it.each([
    ["home", false, true],
    ["projects", false, false],
    ["shared", false, false],
    ["systems", false, true],
    ["voices", false, false],
    ["voices", true, true],
    ["shared", true, true],
  ] as const)("the %s list (searching: %j) shows its title: %j", (section, searching, want) => {
    expect(listTitleShown(section, searching)).toBe(want);
  });

  it.each([
    [{}, "Remove “One” from the list? Its files stay in /p/one."],
    [{ builtin: true }, "Remove “One” from the list? Its files stay in /p/one. It's included with Morvane and won't come back."],
  ])("asks before removing %j", (over, want) => {
    expect(removeQuestion(sampleProject({ id: "one", name: "One", path: "/p/one", ...over }))).toBe(want);
  });

  it.each([
    [["en"], "de", ["en", "de"]],
    [["en", "de"], "de", ["en", "de"]],
    [["en"], "", ["en"]],
  ])("adding a language to %j: %j", (list, code, want) => {
    expect(addLanguage(list, code)).toEqual(want);
  });
});

describe("what teammates share", () => {
  const invitation: SharedEntry = { id: 7, repo: "o/a", name: "A", from: "grace", invitation: true };
  const joinable: SharedEntry = { repo: "o/b", name: "B", from: "ada", invitation: false };

  it("lists invitations first, then joinable repositories; nothing for no answer", () => {
    expect(sharedEntries({ joinable: [{ repo: "o/b", name: "B", from: "ada" }], invitations: [{ id: 7, repo: "o/a", name: "A", from: "grace" }] }))
      .toEqual([invitation, joinable]);
    expect(sharedEntries(null)).toEqual([]);
  });

  it.each([
    [invitation, null, "Accept and open", "grace invited you"],
    [joinable, null, "Open", "From ada"],
    [joinable, "o/b", "Opening…", "From ada"],
    [joinable, "o/a", "Open", "From ada"],
  ] as const)("%j while joining %j", (entry, joining, label, from) => {
    expect(joinLabel(entry, joining)).toBe(label);
    expect(sharedFrom(entry)).toBe(from);
  });

  it("keeps the list fresh for two minutes; a joined entry leaves it", () => {
    const cache = new SharedCache();
    expect(cache.fresh(0)).toBeNull();
    expect(cache.last).toEqual([]);
    cache.set([invitation, joinable], 1000);
    expect(cache.fresh(1000 + SHARED_FRESH_MS - 1)).toEqual([invitation, joinable]);
    cache.drop("o/a");
    expect(cache.fresh(1000 + SHARED_FRESH_MS - 1)).toEqual([joinable]);
    expect(cache.fresh(1000 + SHARED_FRESH_MS)).toBeNull();
    expect(cache.last).toEqual([joinable]);
  });

  it.each([
    [null, null],
    [{}, null],
    [{ unifiedWindows: { seven_day: { utilization: 0.62 } } }, 0.62],
  ])("this week's share of %j is %j", (usage, want) => {
    expect(weekShare(usage as never)).toBe(want);
  });
});
