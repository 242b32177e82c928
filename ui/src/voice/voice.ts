// The voice view's rules: what the page of a voice shows for the language chosen, built from the
// answer of the voice overview command.
import { englishName } from "../lib/languages";
import { TONE_AXES, type ToneAxis } from "../lib/tone";

export interface Trait { is?: string; not?: string; off?: string; say?: string }
export interface Locale {
  locale: string;
  address?: string;
  register?: string;
  quotes?: string;
  toneShift?: Partial<Record<ToneAxis, number>>;
  readability?: { measure?: string; max?: number | string };
}
export interface Term {
  id?: string;
  dnt?: boolean;
  preferred?: string;
  forbidden?: string[];
  [code: string]: unknown;
}
export interface Rule { id?: string; severity?: string; brief?: string; message?: string; locales?: string[] }
export interface Example { locale?: string; surface?: string; pattern?: string; body?: string }
export interface Voice {
  name?: string;
  version?: string;
  preset?: string;
  basedOn?: string;
  path?: string;
  traits?: Trait[];
  tone?: Partial<Record<ToneAxis, unknown>>;
  guide?: string;
  locales?: Locale[];
  terms?: Term[];
  rules?: Rule[];
  examples?: Example[];
  changelog?: string;
}

export const AXES: { key: ToneAxis; left: string; right: string }[] = [
  { key: "funny_serious", left: "Funny", right: "Serious" },
  { key: "casual_formal", left: "Casual", right: "Formal" },
  { key: "irreverent_respectful", left: "Irreverent", right: "Respectful" },
  { key: "enthusiastic_matter_of_fact", left: "Enthusiastic", right: "Matter-of-fact" },
];

export const PRESETS = [
  { id: "steward", name: "Steward", line: "Calm, exact and accountable. Finance, B2B, insurance, legal." },
  { id: "maintainer", name: "Maintainer", line: "Terse and specific, engineer to engineer. Developer tools and APIs." },
  { id: "host", name: "Host", line: "Warm, sensory and generous. Food, travel, wellness, local shops." },
  { id: "editor", name: "Editor", line: "Sharp and curious, headline first. Publications, newsletters, reports." },
] as const;

export const VOICE_FILES = ["voice/voice.yaml", "voice/VOICE.md", "voice/terms.yaml", "voice/rules.yaml", "voice/CHANGELOG.md"];

const list = <T>(v: unknown): T[] => (Array.isArray(v) ? (v as T[]) : []);

/** The overview from the command's answer: null for anything but a non-empty object. */
export function voiceFrom(answer: unknown): Voice | null {
  if (answer === null || typeof answer !== "object" || Array.isArray(answer) || Object.keys(answer).length === 0) return null;
  return answer as Voice;
}

export const localeCodes = (v: Voice | null): string[] =>
  list<Locale>(v?.locales).map((l) => l?.locale).filter((c): c is string => typeof c === "string" && c !== "");

/** After a load: the shown language stays when the voice still has it, else the first locale. */
export function shownAfterLoad(v: Voice | null, shown: string | null): string | null {
  const codes = localeCodes(v);
  return shown && codes.includes(shown) ? shown : codes[0] ?? null;
}

/** Whether a change touches the voice's files. */
export const touchesVoice = (paths: unknown): boolean =>
  list<unknown>(paths).some((p) => typeof p === "string" && p.startsWith("voice/"));

/** "{brand}" in the voice's own texts reads "Your brand". */
export const branded = (s: unknown): string => (typeof s === "string" ? s : "").replaceAll("{brand}", "Your brand");

/** The note that stands where a preset's guide leaves a section to the brand. */
export const TO_FILL_IN = "Yours to fill in:";

/**
 * The guide as the voice view shows it: "{brand}" read as "Your brand", and each "[Fill in: …]"
 * placeholder (kept in the file for Claude's voice interview) shown as a marked note instead of
 * raw brackets.
 */
export const shownGuide = (s: unknown): string =>
  branded(s).replace(/^\[Fill in:[ \t]*([^\n]*?)\][ \t]*$/gm, (_m, what: string) => `> *${TO_FILL_IN}* ${what.trim()}`);

