// The splash that index.html shows from the first paint: it stays at least 700 ms after the page
// started, then fades (0.28 s, no pointer input) and leaves the page 320 ms later.
export const SPLASH_MIN_MS = 700;
export const SPLASH_MAX_MS = 8000;
const REMOVE_AFTER_MS = 320;

let requested = false;

export function setSplashStatus(text: string): void {
  const el = document.querySelector("#splash .splash-status-text");
  if (el) el.textContent = text;
}

/** Hides the splash; a second request does nothing. */
export function hideSplash(now: () => number = () => performance.now()): void {
  if (requested) return;
  requested = true;
  // A timer may fire a fraction of a millisecond before the clock reads its due time, so the
  // fade checks the clock itself and waits out what is left.
  const fadeWhenDue = () => {
    const left = SPLASH_MIN_MS - now();
    if (left > 0) {
      setTimeout(fadeWhenDue, Math.ceil(left));
      return;
    }
    const el = document.getElementById("splash");
    if (!el) return;
    el.setAttribute("data-gone", "");
    setTimeout(() => el.remove(), REMOVE_AFTER_MS);
  };
  setTimeout(fadeWhenDue, Math.max(0, Math.ceil(SPLASH_MIN_MS - now())));
}
