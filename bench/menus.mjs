#!/usr/bin/env node
// Click to menu: how long each of the interface's menus takes from the press of the mouse button
// to the first frame that draws it, in web mode against the real binary (fake agent and fake
// outside services). The named peer is a bare menu in the same page: a button that shows a small
// list on click, with nothing of the interface between them, so its figure is the browser's own
// floor for a click and a frame. Each figure is the median of several openings; the ratio is
// against the peer's median.
// The driver's own figure (its click, with its checks that the button is ready, until it sees the
// menu) is printed beside it: it is what a test that clicks and waits measures, not what a person
// waits. SLOWDOWN (default 4) slows the page's processor as a small laptop or a busy machine would.
// Usage (under a display): MORVANE_BINARY=build/morvane node bench/menus.mjs
import fs from "node:fs";
import path from "node:path";
import { endpointsFile, launchBrowser, makeHome, openUi, startFakes, startMorvane } from "../tests/browser/morvane.mjs";

const RUNS = Number(process.env.RUNS || 7);
// A slower processor, as the program meets it on a small laptop or a busy machine: chromium's own
// throttling of the page's main thread (1 = none).
const SLOWDOWN = Number(process.env.SLOWDOWN || 4);
async function slow(page) {
  if (SLOWDOWN <= 1) return;
  const cdp = await page.context().newCDPSession(page);
  await cdp.send("Emulation.setCPUThrottlingRate", { rate: SLOWDOWN });
}
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

// In the page: from the next pointer press until the menu matched by `selector` is drawn (in the
// document, visible, with a box), answered as milliseconds at the frame after it appeared.
function arm(selector) {
  window.__menuOpened = new Promise((resolve) => {
    let pressed = null;
    addEventListener("pointerdown", (e) => { pressed = e.timeStamp; }, { capture: true, once: true });
    const drawn = () => {
      const el = document.querySelector(selector);
      if (!el || !el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) return false;
      const r = el.getBoundingClientRect();
      return r.width > 0 && r.height > 0;
    };
    const seen = () => requestAnimationFrame(() => resolve(performance.now() - pressed));
    const watch = new MutationObserver(() => {
      if (pressed !== null && drawn()) { watch.disconnect(); seen(); }
    });
    watch.observe(document.body, { subtree: true, childList: true, attributes: true });
  });
}

async function time(page, opener, selector, close) {
  const out = [];
  let first = null;
  const wall = [];
  for (let i = 0; i < RUNS; i++) {
    await page.evaluate(arm, selector);
    const w0 = performance.now();
    await opener().click();
    await page.locator(selector).first().waitFor();
    wall.push(performance.now() - w0);
    out.push(await page.evaluate(() => window.__menuOpened));
    first ??= out[0];
    await close();
    await page.waitForSelector(selector, { state: "detached" });
  }
  return { median: median(out), first, max: Math.max(...out), driver: median(wall) };
}

// The peer: a button and a list of eight rows added to the page, the list shown on click.
async function addPeer(page) {
  await page.evaluate(() => {
    const b = document.createElement("button");
    b.id = "bench-peer";
    b.textContent = "Peer";
    Object.assign(b.style, { position: "fixed", left: "4px", bottom: "4px", zIndex: 99 });
    b.onclick = () => {
      const m = document.createElement("div");
      m.id = "bench-peer-menu";
      m.setAttribute("role", "menu");
      Object.assign(m.style, { position: "fixed", left: "4px", bottom: "40px", zIndex: 99, background: "#fff", padding: "6px" });
      for (let i = 0; i < 8; i++) {
        const row = document.createElement("button");
        row.textContent = `Row ${i + 1}`;
        row.style.display = "block";
        m.append(row);
      }
      document.body.append(m);
    };
    document.body.append(b);
  });
}

