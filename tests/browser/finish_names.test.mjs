// A 200-character project name against the real binary: one line in its Home row and in the title
// bar at both window sizes, cut with an ellipsis, with the whole name as the title bar's tooltip.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { LONG_NAME, SIZES, capture, home, oneLine, settle, startFinish, takeLayoutFaults } from "./finish_shots.mjs";
import { openUi } from "./morvane.mjs";

let run, app, browser, projects;
before(async () => {
  run = await startFinish();
  ({ app, browser, projects } = run);
});
after(async () => { await run?.stop(); });

test("a 200-character project name stays on one line in its Home row", async () => {
  assert.equal(LONG_NAME.length, 200);
  const page = await openUi(browser, app, { width: SIZES[1][0], height: SIZES[1][1], colorScheme: "light" });
  await home(page);
  await page.getByRole("navigation", { name: "Home sections" }).getByRole("button", { name: "Your projects", exact: true }).click();
  const row = page.locator(`tr[data-item="${projects.long.id}"]`);
  await row.waitFor();
  await capture(page, "home-long-name", []);
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await settle(page);
    const inRow = await row.getByText(LONG_NAME, { exact: true }).evaluate(oneLine, await row.elementHandle());
    assert.ok(inRow.height <= inRow.line * 1.5, `the name in its row is ${inRow.height}px high at ${width} px, one line is ${inRow.line}px`);
    assert.ok(inRow.fits && !inRow.containerOverflows, `the name stays within its row at ${width} px`);
  }
  assert.deepEqual(takeLayoutFaults(), [], "the view holds its layout");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("a 200-character project name stays on one line in the title bar, cut with an ellipsis and shown whole as its tooltip", async () => {
  const page = await openUi(browser, app, { width: SIZES[0][0], height: SIZES[0][1], colorScheme: "dark", query: `&open=${encodeURIComponent(projects.long.id)}` });
  await page.getByTestId("chat-panel").waitFor({ timeout: 20000 });
  for (const [width, height] of SIZES) {
    await page.setViewportSize({ width, height });
    await settle(page);
    const bar = await page.locator("header.titlebar").elementHandle();
    const label = page.getByRole("button", { name: LONG_NAME }).locator(".label");
    const inBar = await label.evaluate(oneLine, bar);
    assert.ok(inBar.height <= inBar.line * 1.5 && inBar.fits && !inBar.containerOverflows, `the name stays on one line inside the title bar at ${width} px`);
    assert.ok(inBar.cut && inBar.ellipsis, "the cut name ends in an ellipsis");
    // The bar's own controls stay in the window.
    const account = await page.locator("header.titlebar .menu-button").boundingBox();
    assert.ok(account && account.x + account.width <= width, "the account menu stays inside the window");
    await label.hover();
    assert.equal(await label.getAttribute("title"), LONG_NAME);
  }
  await capture(page, "project-long-name", []);
  // A short name is not cut and carries no tooltip of its own.
  await page.goto(app.uiUrl(`&open=${encodeURIComponent(projects.poster.id)}`));
  await page.getByTestId("chat-panel").waitFor({ timeout: 20000 });
  const short = page.getByRole("button", { name: "Harbor Poster" }).locator(".label");
  await short.hover();
  assert.equal(await short.getAttribute("title"), null);
  assert.deepEqual(takeLayoutFaults(), [], "the view holds its layout");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
