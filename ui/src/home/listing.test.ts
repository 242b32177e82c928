import { describe, expect, it } from "vitest";
import { brand, counts, lastEdited, listProjects, owner, kindLabel } from "./listing";
import { avatarLetter } from "../account/usage";
import { FORMATS, promptForFormat } from "./formats";
import { demoProjects, sampleProject } from "../lib/fixtures";
import { connectorRule, commandRule } from "../settings/connectors";

const designs = Array.from({ length: 12 }, (_, i) => sampleProject({ id: `d${i}`, name: `Design ${i}`, updatedAt: 1000 + i, starred: i % 3 === 0 }));
const all = [...designs, ...demoProjects];

describe("which projects Home lists", () => {
  it("Recent keeps the newest 8; Your projects all designs and code", () => {
    const recent = listProjects(designs, "home", "", false);
    expect(recent.length).toBe(8);
    expect(recent[0].id).toBe("d11");
    expect(listProjects(designs, "projects", "", false).length).toBe(12);
  });
  it("a search finds every kind, regardless of section and star filter", () => {
    const found = listProjects(all, "voices", "HARBOR", true).map((p) => p.name);
    expect(found.sort()).toEqual(["Harbor", "Harbor coffee landing page", "Harbor voice"]);
  });
  it.each([
    ["systems", ["demo-system"]],
    ["voices", ["demo-voice", "demo-plain"]],
    ["shared", ["demo-landing"]],
  ] as const)("section %s", (section, ids) => {
    expect(listProjects(demoProjects, section, "", false).map((p) => p.id)).toEqual(ids);
  });
  it("starred only", () => {
    expect(listProjects(designs, "projects", "", true).map((p) => p.id)).toEqual(["d9", "d6", "d3", "d0"]);
  });
});

describe("row texts", () => {
  it.each([
    [1000 - 59, "Just now"],
    [1000 - 60, "1 min ago"],
    [1000 - 3599, "59 min ago"],
    [1000 - 7200, "2 h ago"],
  ])("edited at %d → %s", (at, want) => {
    expect(lastEdited(at, 1000)).toBe(want);
  });
  it("older than a day shows day and month", () => {
    expect(lastEdited(Date.UTC(2026, 2, 5, 12) / 1000, Date.UTC(2026, 2, 9) / 1000, "en-GB")).toBe("5 Mar");
  });
  it("brand: design system and its suggested voice, own voice, none", () => {
    const sys = demoProjects[2];
    const voice = demoProjects[3];
    const list = [sys, voice, demoProjects[4]];
    expect(brand(sampleProject({ id: "a", name: "a", designSystem: sys.id }), list)).toBe("Harbor · Harbor voice");
    expect(brand(sampleProject({ id: "a", name: "a", designSystem: sys.id, voice: "none" }), list)).toBe("Harbor");
    expect(brand(sampleProject({ id: "a", name: "a", designSystem: sys.id, voice: "demo-plain" }), list)).toBe("Harbor · Plain and clear");
    expect(brand(sampleProject({ id: "a", name: "a" }), list)).toBe("—");
    expect(brand(voice, list)).toBe("—");
  });
  it("owner and kind", () => {
    expect(owner(sampleProject({ id: "a", name: "a", shared: "o/r" }), null)).toEqual({ badge: "T", label: "Team" });
    expect(owner(sampleProject({ id: "a", name: "a" }), { loggedIn: true, email: "ada@x" })).toEqual({ badge: "A", label: "You" });
    expect(owner(sampleProject({ id: "a", name: "a" }), null)).toEqual({ badge: "Y", label: "You" });
    expect(owner(sampleProject({ id: "a", name: "a" }), { loggedIn: false })).toEqual({ badge: "Y", label: "You" });
    // Signed in without an e-mail address (an API key): the title bar's avatar letter, not "Y".
    for (const auth of [{ loggedIn: true, authMethod: "api_key" }, { loggedIn: true, authMethod: "console" }, { loggedIn: true }]) {
      expect(owner(sampleProject({ id: "a", name: "a" }), auth)).toEqual({ badge: avatarLetter(auth), label: "You" });
      expect(avatarLetter(auth)).not.toBe("Y");
    }
    expect(kindLabel(demoProjects[4])).toBe("Voice · Included");
    expect(kindLabel(sampleProject({ id: "a", name: "a", kind: "folder" }))).toBe("Code");
  });
  it("status bar counts", () => {
    expect(counts(demoProjects)).toBe("2 projects · 1 design system · 2 voices");
    expect(counts([demoProjects[0]])).toBe("1 project · 0 design systems · 0 voices");
  });
});

describe("formats", () => {
  const byId = (id: string) => FORMATS.find((f) => f.id === id)!;
  it("a format fills an empty or untouched prompt and leaves typed text alone", () => {
    let p = promptForFormat("", byId("slides"));
    expect(p).toBe("Make a pitch deck for ");
    p = promptForFormat(p, byId("document"));
    expect(p).toBe("Draft a one-page ");
    expect(promptForFormat("my own words", byId("slides"))).toBe("my own words");
    expect(promptForFormat("Draft a one-page ", byId("blank"))).toBe("");
  });
});

describe("connector rules", () => {
  it.each([
    ["claude.ai Google Drive", "mcp__claude_ai_Google_Drive"],
    ["figma-local", "mcp__figma-local"],
  ])("%s → %s", (name, rule) => {
    expect(connectorRule(name)).toBe(rule);
  });
  it("a command with options allows its first word", () => {
    expect(commandRule("  gemini --model x ")).toBe("Bash(gemini:*)");
    expect(commandRule("   ")).toBeNull();
  });
});
