// The composer's voice and writing language: which voice is in effect, the rows of the voice menu,
// the languages a voice covers, the sample line it quotes, and the texts of the voice chip and button.
import { LANGUAGES, englishName, languagesMatch, nativeName } from "../../lib/languages";
import type { ToneAxis } from "../../lib/tone";

/** The parts of a voice's overview the composer reads. */
export interface VoiceOverview {
  tone?: Partial<Record<ToneAxis, unknown>> | null;
  traits?: { is?: string; say?: string }[];
  locales?: { locale?: string }[];
  examples?: { locale?: string; body?: string }[];
}

/** A voice's overview as the composer knows it: undefined while loading, false when there is none. */
export type OverviewState = VoiceOverview | false | undefined;

/** What an answer of the overview command gives: anything but a non-empty object means no overview. */
export function overviewFrom(answer: unknown): VoiceOverview | false {
  if (answer === null || typeof answer !== "object" || Array.isArray(answer)) return false;
  if (Object.keys(answer).length === 0) return false;
  return answer as VoiceOverview;
}

/**
 * The overviews of voices, each asked once for the life of its owner; a failed answer is kept as
 * "no overview" and not asked again.
 */
export class OverviewCache {
  private known = new Map<string, VoiceOverview | false>();
  private asked = new Set<string>();

  constructor(
    private load: ((id: string) => Promise<unknown>) | undefined,
    private onChange: () => void = () => {},
  ) {}

  get(id: string): OverviewState {
    if (!this.load) return false;
    return this.known.get(id);
  }

  /** Every settled overview by voice id (a voice not in it is loading or not asked yet). */
  snapshot(): Record<string, VoiceOverview | false> {
    return Object.fromEntries(this.known);
  }

  want(id: string | null | undefined): void {
    if (!id || !this.load || this.asked.has(id)) return;
    this.asked.add(id);
    let answer: Promise<unknown>;
    try {
      answer = Promise.resolve(this.load(id));
    } catch (e) {
      answer = Promise.reject(e);
    }
    answer.then(
      (a) => this.settle(id, overviewFrom(a)),
      () => this.settle(id, false),
    );
  }

  private settle(id: string, value: VoiceOverview | false): void {
    this.known.set(id, value);
    this.onChange();
  }
}

// --- which voice ---------------------------------------------------------------------------------

export interface VoiceProject {
  id: string;
  name: string;
  kind: string;
  builtin?: boolean;
  /** For a design system: the voice it names. */
  voice?: string | null;
}

export interface Suggestion {
  id: string;
  name: string;
  /** The design system's name; empty when it has none. */
  system: string;
}

/** The voice that the chosen design system names, when that voice is in the list. */
export function suggestedVoice(projects: VoiceProject[], designSystem: string | null | undefined): Suggestion | null {
  if (!designSystem) return null;
  const system = projects.find((p) => p.id === designSystem);
  const vid = system?.voice;
  if (!vid || vid === "none") return null;
  const voice = projects.find((p) => p.id === vid && p.kind === "voice");
  return voice ? { id: voice.id, name: voice.name, system: system?.name ?? "" } : null;
}

/** Whether a project can take a voice and a writing language: not a voice, not a built-in design system. */
export const voiceOffered = (p: { kind: string; builtin?: boolean }): boolean => p.kind !== "voice" && !(p.kind === "system" && p.builtin);

/** The voice in effect: the chosen one, else the suggested one; "none" means no voice at all. */
export function voiceInEffect(chosen: string | null | undefined, suggestion: Suggestion | null): string | null {
  if (chosen === "none") return null;
  return chosen || suggestion?.id || null;
}

export interface VoiceRow {
  /** The voice's id, or null for "No voice". */
  id: string | null;
  name: string;
  /** The tag beside the name; empty for "No voice". */
  tag: string;
  marked: boolean;
}

export const NO_VOICE = "No voice";
export const NO_VOICE_LINE = "Neutral copy";

