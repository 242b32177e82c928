// Home and what opens from it, against one real binary and one browser, in both modes at 1440 × 900
// and 1280 × 800: Home, its sections, the home composer's menus, the account menu, the Connectors
// dialog and every Settings section. Each is kept as PNG artefacts; every field and choice control's
// boundary is at least 3:1 against its background, and the layout check (layout_check.mjs) finds no
// overlapping text, no control outside its container or the window, no text clipped without an
// ellipsis and no target under 24 px.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { capture, home, SIZES, startFinish, takeLayoutFaults } from "./finish_shots.mjs";
import { homeSweep, settingsSweep } from "./finish_sweeps.mjs";
import { openUi } from "./morvane.mjs";

let run, app, browser, projects;
before(async () => {
  run = await startFinish();
  ({ app, browser, projects } = run);
});
after(async () => { await run?.stop(); });

test("Home, its sections, the composer's menus, the account menu and Settings in both modes", async () => {
  const page = await openUi(browser, app, { width: SIZES[0][0], height: SIZES[0][1], colorScheme: "dark" });
  const weak = [];
  await home(page);
  await page.getByRole("heading", { name: "New project" }).waitFor();
  await capture(page, "home", weak);

  await homeSweep(page, weak);
  await settingsSweep(page, weak);

  assert.deepEqual(weak, [], "every field and choice control has a boundary of at least 3:1, and every field is the interface's field");
  assert.deepEqual(takeLayoutFaults(), [], "every view holds its layout");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