const fakes = await startFakes();
const h = makeHome({ settings: { setupDone: true } });
const app = await startMorvane({ home: h, window: false, env: { MORVANE_ENDPOINTS: endpointsFile(h, fakes) } });
const browser = await launchBrowser();
try {
  const create = (name, kind = "design") => app.call("create_project", { name, kind, codebase: null, model: null, effort: null });
  const poster = await create("Harbor Poster");
  fs.writeFileSync(path.join(poster.path, "index.html"), "<!doctype html><title>Poster</title><h1>Night market on the quay</h1>");
  // A long history in the poster's chat (2,000 entries) and a full project list: what a person who
  // has worked with the program for a while has open when they reach for a menu.
  const history = [];
  for (let i = 0; i < 400; i++) {
    history.push({ type: "morvane_user", text: `Request ${i}: make the hero bolder and try another palette` });
    history.push({ type: "assistant", message: { model: "m", content: [{ type: "text", text: `Turn ${i}: I'll **update** the page.\n\n- one\n- two` }] } });
    history.push({ type: "assistant", message: { model: "m", content: [{ type: "tool_use", id: `w${i}`, name: "Write", input: { file_path: `/p/page${i}.html`, content: "<p>x</p>" } }] } });
    history.push({ type: "result", subtype: "success", is_error: false, result: "done", modelUsage: { m: { contextWindow: 200000 } } });
    history.push({ type: "morvane_cost", cost: 0.01, tokens: 1200, durationMs: 4200, fiveHour: 0.01, weekly: 0.001 });
  }
  app.writeChat(poster.id, history);
  for (let i = 0; i < 150; i++) await create(`Project ${i}`);
  await create("Harbor system", "system");
  await create("Harbor voice", "voice");

  const escape = (page) => () => page.keyboard.press("Escape");
  const closeByPeer = (page) => () => page.evaluate(() => document.getElementById("bench-peer-menu")?.remove());

  // Every menu once through.
  async function measureAll() {
    const rows = [];
    // Home.
    let page = await openUi(browser, app, { width: 1440, height: 900 });
    await page.waitForSelector("#splash", { state: "detached", timeout: 30000 });
    await page.getByRole("heading", { name: "New project" }).waitFor();
    await addPeer(page);
    await slow(page);
    const peer = await time(page, () => page.locator("#bench-peer"), "#bench-peer-menu", closeByPeer(page));
    const box = page.getByTestId("composer");
    rows.push(["Home: add menu", await time(page, () => box.getByRole("button", { name: "Add files, code, context" }), '[data-testid="menu-plus"]', escape(page))]);
    rows.push(["Home: design system", await time(page, () => box.getByTestId("system-button"), '[data-testid="menu-system"]', escape(page))]);
    rows.push(["Home: voice", await time(page, () => box.getByTestId("voice-button"), '[data-testid="menu-voice"]', escape(page))]);
    rows.push(["Home: model", await time(page, () => box.getByTestId("model-button"), '[data-testid="menu-model"]', escape(page))]);
    rows.push(["Home: account", await time(page, () => page.locator("header.titlebar .menu-button"), '[role="dialog"][aria-label="Account"]', () => page.getByRole("dialog", { name: "Account" }).getByRole("button", { name: "Close" }).click())]);
    await page.getByRole("navigation", { name: "Home sections" }).getByRole("button", { name: "Your projects", exact: true }).click();
    const more = () => page.locator("tr[data-item]").first().getByRole("button", { name: "More" });
    rows.push(["Home: project row (153)", await time(page, more, "tr[data-item] [role=menu]", () => more().click())]);
    await page.context().close();

    // The project view.
    page = await openUi(browser, app, { width: 1440, height: 900, query: `&open=${encodeURIComponent(poster.id)}` });
    await page.getByTestId("chat-panel").waitFor({ timeout: 20000 });
    await page.frameLocator('[data-testid="canvas-frame"]').getByRole("heading", { name: "Night market on the quay" }).waitFor({ timeout: 60000 });
    await addPeer(page);
    await slow(page);
    const peer2 = await time(page, () => page.locator("#bench-peer"), "#bench-peer-menu", closeByPeer(page));
    rows.push(["Project: project menu", await time(page, () => page.getByRole("button", { name: "Harbor Poster" }), '[role="menu"][aria-label="Project menu"]', escape(page))]);
    rows.push(["Project: share", await time(page, () => page.getByTestId("share-button"), '[data-testid="share-menu"]', escape(page))]);
    rows.push(["Project: pages", await time(page, () => page.getByTestId("pages-button"), '[role="menu"]', () => page.getByRole("button", { name: "Close menu" }).first().click())]);
    rows.push(["Project: page width", await time(page, () => page.getByTitle("Page width"), '[role="menu"]', () => page.getByRole("button", { name: "Close menu" }).first().click())]);
    const chat = page.getByTestId("composer");
    rows.push(["Project: chat add menu", await time(page, () => chat.getByRole("button", { name: "Add files, code, context" }), '[data-testid="menu-plus"]', escape(page))]);
    rows.push(["Project: chat model", await time(page, () => chat.getByTestId("model-button"), '[data-testid="menu-model"]', escape(page))]);
    await page.context().close();
    return { rows, peer, peer2 };
  }

  const runs = [[path.relative(process.cwd(), process.env.MORVANE_BINARY || "build/morvane"), await measureAll()]];
  const ms = (x) => `${x.toFixed(1)}`.padStart(7);
  console.log(`click to menu drawn, ms (median of ${RUNS} openings, the first, the slowest; the driver's click-and-wait), page slowed ${SLOWDOWN}×`);
  for (const [label, r] of runs) {
    console.log(`\n${label}: peer (a bare menu in the same page) ${r.peer.median.toFixed(1)} ms on Home, ${r.peer2.median.toFixed(1)} ms in the project view`);
    console.log(`${"menu".padEnd(26)} ${"median".padStart(7)} ${"first".padStart(7)} ${"slowest".padStart(7)} ${"driver".padStart(7)}  ratio to the peer`);
    for (const [name, t] of r.rows) {
      const base = name.startsWith("Home") ? r.peer.median : r.peer2.median;
      console.log(`${name.padEnd(26)} ${ms(t.median)} ${ms(t.first)} ${ms(t.max)} ${ms(t.driver)}  ${(t.median / base).toFixed(2)}`);
    }
    console.log(`slowest opening of any menu: ${Math.max(...r.rows.map((x) => x[1].max)).toFixed(1)} ms; menus over 100 ms at the median: ${r.rows.filter((x) => x[1].median > 100).length} of ${r.rows.length}`);
  }
} finally {
  await browser.close();
  await app.stop();
  fakes.stop();
}
