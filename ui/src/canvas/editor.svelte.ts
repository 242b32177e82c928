// The edit model of a project: what the page reported (selection, layers), the edits recorded
// since the last save (styles per selector and a text change) with the page they belong to, undo
// and redo of style steps, and the page's tweaks with their debounced save. The application root
// keeps one per project, so it outlives page reloads and the project view itself (Home and back):
// a reload loses the page's live edits, never the recorded ones, and the canvas puts the recorded
// ones back on their page when it loads again.
import type { ElementInfo, Layer, UiMessage } from "./protocol";

export interface TextChange { from: string; to: string }
export interface Edit { selector: string; styles: Record<string, string>; text: TextChange | null }
export interface Step { selector: string; prop: string; before: string; after: string }

export const TWEAK_TYPES = ["color", "range", "select", "text"] as const;
export interface Tweak {
  var: string;
  type: (typeof TWEAK_TYPES)[number];
  value: string | number;
  unit?: string;
  label?: string;
  group?: string;
  min?: number;
  max?: number;
  step?: number;
  options?: { label: string; value: string }[];
}

/** The tweak save waits this long after the last change. */
export const TWEAK_DEBOUNCE_MS = 500;

/** The definitions of a `tweaks.json` text the panel shows; none for anything unreadable. */
export function readTweaks(text: string): Tweak[] | null {
  let doc: unknown;
  try { doc = JSON.parse(text); } catch { return null; }
  const list = (doc as { tweaks?: unknown })?.tweaks;
  if (!Array.isArray(list)) return null;
  const kept = list.filter((t): t is Tweak =>
    !!t && typeof t === "object" && typeof t.var === "string" && t.var.startsWith("--") &&
    (TWEAK_TYPES as readonly string[]).includes(t.type));
  return kept.length ? kept : null;
}

/** A tweak's value as the page takes it: the value and its unit. */
export const tweakCss = (t: Tweak): string => `${t.value}${t.unit ?? ""}`;

export interface EditorDeps {
  saveEdits(page: string, edits: Edit[]): Promise<TextChange[] | null>;
  saveTweaks(values: Record<string, string | number>): Promise<unknown>;
  fetchText(url: string): Promise<string>;
  now(): number;
}

export class CanvasEditor {
  page = $state<string | null>(null);
  selected = $state<ElementInfo | null>(null);
  layers = $state<Layer[]>([]);
  edits = $state<Record<string, { styles: Record<string, string>; text?: TextChange }>>({});
  /** The page the recorded edits were made on (null while there are none). */
  editedPage = $state<string | null>(null);
  saving = $state(false);
  error = $state("");
  tweaks = $state<Tweak[] | null>(null);
  undoStack = $state<Step[]>([]);
  redoStack = $state<Step[]>([]);
  base = "";
  post: (m: UiMessage) => void = () => {};
  lastTweakSave = 0;
  private tweakTimer: ReturnType<typeof setTimeout> | null = null;

  constructor(private deps: EditorDeps) {}

  get dirty(): boolean { return Object.keys(this.edits).length > 0; }
  get canUndo(): boolean { return this.undoStack.length > 0; }
  get canRedo(): boolean { return this.redoStack.length > 0; }
  get tweakPending(): boolean { return this.tweakTimer !== null; }

  private entry(selector: string) {
    if (!this.dirty) this.editedPage = this.page;
    if (!this.edits[selector]) this.edits[selector] = { styles: {} };
    return this.edits[selector];
  }

  /** The page's `selected`, `layers`, `text-edited` and `drag-styles` reports. */
  takeSelected(element: ElementInfo | null) { this.selected = element; }
  takeLayers(layers: Layer[]) { this.layers = Array.isArray(layers) ? layers : []; }
  takeTextEdited(selector: string, from: string, to: string) {
    const e = this.entry(selector);
    e.text = { from: e.text ? e.text.from : from, to };
    if (this.selected && this.selected.selector === selector) this.selected = { ...this.selected, text: to };
  }
  takeDragStyles(selector: string, styles: Record<string, [string, string]>) {
    const e = this.entry(selector);
    for (const [prop, pair] of Object.entries(styles ?? {})) {
      if (!Array.isArray(pair)) continue;
      const before = prop in e.styles ? e.styles[prop] : String(pair[0] ?? "");
      const after = String(pair[1] ?? "");
      this.undoStack.push({ selector, prop, before, after });
      e.styles[prop] = after;
    }
    this.redoStack = [];
  }

