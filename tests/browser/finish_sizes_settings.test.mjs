// The account menu, the Connectors dialog and every Settings section at 1024 × 700 and
// 2560 × 1440 in both modes, against one real binary and one browser: PNG artefacts, and the
// layout check (layout_check.mjs) finds no fault.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { EDGE_SIZES, home, startFinish, sweepAt, takeLayoutFaults } from "./finish_shots.mjs";
import { settingsSweep } from "./finish_sweeps.mjs";
import { openUi } from "./morvane.mjs";

let run, app, browser;
before(async () => {
  run = await startFinish();
  ({ app, browser } = run);
});
after(async () => { await run?.stop(); });

test("the account menu, Connectors and Settings at 1024 × 700 and 2560 × 1440 in both modes", async () => {
  sweepAt(EDGE_SIZES);
  const page = await openUi(browser, app, { width: EDGE_SIZES[0][0], height: EDGE_SIZES[0][1], colorScheme: "dark" });
  await home(page);
  await settingsSweep(page, []);
  assert.deepEqual(takeLayoutFaults(), [], "every view holds its layout");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
