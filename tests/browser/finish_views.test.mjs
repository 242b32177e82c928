// Every modal of the interface against one real binary and one browser: each answers the keyboard
// as a dialog should. And the canvas's comment box in both modes at 1440 × 900 and 1280 × 800 (PNG
// artefacts, the boundary and layout checks).
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { capture, home, SIZES, startFinish, takeLayoutFaults } from "./finish_shots.mjs";
import { commentSweep } from "./finish_sweeps.mjs";
import { openUi } from "./morvane.mjs";

let run, app, browser, projects;
before(async () => {
  run = await startFinish();
  ({ app, browser, projects } = run);
});
after(async () => { await run?.stop(); });

// Every modal answers the keyboard wherever the focus is: Escape closes it (also with the focus
// fallen to the page body), Tab and Shift+Tab stay inside it, and the focus goes back to its opener.
test("every modal closes on Escape, keeps Tab inside and gives the focus back to its opener", async () => {
  const page = await openUi(browser, app, { width: SIZES[0][0], height: SIZES[0][1], colorScheme: "light" });
  await home(page);
  const rail = page.getByRole("navigation", { name: "Home sections" });
  const inside = (dialog) => dialog.evaluate((d) => d.contains(document.activeElement));
  const opened = [
    ["Settings", () => rail.getByRole("button", { name: "Settings", exact: true }), page.getByRole("dialog", { name: "Settings" })],
    ["Connectors", () => rail.getByRole("button", { name: "Connectors", exact: true }), page.getByRole("dialog", { name: "Connectors" })],
    ["the copy dialog", async () => {
      await rail.getByRole("button", { name: "Design systems", exact: true }).click();
      return page.getByRole("button", { name: /^Based on an existing system/ });
    }, page.getByTestId("copy-dialog")],
  ];
  for (const [what, openerOf, dialog] of opened) {
    const opener = await openerOf();
    await opener.click();
    await dialog.waitFor();
    // The focus falls to the page body (a re-render took the focused button away): Escape still closes.
    await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
    assert.equal(await page.evaluate(() => document.activeElement === document.body), true);
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached", timeout: 3000 }).catch(() => assert.fail(`${what}: Escape with the focus on the page body closes it`));
    // Tab and Shift+Tab go round inside; Escape gives the focus back to the opener.
    await opener.focus();
    await page.keyboard.press("Enter");
    await dialog.waitFor();
    for (let i = 0; i < 25; i++) {
      await page.keyboard.press(i % 5 === 4 ? "Shift+Tab" : "Tab");
      assert.ok(await inside(dialog), `${what}: the focus stays inside after ${i + 1} presses of Tab`);
    }
    await page.keyboard.press("Escape");
    await dialog.waitFor({ state: "detached" });
    assert.ok(await opener.evaluate((el) => el === document.activeElement), `${what}: the focus is back on its opener`);
  }
  // The keyboard shortcuts dialog: its key caps draw the arrow keys at full width.
  await page.keyboard.press("Control+/");
  const keys = page.getByRole("dialog", { name: "Keyboard shortcuts" });
  await keys.waitFor();
  await capture(page, "shortcuts-dialog", []);
  const arrows = await keys.locator(".kbd").evaluateAll((caps) => caps.filter((c) => /[←→]/.test(c.textContent)).map((c) => {
    const r = document.createRange();
    const node = [...c.querySelectorAll("*"), c].flatMap((e) => [...e.childNodes]).find((n) => n.nodeType === 3 && /[←→]/.test(n.nodeValue));
    r.selectNodeContents(node);
    return r.getBoundingClientRect().width;
  }));
  assert.ok(arrows.length >= 2 && arrows.every((w) => w >= 9), `the arrow key caps are drawn ${arrows.map((w) => w.toFixed(1))} px wide`);
  await page.keyboard.press("Escape");
  await keys.waitFor({ state: "detached" });
  assert.deepEqual(takeLayoutFaults(), [], "the shortcuts dialog holds its layout");

  // The people dialog of a project.
  await page.goto(app.uiUrl(`&open=${encodeURIComponent(projects.poster.id)}`));
  const people = page.getByTestId("people-button");
  await people.click();
  const dialog = page.getByRole("dialog", { name: "Work on it together" });
  await dialog.waitFor();
  await page.evaluate(() => document.activeElement instanceof HTMLElement && document.activeElement.blur());
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached", timeout: 3000 });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("the comment box on a picked element in both modes", async () => {
  const page = await openUi(browser, app, { width: SIZES[0][0], height: SIZES[0][1], colorScheme: "dark", query: `&open=${projects.poster.id}` });
  await page.getByTestId("chat-panel").waitFor({ timeout: 20000 });
  await page.frameLocator('[data-testid="canvas-frame"]').getByRole("heading", { name: "Night market on the quay" }).waitFor();
  const weak = [];
  await commentSweep(page, weak);
  assert.deepEqual(weak, [], "the comment box's field has a boundary of at least 3:1 and is the interface's field");
  assert.deepEqual(takeLayoutFaults(), [], "the comment box holds its layout");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