  /** The element's own value of a property: recorded, else its style attribute's, else "". */
  ownValue(prop: string): string {
    const s = this.selected;
    if (!s) return "";
    const rec = this.edits[s.selector]?.styles;
    if (rec && prop in rec) return rec[prop];
    return s.inline?.[prop] ?? "";
  }

  /** A style set from the panel on the selected element. */
  setStyle(prop: string, value: string) {
    const s = this.selected;
    if (!s) return;
    const before = this.ownValue(prop);
    this.undoStack.push({ selector: s.selector, prop, before, after: value });
    this.redoStack = [];
    this.entry(s.selector).styles[prop] = value;
    this.post({ type: "set-style", selector: s.selector, prop, value });
  }

  /** The Content field: a text change of the selected element (not undoable). */
  setText(text: string) {
    const s = this.selected;
    if (!s || s.text === null) return;
    const e = this.entry(s.selector);
    e.text = { from: e.text ? e.text.from : s.text, to: text };
    this.selected = { ...s, text };
    this.post({ type: "set-text", selector: s.selector, text });
  }

  undo() { this.move(this.undoStack, this.redoStack, "before"); }
  redo() { this.move(this.redoStack, this.undoStack, "after"); }
  private move(from: Step[], to: Step[], side: "before" | "after") {
    const step = from.pop();
    if (!step) return;
    to.push(step);
    const value = step[side];
    this.entry(step.selector).styles[step.prop] = value;
    this.post({ type: "set-style", selector: step.selector, prop: step.prop, value });
  }

  select(selector: string) { this.post({ type: "select", selector }); }

  /** Discard: the page puts its elements back; the recorded edits and both stacks go. */
  discard() {
    this.post({ type: "reset-edits" });
    this.clear();
  }
  private clear() {
    this.edits = {};
    this.editedPage = null;
    this.undoStack = [];
    this.redoStack = [];
  }

  /**
   * A page has loaded in the frame: when it is the page of the recorded edits, they are applied to
   * it again (a reload or a new frame shows the page as saved, without them).
   */
  pageLoaded(page: string | null) {
    if (!this.dirty || page === null || page !== this.editedPage) return;
    for (const [selector, e] of Object.entries(this.edits)) {
      for (const [prop, value] of Object.entries(e.styles)) this.post({ type: "set-style", selector, prop, value });
      if (e.text) this.post({ type: "set-text", selector, text: e.text.to });
    }
  }

  /** The recorded edits as `save_edits` takes them. */
  editList(): Edit[] {
    return Object.entries(this.edits).map(([selector, e]) => ({ selector, styles: { ...e.styles }, text: e.text ? { ...e.text } : null }));
  }

  /** Saves into the page's source; the text changes that were not found come back. */
  async save(): Promise<TextChange[] | null> {
    const page = this.editedPage ?? this.page;
    if (!page || !this.dirty || this.saving) return null;
    this.saving = true;
    this.error = "";
    try {
      const missed = (await this.deps.saveEdits(page, this.editList())) ?? [];
      this.clear();
      return missed;
    } catch (e) {
      this.error = String(e instanceof Error ? e.message : e).replace(/^Error: /, "");
      return null;
    } finally {
      this.saving = false;
    }
  }

  // --- tweaks -------------------------------------------------------------------------------
  async loadTweaks() {
    if (!this.base) { this.tweaks = null; return; }
    try {
      this.tweaks = readTweaks(await this.deps.fetchText(`${this.base}tweaks.json?raw=1&t=${this.deps.now()}`));
    } catch {
      this.tweaks = null;
    }
  }

  /** A tweak control moved: the page takes the value at once; the save follows the last change. */
  setTweak(name: string, value: string | number) {
    const t = this.tweaks?.find((d) => d.var === name);
    if (!t) return;
    t.value = value;
    this.post({ type: "vars", vars: { [t.var]: tweakCss(t) } });
    if (this.tweakTimer) clearTimeout(this.tweakTimer);
    this.tweakTimer = setTimeout(() => void this.saveTweaksNow(), TWEAK_DEBOUNCE_MS);
  }

