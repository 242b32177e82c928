import { describe, expect, it } from "vitest";
import {
  examplePair, examplesFor, localeRows, presetMessage, ruleRows, sections, shiftNote, shownAfterLoad, termRows, toneScales,
  toolbarVersion, touchesVoice, voiceFrom, type Voice,
  shownGuide,
} from "./voice";

const voice: Voice = {
  name: "Ledger",
  version: "1.4.0",
  preset: "steward",
  tone: { funny_serious: 4, casual_formal: 2, irreverent_respectful: 5 },
  traits: [{ is: "Exact", not: "Pedantic" }, { is: "Calm", not: "Cold" }],
  locales: [
    { locale: "en", address: "you", quotes: "“ ”", readability: { measure: "Flesch reading ease", max: 60 } },
    { locale: "de-CH", address: "Sie", register: "formal", toneShift: { funny_serious: 2, casual_formal: -3 } },
  ],
  examples: [
    { locale: "en", surface: "Error", pattern: "Payment failed", body: "**Without:** Oops! Something went wrong.\n**With:** The payment didn't go through. Your card wasn't charged." },
    { locale: "de", surface: "Button", pattern: "Confirm", body: "Zahlung bestätigen" },
    { locale: "de-CH", surface: "Empty state", pattern: "No invoices", body: "Noch keine Rechnungen." },
    { locale: "fr", surface: "Button", pattern: "Confirm", body: "Confirmer le paiement" },
  ],
  terms: [
    { id: "account", preferred: "account", forbidden: ["profile"], de: { preferred: ["Konto", "Benutzerkonto"], forbidden: ["Account"] } },
    { id: "Ledger", dnt: true, preferred: "Ledger" },
    { preferred: "orphan" },
  ],
  rules: [
    { id: "exclaim", brief: "No exclamation marks" },
    { id: "blame", severity: "error", message: "Never blame the reader" },
    { id: "numbers", severity: "warn" },
  ],
};

describe("loading", () => {
  it.each([
    [null, null],
    [[], null],
    [{}, null],
    [{ name: "x" }, { name: "x" }],
  ])("the answer %j reads as %j", (answer, want) => expect(voiceFrom(answer)).toEqual(want));

  it.each([
    ["de-CH", "de-CH"],
    ["fr", "en"],
    [null, "en"],
  ])("shown %s stays or falls back: %s", (shown, want) => expect(shownAfterLoad(voice, shown)).toBe(want));

  it("a voice without locales shows none", () => expect(shownAfterLoad({ name: "x" }, "en")).toBeNull());

  it.each([
    [["voice/voice.yaml"], true],
    [["index.html", "voice/locales/de.md"], true],
    [["notes/voice/x"], false],
    [null, false],
  ])("a change to %j reloads: %s", (paths, want) => expect(touchesVoice(paths)).toBe(want));
});

describe("tone", () => {
  it("a shift of +2 on an axis at 4 fills 5 and keeps 4 hollow; -3 from 2 clamps to 1", () => {
    const s = toneScales(voice, "de-CH");
    expect(s.map((x) => [x.value, x.core])).toEqual([[5, 4], [1, 2], [5, null], [3, null]]);
    expect(s[0].label).toBe("Funny to Serious: 5 of 5");
    expect(shiftNote(s, "de-CH")).toBe("Shifted for German (Switzerland); the hollow dot is the core voice.");
  });
  it("without a shift the core value is filled and there is no note", () => {
    const s = toneScales(voice, "en");
    expect(s.map((x) => [x.value, x.core])).toEqual([[4, null], [2, null], [5, null], [3, null]]);
    expect(shiftNote(s, "en")).toBeNull();
  });
});

describe("the voice page", () => {
  it("names the version and where it comes from", () => {
    expect(toolbarVersion(voice)).toBe("v1.4.0 · from steward");
    expect(toolbarVersion({ ...voice, basedOn: "Plain" })).toBe("v1.4.0 · based on Plain");
  });

  it("counts the sections and drops Terms and Rules when empty", () => {
    expect(sections(voice).map((s) => `${s.label}:${s.count}`)).toEqual([
      "What it does:0", "Personality:2", "Tone:0", "Languages:2", "Examples:4", "Terms:2", "Rules:3", "Guide:0",
    ]);
    const bare = sections({ ...voice, terms: [{ preferred: "x" }], rules: [] }).map((s) => s.anchor);
    expect(bare).not.toContain("terms");
    expect(bare).not.toContain("rules");
  });

  it.each([
    ["de-CH", ["de", "de-CH"]],
    ["en", ["en"]],
    [null, ["en", "de", "de-CH", "fr"]],
  ])("examples for %s come from %j", (shown, locales) =>
    expect(examplesFor(voice, shown).map((e) => e.locale)).toEqual(locales));

  it("takes the before/after pair from the first example with two bold lines", () => {
    expect(examplePair(examplesFor(voice, null))).toEqual({
      label: "Error · Payment failed",
      before: "Oops! Something went wrong.",
      after: "The payment didn't go through. Your card wasn't charged.",
    });
    expect(examplePair(examplesFor(voice, "de-CH"))).toBeNull();
  });

  it("describes each language", () => {
    expect(localeRows(voice)).toEqual([
      { code: "en", name: "English", addresses: "Addresses readers as “you”", quotes: "Quotes “ ”", readability: "Flesch reading ease ≤ 60" },
      { code: "de-CH", name: "German (Switzerland)", addresses: "Addresses readers as “Sie” (formal)", quotes: null, readability: null },
    ]);
  });

  it("fills the terms table from the locale, its base code, or the term itself when never translated", () => {
    expect(termRows(voice)).toEqual([
      { id: "account", dnt: false, cells: [{ preferred: "", avoid: "not profile" }, { preferred: "Konto, Benutzerkonto", avoid: "not profile" }] },
      { id: "Ledger", dnt: true, cells: [{ preferred: "Ledger", avoid: null }, { preferred: "Ledger", avoid: null }] },
    ]);
  });

  it("sorts the rules by severity, a missing one last", () => {
    expect(ruleRows(voice).map((r) => `${r.severity}:${r.text}`)).toEqual([
      "error:Never blame the reader", "warning:numbers", "suggestion:No exclamation marks",
    ]);
  });

  it("sends a preset with its languages", () => {
    expect(presetMessage("host", ["en", "pt-BR"])).toBe(
      "Start this voice from the host preset, written in English (en), Portuguese (Brazil) (pt-BR). Remove the preset's other languages and write every one of these fully. Then interview me to make it ours.",
    );
  });
});

describe("the guide as the voice view shows it", () => {
  it("shows each placeholder as a marked note and the brand as Your brand", () => {
    const guide = "## Purpose\n\n[Fill in: what {brand} does, in one sentence.]\n\nWe write for [people] in brackets.\n";
    expect(shownGuide(guide)).toBe("## Purpose\n\n> *Yours to fill in:* what Your brand does, in one sentence.\n\nWe write for [people] in brackets.\n");
  });
});
