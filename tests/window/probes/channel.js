// Runs inside the interface page: the command channel's answers, the page's CSP, the splash.
const host = window.__MORVANE_DESKTOP__;
const out = { hasHost: !!host, origin: location.origin, href: location.href };
// Read first: the splash leaves once the interface is ready, which on a busy machine can be
// before the command answers below are all in.
out.version = document.querySelector("#splash .version")?.textContent ?? null;
out.title = document.title;
out.mode = document.documentElement.getAttribute("data-mode");
async function settle(promise) {
  try {
    return { ok: await promise };
  } catch (e) {
    return { err: e, type: typeof e };
  }
}
out.unknown = await settle(host.invoke("call", { cmd: "x", args: {} }));
out.otherCommand = await settle(host.invoke("list_projects", {}));
out.noCmd = await settle(host.invoke("call", { args: {} }));
out.numberCmd = await settle(host.invoke("call", { cmd: 5, args: {} }));
out.noArgs = await settle(host.invoke("call", { cmd: "x" }));
out.nullArgs = await settle(host.invoke("call", { cmd: "x", args: null }));
const success = "__SUCCESS_CMD__";
if (success) out.success = await settle(host.invoke("call", { cmd: success, args: {} }));
const answer = await fetch("./index.html");
out.csp = answer.headers.get("content-security-policy");
out.contentType = answer.headers.get("content-type");
try {
  eval("1");
  out.evalAllowed = true;
} catch (e) {
  out.evalAllowed = false;
}
// Let the first page finish its own start, then keep a picture of the window.
await new Promise((r) => setTimeout(r, 300));
out.text = document.body.innerText;
out.snapshot = await window.webkit.messageHandlers.morvaneProbe.postMessage(
  JSON.stringify({ snapshot: "__SNAPSHOT__" }),
);
return out;