export function toolbarVersion(v: Voice): string {
  const from = v.basedOn ? ` · based on ${v.basedOn}` : v.preset ? ` · from ${v.preset}` : "";
  return `v${v.version ?? ""}${from}`;
}

export interface Section { anchor: string; label: string; count: number }

/** The navigation's sections with their counts (0 when none is shown). */
export function sections(v: Voice): Section[] {
  const terms = list<Term>(v.terms).filter((t) => t?.id).length;
  const rules = list<Rule>(v.rules).length;
  const out: Section[] = [
    { anchor: "what", label: "What it does", count: 0 },
    { anchor: "personality", label: "Personality", count: list(v.traits).length },
    { anchor: "tone", label: "Tone", count: 0 },
    { anchor: "languages", label: "Languages", count: localeCodes(v).length },
    { anchor: "examples", label: "Examples", count: list(v.examples).length },
  ];
  if (terms) out.push({ anchor: "terms", label: "Terms", count: terms });
  if (rules) out.push({ anchor: "rules", label: "Rules", count: rules });
  out.push({ anchor: "guide", label: "Guide", count: 0 });
  return out;
}

export function whatItDoes(v: Voice): string {
  const names = localeCodes(v).map(englishName).join(" and ");
  return `A design system decides how a page looks. This voice decides how it reads: the headline, every button, every error, in ${names}.`;
}

export function builtinNote(name: string): string {
  return `${name} is included with Morvane. Use it as it is, or make your own copy to write your brand's voice from it. Changes here apply to every project that uses ${name}.`;
}

const localeOf = (v: Voice | null, code: string | null): Locale | undefined =>
  code ? list<Locale>(v?.locales).find((l) => l?.locale === code) : undefined;

const clamp = (n: number): number => Math.min(5, Math.max(1, Math.round(n)));

function axisValue(v: unknown): number {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  return Number.isFinite(n) ? clamp(n) : 3;
}

export interface Scale { key: ToneAxis; left: string; right: string; value: number; core: number | null; label: string }

/**
 * One scale per axis. The value is the core tone (3 when absent); when the shown locale shifts the
 * axis, the shifted value (kept within 1..5) is the filled dot and the core value the hollow one.
 */
export function toneScales(v: Voice, shown: string | null): Scale[] {
  const shift = localeOf(v, shown)?.toneShift ?? {};
  const tone = (v.tone ?? {}) as Record<string, unknown>;
  return AXES.map(({ key, left, right }) => {
    const core = axisValue(tone[key]);
    const step = Number((shift as Record<string, unknown>)[key]);
    const value = Number.isFinite(step) && step !== 0 ? clamp(core + step) : core;
    return { key, left, right, value, core: value !== core ? core : null, label: `${left} to ${right}: ${value} of 5` };
  });
}

export const shiftNote = (scales: Scale[], shown: string | null): string | null =>
  shown && scales.some((s) => s.core !== null) ? `Shifted for ${englishName(shown)}; the hollow dot is the core voice.` : null;

export interface LocaleRow { code: string; name: string; addresses: string | null; quotes: string | null; readability: string | null }

export function localeRows(v: Voice): LocaleRow[] {
  return list<Locale>(v.locales).filter((l) => l?.locale).map((l) => ({
    code: l.locale,
    name: englishName(l.locale),
    addresses: l.address ? `Addresses readers as “${l.address}”${l.register ? ` (${l.register})` : ""}` : null,
    quotes: l.quotes ? `Quotes ${l.quotes}` : null,
    readability: l.readability?.measure && l.readability.max !== undefined ? `${l.readability.measure} ≤ ${l.readability.max}` : null,
  }));
}

export const removeQuestion = (code: string): string => {
  const l = englishName(code);
  return `Remove ${l} from this voice? Projects that use the voice lose its ${l} rules in their next session.`;
};

export const removeMessage = (code: string): string =>
  `Remove ${englishName(code)} (${code}) from this voice: its locale file, its forms in the terms, rules and examples that only apply to it, and its entry in voice.yaml. Bump the version and note it in the changelog.`;

