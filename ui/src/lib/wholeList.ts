// A list the core keeps and takes whole, such as a project's references or its tool rules. Each
// change builds on the one before it, whether or not the core has answered that one yet, and the
// writes go to the core one at a time, in the order they were made: two quick changes never leave
// the core with the list from before the first. What a view shows is the list being written while
// writes are on their way, and what the core holds once the last one has ended.

export type WriteEnd = (list: string[], error: unknown | null) => void | Promise<void>;

export class WholeListWrites {
  #queue: Promise<void> = Promise.resolve();
  #latest = 0;

  /** `show` gets the list to show while writes are on their way, and `null` once they have all ended. */
  constructor(private readonly show: (list: string[] | null) => void) {}

  /**
   * Shows `next` at once and writes it once the writes before it have ended. `ended` hears how
   * each write went (a refused one with its error) before anything more is shown; the last write's
   * end, taken or refused, shows `null` so the view goes back to what the core holds.
   */
  change(next: string[], write: (list: string[]) => Promise<unknown>, ended?: WriteEnd): Promise<void> {
    const mine = ++this.#latest;
    this.show(next);
    this.#queue = this.#queue.then(async () => {
      let error: unknown | null = null;
      try {
        await write(next);
      } catch (e) {
        error = e ?? new Error("the change couldn't be saved");
      }
      try {
        await ended?.(next, error);
      } catch (e) {
        console.error(e);
      }
      if (mine === this.#latest) this.show(null);
    });
    return this.#queue;
  }
}
