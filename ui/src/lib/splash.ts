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
  // Timer delays are whole milliseconds (a fraction is dropped): rounded up, never before 700 ms.
  const wait = Math.max(0, Math.ceil(SPLASH_MIN_MS - now()));
  setTimeout(() => {
    const el = document.getElementById("splash");
    if (!el) return;
    el.setAttribute("data-gone", "");
    setTimeout(() => el.remove(), REMOVE_AFTER_MS);
  }, wait);
}
