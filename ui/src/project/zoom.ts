// The canvas zoom: a percentage from 25 to 200, moved in fixed steps by the rail's buttons and the
// zoom keys, freely by the slider and the Control-wheel.

export const ZOOM_MIN = 25;
export const ZOOM_MAX = 200;
export const ZOOM_STEPS = [25, 33, 50, 67, 75, 90, 100, 110, 125, 150, 175, 200];

export const clampZoom = (z: number): number => Math.min(ZOOM_MAX, Math.max(ZOOM_MIN, Math.round(z)));

/** Stepping in: the first step above the current value (200 when none). */
export const zoomIn = (z: number): number => ZOOM_STEPS.find((s) => s > z) ?? ZOOM_MAX;

/** Stepping out: the last step below the current value (25 when none). */
export const zoomOut = (z: number): number => [...ZOOM_STEPS].reverse().find((s) => s < z) ?? ZOOM_MIN;

/** A Control-wheel turn: zoom × e^(−deltaY/100), rounded, kept within the limits. */
export const wheelZoom = (z: number, deltaY: number): number => clampZoom(z * Math.exp(-deltaY / 100));

/** The zoom key a key press names (Control or Command held), or nothing. */
export function zoomKey(e: { key: string; ctrlKey: boolean; metaKey: boolean; altKey: boolean }, isMac: boolean): "in" | "out" | "reset" | null {
  if (!(isMac ? e.metaKey : e.ctrlKey) || e.altKey) return null;
  if (e.key === "=" || e.key === "+") return "in";
  if (e.key === "-" || e.key === "_") return "out";
  if (e.key === "0") return "reset";
  return null;
}

/** The frame's layout at a zoom: laid out at 100/s % of the stage and scaled by s from the top left. */
export function zoomStyle(z: number): string {
  if (z === 100) return "";
  const s = z / 100;
  return `width: ${100 / s}%; height: ${100 / s}%; transform: scale(${s}); transform-origin: 0 0;`;
}
