// Runs inside the interface page in the desktop window: Home, the shortcuts dialog and the
// settings reached through the window's injected object, as in a browser through the bridge.
const wait = async (test, ms = 15000) => {
  const start = performance.now();
  while (!test()) {
    if (performance.now() - start > ms) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
};
const out = { hasHost: !!window.__MORVANE_DESKTOP__ };
out.splashGone = await wait(() => !document.getElementById("splash"));
out.home = await wait(() => document.querySelector('[data-view="home"] h1')?.textContent === "New project");
out.empty = await wait(() => document.body.innerText.includes("No projects yet"));
out.titlebar = document.documentElement.getAttribute("data-titlebar");
window.dispatchEvent(new KeyboardEvent("keydown", { key: "/", ctrlKey: true, bubbles: true }));
out.shortcuts = await wait(() => !!document.querySelector('[role="dialog"][aria-labelledby="shortcuts-title"]'));
out.shortcutRows = document.querySelectorAll('[role="dialog"] .row').length;
window.dispatchEvent(new KeyboardEvent("keydown", { key: "/", ctrlKey: true, bubbles: true }));
await wait(() => !document.querySelector('[role="dialog"]'));
out.accountKnown = await wait(() => !document.body.innerText.includes("Checking account…"));
window.dispatchEvent(new KeyboardEvent("keydown", { key: ",", ctrlKey: true, bubbles: true }));
out.settings = await wait(() => !!document.querySelector('[role="dialog"][aria-label="Settings"]'));
out.defaultModel = (await wait(() => document.querySelector('select[aria-label="Default model"]')?.value === "opus"))
  ? "opus" : document.querySelector('select[aria-label="Default model"]')?.value ?? null;
return out;
