// Which part of a long chat the panel draws: the newest entries first, then earlier pages as the
// user scrolls up towards them.

/** Entries drawn when a chat opens, and added each time the user nears the top. */
export const PAGE_ENTRIES = 40;
/** Distance from the top of the list, in pixels, at which the previous page is drawn. */
export const EARLIER_MARGIN = 800;

/** The index of the first entry drawn when a chat of `count` entries opens. */
export function earliestShown(count: number): number {
  return Math.max(0, count - PAGE_ENTRIES);
}

/** The first entry drawn once the page before `start` is added. */
export function previousPage(start: number): number {
  return Math.max(0, start - PAGE_ENTRIES);
}
