// The project view against one real binary and one browser, in both modes at 1440 × 900 and
// 1280 × 800: its canvas menus, the chat composer's menus, the side panels with an element in edit,
// the share menu and its views, the people and copy dialogs and the stages of an empty design, a
// voice and a design system. Each is kept as PNG artefacts; every field and choice control's
// boundary is at least 3:1 against its background, and the layout check (layout_check.mjs) finds no
// overlapping text, no control outside its container or the window, no text clipped without an
// ellipsis and no target under 24 px.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { capture, menuShot, settle, SIZES, startFinish, takeLayoutFaults } from "./finish_shots.mjs";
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

  await menuShot(page, weak, "project-menu", page.getByRole("button", { name: "Harbor Poster" }), page.getByRole("menu", { name: "Project menu" }));
  await page.getByTestId("pages-button").click();
  await page.getByText("New blank page").waitFor();
  await capture(page, "canvas-pages-menu", weak);
  await page.getByRole("button", { name: "Close menu" }).first().click();
  for (const [title, shot] of [["Page width", "canvas-width-menu"], [/^Present in this window/, "canvas-present-menu"], ["Ask Claude for other options of this page", "canvas-variants-menu"]]) {
    await page.getByTitle(title).click();
    await page.getByRole("menu").first().waitFor();
    await capture(page, shot, weak);
    await page.getByRole("button", { name: "Close menu" }).first().click();
  }
  await page.getByRole("button", { name: "Share", exact: true }).click();
  await settle(page);
  await capture(page, "share-menu", weak);
  const share = page.getByTestId("share-menu");
  await share.getByRole("menuitem", { name: /^Work on it together/ }).click();
  await share.getByRole("button", { name: /^Work on it together/ }).waitFor();
  await settle(page);
  await capture(page, "share-team", weak);
  await share.getByRole("button", { name: /^Work on it together/ }).click();
  await share.getByRole("menuitem", { name: /^More formats and apps/ }).click();
  await share.getByRole("group", { name: "SVG" }).waitFor();
  await capture(page, "share-more", weak);
  await page.keyboard.press("Escape");
  await settle(page);

  const box = page.getByTestId("composer");
  const menu = (n) => box.getByTestId(`menu-${n}`);
  const add = box.getByRole("button", { name: "Add files, code, context" });
  await menuShot(page, weak, "chat-add-menu", add, menu("plus"));
  // The add menu's last row shows without scrolling at the smaller size.
  await page.setViewportSize({ width: 1280, height: 800 });
  await add.click();
  const last = menu("plus").getByRole("menuitem", { name: "Manage connectors" });
  const inView = await last.evaluate((el) => {
    const m = el.closest("[role=menu]").getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return r.bottom <= m.bottom + 0.5 && r.top >= m.top && el.closest("[role=menu]").scrollTop === 0 && r.top >= 0;
  });
  assert.ok(inView, "the add menu's last row shows without scrolling at 1280 × 800");
  await page.keyboard.press("Escape");
  await page.setViewportSize({ width: SIZES[0][0], height: SIZES[0][1] });
  for (const [item, name, shot] of [["Reference another project", "projects", "chat-references-menu"], ["Link code", "code", "chat-code-menu"],
    ["Design system", "system", "chat-system-menu"], ["Voice", "voice", "chat-voice-menu"], ["Skills", "skills", "chat-skills-menu"]]) {
    await add.click();
    await menu("plus").getByRole("menuitem", { name: new RegExp(`^${item}`) }).click();
    await menu(name).waitFor();
    await capture(page, shot, weak);
    await page.keyboard.press("Escape");
  }
  // The references menu: every second line starts right of its badge, never under it.
  await add.click();
  await menu("plus").getByRole("menuitem", { name: "Reference another project" }).click();
  const rows = await menu("projects").getByRole("menuitemcheckbox").evaluateAll((els) => els.map((el) => {
    const badge = el.querySelector(".thumb, .letter").getBoundingClientRect();
    const second = el.querySelector("small").getBoundingClientRect();
    return { badgeRight: badge.right, lineLeft: second.left };
  }));
  assert.ok(rows.length >= 3);
  for (const r of rows) assert.ok(r.lineLeft >= r.badgeRight, `a second line starts at ${r.lineLeft}, left of its badge's edge ${r.badgeRight}`);
  await page.keyboard.press("Escape");
  await menuShot(page, weak, "chat-model-menu", box.getByTestId("model-button"), menu("model"));
  await box.getByTestId("model-button").click();
  await box.getByRole("menuitem", { name: /^Effort/ }).click();
  await menu("effort").waitFor();
  await capture(page, "chat-effort-menu", weak);
  await page.keyboard.press("Escape");

  const primary = await box.locator(".btn.primary").first().evaluate((el) => getComputedStyle(el).backgroundColor);
  const panels = page.getByRole("toolbar", { name: "Panels" });
  for (const [title, shot] of [["Comments", "panel-comments"], ["Properties", "panel-properties"], ["History", "panel-history"]]) {
    await panels.getByTitle(title, { exact: true }).click();
    await settle(page);
    await capture(page, shot, weak);
  }
  // The Properties panel with an element in edit: its Simple and Pro tabs.
  await panels.getByTitle("Properties", { exact: true }).click();
  await page.getByRole("button", { name: "Edit text and style" }).click();
  const props = page.getByTestId("properties-panel");
  await page.frameLocator('[data-testid="canvas-frame"]').getByRole("heading", { name: "Night market on the quay" }).click();
  await props.getByLabel("Content", { exact: true }).waitFor();
  for (const tab of ["Pro", "Simple"]) {
    await props.getByRole("tab", { name: tab }).click();
    await settle(page);
    await capture(page, `panel-properties-${tab.toLowerCase()}`, weak);
  }
  await props.getByRole("tab", { name: "Pro" }).click();
  const layersHeight = (await props.getByLabel("Layers").boundingBox()).height;
  await page.keyboard.press("Escape");
  await panels.getByTitle("History", { exact: true }).click();
  // The chosen panel button is a quiet state: never the solid accent of a primary button.
  const chosen = await panels.getByTitle("History", { exact: true }).evaluate((el) => getComputedStyle(el).backgroundColor);
  assert.notEqual(chosen, primary);
  await panels.getByRole("button", { name: "Claude", exact: true }).click();

  await page.getByTestId("people-button").click();
  const people = page.getByRole("dialog", { name: "Work on it together" });
  await people.waitFor();
  await capture(page, "people-dialog", weak);
  await page.keyboard.press("Escape");
  await people.waitFor({ state: "detached" });

  // The copy dialog of a design system and of a voice.
  for (const [kind, p, shot] of [["system", projects.system, "copy-system-dialog"], ["voice", projects.voice, "copy-voice-dialog"]]) {
    await page.evaluate(([k, id]) => window.dispatchEvent(new CustomEvent("morvane:copy", { detail: { kind: k, id } })), [kind, p.id]);
    const copy = page.getByTestId("copy-dialog");
    await copy.getByRole("textbox").first().waitFor();
    await capture(page, shot, weak);
    await page.keyboard.press("Escape");
    await copy.waitFor({ state: "detached" });
  }

  for (const [p, shot, shown] of [[projects.empty, "project-empty", () => page.getByTestId("canvas-empty").getByText("Canvas is empty")],
    [projects.voice, "project-voice", () => page.getByRole("heading", { name: /Harbor voice/ }).first()],
    [projects.system, "project-system", () => page.getByTestId("system-readme")]]) {
    await page.goto(app.uiUrl(`&open=${encodeURIComponent(p.id)}`));
    await page.getByTestId("chat-panel").waitFor({ timeout: 20000 });
    await shown().waitFor();
    // The empty chat offers only what this project's composer can do: a voice takes no design system.
    const starts = await page.getByTestId("chat-panel").locator(".starts button").allInnerTexts();
    assert.equal(starts.includes("Design system"), p !== projects.voice, `${shot}: the empty chat's buttons ${starts}`);
    // The stage never shows a frame for a page that is not there.
    assert.equal(await page.getByTestId("canvas-frame").count(), 0, `${shot} shows no page frame`);
    await capture(page, shot, weak);
  }

  assert.deepEqual(weak, [], "every field and choice control has a boundary of at least 3:1, and every field is the interface's field");
  assert.deepEqual(takeLayoutFaults(), [], "every view holds its layout");
  assert.ok(layersHeight >= 60, `the layer list shows its rows (it is ${layersHeight} px high)`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
