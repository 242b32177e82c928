// Texts of the chat's cost line.
import type { CostEntry } from "./types";

const grouped = (n: number): string => Math.round(n).toLocaleString("en-US");

export function durationText(ms: number): string {
  if (ms >= 60000) {
    // Whole seconds first, so 119.6 s reads "2m 0s" rather than "1m 60s".
    const total = Math.round(ms / 1000);
    return `${Math.floor(total / 60)}m ${total % 60}s`;
  }
  return `${Math.round(ms / 1000)}s`;
}

export function costLine(c: CostEntry): string {
  let s = `${durationText(c.durationMs)} · $${c.cost.toFixed(2)}`;
  if (c.fiveHour >= 0.005) s += ` · ${Math.round(c.fiveHour * 100)}% of 5-hour`;
  if (c.weekly >= 0.005) s += ` · ${(c.weekly * 100).toFixed(1)}% of week`;
  return s;
}

export function costTooltip(c: CostEntry): string {
  return `${grouped(c.tokens)} tokens · ${(c.fiveHour * 100).toFixed(1)}% of your 5-hour limit · ` +
    `${(c.weekly * 100).toFixed(2)}% of your weekly limit`;
}

/** The status bar's and project menu's cost text, and their tooltip. */
export const projectCostText = (cost: number): string => `$${cost.toFixed(2)} this project`;
export const projectCostTooltip = (tokens: number, turns: number): string =>
  `${grouped(tokens)} tokens over ${turns} turns`;
