// Home and what opens from it, against one real binary and one browser, in both modes at 1440 × 900
// and 1280 × 800: Home, its sections, the home composer's menus, the account menu, the Connectors
// dialog and every Settings section. Each is kept as PNG artefacts; every field and choice control's
// boundary is at least 3:1 against its background, and the layout check (layout_check.mjs) finds no
// overlapping text, no control outside its container or the window, no text clipped without an
// ellipsis and no target under 24 px.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { capture, home, menuShot, settle, SIZES, startFinish, takeLayoutFaults } from "./finish_shots.mjs";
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

  const box = page.getByTestId("composer");
  const menu = (n) => box.getByTestId(`menu-${n}`);
  await menuShot(page, weak, "home-add-menu", box.getByRole("button", { name: "Add files, code, context" }), menu("plus"));
  await box.getByRole("button", { name: "Add files, code, context" }).click();
  await box.getByRole("menuitem", { name: "Reference another project" }).click();
  await menu("projects").waitFor();
  await capture(page, "home-references-menu", weak);
  await page.keyboard.press("Escape");
  await menuShot(page, weak, "home-code-menu", box.getByRole("button", { name: "Base designs off code" }), menu("code"));
  await menuShot(page, weak, "home-system-menu", box.getByTestId("system-button"), menu("system"));
  await menuShot(page, weak, "home-voice-menu", box.getByTestId("voice-button"), menu("voice"));
  await menuShot(page, weak, "home-model-menu", box.getByTestId("model-button"), menu("model"));

  const rail = page.getByRole("navigation", { name: "Home sections" });
  for (const [section, shot] of [["Your projects", "home-projects"], ["Shared", "home-shared"], ["Design systems", "home-systems"],
    ["Voices", "home-voices"], ["Templates", "home-templates"]]) {
    await rail.getByRole("button", { name: section, exact: true }).click();
    await settle(page);
    await capture(page, shot, weak);
  }

  await page.locator(".menu-button").first().click();
  const account = page.getByRole("dialog", { name: "Account" });
  await account.waitFor();
  await capture(page, "home-account-menu", weak);
  await page.keyboard.press("Escape");
  if (await account.isVisible()) await account.getByRole("button", { name: "Close" }).click();

  await rail.getByRole("button", { name: "Connectors", exact: true }).click();
  const connectors = page.getByRole("dialog", { name: "Connectors" });
  await connectors.waitFor();
  await capture(page, "connectors-dialog", weak);
  await page.keyboard.press("Escape");
  await connectors.waitFor({ state: "detached" });

  await rail.getByRole("button", { name: "Settings", exact: true }).click();
  const settings = page.getByRole("dialog", { name: "Settings" });
  await settings.waitFor();
  const sections = settings.getByRole("navigation", { name: "Settings sections" }).getByRole("button");
  for (const label of await sections.allInnerTexts()) {
    await sections.filter({ hasText: label.trim() }).first().click();
    await settle(page);
    await capture(page, `settings-${label.trim().toLowerCase().replace(/[^a-z0-9]+/g, "-")}`, weak);
  }
  await page.keyboard.press("Escape");

  assert.deepEqual(weak, [], "every field and choice control has a boundary of at least 3:1, and every field is the interface's field");
  assert.deepEqual(takeLayoutFaults(), [], "every view holds its layout");
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
