// The first start on a home without the built-in design systems and voices: Home, once the splash
// is gone, counts the ones the core lists (they are installed before any call is answered).
const wait = async (test, ms = 60000) => {
  const start = performance.now();
  while (!test()) {
    if (performance.now() - start > ms) return false;
    await new Promise((r) => setTimeout(r, 50));
  }
  return true;
};
const host = window.__MORVANE_DESKTOP__;
const out = {};
out.home = await wait(() => !document.getElementById("splash") && !!document.querySelector(".statusbar"));
// The first count the status bar shows (it shows none before the first list has arrived).
const statusText = () => document.querySelector(".statusbar")?.textContent ?? "";
await wait(() => /\d+ projects?/.test(statusText()));
out.status = statusText();
const projects = await host.invoke("call", { cmd: "list_projects", args: {} });
out.systems = projects.filter((p) => p.builtin && p.kind === "system").length;
out.voices = projects.filter((p) => p.builtin && p.kind === "voice").length;
out.mark = (await host.invoke("call", { cmd: "settings", args: {} }))?.builtinSystems ?? null;
return out;
