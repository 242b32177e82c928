// Picking one element of the page to export, against the real binary and its real export: the
// share menu's "Pick an element to export" puts the canvas in pick mode with its hint, a click on
// an element of the page exports just that element as a PNG into Downloads, and Escape (in the
// interface or inside the page) leaves pick mode without exporting anything.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { endpointsFile, launchBrowser, makeHome, openProject, screenshot, startFakes, startMorvane } from "./morvane.mjs";

// A page with one element of a known size (240 × 90 CSS pixels) to pick.
const PAGE = `<!doctype html><html><head><title>Tide Cards</title><style>
body{margin:0;font:18px Georgia,serif;background:#f4f1ea}
h1{margin:32px 40px}
#ticket{width:240px;height:90px;margin:40px;background:#1f4e5f;color:#fff;box-sizing:border-box;padding:20px}
</style></head><body><h1>Tide cards</h1><div id="ticket">High water 06:12</div><p>Printed each Monday.</p></body></html>`;

let app, browser, fakes, home;
const downloadsDir = () => path.join(home.home, "Downloads");
const downloads = () => fs.readdirSync(downloadsDir()).sort();

async function until(what, check, ms = 60000) {
  const end = performance.now() + ms;
  while (performance.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

// The canvas frame once it shows the page with its bridge running.
async function loadedFrame(page) {
  let frame = null;
  await until("the page in the canvas", async () => {
    const handle = await page.getByTestId("canvas-frame").elementHandle({ timeout: 1000 }).catch(() => null);
    const f = handle ? await handle.contentFrame() : null;
    if (!f || !f.url().includes("/index.html")) return false;
    try {
      if (await f.evaluate(() => !!document.querySelector("morvane-overlay"))) frame = f;
    } catch { /* the frame is navigating */ }
    return !!frame;
  }, 20000);
  return frame;
}

// Width and height from a PNG's header.
function pngSize(file) {
  const bytes = fs.readFileSync(file);
  assert.equal(bytes.subarray(1, 4).toString(), "PNG");
  return { width: bytes.readUInt32BE(16), height: bytes.readUInt32BE(20) };
}

before(async () => {
  fakes = await startFakes();
  home = makeHome({ settings: { setupDone: true } });
  fs.mkdirSync(path.join(home.home, "Downloads"));
  app = await startMorvane({ home, window: false, env: { MORVANE_ENDPOINTS: endpointsFile(home, fakes) } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await app?.stop();
  fakes?.stop();
});

test("a picked element is exported on its own; Escape leaves pick mode without exporting", async () => {
  const project = await app.call("create_project", { name: "Tide Cards", kind: "design", codebase: null, model: null, effort: null });
  fs.writeFileSync(path.join(project.path, "index.html"), PAGE);
  const { page, errors } = await openProject(browser, app, project.id);
  const frame = await loadedFrame(page);
  const menu = page.getByRole("menu", { name: "Share" });

  // Escape first: pick mode for JPEG from the other formats, then cancelled.
  await page.getByTestId("share-button").click();
  await menu.getByRole("menuitem", { name: /More formats and apps/ }).click();
  await menu.getByRole("group", { name: "JPEG" }).getByRole("menuitem", { name: "Pick an element to export" }).click();
  await page.getByText("Click the element to export as JPEG · Esc to cancel").waitFor();
  assert.equal(await menu.count(), 0);
  await page.keyboard.press("Escape");
  await page.getByText("Click the element to export as JPEG · Esc to cancel").waitFor({ state: "detached" });
  // With pick mode gone the page takes clicks as its own again: no export, no comment box.
  await frame.locator("#ticket").click();
  await new Promise((r) => setTimeout(r, 1000));
  assert.deepEqual(downloads(), []);
  assert.equal(await page.getByTestId("comment-box").count(), 0);

  // A menu opened during pick mode is the top layer: Escape closes it first, the next one the pick.
  await page.getByTestId("share-button").click();
  await menu.getByRole("group", { name: "PNG" }).getByRole("menuitem", { name: "Pick an element to export" }).click();
  const pngHint = page.getByText("Click the element to export as PNG · Esc to cancel");
  await pngHint.waitFor();
  await page.getByTitle("Project menu").click();
  const projectMenu = page.getByRole("menu", { name: "Project menu" });
  await projectMenu.waitFor();
  await page.keyboard.press("Escape");
  await projectMenu.waitFor({ state: "detached" });
  assert.equal(await pngHint.count(), 1, "the pick waits on");
  await page.keyboard.press("Escape");
  await pngHint.waitFor({ state: "detached" });

  // Escape pressed while the page's frame has the focus cancels as well: the page hands it on.
  await page.getByTestId("share-button").click();
  await menu.getByRole("group", { name: "PNG" }).getByRole("menuitem", { name: "Pick an element to export" }).click();
  await page.getByText("Click the element to export as PNG · Esc to cancel").waitFor();
  await frame.locator("body").evaluate((body) => { body.tabIndex = -1; body.focus(); });
  await page.keyboard.press("Escape");
  await page.getByText("Click the element to export as PNG · Esc to cancel").waitFor({ state: "detached" });
  assert.deepEqual(downloads(), []);

  // PNG from the main menu: the hint, the page outlining what is under the pointer, the click.
  await page.getByTestId("share-button").click();
  await menu.getByRole("group", { name: "PNG" }).getByRole("menuitem", { name: "Pick an element to export" }).click();
  await page.getByText("Click the element to export as PNG · Esc to cancel").waitFor();
  await frame.locator("#ticket").hover();
  await until("the page's crosshair over the element", () =>
    frame.evaluate(() => getComputedStyle(document.documentElement).cursor === "crosshair"), 10000);
  await screenshot(page, "share-pick-png.png");
  await frame.locator("#ticket").click();
  await page.getByText("Click the element to export as PNG · Esc to cancel").waitFor({ state: "detached" });
  await page.getByTestId("export-line").filter({ hasText: "Saved to Downloads" }).waitFor({ timeout: 90000 });
  assert.equal(await page.getByTestId("comment-box").count(), 0);

  assert.deepEqual(downloads(), ["Tide Cards - selection.png"]);
  // The element alone, at twice its CSS size.
  assert.deepEqual(pngSize(path.join(downloadsDir(), "Tide Cards - selection.png")), { width: 480, height: 180 });
  assert.deepEqual(errors, []);
  await page.context().close();
});
