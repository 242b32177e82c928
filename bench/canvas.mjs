// Canvas benchmarks against the real program in chromium (run: node bench/canvas.mjs, after a
// build; MORVANE_BINARY may name the executable).
//  1. Reload of a changed page to the handshake done: the page's file is rewritten, the core reports
//     the change, the canvas reloads its frame, the new document's bridge announces itself and the
//     interface answers with its state; measured from the write to the arrival of that answer's
//     last message (`pins`) in the new document. Against the same page reloaded by the browser
//     alone (location.reload() to the new document's DOMContentLoaded), which bounds what the
//     canvas can reach.
//  2. The variants board with 20 pages (a page and 19 variants, each a live thumbnail): the time
//     from "Compare 20" to the board drawn and every thumbnail loaded, the longest main-thread task
//     while it opens and while it scrolls, and how long a click on a thumbnail takes to bring the
//     page view back.
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, makeHome, openProject, startMorvane } from "../tests/browser/morvane.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.MORVANE_BINARY ||= path.join(here, "../build/morvane");

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];
const ms = (x) => `${x.toFixed(1)} ms`;

// A page that notes, in its own window, when the interface's handshake answer reached it.
const page = (n) => `<!doctype html><html><head><title>Run ${n}</title>
<style>body{margin:0;font-family:sans-serif} section{padding:48px} .grid{display:grid;grid-template-columns:repeat(4,1fr);gap:16px}</style>
<script>addEventListener("message", (e) => { if (e.data && e.data.type === "pins") window.handshakeAt = performance.timeOrigin + performance.now(); });
addEventListener("DOMContentLoaded", () => { window.parsedAt = performance.timeOrigin + performance.now(); });</script></head>
<body><section><h1>Harbor timetable, edition ${n}</h1><div class="grid">${
  Array.from({ length: 24 }, (_, i) => `<article><h3>Ferry ${i + 1}</h3><p>Departs 0${i % 10}:15 from pier ${i % 4 + 1}.</p></article>`).join("")
}</div></section></body></html>`;

async function canvasFrame(ui) {
  const handle = await ui.getByTestId("canvas-frame").elementHandle();
  return handle.contentFrame();
}

async function reloadBench(browser, app) {
  const project = await app.call("create_project", { name: "Reload", kind: "design", codebase: null, model: null, effort: null });
  const file = path.join(project.path, "index.html");
  fs.writeFileSync(file, page(0));
  const { page: ui } = await openProject(browser, app, project.id);
  let frame = await canvasFrame(ui);
  await frame.waitForFunction(() => window.handshakeAt, null, { timeout: 30000 });
  const canvas = [];
  for (let run = 1; run <= 20; run++) {
    const t0 = Date.now();
    fs.writeFileSync(file, page(run));
    // The new document: its title names this run.
    for (;;) {
      frame = await canvasFrame(ui);
      const done = await frame.evaluate((n) => document.title === `Run ${n}` && window.handshakeAt, run).catch(() => null);
      if (done) { canvas.push(done - t0); break; }
      await new Promise((r) => setTimeout(r, 5));
    }
  }
  const plain = [];
  const tab = await browser.newPage();
  await tab.goto(`${await app.call("preview_base", { id: project.id })}index.html?raw=1`);
  for (let run = 0; run < 20; run++) {
    const t0 = await tab.evaluate(() => performance.timeOrigin + performance.now());
    await tab.evaluate(() => location.reload());
    await tab.waitForFunction(() => window.parsedAt, null, { timeout: 30000 });
    plain.push((await tab.evaluate(() => window.parsedAt)) - t0);
  }
  await tab.close();
  await ui.context().close();
  console.log("Reload of a changed page to the handshake done (20 runs)");
  console.log(`  canvas: file written → frame reloaded → loaded → state re-sent: median ${ms(median(canvas))}, p95 ${ms(p95(canvas))}`);
  console.log(`  browser alone: location.reload() → DOMContentLoaded:            median ${ms(median(plain))}, p95 ${ms(p95(plain))}`);
}

async function boardBench(browser, app) {
  const project = await app.call("create_project", { name: "Board", kind: "design", codebase: null, model: null, effort: null });
  fs.writeFileSync(path.join(project.path, "index.html"), page(0));
  for (let v = 1; v <= 19; v++) fs.writeFileSync(path.join(project.path, `index.v${v}.html`), page(v));
  const { page: ui } = await openProject(browser, app, project.id, { width: 1600, height: 1000 });
  await ui.getByRole("button", { name: "Compare 20" }).waitFor({ timeout: 30000 });
  await ui.evaluate(() => {
    window.longest = 0;
    new PerformanceObserver((list) => { for (const e of list.getEntries()) window.longest = Math.max(window.longest, e.duration); })
      .observe({ type: "longtask", buffered: false });
  });
  const t0 = Date.now();
  await ui.getByRole("button", { name: "Compare 20" }).click();
  await ui.getByTestId("artboard").nth(19).waitFor();
  const drawn = Date.now() - t0;
  // Every thumbnail's document loaded (the thumbnails are documents of the preview server).
  const thumbs = ui.frames().filter((f) => f.parentFrame() === ui.mainFrame() && /\/p\/[^/]+\/index(\.v\d+)?\.html/.test(f.url()));
  await Promise.all(thumbs.map((f) => f.waitForLoadState("load", { timeout: 60000 })));
  const loaded = thumbs.length;
  const ready = Date.now() - t0;
  const openLongest = await ui.evaluate(() => window.longest);
  await ui.evaluate(() => { window.longest = 0; });
  const board = ui.getByTestId("board");
  const scrollStart = Date.now();
  for (let i = 0; i < 20; i++) {
    await board.evaluate((el, y) => el.scrollTo(0, y), i * 120);
    await ui.evaluate(() => new Promise((r) => requestAnimationFrame(() => r())));
  }
  const scrollMs = Date.now() - scrollStart;
  const scrollLongest = await ui.evaluate(() => window.longest);
  const c0 = Date.now();
  await ui.getByRole("button", { name: "Open Variant 7" }).click();
  await ui.getByTestId("canvas-frame").waitFor();
  const back = Date.now() - c0;
  await ui.context().close();
  console.log("Variants board with 20 pages (20 live thumbnails at 1280 × 800)");
  console.log(`  board drawn: ${ms(drawn)}; thumbnails loaded (${loaded} frames): ${ms(ready)}`);
  console.log(`  longest main-thread task while opening: ${ms(openLongest)}; while scrolling: ${ms(scrollLongest)}`);
  console.log(`  20 scroll steps, each to the next frame: ${ms(scrollMs)} (${ms(scrollMs / 20)} a step)`);
  console.log(`  click on a thumbnail to the page view: ${ms(back)}`);
}

const browser = await launchBrowser();
const app = await startMorvane({ home: makeHome({ settings: { setupDone: true } }), window: false });
try {
  await reloadBench(browser, app);
  await boardBench(browser, app);
} finally {
  await browser.close();
  await app.stop();
}
