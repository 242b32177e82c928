import { describe, expect, it } from "vitest";
import {
  OverviewCache, addLanguageLabel, afterLine, chipText, choiceFor, covers, firstSentence, languageMissing, otherLanguages,
  overviewFrom, sampleLine, suggestedVoice, traitsLine, voiceInEffect, voiceOffered, voiceRows, voiceTitle, writeInOptions,
  type OverviewState, type VoiceOverview, type VoiceProject,
} from "./voice";
import { gaugeKnobs, GAUGE_BOX, GAUGE_WIDTHS, toneValues } from "../../lib/tone";

describe("first sentence", () => {
  it.each([
    ["Short. Then more text follows here.", "Short. Then more text follows here."],
    ["This opening sentence is long enough. Then a second one.", "This opening sentence is long enough."],
    ["Is this sentence long enough to end? Yes it is.", "Is this sentence long enough to end?"],
    ["We roast coffee every single week! and then lower case.", "We roast coffee every single week! and then lower case."],
    ["Nineteen chars here. Next", "Nineteen chars here. Next"],
    ["Exactly twenty chars. Next", "Exactly twenty chars."],
    ["Einundzwanzig Zeichen lang. Über uns.", "Einundzwanzig Zeichen lang."],
    ["Version 2.0 is ready for everyone now.Next", "Version 2.0 is ready for everyone now.Next"],
    ["  Just one sentence without an end  ", "Just one sentence without an end"],
  ])("%j → %j", (text, first) => {
    expect(firstSentence(text)).toBe(first);
  });
});

describe("the sample line", () => {
  const say = "Fresh from the roaster on Tuesday, in your cup by Thursday. Come say hello.";
  const ov = (o: Partial<VoiceOverview> = {}): VoiceOverview => ({
    traits: [{ is: "Warm", say }, { is: "Plain", say: "Not this one." }],
    locales: [{ locale: "en" }, { locale: "de" }, { locale: "fr" }],
    examples: [
      { locale: "de", body: "**Vorher:** Unser Premiumkaffee\n**Nachher:** Kaffee, den wir jeden Dienstag rösten. Frisch." },
      { locale: "fr", body: "Avant : Notre café haut de gamme\n**Après :** Le café que nous torréfions chaque mardi." },
      { locale: "pt-BR", body: "Antes: x\nDepois: Café torrado toda terça-feira, fresquinho. E mais." },
      { locale: "pl", body: "Przed: x\nPo: Kawa palona w każdy wtorek u nas. Świeża." },
      { locale: "id", body: "Sebelum: x\nSesudah: Kopi yang kami sangrai setiap Selasa." },
    ],
    ...o,
  });
  it.each<[string, OverviewState, string | null, string | null]>([
    ["no language chosen", ov(), null, "Fresh from the roaster on Tuesday, in your cup by Thursday."],
    ["the first locale chosen", ov(), "en", "Fresh from the roaster on Tuesday, in your cup by Thursday."],
    ["a region of the first locale", ov(), "en-GB", "Fresh from the roaster on Tuesday, in your cup by Thursday."],
    ["a voice without locales", ov({ locales: [] }), "de", "Fresh from the roaster on Tuesday, in your cup by Thursday."],
    ["German: the after line of its example", ov(), "de", "Kaffee, den wir jeden Dienstag rösten."],
    ["French, label with a space before the colon", ov(), "fr", "Le café que nous torréfions chaque mardi."],
    ["Swiss German uses the de example", ov(), "de-CH", "Kaffee, den wir jeden Dienstag rösten."],
    ["Portuguese depois", ov({ locales: [{ locale: "en" }, { locale: "pt-BR" }] }), "pt-BR", "Café torrado toda terça-feira, fresquinho."],
    ["Polish po", ov(), "pl", "Kawa palona w każdy wtorek u nas."],
    ["Indonesian sesudah", ov(), "id", "Kopi yang kami sangrai setiap Selasa."],
    ["a language without an example", ov(), "ja", null],
    ["no say text: the first locale's example", ov({ traits: [{ is: "Warm" }], locales: [{ locale: "de" }] }), null, "Kaffee, den wir jeden Dienstag rösten."],
    ["loading", undefined, null, null],
    ["no overview", false, "de", null],
  ])("%s", (_, overview, language, line) => {
    expect(sampleLine(overview, language)).toBe(line);
  });

  it.each([
    ["After: The new line here is ready. More.", "The new line here is ready."],
    ["**after** without a colon reads on", "without a colon reads on"],
    ["Afterwards: not a label\nNachher: Die richtige Zeile.", "Die richtige Zeile."],
    ["Nahrung: no\nNa: Tak to brzmi.", "Tak to brzmi."],
    ["Before: only", null],
    ["After:   ", null],
  ])("after line of %j", (body, line) => {
    expect(afterLine(body)).toBe(line);
  });
});

