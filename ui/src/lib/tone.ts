// A voice's tone: four axes, each from 1 to 5, drawn as the small gauge beside a voice's name.
export const TONE_AXES = ["funny_serious", "casual_formal", "irreverent_respectful", "enthusiastic_matter_of_fact"] as const;
export type ToneAxis = (typeof TONE_AXES)[number];

export const GAUGE_WIDTHS = { small: 15, medium: 26, large: 46 } as const;
export type GaugeSize = keyof typeof GAUGE_WIDTHS;

/** An axis value: 1 to 5, 3 when missing or not a number. */
export function toneValue(v: unknown): number {
  const n = typeof v === "number" ? v : typeof v === "string" && v.trim() !== "" ? Number(v) : NaN;
  if (!Number.isFinite(n)) return 3;
  return Math.min(5, Math.max(1, n));
}

/** The four axis values in the gauge's order, or null when there is no tone. */
export function toneValues(tone: unknown): number[] | null {
  if (tone === null || typeof tone !== "object" || Array.isArray(tone)) return null;
  const t = tone as Record<string, unknown>;
  return TONE_AXES.map((a) => toneValue(t[a]));
}

// The drawing's own units: four scales across a 40 × 28 box.
export const GAUGE_BOX = { width: 40, height: 28, left: 5, right: 35 } as const;
export const gaugeRow = (i: number): number => 4 + (i * (GAUGE_BOX.height - 8)) / (TONE_AXES.length - 1);

/** Where each knob sits: one point per axis, left (1) to right (5). */
export function gaugeKnobs(values: number[]): { x: number; y: number }[] {
  const span = GAUGE_BOX.right - GAUGE_BOX.left;
  return values.map((v, i) => ({ x: GAUGE_BOX.left + ((toneValue(v) - 1) / 4) * span, y: gaugeRow(i) }));
}