/** The examples of the shown language or of its base code; all of them when none is shown. */
export function examplesFor(v: Voice, shown: string | null): Example[] {
  const all = list<Example>(v.examples);
  if (!shown) return all;
  const base = shown.split("-")[0];
  return all.filter((e) => e?.locale === shown || e?.locale === base);
}

export const exampleTag = (e: Example): string => [e.surface, e.pattern].filter(Boolean).join(" · ");

export interface Pair { label: string; before: string; after: string }

const PAIR_LINE = /^\*\*(.+?)\*\*:?\s*(.*)$/;

/** The first example whose body has two bold-labelled lines gives the before/after pair. */
export function examplePair(examples: Example[]): Pair | null {
  for (const e of examples) {
    const lines = (e?.body ?? "").split("\n").map((l) => l.trim()).filter((l) => l.startsWith("**"));
    const parsed = lines.map((l) => PAIR_LINE.exec(l)).filter((m): m is RegExpExecArray => !!m);
    if (parsed.length >= 2) {
      const text = (m: RegExpExecArray) => m[2].replace(/^:\s*/, "").trim();
      return { label: exampleTag(e), before: text(parsed[0]), after: text(parsed[1]) };
    }
  }
  return null;
}

export interface TermCell { preferred: string; avoid: string | null }
export interface TermRow { id: string; dnt: boolean; cells: TermCell[] }

const strings = (v: unknown): string[] =>
  (typeof v === "string" ? [v] : list<unknown>(v)).filter((s): s is string => typeof s === "string" && s !== "");

/** A term's form: one word, or several written as a list. */
const form = (v: unknown): string | null => (strings(v).length ? strings(v).join(", ") : null);

/**
 * The terms table: one row per term with an id, one cell per locale. A never-translated term keeps
 * its own preferred form; else the locale's form, else its base code's. Words to avoid are the
 * term's own plus the locale's.
 */
export function termRows(v: Voice): TermRow[] {
  const codes = localeCodes(v);
  return list<Term>(v.terms).filter((t) => t?.id).map((t) => ({
    id: String(t.id),
    dnt: !!t.dnt,
    cells: codes.map((code) => {
      const own = (t[code] ?? null) as { preferred?: unknown; forbidden?: unknown } | null;
      const base = (t[code.split("-")[0]] ?? null) as { preferred?: unknown } | null;
      const preferred = (t.dnt ? form(t.preferred) : form(own?.preferred) ?? form(base?.preferred)) ?? "";
      const avoid = [...strings(t.forbidden), ...strings(own?.forbidden)];
      return { preferred: branded(preferred), avoid: avoid.length ? `not ${avoid.join(", ")}` : null };
    }),
  }));
}

const SEVERITY = ["error", "warning", "suggestion"];
// The short spellings rule files use read as the full names; anything else counts as a suggestion.
const ALIASES: Record<string, number> = { error: 0, warning: 1, warn: 1, suggestion: 2, info: 2, hint: 2 };
const rank = (r: Rule): number => ALIASES[String(r.severity ?? "").toLowerCase()] ?? 2;

export interface RuleRow { severity: string; text: string; languages: string }

/** The rules by severity (error, warning, suggestion; none counts as suggestion). */
export function ruleRows(v: Voice): RuleRow[] {
  return list<Rule>(v.rules)
    .map((r, i) => ({ r, i }))
    .sort((a, b) => rank(a.r) - rank(b.r) || a.i - b.i)
    .map(({ r }) => ({
      severity: SEVERITY[rank(r)],
      text: branded(r.brief || r.message || r.id || ""),
      languages: strings(r.locales).map(englishName).join(", "),
    }));
}

/** The message a preset button sends from the start page. */
export function presetMessage(preset: string, codes: string[]): string {
  const langs = codes.map((c) => `${englishName(c)} (${c})`).join(", ");
  return `Start this voice from the ${preset} preset, written in ${langs}. Remove the preset's other languages and write every one of these fully. Then interview me to make it ours.`;
}

export const startHeading = (project: string): string => `Write ${project}'s voice`;

export { TONE_AXES };
