// Home at the four window sizes people use (1024 × 700, 1280 × 800, 1440 × 900, 2560 × 1440) with a
// design system chosen, against one real binary and one browser: the user's recent projects show
// without scrolling, the format grid stays even beside the system's templates, and a large screen's
// width is used. Then Home's part of the screenshot sweep at 1024 × 700 and 2560 × 1440 in both
// modes (PNG artefacts; the layout check of layout_check.mjs finds no fault). The rest of the sweep
// at these sizes is in the other finish_sizes_* files, each within its time.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { EDGE_SIZES, capture, home, settle, startFinish, sweepAt, takeLayoutFaults } from "./finish_shots.mjs";
import { homeSweep } from "./finish_sweeps.mjs";
import { openUi } from "./morvane.mjs";

let run, app, browser, projects;
before(async () => {
  run = await startFinish();
  ({ app, browser, projects } = run);
});
after(async () => { await run?.stop(); });

// In the page: where Home's parts are drawn.
function homeLayout() {
  const main = document.querySelector("main.main");
  const rows = [...main.querySelectorAll("[data-item]")].map((el) => el.getBoundingClientRect());
  const formats = [...main.querySelectorAll(".formats > button")].map((el) => el.getBoundingClientRect().height);
  const box = main.querySelector('[data-testid="composer"]').getBoundingClientRect();
  const recent = main.querySelector(".recent")?.getBoundingClientRect() ?? null;
  return {
    height: innerHeight, rows: rows.map((r) => r.bottom), formats, templates: main.querySelectorAll(".formats > .template").length,
    column: main.querySelector(".column").getBoundingClientRect().width, box: { right: box.right, top: box.top },
    recent: recent && { left: recent.left, top: recent.top },
  };
}

test("Home puts recent work in view, keeps the format grid even and uses a large screen's width", async () => {
  // The design system with two templates is the remembered choice, as after picking it once.
  const prepare = (context) => context.addInitScript((id) => localStorage.setItem("morvane.designSystem", id), projects.system.id);
  const page = await openUi(browser, app, { width: 1024, height: 700, colorScheme: "dark", prepare });
  await home(page);
  await page.locator(".formats > .template").nth(1).waitFor();
  for (const [width, height] of [[1024, 700], [1280, 800], [1440, 900], [2560, 1440]]) {
    await page.setViewportSize({ width, height });
    await settle(page);
    const at = `${width} × ${height}`;
    const l = await page.evaluate(homeLayout);
    assert.equal(l.templates, 2, `${at}: the chosen system's two templates are among the formats`);
    assert.equal(l.rows.length, 3, `${at}: Recent lists the three designs`);
    assert.ok(l.rows.every((bottom) => bottom <= l.height), `${at}: every recent project shows without scrolling (rows end at ${l.rows.map(Math.round)}, the window at ${l.height})`);
    const [low, high] = [Math.min(...l.formats), Math.max(...l.formats)];
    assert.ok(high - low <= 1 && high <= 64, `${at}: every format button is one height, no taller than 64 px (they are ${low}–${high} px)`);
    if (width >= 2560) {
      assert.ok(l.column >= 1800, `${at}: Home takes the width (its column is ${l.column} px)`);
      assert.ok(l.recent && l.recent.left >= l.box.right && Math.abs(l.recent.top - l.box.top) < 120,
        `${at}: the recent work sits beside the prompt (${JSON.stringify(l)})`);
    }
  }
  await page.setViewportSize({ width: 1440, height: 900 });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("Home, its sections and menus at 1024 × 700 and 2560 × 1440 in both modes", async () => {
  sweepAt(EDGE_SIZES);
  const prepare = (context) => context.addInitScript((id) => localStorage.setItem("morvane.designSystem", id), projects.system.id);
  const page = await openUi(browser, app, { width: EDGE_SIZES[0][0], height: EDGE_SIZES[0][1], colorScheme: "dark", prepare });
  const weak = [];
  await home(page);
  await page.locator(".formats > .template").nth(1).waitFor();
  await capture(page, "home", weak);
  await homeSweep(page, weak);
  assert.deepEqual(takeLayoutFaults(), [], "every view holds its layout");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
