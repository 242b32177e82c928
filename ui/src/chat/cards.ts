// Texts of the check and review cards.
import type { CheckEntry } from "./types";

export function checkRunningTitle(c: CheckEntry): string {
  const what = c.pages.length === 1 ? c.pages[0] : `${c.pages.length} pages`;
  return `${c.review ? "Checking and reviewing" : "Checking"} ${what}…`;
}

export function checkFoundTitle(c: CheckEntry): string {
  // Once the fix turn has ended the title drops its "…ing" tail: nothing is running any more.
  if (!c.review) return c.settled ? "Found issues" : "Found issues — fixing…";
  const notes = c.score !== null ? `Art director's notes (${c.score}/10)` : "Art director's notes";
  return c.settled ? notes : `${notes} — revising…`;
}

export const checkCleanText = (c: CheckEntry): string =>
  "Check passed" + (c.score !== null ? ` · art director ${c.score}/10` : "");

export const suggestionCount = (n: number): string => `${n} ${n === 1 ? "suggestion" : "suggestions"}`;
