// GitHub's device sign-in from the window: the code event, the clipboard and the window coming back.
const host = window.__MORVANE_DESKTOP__;
const probe = (m) => window.webkit.messageHandlers.morvaneProbe.postMessage(JSON.stringify(m));
const codes = [];
const unlisten = await host.listen("github-code", (e) => codes.push(e.payload));
await probe({ iconify: true });
const before = JSON.parse(await probe({ windowState: true }));
let login = null;
let error = null;
try {
  login = await host.invoke("call", { cmd: "github_login", args: {} });
} catch (e) {
  error = String(e);
}
// The window is brought forward on the main loop right after the answer; the window manager may
// take a moment on a busy machine, so look again for up to five seconds.
let after = JSON.parse(await probe({ windowState: true }));
for (let i = 0; i < 50 && !(after.active && !after.iconified); i++) {
  await new Promise((r) => setTimeout(r, 100));
  after = JSON.parse(await probe({ windowState: true }));
}
unlisten();
return { login, error, codes, before, after };
