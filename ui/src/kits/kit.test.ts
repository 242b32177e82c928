import { describe, expect, it } from "vitest";
import { addedText, confirmText, installResultFrom, kitFolder, kitInfoFrom, kitLead, sectionNote, shortFolder } from "./kit";

describe("the kit dialog", () => {
  it.each([
    ["voice", { folder: "acme-voice", prompt: "p", section: "s" }, "In a code project, the voice is a acme-voice/ folder plus a few lines in CLAUDE.md that tell Claude Code, and other coding agents, to write every piece of copy in it."],
    ["voice", null, "In a code project, the voice is a voice/ folder plus a few lines in CLAUDE.md that tell Claude Code, and other coding agents, to write every piece of copy in it."],
    ["system", null, "In a code project, the design system is a design-system/ folder plus a few lines in CLAUDE.md that tell Claude Code, and other coding agents, to build every screen with it."],
  ] as const)("leads a %s with %j", (kind, answer, lead) => {
    expect(kitLead(kind, answer ? kitInfoFrom(answer) : null)).toBe(lead);
  });

  it("reads a partial answer without failing", () => {
    expect(kitInfoFrom({ prompt: 3 })).toEqual({ folder: null, prompt: "", section: "" });
    expect(kitFolder("system", kitInfoFrom(null))).toBe("design-system");
  });

  it.each([
    ["/Users/ana/code/shop", "~/code/shop"],
    ["/home/ana/code/shop", "/home/ana/code/shop"],
    ["/Users", "/Users"],
  ])("shows %s as %s", (path, shown) => expect(shortFolder(path)).toBe(shown));

  it("reports what an install wrote with the files' last segments", () => {
    const r = installResultFrom({ folder: "/Users/ana/shop/ledger", files: ["/Users/ana/shop/CLAUDE.md", "/Users/ana/shop/AGENTS.md"] }, "/x");
    expect(addedText(r)).toBe("Added ~/shop/ledger and updated CLAUDE.md and AGENTS.md.");
    expect(installResultFrom({}, "/x").folder).toBe("/x");
  });

  it("asks before writing", () => {
    expect(confirmText("Ledger", "~/shop", "ledger")).toBe(
      "Add Ledger to ~/shop?\n\nThis writes ledger/ there, replacing an earlier copy from Morvane, and adds a Ledger section to CLAUDE.md (or AGENTS.md, if that's what it has). Nothing else in the folder changes.",
    );
    expect(sectionNote("ledger")).toContain("Between <!-- morvane:ledger --> markers");
  });
});
