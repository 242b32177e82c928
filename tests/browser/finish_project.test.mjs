// The project view against one real binary and one browser, in both modes at 1440 × 900 and
// 1280 × 800: its canvas menus, the chat composer's menus, the side panels with an element in edit,
// the share menu and its views, the people and copy dialogs and the stages of an empty design, a
// voice and a design system (the comment box is in finish_views). Each is kept as PNG artefacts; every field and choice
// control's boundary is at least 3:1 against its background, and the layout check (layout_check.mjs)
// finds no overlapping text, no control outside its container or the window, no text clipped
// without an ellipsis and no target under 24 px.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { capture, SIZES, startFinish, takeLayoutFaults } from "./finish_shots.mjs";
import { canvasSweep, chatSweep, panelsSweep } from "./finish_sweeps.mjs";
import { openUi } from "./morvane.mjs";

let run, app, browser, projects;
before(async () => {
  run = await startFinish();
  ({ app, browser, projects } = run);
});
after(async () => { await run?.stop(); });

test("the project view, its panels, menus and dialogs, and the empty, voice and design-system stages in both modes", async () => {
  const page = await openUi(browser, app, { width: SIZES[0][0], height: SIZES[0][1], colorScheme: "dark", query: `&open=${projects.poster.id}` });
  const weak = [];
  await page.getByTestId("chat-panel").waitFor({ timeout: 20000 });
  await page.frameLocator('[data-testid="canvas-frame"]').getByRole("heading", { name: "Night market on the quay" }).waitFor();
  await capture(page, "project", weak);

  await canvasSweep(page, weak);
  await chatSweep(page, weak);
  await panelsSweep(page, weak, app, projects);

  assert.deepEqual(weak, [], "every field and choice control has a boundary of at least 3:1, and every field is the interface's field");
  assert.deepEqual(takeLayoutFaults(), [], "every view holds its layout");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
