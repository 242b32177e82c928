// The project view's chat composer menus at 1024 × 700 and 2560 × 1440 in both modes, against one
// real binary and one browser: PNG artefacts, and the layout check (layout_check.mjs) finds no fault.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { EDGE_SIZES, startFinish, sweepAt, takeLayoutFaults } from "./finish_shots.mjs";
import { chatSweep } from "./finish_sweeps.mjs";
import { openUi } from "./morvane.mjs";

let run, app, browser, projects;
before(async () => {
  run = await startFinish();
  ({ app, browser, projects } = run);
});
after(async () => { await run?.stop(); });

test("the chat composer's menus at 1024 × 700 and 2560 × 1440", async () => {
  sweepAt(EDGE_SIZES);
  const page = await openUi(browser, app, { width: EDGE_SIZES[0][0], height: EDGE_SIZES[0][1], colorScheme: "dark", query: `&open=${projects.poster.id}` });
  await page.getByTestId("chat-panel").waitFor({ timeout: 20000 });
  await page.frameLocator('[data-testid="canvas-frame"]').getByRole("heading", { name: "Night market on the quay" }).waitFor();
  await chatSweep(page, []);
  assert.deepEqual(takeLayoutFaults(), [], "every view holds its layout");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
