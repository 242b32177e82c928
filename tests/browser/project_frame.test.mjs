// The project view's frame against the real binary: the project menu (rename, the copy of a design
// system), the account menu and Settings inside a project, the zoom control, the menu's new-chat
// request, and chat text that can be selected. Screenshots of the two menus are kept as artefacts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { endpointsFile, launchBrowser, makeHome, openProject, screenshot, startFakes, startMorvane } from "./morvane.mjs";

const fixtures = path.resolve(path.dirname(fileURLToPath(import.meta.url)), "../../ui/src/chat/fixtures");
const logged = (name) => fs.readFileSync(path.join(fixtures, `${name}.jsonl`), "utf8").split("\n").filter(Boolean)
  .map((l) => JSON.parse(l))
  .filter((r) => r.type === "assistant" || r.type === "result" || String(r.type).startsWith("morvane_"));

let app, browser, fakes;
const create = (name, kind = "design") => app.call("create_project", { name, kind, codebase: null, model: null, effort: null });
const find = async (id) => (await app.call("list_projects")).find((p) => p.id === id);
async function until(what, check, ms = 15000) {
  const end = performance.now() + ms;
  while (performance.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

before(async () => {
  fakes = await startFakes();
  const h = makeHome({ settings: { setupDone: true } });
  app = await startMorvane({ home: h, window: false, env: { MORVANE_ENDPOINTS: endpointsFile(h, fakes) } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await app?.stop();
  fakes?.stop();
});

test("the project menu renames, the account menu and Ctrl+, open Settings inside a project", async () => {
  const project = await create("Harbor Poster");
  fs.writeFileSync(path.join(project.path, "index.html"), "<!doctype html><title>Poster</title><h1>Harbor</h1>");
  const { page, errors } = await openProject(browser, app, project.id);

  const name = page.getByRole("button", { name: "Harbor Poster" });
  assert.equal(await name.getAttribute("title"), "Project menu");
  await name.click();
  const menu = page.getByRole("menu", { name: "Project menu" });
  await menu.getByRole("menuitem", { name: "Show in file manager" }).waitFor();
  assert.deepEqual(await menu.getByRole("menuitem").allInnerTexts(), ["Rename", "Show in file manager"]);
  await screenshot(page, "project-menu.png");

  // Rename from the menu: Enter stores it.
  await menu.getByRole("menuitem", { name: "Rename" }).click();
  const field = page.getByLabel("Project name");
  assert.equal(await field.inputValue(), "Harbor Poster");
  await field.fill("  Harbor Poster, final ");
  await field.press("Enter");
  await page.getByRole("button", { name: "Harbor Poster, final" }).waitFor();
  assert.equal((await find(project.id)).name, "Harbor Poster, final");
  // A double-click opens the field too; Escape leaves the name as it was.
  await page.getByRole("button", { name: "Harbor Poster, final" }).dblclick();
  await page.getByLabel("Project name").fill("Something else");
  await page.getByLabel("Project name").press("Escape");
  await page.getByRole("button", { name: "Harbor Poster, final" }).waitFor();
  assert.equal((await find(project.id)).name, "Harbor Poster, final");

  // The account menu is in the title bar; its Settings… opens the dialog here.
  const account = page.getByRole("button", { name: /ada@example\.com/ });
  await account.click();
  const popover = page.getByRole("dialog", { name: "Account" });
  await popover.getByRole("menuitem", { name: /Settings…/ }).waitFor();
  await screenshot(page, "account-menu.png");
  await popover.getByRole("menuitem", { name: /Settings…/ }).click();
  const settings = page.getByRole("dialog", { name: "Settings" });
  await settings.waitFor();
  await settings.getByRole("button", { name: "Close settings" }).click();
  await settings.waitFor({ state: "detached" });
  // Ctrl+, as well.
  await page.locator("[data-testid=status-bar]").click();
  await page.keyboard.press("Control+,");
  await settings.waitFor();
  await page.keyboard.press("Escape");
  await settings.waitFor({ state: "detached" });
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("the zoom control scales the page on the stage", async () => {
  const project = await create("Zoomed");
  fs.writeFileSync(path.join(project.path, "index.html"), "<!doctype html><title>Z</title><h1>Zoom</h1>");
  const { page, errors } = await openProject(browser, app, project.id);
  const zoom = page.getByTestId("zoom-control");
  await zoom.waitFor();
  const frame = page.getByTestId("canvas-frame");
  const value = zoom.getByRole("button", { name: "100%" });
  assert.equal(await value.getAttribute("title"), "Back to 100% (Ctrl+0)");
  await zoom.getByRole("button", { name: "Zoom in" }).click();
  await zoom.getByRole("button", { name: "110%" }).waitFor();
  assert.match(await frame.getAttribute("style"), /transform: scale\(1\.1\)/);
  await page.locator("[data-testid=status-bar]").click();
  await page.keyboard.press("Control+-");
  await page.keyboard.press("Control+-");
  await zoom.getByRole("button", { name: "90%" }).waitFor();
  await page.keyboard.press("Control+0");
  await zoom.getByRole("button", { name: "100%" }).click();
  assert.equal(await frame.getAttribute("style") ?? "", "");
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("the menu's new-chat request reaches the chat; chat text can be selected and copied", async () => {
  const project = await create("Chatty");
  app.writeChat(project.id, logged("text"));
  const { page, errors } = await openProject(browser, app, project.id);
  const text = page.getByTestId("assistant-message").first();
  await text.getByText("Hello! I can help you").waitFor();
  await text.getByText("Hello! I can help you").click({ clickCount: 3 });
  const selected = await page.evaluate(() => String(window.getSelection()));
  assert.match(selected, /Hello! I can help you design a page\./);

  const asked = page.waitForRequest((r) => r.url().endsWith("/__morvane/call/new_chat"), { timeout: 10000 });
  await page.evaluate(() => window.dispatchEvent(new CustomEvent("morvane:new-chat")));
  await asked;
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("Make a copy… of a design system, and Based on an existing system on Home", async () => {
  const system = await create("Harbor system", "system");
  const { page, errors } = await openProject(browser, app, system.id);
  await page.getByRole("button", { name: "Harbor system" }).click();
  await page.getByRole("menu", { name: "Project menu" }).getByRole("menuitem", { name: "Make a copy…" }).click();
  let dialog = page.getByRole("dialog", { name: "New design system based on Harbor system" });
  await dialog.getByText("You get your own copy of the guidelines, tokens, components and pages.", { exact: false }).waitFor();
  const name = dialog.getByRole("textbox", { name: "Name" });
  assert.equal(await name.inputValue(), "Harbor system copy");
  assert.equal(await dialog.getByRole("checkbox").isChecked(), true);
  await name.fill("Tide system");
  await dialog.getByRole("button", { name: "Make the design system" }).click();
  await dialog.waitFor({ state: "detached" });
  await until("the copy", async () => (await app.call("list_projects")).some((p) => p.name === "Tide system"));
  const copy = (await app.call("list_projects")).find((p) => p.name === "Tide system");
  assert.equal(copy.kind, "system");
  await page.locator(`[data-view="project:${copy.id}"]`).waitFor();
  await page.getByTestId("user-message").getByText("This design system is a copy of Harbor system, now called Tide system.", { exact: false }).waitFor();

  // From Home, without a source: the dialog asks for one first.
  await page.getByRole("button", { name: "All projects" }).click();
  await page.getByRole("navigation", { name: "Home sections" }).getByRole("button", { name: "Design systems" }).click();
  await page.getByRole("button", { name: /Based on an existing system/ }).click();
  dialog = page.getByRole("dialog", { name: "New design system based on another" });
  const make = dialog.getByRole("button", { name: "Make the design system" });
  assert.equal(await make.isDisabled(), true);
  await dialog.getByRole("radio", { name: /Tide system/ }).click();
  assert.equal(await dialog.getByRole("textbox", { name: "Name" }).inputValue(), "Tide system copy");
  await dialog.getByRole("checkbox").uncheck();
  await make.click();
  await dialog.waitFor({ state: "detached" });
  await until("the second copy", async () => (await app.call("list_projects")).some((p) => p.name === "Tide system copy"));
  const second = (await app.call("list_projects")).find((p) => p.name === "Tide system copy");
  await page.locator(`[data-view="project:${second.id}"]`).waitFor();
  assert.equal(await page.getByTestId("user-message").count(), 0, "no message without the follow-up");
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("a code project's menu shows its git state and the commit button", async () => {
  const folder = path.join(app.home, "code", "shop");
  fs.mkdirSync(folder, { recursive: true });
  const git = (...a) => execFileSync("git", ["-C", folder, ...a], { stdio: "ignore" });
  git("init", "-q", "-b", "main");
  fs.writeFileSync(path.join(folder, "index.html"), "<!doctype html><title>Shop</title>");
  git("add", "-A");
  git("-c", "user.name=Ada", "-c", "user.email=ada@example.com", "commit", "-qm", "First");
  fs.writeFileSync(path.join(folder, "about.html"), "<!doctype html><title>About</title>");
  const project = await app.call("open_folder", { path: folder });
  const { page, errors } = await openProject(browser, app, project.id);
  await page.getByRole("button", { name: "shop" }).click();
  const menu = page.getByRole("menu", { name: "Project menu" });
  await menu.getByTestId("git-state").getByText("On main · 1 changed").waitFor();
  const commit = menu.getByRole("menuitem", { name: "Commit changes" });
  assert.equal(await commit.isDisabled(), false);
  await commit.click();
  await page.getByTestId("user-message").getByText("Commit the current changes with a clear commit message.", { exact: false }).waitFor();
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("the status bar names the brand as Home does, with the voice the design system suggests", async () => {
  const host = await create("Host", "voice");
  fs.mkdirSync(path.join(host.path, "voice"), { recursive: true });
  fs.writeFileSync(path.join(host.path, "voice", "voice.yaml"), "name: Host\n");
  const harvest = await create("Harvest", "system");
  await app.call("set_voice", { id: harvest.id, voiceId: host.id });
  const design = await create("Harvest fair");
  await app.call("set_design_system", { id: design.id, systemId: harvest.id });
  const { page, errors } = await openProject(browser, app, design.id);
  await page.getByTestId("status-bar").getByText("Harvest · Host", { exact: true }).waitFor();
  await page.getByRole("button", { name: "All projects" }).click();
  await page.locator(`tr[data-item="${design.id}"]`).getByText("Harvest · Host", { exact: true }).waitFor();
  assert.deepEqual(errors, []);
  await page.context().close();
});
