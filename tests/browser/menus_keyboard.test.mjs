// Menus are keyboard menus, driven by keys alone against the real binary: opening one (Enter or
// Space on its button, Ctrl+E for the share menu) puts the focus on its first item, ↑/↓ move
// (wrapping), Home/End jump, Enter chooses, Escape closes and gives the focus back to the button.
// The pages menu, the share menu and its second list, the width menu, the project and account menus.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchBrowser, openProject, startMorvane } from "./morvane.mjs";

let app, browser, project;
before(async () => {
  app = await startMorvane({ window: false });
  browser = await launchBrowser();
  project = await app.call("create_project", { name: "Harbor Guide", kind: "design", codebase: null, model: null, effort: null });
  for (const [file, title] of [["index.html", "Home"], ["tides.html", "Tides"], ["ferries.html", "Ferries"]]) {
    fs.writeFileSync(path.join(project.path, file), `<!doctype html><title>${title}</title><h1>${title}</h1>`);
  }
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

// The focused element: its role, its text (first line) and whether a menu holds it.
const focused = (page) => page.evaluate(() => {
  const el = document.activeElement;
  return { role: el?.getAttribute("role") ?? el?.tagName.toLowerCase(), text: (el?.textContent ?? "").trim().split("\n")[0].trim(),
    menu: el?.closest("[role=menu], [role=dialog]")?.getAttribute("aria-label") ?? null };
});
const menuItems = (menu) => menu.locator("[role=menuitem], [role=menuitemradio], [role=menuitemcheckbox]");
async function itemTexts(menu) {
  return (await menuItems(menu).evaluateAll((els) => els.filter((e) => !e.disabled).map((e) => e.textContent.trim())));
}

test("the pages menu opens on its first item; arrows wrap, Home/End jump, Escape gives the focus back", async () => {
  const { page, errors } = await openProject(browser, app, project.id);
  const button = page.getByTestId("pages-button");
  const menu = page.getByRole("menu", { name: "Pages" });
  // Until the project's page list has arrived the menu holds "New blank page" alone (a slow
  // start): it is closed and opened again until it lists the pages, so it opens on its first item.
  let items = [];
  for (const until = Date.now() + 20000; ; ) {
    await button.focus();
    await page.keyboard.press("Enter");
    await menu.waitFor();
    items = await itemTexts(menu);
    if (items.length >= 4 || Date.now() > until) break;
    await page.keyboard.press("Escape");
    await menu.waitFor({ state: "detached" });
    await page.waitForTimeout(100);
  }
  assert.ok(items.length >= 4, items.join(" | "));
  // Where the focus is, as the item's place in the menu: an item's text grows when its page's
  // edit time arrives ("Home" becomes "Home Edited just now"), its place doesn't.
  const place = () => menuItems(menu).evaluateAll((els) => els.filter((e) => !e.disabled).indexOf(document.activeElement));
  const end = items.length - 1;
  assert.equal(await place(), 0);
  await page.keyboard.press("ArrowDown");
  assert.equal(await place(), 1);
  await page.keyboard.press("End");
  assert.equal(await place(), end);
  await page.keyboard.press("ArrowDown");
  assert.equal(await place(), 0, "↓ on the last item wraps to the first");
  await page.keyboard.press("ArrowUp");
  assert.equal(await place(), end, "↑ on the first item wraps to the last");
  await page.keyboard.press("Home");
  assert.equal(await place(), 0);
  const at = async () => (await focused(page)).text;
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  assert.equal(await button.evaluate((el) => document.activeElement === el), true);

  // Space opens it too; Enter on a page chooses it and the focus is back on the button.
  await page.keyboard.press(" ");
  await menu.waitFor();
  await page.keyboard.press("End");
  const last = await at();
  await page.keyboard.press("Enter");
  await menu.waitFor({ state: "detached" });
  assert.match(await button.innerText(), new RegExp(`^${last.split(/\s/)[0]}`));
  assert.equal(await button.evaluate((el) => document.activeElement === el), true);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("Ctrl+E opens the share menu on its export list with the focus on its first item; Escape returns to Share", async () => {
  const { page, errors } = await openProject(browser, app, project.id);
  // The exports are enabled once the canvas shows a page; a menu opened before that has only the
  // destinations enabled, and the keys rightly pass over the rest (seen beside a load).
  await page.getByTestId("canvas-frame").waitFor();
  await page.getByTestId("status-bar").click();
  await page.keyboard.press("Control+e");
  const menu = page.getByRole("menu", { name: "Share" });
  await menu.waitFor();
  const first = (await itemTexts(menu))[0];
  assert.equal((await focused(page)).text, first);
  assert.equal((await focused(page)).menu, "Share");
  await page.keyboard.press("ArrowDown");
  assert.equal((await focused(page)).text, (await itemTexts(menu))[1]);
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  assert.equal(await page.getByTestId("share-button").evaluate((el) => document.activeElement === el), true);

  // Enter on the Share button opens the main list; choosing "More formats and apps" with Enter
  // moves the focus into the list that replaces it.
  await page.keyboard.press("Enter");
  await menu.waitFor();
  assert.equal((await focused(page)).menu, "Share");
  for (let i = 0; i < 20 && !/^More formats and apps/.test((await focused(page)).text); i++) await page.keyboard.press("ArrowDown");
  assert.match((await focused(page)).text, /^More formats and apps/);
  await page.keyboard.press("Enter");
  await menu.getByText("Your destinations").or(menu.getByRole("menuitem", { name: /^PDF/ })).first().waitFor();
  await page.waitForFunction(() => document.activeElement?.closest("[role=menu]") && !/^More formats and apps/.test(document.activeElement.textContent.trim()));
  assert.equal((await focused(page)).text, (await itemTexts(menu))[0]);
  await page.keyboard.press("Escape");
  await menu.waitFor({ state: "detached" });
  assert.equal(await page.getByTestId("share-button").evaluate((el) => document.activeElement === el), true);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("the width menu chooses with Enter; the project and account menus open on their first items", async () => {
  const { page, errors } = await openProject(browser, app, project.id);
  const width = page.locator("button[title='Page width']");
  await width.focus();
  await page.keyboard.press("Enter");
  const widthMenu = page.getByRole("menu", { name: "Width" });
  await widthMenu.waitFor();
  assert.equal((await focused(page)).text, "Fill (desktop)");
  await page.keyboard.press("ArrowDown");
  await page.keyboard.press("Enter");
  await widthMenu.waitFor({ state: "detached" });
  assert.equal(await width.innerText(), "834px");
  assert.equal(await width.evaluate((el) => document.activeElement === el), true);

  const name = page.getByRole("button", { name: "Harbor Guide" });
  await name.focus();
  await page.keyboard.press(" ");
  const projectMenu = page.getByRole("menu", { name: "Project menu" });
  await projectMenu.waitFor();
  assert.equal((await focused(page)).text, "Rename");
  await page.keyboard.press("ArrowDown");
  assert.equal((await focused(page)).text, "Show in file manager");
  await page.keyboard.press("Escape");
  await projectMenu.waitFor({ state: "detached" });
  assert.equal(await name.evaluate((el) => document.activeElement === el), true);

  const account = page.locator(".account .menu-button");
  await account.focus();
  await page.keyboard.press("Enter");
  const popover = page.getByRole("dialog", { name: "Account" });
  await popover.waitFor();
  assert.match((await focused(page)).text, /^Settings…/);
  await page.keyboard.press("ArrowDown");
  assert.equal((await focused(page)).text, "Switch account…");
  await page.keyboard.press("Escape");
  await popover.waitFor({ state: "detached" });
  assert.equal(await account.evaluate((el) => document.activeElement === el), true);
  assert.deepEqual(errors, []);
  await page.context().close();
});