/** The voice menu's rows: the suggested voice, every other voice, then "No voice". */
export function voiceRows(projects: VoiceProject[], suggestion: Suggestion | null, chosen: string | null | undefined): VoiceRow[] {
  const rows: VoiceRow[] = [];
  const picked = chosen && chosen !== "none" ? chosen : null;
  if (suggestion) {
    rows.push({
      id: suggestion.id, name: suggestion.name, tag: `Suggested by ${suggestion.system || "the design system"}`,
      marked: !chosen || chosen === suggestion.id,
    });
  }
  for (const p of projects) {
    if (p.kind !== "voice" || p.id === suggestion?.id) continue;
    rows.push({ id: p.id, name: p.name, tag: p.builtin ? "Included" : "Yours", marked: picked === p.id });
  }
  rows.push({
    id: null, name: NO_VOICE, tag: "",
    marked: suggestion ? chosen === "none" : picked === null,
  });
  return rows;
}

/** What choosing a row reports to the host. */
export function choiceFor(row: string | null, suggestion: Suggestion | null): string | null {
  if (row === null) return suggestion ? "none" : null;
  if (row === suggestion?.id) return null;
  return row;
}

// --- languages -----------------------------------------------------------------------------------

/** The voice's locale codes, in its order. */
export function voiceLocales(ov: OverviewState): string[] {
  if (!ov || !Array.isArray(ov.locales)) return [];
  return ov.locales.map((l) => (l && typeof l.locale === "string" ? l.locale : "")).filter((c) => c !== "");
}

/** Whether a voice with these locales writes the language (`de` covers `de-CH`, not the reverse). */
export const covers = (locales: string[], language: string): boolean => locales.some((l) => languagesMatch(l, language));

/**
 * Whether the chosen language is one the voice lacks. Only a voice whose overview was read can lack
 * one: while it loads, or when it could not be read, nothing is claimed about its languages.
 */
export function languageMissing(ov: OverviewState, language: string | null | undefined): boolean {
  if (!language || !ov) return false;
  return !covers(voiceLocales(ov), language);
}

/**
 * The "Write in" radio buttons: the voice's locales, the first standing for no chosen language.
 * The marked one is the exact match of the chosen language, else the first that covers it.
 */
export function writeInOptions(locales: string[], language: string | null | undefined):
  { code: string; label: string; value: string | null; marked: boolean }[] {
  let marked = -1;
  if (!language) marked = 0;
  else {
    marked = locales.findIndex((l) => l.toLowerCase() === language.toLowerCase());
    if (marked < 0) marked = locales.findIndex((l) => languagesMatch(l, language));
  }
  return locales.map((code, i) => ({ code, label: nativeName(code), value: i === 0 ? null : code, marked: i === marked }));
}

/** The languages of the table that the voice lacks, filtered by the search text. */
export function otherLanguages(locales: string[], search: string): { code: string; native: string; english: string }[] {
  const q = search.trim().toLowerCase();
  return LANGUAGES.filter(([code]) => !covers(locales, code))
    .filter(([code, english, native]) => !q || code.toLowerCase().includes(q) || english.toLowerCase().includes(q) || native.toLowerCase().includes(q))
    .map(([code, english, native]) => ({ code, english, native }));
}

export const missingTooltip = (voice: string, language: string): string => `${voice} has no ${englishName(language)} yet`;
export const addLanguageLabel = (voice: string, language: string): string => `Add ${englishName(language)} to ${voice}`;
export const otherLanguageLine = (voice: string, code: string): string =>
  `${englishName(code)} · not in ${voice} yet, Claude writes it from the core voice`;

/** The message that asks a voice project to take on another language. */
export function addLanguageMessage(code: string): string {
  const l = englishName(code);
  return `Add ${l} (${code}) to this voice. Write all of it: locales/${code}.md (register and how to address readers, quotes, ` +
    `mechanics, idiom, and a tone shift if the brand sounds different in ${l}), the ${l} form of every term with the words to ` +
    `avoid, ${l} versions of the rules that depend on language, readability for ${l}, and golden examples in ${l} for the ` +
    `brand's main surfaces. Write it as a native ${l} writer would, not as a translation. Add ${code} to voice.yaml, bump the ` +
    `version and note it in the changelog. If how to address readers in ${l} isn't clear from what you know about the brand, ` +
    `ask me with a quick question first.`;
}