describe("languages a voice covers", () => {
  const withLocales = (...l: string[]): VoiceOverview => ({ locales: l.map((locale) => ({ locale })) });
  it.each<[string[], string, boolean]>([
    [["de"], "de-CH", true],
    [["de-CH"], "de", false],
    [["de-CH"], "de-ch", true],
    [["EN"], "en-GB", true],
    [["en-US"], "en-GB", false],
    [["es"], "es-419", true],
    [["pt-BR"], "pt", false],
    [[], "en", false],
  ])("%j covers %s: %s", (locales, language, covered) => {
    expect(covers(locales, language)).toBe(covered);
    expect(languageMissing(withLocales(...locales), language)).toBe(!covered);
  });

  it("nothing is missing while the overview loads, when it failed, or with no language", () => {
    expect(languageMissing(undefined, "de")).toBe(false);
    expect(languageMissing(false, "de")).toBe(false);
    expect(languageMissing(withLocales("en"), null)).toBe(false);
  });

  it("the write-in buttons: native names, the first standing for no language, the match marked", () => {
    const locales = ["en", "de", "de-CH", "fr"];
    const marked = (lang: string | null) => writeInOptions(locales, lang).filter((o) => o.marked).map((o) => o.code);
    expect(writeInOptions(locales, null).map((o) => [o.label, o.value])).toEqual([
      ["English", null], ["Deutsch", "de"], ["Deutsch (Schweiz)", "de-CH"], ["Français", "fr"],
    ]);
    expect(marked(null)).toEqual(["en"]);
    expect(marked("de-CH")).toEqual(["de-CH"]);
    expect(marked("de-AT")).toEqual(["de"]);
    expect(marked("ja")).toEqual([]);
  });

  it("other languages: those the voice lacks, searched by name or code", () => {
    const others = otherLanguages(["en", "de"], "");
    expect(others.some((l) => l.code.startsWith("en") || l.code.startsWith("de"))).toBe(false);
    expect(others.find((l) => l.code === "fr")).toEqual({ code: "fr", english: "French", native: "Français" });
    expect(otherLanguages(["en", "de"], "fran").map((l) => l.code)).toEqual(["fr", "fr-CA"]);
    expect(otherLanguages(["de-CH"], "deutsch").map((l) => l.code)).toEqual(["de"]);
    expect(otherLanguages([], "日本").map((l) => l.code)).toEqual(["ja"]);
    expect(addLanguageLabel("Harbor voice", "de")).toBe("Add German to Harbor voice");
  });
});

describe("the voice menu", () => {
  const projects: VoiceProject[] = [
    { id: "sys", name: "Harbor", kind: "system", voice: "v-harbor" },
    { id: "sys-bare", name: "", kind: "system", voice: "v-harbor" },
    { id: "sys-none", name: "Plain", kind: "system", voice: null },
    { id: "v-harbor", name: "Harbor voice", kind: "voice" },
    { id: "v-plain", name: "Plain and clear", kind: "voice", builtin: true },
    { id: "d1", name: "Landing", kind: "design" },
  ];
  const rows = (system: string | null, chosen: string | null) => {
    const s = suggestedVoice(projects, system);
    return voiceRows(projects, s, chosen).map((r) => `${r.name}${r.tag ? ` [${r.tag}]` : ""}${r.marked ? " *" : ""}`);
  };
  it.each<[string | null, string | null, string[]]>([
    ["sys", null, ["Harbor voice [Suggested by Harbor] *", "Plain and clear [Included]", "No voice"]],
    ["sys", "v-plain", ["Harbor voice [Suggested by Harbor]", "Plain and clear [Included] *", "No voice"]],
    ["sys", "none", ["Harbor voice [Suggested by Harbor]", "Plain and clear [Included]", "No voice *"]],
    ["sys-bare", null, ["Harbor voice [Suggested by the design system] *", "Plain and clear [Included]", "No voice"]],
    [null, null, ["Harbor voice [Yours]", "Plain and clear [Included]", "No voice *"]],
    [null, "none", ["Harbor voice [Yours]", "Plain and clear [Included]", "No voice *"]],
    [null, "v-harbor", ["Harbor voice [Yours] *", "Plain and clear [Included]", "No voice"]],
    ["sys-none", null, ["Harbor voice [Yours]", "Plain and clear [Included]", "No voice *"]],
  ])("system %s, chosen %s", (system, chosen, expected) => {
    expect(rows(system, chosen)).toEqual(expected);
  });

  it.each([
    [{ kind: "design" }, true],
    [{ kind: "folder" }, true],
    [{ kind: "system" }, true],
    [{ kind: "system", builtin: true }, false],
    [{ kind: "voice" }, false],
    [{ kind: "voice", builtin: true }, false],
  ])("a project %j takes a voice: %s", (p, offered) => {
    expect(voiceOffered(p)).toBe(offered);
  });

  it("choices: the suggestion clears the choice, No voice is \"none\" only against a suggestion", () => {
    const s = suggestedVoice(projects, "sys");
    expect([choiceFor("v-harbor", s), choiceFor("v-plain", s), choiceFor(null, s)]).toEqual([null, "v-plain", "none"]);
    expect([choiceFor("v-harbor", null), choiceFor(null, null)]).toEqual(["v-harbor", null]);
    expect([voiceInEffect(null, s), voiceInEffect("none", s), voiceInEffect("v-plain", s), voiceInEffect(null, null)])
      .toEqual(["v-harbor", null, "v-plain", null]);
  });
});