  /** Every tweak's value for the page, re-sent after a reload while a save is pending. */
  allVars(): Record<string, string> {
    return Object.fromEntries((this.tweaks ?? []).map((t) => [t.var, tweakCss(t)]));
  }

  private async saveTweaksNow() {
    this.tweakTimer = null;
    const values = Object.fromEntries((this.tweaks ?? []).map((t) => [t.var, t.value]));
    this.lastTweakSave = this.deps.now();
    try { await this.deps.saveTweaks(values); } catch { /* the next change saves again */ }
  }

  dispose() {
    if (this.tweakTimer) clearTimeout(this.tweakTimer);
    this.tweakTimer = null;
  }
}

// --- value rules of the panel's fields ---------------------------------------------------------

/** A number shown in a field: the value parsed as a decimal, two places at most; "" when none. */
export function shownNumber(value: string | undefined): string {
  const n = parseFloat(value ?? "");
  return Number.isFinite(n) ? String(Math.round(n * 100) / 100) : "";
}

/** A length typed into a field: a plain number gets "px"; other text stays as typed; "" removes. */
export function typedLength(text: string): string {
  const t = text.trim();
  return /^-?[\d.]+$/.test(t) ? `${t}px` : t;
}

/** How a width or height is sized, from the element's own or recorded value. */
export type Sizing = "hug" | "fixed" | "fill";

/** Absent, "auto" or "fit-content" hugs the content; "100%" fills the parent; anything else is fixed. */
export function sizingOf(own: string | undefined): Sizing {
  const v = (own ?? "").trim().toLowerCase();
  if (v === "" || v === "auto" || v === "fit-content") return "hug";
  return v === "100%" ? "fill" : "fixed";
}

/** The value a sizing choice sets: fixed takes the rendered size, rounded to whole pixels. */
export function sizingValue(choice: Sizing, rendered: number): string {
  if (choice === "hug") return "fit-content";
  if (choice === "fill") return "100%";
  return `${Math.round(rendered)}px`;
}

/** A colour shown as "#rrggbb" from rgb()/rgba(); fully transparent and unknown values show "". */
export function shownColor(value: string | undefined): string {
  const v = (value ?? "").trim();
  if (v.startsWith("#")) return v;
  const m = /^rgba?\(\s*(\d+)[,\s]+(\d+)[,\s]+(\d+)(?:[,\s/]+([\d.]+))?\s*\)$/.exec(v);
  if (!m) return "";
  if (m[4] !== undefined && Number(m[4]) === 0) return "";
  return "#" + [m[1], m[2], m[3]].map((c) => Math.min(255, Number(c)).toString(16).padStart(2, "0")).join("");
}

/** The colour picker's value: a six-digit hex colour, else black. */
export const pickerColor = (value: string): string => (/^#[0-9a-f]{6}$/i.test(value) ? value : "#000000");

/** A tweak colour for the picker: three-digit values expanded, anything else black. */
export function tweakPicker(value: string): string {
  const v = String(value).trim();
  if (/^#[0-9a-f]{6}$/i.test(v)) return v;
  const m = /^#([0-9a-f])([0-9a-f])([0-9a-f])$/i.exec(v);
  return m ? `#${m[1]}${m[1]}${m[2]}${m[2]}${m[3]}${m[3]}` : "#000000";
}

// --- the Code tab ------------------------------------------------------------------------------

/** One "<property>: <value>;" line per property that has a value. */
export const codeText = (merged: Record<string, string>): string =>
  Object.entries(merged).filter(([, v]) => v).map(([k, v]) => `${k}: ${v};`).join("\n");

/**
 * The style changes a Code text makes against the merged set: parsed properties whose value
 * differs are set; properties with a value that the text no longer names are removed ("").
 * Lines that do not parse are ignored.
 */
export function codeChanges(merged: Record<string, string>, text: string): [string, string][] {
  const parsed = new Map<string, string>();
  for (const line of text.split("\n")) {
    const m = /^\s*([a-zA-Z-]+)\s*:(.*)$/.exec(line);
    if (!m) continue;
    parsed.set(m[1].toLowerCase(), m[2].trim().replace(/;$/, "").trim());
  }
  const out: [string, string][] = [];
  for (const [k, v] of Object.entries(merged)) if (v && !parsed.has(k)) out.push([k, ""]);
  for (const [k, v] of parsed) if ((merged[k] ?? "") !== v) out.push([k, v]);
  return out;
}