// --- the sample line -----------------------------------------------------------------------------

/**
 * The first sentence: up to the first ".", "!" or "?" at position 20 or later that is followed by
 * white space and an upper-case letter; without one, the whole trimmed text.
 */
export function firstSentence(text: string): string {
  const t = text.trim();
  const re = /[.!?](?=\s+\p{Lu})/gu;
  for (let m = re.exec(t); m; m = re.exec(t)) {
    if (m.index >= 20) return t.slice(0, m.index + 1);
  }
  return t;
}

const AFTER = /^\s*(?:\*\*)?\s*(after|efter|nachher|après|después|depois|dopo|na|po|sesudah)(?![\p{L}\p{N}])/iu;

/** The "after" line of an example, without its label and bold marks, first sentence only. */
export function afterLine(body: string): string | null {
  for (const line of body.split(/\r?\n/)) {
    const m = AFTER.exec(line);
    if (!m) continue;
    const colon = line.indexOf(":");
    const rest = colon >= 0 ? line.slice(colon + 1) : line.slice(m[0].length);
    const clean = rest.replace(/\*\*/g, "").trim();
    if (clean) return firstSentence(clean);
  }
  return null;
}

/**
 * The line the marked voice row quotes: the first sentence of the first trait's `say` when no
 * language is chosen, the voice has no locales, or its first locale is the chosen language; else the
 * "after" line of the voice's example in the chosen language (the first locale when none is chosen).
 */
export function sampleLine(ov: OverviewState, language: string | null | undefined): string | null {
  if (!ov) return null;
  const locales = voiceLocales(ov);
  const say = Array.isArray(ov.traits) ? ov.traits[0]?.say : undefined;
  if (typeof say === "string" && say.trim() !== "" && (!language || locales.length === 0 || languagesMatch(locales[0], language))) {
    return firstSentence(say);
  }
  const lang = language || locales[0];
  if (!lang || !Array.isArray(ov.examples)) return null;
  const examples = ov.examples.filter((e) => e && typeof e.locale === "string" && typeof e.body === "string");
  const example = examples.find((e) => e.locale!.toLowerCase() === lang.toLowerCase()) ?? examples.find((e) => languagesMatch(e.locale!, lang));
  return example ? afterLine(example.body!) : null;
}

/** The traits' `is` values joined, the line under a voice's name. */
export function traitsLine(ov: OverviewState): string {
  if (!ov || !Array.isArray(ov.traits)) return "";
  return ov.traits.map((t) => (t && typeof t.is === "string" ? t.is.trim() : "")).filter(Boolean).join(", ");
}

// --- the chip and the button ---------------------------------------------------------------------

/** The language the chip names: the chosen one, else the voice's first locale. */
export function chipLanguage(ov: OverviewState, language: string | null | undefined): string | null {
  return language || voiceLocales(ov)[0] || null;
}

export function chipText(voice: string, ov: OverviewState, language: string | null | undefined): string {
  const lang = chipLanguage(ov, language);
  return lang ? `${voice} in ${nativeName(lang)}` : voice;
}

/** The tooltip of the voice button (and chip). */
export function voiceTitle(o: {
  voice: string | null; ov: OverviewState; language: string | null | undefined; suggestedBy: string | null;
}): string {
  if (o.voice === null) return "Voice: how the copy reads";
  if (o.language && languageMissing(o.ov, o.language)) {
    return `${o.voice} has no ${englishName(o.language)} yet. Claude writes it from the core voice.`;
  }
  const head = o.suggestedBy !== null ? `Voice suggested by ${o.suggestedBy}` : "Voice";
  return `${head}: ${traitsLine(o.ov) || o.voice}`;
}