describe("the voice chip and button", () => {
  const ov: VoiceOverview = { traits: [{ is: "Warm" }, { is: "Plain" }], locales: [{ locale: "de" }, { locale: "en" }] };
  it.each<[string | null, OverviewState, string | null, string | null, string, string]>([
    [null, false, null, null, "No voice", "Voice: how the copy reads"],
    ["Harbor voice", ov, null, null, "Harbor voice in Deutsch", "Voice: Warm, Plain"],
    ["Harbor voice", ov, "en-GB", null, "Harbor voice in English (UK)", "Voice: Warm, Plain"],
    ["Harbor voice", ov, null, "Harbor", "Harbor voice in Deutsch", "Voice suggested by Harbor: Warm, Plain"],
    ["Harbor voice", ov, "fr", "Harbor", "Harbor voice in Français", "Harbor voice has no French yet. Claude writes it from the core voice."],
    ["Harbor voice", undefined, null, null, "Harbor voice", "Voice: Harbor voice"],
    ["Harbor voice", false, "fr", null, "Harbor voice in Français", "Voice: Harbor voice"],
  ])("%s / %j / %s", (voice, overview, language, suggestedBy, text, title) => {
    expect(voice === null ? "No voice" : chipText(voice, overview, language)).toBe(text);
    expect(voiceTitle({ voice, ov: overview, language, suggestedBy })).toBe(title);
  });

  it("traits line", () => {
    expect(traitsLine(ov)).toBe("Warm, Plain");
    expect(traitsLine({ traits: [{ is: " " }, {}] })).toBe("");
  });
});

describe("voice overviews", () => {
  it("each voice is asked once; a failure or an empty answer is no overview", async () => {
    const asked: string[] = [];
    const answers: Record<string, () => Promise<unknown>> = {
      good: async () => ({ traits: [{ is: "Warm" }] }),
      empty: async () => null,
      blank: async () => ({}),
      broken: async () => { throw new Error("unknown command voice_overview"); },
      list: async () => [],
    };
    let changes = 0;
    const cache = new OverviewCache((id) => { asked.push(id); return answers[id](); }, () => changes++);
    for (const id of ["good", "empty", "blank", "broken", "list", "good", "broken"]) cache.want(id);
    expect(cache.get("good")).toBeUndefined();
    await new Promise((r) => setTimeout(r, 0));
    expect(asked).toEqual(["good", "empty", "blank", "broken", "list"]);
    expect(cache.snapshot()).toEqual({ good: { traits: [{ is: "Warm" }] }, empty: false, blank: false, broken: false, list: false });
    expect(changes).toBe(5);
    cache.want("broken");
    expect(asked.length).toBe(5);
  });

  it("a reader that throws at once counts as a failure", async () => {
    const cache = new OverviewCache(() => { throw new Error("no"); });
    cache.want("v");
    await new Promise((r) => setTimeout(r, 0));
    expect(cache.get("v")).toBe(false);
    expect(overviewFrom("text")).toBe(false);
  });
});

describe("tone gauge", () => {
  it.each<[unknown, number[] | null]>([
    [null, null],
    [undefined, null],
    ["calm", null],
    [{}, [3, 3, 3, 3]],
    [{ funny_serious: 1, casual_formal: 5, irreverent_respectful: 0, enthusiastic_matter_of_fact: 9 }, [1, 5, 1, 5]],
    [{ casual_formal: "2", funny_serious: "x", enthusiastic_matter_of_fact: 4.5 }, [3, 2, 3, 4.5]],
  ])("%j → %j", (tone, values) => {
    expect(toneValues(tone)).toEqual(values);
  });

  it("knobs run from the left end (1) to the right end (5), one row per axis", () => {
    const k = gaugeKnobs([1, 3, 5, 2]);
    expect(k.map((p) => p.x)).toEqual([GAUGE_BOX.left, (GAUGE_BOX.left + GAUGE_BOX.right) / 2, GAUGE_BOX.right, GAUGE_BOX.left + (GAUGE_BOX.right - GAUGE_BOX.left) / 4]);
    expect(new Set(k.map((p) => p.y)).size).toBe(4);
    expect(k.map((p) => p.y)).toEqual([...k.map((p) => p.y)].sort((a, b) => a - b));
    expect(Object.values(GAUGE_WIDTHS)).toEqual([15, 26, 46]);
  });
});
