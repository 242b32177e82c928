// Streaming text is shown at most every 80 ms: a timer copies the newest text. An empty text
// shows at once and cancels the timer.
export const STREAM_INTERVAL_MS = 80;

export interface Timers {
  set(f: () => void, ms: number): unknown;
  clear(handle: unknown): void;
}

const realTimers: Timers = {
  set: (f, ms) => setTimeout(f, ms),
  clear: (h) => clearTimeout(h as ReturnType<typeof setTimeout>),
};

export class StreamThrottle {
  private latest = "";
  private shownText = "";
  private timer: unknown = null;

  constructor(private onShow: (text: string) => void, private timers: Timers = realTimers) {}

  get shown(): string { return this.shownText; }

  update(text: string): void {
    this.latest = text;
    if (text === "") {
      this.cancel();
      if (this.shownText !== "") this.show("");
      return;
    }
    if (this.timer === null) {
      this.timer = this.timers.set(() => {
        this.timer = null;
        if (this.latest !== this.shownText) this.show(this.latest);
      }, STREAM_INTERVAL_MS);
    }
  }

  cancel(): void {
    if (this.timer !== null) this.timers.clear(this.timer);
    this.timer = null;
  }

  private show(t: string): void {
    this.shownText = t;
    this.onShow(t);
  }
}
