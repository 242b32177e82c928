import { describe, expect, it } from "vitest";
import { copyKind, copyMessage, copySources, copyTitle, suggestedName } from "./copy";

const projects = [
  { id: "v2", name: "Zest", kind: "voice" },
  { id: "s1", name: "Ledger", kind: "system" },
  { id: "v1", name: "Plain", kind: "voice", builtin: true },
  { id: "v3", name: "Amber", kind: "voice" },
  { id: "d1", name: "Poster", kind: "design" },
];

describe("the copy dialog", () => {
  it.each([
    ["voice", ["v1", "v3", "v2"]],
    ["system", ["s1"]],
  ] as const)("sources of %s: built-in first, then by name", (kind, ids) => {
    expect(copySources(projects, kind).map((p) => p.id)).toEqual(ids);
  });

  it.each([
    ["voice", { id: "v3", name: "Amber", kind: "voice" }, true, "New voice based on Amber"],
    ["system", { id: "s1", name: "Ledger", kind: "system" }, true, "New design system based on Ledger"],
    ["system", { id: "s1", name: "Ledger", kind: "system" }, false, "New design system based on another"],
    ["voice", null, false, "New voice based on another"],
  ] as const)("title of %s from %j (given %j)", (kind, source, given, want) => {
    expect(copyTitle(kind, source, given)).toBe(want);
  });

  it.each([
    [{ id: "v3", name: "Amber", kind: "voice" }, "Amber copy"],
    [{ id: "v1", name: "Plain", kind: "voice", builtin: true }, ""],
    [null, ""],
  ])("the name follows %j as %j", (source, want) => expect(suggestedName(source)).toBe(want));

  it.each([
    ["voice", "This voice is a copy of the Amber voice, made for Acme. Interview me"],
    ["system", "This design system is a copy of Amber, now called Acme. Rename it in DESIGN.md"],
  ] as const)("the %s message", (kind, start) => expect(copyMessage(kind, "Amber", "Acme").startsWith(start)).toBe(true));

  it.each([["voice", "voice"], ["system", "system"], ["design", null], [undefined, null]])("kind %j → %j", (k, want) =>
    expect(copyKind(k)).toBe(want));
});
