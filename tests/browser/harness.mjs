// Test harness for the page bridge script: a project origin that serves fixture pages with the
// bridge script tag (the script itself is the bundle the build embeds, made from
// resources/page-bridge/), and an interface origin on another port whose page frames a project
// page and records every canvas message of its frame.
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
const bridgePath =
  process.env.MORVANE_BRIDGE_SCRIPT || path.join(here, "../../build/generated/page-bridge/page-bridge.js");
export const bridgeScript = fs.readFileSync(bridgePath, "utf8");
const TAG = '<script src="/__morvane/bridge.js"></script>';

function listen(handler) {
  return new Promise((resolve) => {
    const server = http.createServer(handler);
    server.listen(0, "127.0.0.1", () => resolve(server));
  });
}

// pages: { "name.html": "<html>..." }; the tag goes before the first </head> as the server does.
export async function startServers(pages) {
  const project = await listen((req, res) => {
    const url = new URL(req.url, "http://x");
    if (url.pathname === "/__morvane/bridge.js") {
      res.writeHead(200, { "content-type": "text/javascript" });
      res.end(bridgeScript);
      return;
    }
    const name = decodeURIComponent(url.pathname.replace(/^\/p\/proj\//, ""));
    const page = pages[name];
    if (page === undefined) {
      res.writeHead(404);
      res.end();
      return;
    }
    const i = page.toLowerCase().indexOf("</head>");
    const body = i >= 0 ? page.slice(0, i) + TAG + page.slice(i) : page + TAG;
    res.writeHead(200, { "content-type": "text/html" });
    res.end(body);
  });
  const projectPort = project.address().port;
  const ui = await listen((req, res) => {
    const url = new URL(req.url, "http://x");
    const page = url.searchParams.get("page") || "index.html";
    const w = url.searchParams.get("w") || "1000";
    const h = url.searchParams.get("h") || "700";
    res.writeHead(200, { "content-type": "text/html" });
    res.end(`<!doctype html><html><body style="margin:0">
<iframe id="f" style="border:0;width:${w}px;height:${h}px" src="http://127.0.0.1:${projectPort}/p/proj/${page}"></iframe>
<iframe id="other" style="display:none" srcdoc="<p>other</p>"></iframe>
<script>
  window.got = [];
  window.origins = [];
  const f = document.getElementById("f");
  addEventListener("message", (e) => {
    if (e.source !== f.contentWindow || !e.data || !e.data.morvane) return;
    window.got.push(e.data);
    window.origins.push(e.origin);
  });
  window.send = (m) => f.contentWindow.postMessage(Object.assign({ morvane: true }, m), "*");
</script></body></html>`);
  });
  return {
    projectPort,
    uiUrl: (page, opts = {}) =>
      `http://localhost:${ui.address().port}/?page=${encodeURIComponent(page)}&w=${opts.w || 1000}&h=${opts.h || 700}`,
    close: () => { project.close(); ui.close(); },
  };
}

export async function launch() {
  const exe = fs.existsSync("/usr/bin/chromium-headless-shell") ? "/usr/bin/chromium-headless-shell" : "/usr/bin/chromium";
  return chromium.launch({ executablePath: exe, headless: true, args: ["--no-sandbox"] });
}

// Opens the harness for a page and waits for the page's `loaded`.
export async function openPage(browser, servers, page, opts) {
  const tab = await browser.newPage();
  await tab.goto(servers.uiUrl(page, opts));
  await waitFor(tab, "loaded");
  const frame = tab.frames().find((f) => f.url().includes(`/p/proj/`));
  return { tab, frame };
}

// The messages of a type received so far.
export function messages(tab, type) {
  return tab.evaluate((t) => window.got.filter((m) => m.type === t), type);
}

// Waits until at least `count` messages of the type have arrived; answers the last one.
export async function waitFor(tab, type, count = 1) {
  await tab.waitForFunction(([t, n]) => window.got.filter((m) => m.type === t).length >= n, [type, count], { timeout: 10000 });
  const all = await messages(tab, type);
  return all[all.length - 1];
}

export function send(tab, msg) {
  return tab.evaluate((m) => window.send(m), msg);
}

// The centre of an element of the frame, in the harness page's coordinates.
export async function centre(frame, selector) {
  const box = await frame.locator(selector).first().boundingBox();
  return { x: box.x + box.width / 2, y: box.y + box.height / 2, box };
}
