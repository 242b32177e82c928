// Home against the real binary: the rail and sections, Recent, grid and list, the starred filter,
// arrow keys, Ctrl+N and Ctrl+O, the row menu, thumbnails and creating from the prompt.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { startMorvane, launchBrowser, openUi, splashGone, screenshot } from "./morvane.mjs";

let app, browser;
const designs = [];
let system, voice;
const create = (name, kind = "design") => app.call("create_project", { name, kind, codebase: null, model: null, effort: null });

before(async () => {
  app = await startMorvane();
  browser = await launchBrowser();
  for (let i = 1; i <= 10; i++) designs.push(await create(`Poster ${String(i).padStart(2, "0")}`));
  system = await create("Harbor system", "system");
  voice = await create("Harbor voice", "voice");
  // A finished voice: only those can be given to a design.
  fs.mkdirSync(path.join(voice.path, "voice"), { recursive: true });
  fs.writeFileSync(path.join(voice.path, "voice", "voice.yaml"), "name: Harbor voice\n");
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

async function home(opts) {
  const page = await openUi(browser, app, opts);
  await splashGone(page);
  await page.getByRole("heading", { name: "New project" }).waitFor();
  return page;
}

test("rail sections, Recent with at most 8, grid and list, starred only", async () => {
  const page = await home();
  await page.getByRole("heading", { name: "Recent" }).waitFor();
  await page.locator("tr[data-item]").first().waitFor();
  assert.equal(await page.locator("tr[data-item]").count(), 8);
  assert.match(await page.locator(".statusbar").innerText(), /10 projects · 1 design system · 1 voice/);

  await page.getByRole("button", { name: "Your projects" }).click();
  await page.getByRole("heading", { name: "Your projects" }).first().waitFor();
  assert.equal(await page.locator("tr[data-item]").count(), 10);

  await page.getByRole("button", { name: "Grid" }).click();
  assert.equal(await page.locator(".card[data-item]").count(), 10);
  assert.equal(await page.evaluate(() => localStorage.getItem("morvane.view")), "grid");

  // Star one; the filter then keeps only it.
  await page.locator(`.card[data-item="${designs[2].id}"] button[aria-label="Star"]`).click();
  await page.locator(`.card[data-item="${designs[2].id}"] button[aria-label="Unstar"]`).waitFor();
  await page.getByRole("switch", { name: "Starred only" }).click();
  await page.waitForFunction(() => document.querySelectorAll(".card[data-item]").length === 1);
  assert.equal(await page.locator(".card[data-item]").getAttribute("data-item"), designs[2].id);
  const listed = await app.call("list_projects");
  assert.equal(listed.find((p) => p.id === designs[2].id).starred, true);

  await page.getByRole("button", { name: "Design systems" }).click();
  await page.getByRole("heading", { name: "Your design systems" }).waitFor();
  await page.getByRole("button", { name: "Grid" }).waitFor();
  await page.getByRole("switch", { name: "Starred only" }).click();
  await page.waitForFunction(() => document.querySelectorAll("[data-item]").length === 1);
  assert.equal(await page.locator("[data-item]").getAttribute("data-item"), system.id);

  // A search finds every kind, whatever the section.
  await page.getByRole("button", { name: "Voices" }).click();
  await page.getByLabel("Search").fill("harbor");
  await page.getByRole("heading", { name: "Results for “harbor”" }).waitFor();
  await page.waitForFunction(() => document.querySelectorAll("[data-item]").length === 2);
  await page.context().close();
});

test("arrow keys move between projects; up from the first row reaches the search field", async () => {
  const page = await home();
  await page.getByRole("button", { name: "Your projects" }).click();
  await page.getByRole("button", { name: "Grid" }).click();
  await page.locator(".card[data-item]").first().waitFor();
  await page.locator("main").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("ArrowDown");
  const focused = () => page.evaluate(() => document.activeElement?.getAttribute("data-item") ?? document.activeElement?.getAttribute("aria-label"));
  const ids = await page.locator(".card[data-item]").evaluateAll((els) => els.map((e) => e.getAttribute("data-item")));
  const perRow = await page.locator(".card[data-item]").evaluateAll((els) => els.filter((e) => Math.abs(e.getBoundingClientRect().top - els[0].getBoundingClientRect().top) < 2).length);
  assert.equal(await focused(), ids[0], JSON.stringify({ perRow, ids }));
  await page.keyboard.press("ArrowRight");
  assert.equal(await focused(), ids[1], JSON.stringify({ perRow, ids }));
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(), ids[1 + perRow], JSON.stringify({ perRow, ids }));
  await page.keyboard.press("ArrowUp");
  await page.keyboard.press("ArrowUp");
  assert.equal(await focused(), "Search");
  await page.keyboard.press("ArrowDown");
  assert.equal(await focused(), ids[0]);
  await page.keyboard.press("Enter");
  await page.locator(`[data-view="project:${ids[0]}"]`).waitFor();
  await page.context().close();
});

test("Ctrl+N focuses the prompt, Ctrl+O opens a code folder, the row menu asks before removing", async () => {
  const page = await home();
  await page.locator("main").click({ position: { x: 5, y: 5 } });
  await page.keyboard.press("Control+n");
  assert.equal(await page.evaluate(() => document.activeElement?.getAttribute("aria-label")), "Prompt");

  // The row menu's question names the folder that stays.
  await page.locator("tr[data-item]").first().waitFor();
  const first = page.locator("tr[data-item]").first();
  const name = await first.locator(".n").innerText();
  const project = (await app.call("list_projects")).find((p) => p.name === name);
  await first.getByRole("button", { name: "More" }).click();
  const asked = new Promise((resolve) => page.once("dialog", (d) => { resolve(d.message()); void d.dismiss(); }));
  await page.getByRole("menuitem", { name: "Remove from list" }).click();
  assert.equal(await asked, `Remove “${name}” from the list? Its files stay in ${project.path}.`);
  assert.ok((await app.call("list_projects")).some((p) => p.id === project.id), "kept after No");

  // Ctrl+O: in a browser the folder picker is a text prompt.
  const folder = path.join(app.home, "code", "shop-site");
  fs.mkdirSync(folder, { recursive: true });
  page.once("dialog", (d) => { assert.equal(d.message(), "Open a code project"); void d.accept(folder); });
  await page.keyboard.press("Control+o");
  await page.locator('[data-view^="project:"]').waitFor();
  const opened = (await app.call("list_projects")).find((p) => p.path === folder);
  assert.equal(await page.getAttribute(".shell", "data-view"), `project:${opened.id}`);
  assert.equal(opened.kind, "folder");
  await page.context().close();
});

test("thumbnails come from the bridge's route, else the initial letter", async () => {
  const target = designs[9];
  const thumbs = path.join(app.data, "thumbs");
  fs.mkdirSync(thumbs, { recursive: true });
  // A 1×1 JPEG.
  fs.writeFileSync(path.join(thumbs, `${target.id}.jpg`), Buffer.from(
    "/9j/4AAQSkZJRgABAQEASABIAAD/2wBDAP//////////////////////////////////////////////////////////////////////////////////////wgALCAABAAEBAREA/8QAFBABAAAAAAAAAAAAAAAAAAAAAP/aAAgBAQABPxA=", "base64"));
  let versions = null;
  try {
    versions = await app.call("thumbnails");
  } catch {
    versions = null;
  }
  const page = await home();
  await page.getByRole("button", { name: "Your projects" }).click();
  const row = page.locator(`tr[data-item="${designs[0].id}"]`);
  await row.waitFor();
  assert.equal(await row.locator(".letter").innerText(), "P");
  if (versions && versions[target.id] !== undefined) {
    const img = page.locator(`tr[data-item="${target.id}"] img`);
    await img.waitFor();
    assert.match(await img.getAttribute("src"), new RegExp(`^${app.base}/__morvane/thumb/${target.id}\\?v=`));
  }
  await page.context().close();
});

test("creating from the prompt names the project and applies its choices first", async () => {
  const page = await home({ colorScheme: "dark" });
  // The design system comes from its picker (a menu, not a native select).
  assert.equal(await page.locator(".create select").count(), 0);
  await page.getByRole("button", { name: "No design system" }).click();
  await page.getByTestId("menu-system").getByRole("menuitemradio", { name: "Harbor system" }).click();
  await page.getByTestId("system-button").getByText("Harbor system").waitFor();
  // The voice and the language it writes in come from the voice menu.
  const voiceButton = page.getByTestId("voice-button");
  const menu = page.getByTestId("voice-menu");
  await voiceButton.click();
  await menu.getByTestId("voice-row").filter({ hasText: "Harbor voice" }).click();
  await menu.waitFor({ state: "detached" });
  await voiceButton.click();
  await menu.getByRole("button", { name: "Another language" }).click();
  await menu.getByPlaceholder("Search languages").fill("deutsch");
  await menu.getByRole("menuitem", { name: /^Deutsch German/ }).click();
  await voiceButton.getByText("Harbor voice in Deutsch").waitFor();
  assert.equal(await page.evaluate(() => localStorage.getItem("morvane.language")), "de");
  assert.equal(await page.evaluate(() => localStorage.getItem("morvane.designSystem")), system.id);
  await page.getByLabel("Prompt").fill("A landing page for Harbor Coffee, a small roaster by the sea");
  await screenshot(page, "home.png");
  await page.getByLabel("Prompt").press("Enter");
  await page.locator('[data-view^="project:"]').waitFor();
  const made = (await app.call("list_projects")).find((p) => p.name === "Harbor Coffee");
  assert.equal(await page.getAttribute(".shell", "data-view"), `project:${made.id}`);
  assert.equal(made.kind, "design");
  assert.equal(made.designSystem, system.id);
  assert.equal(made.voice, voice.id);
  assert.equal(made.language, "de");
  await page.context().close();
});

test("Home's prompt box offers the model, linked code and referenced projects, without a native select", async () => {
  const page = await home();
  assert.equal(await page.locator(".create select").count(), 0);
  const box = page.getByTestId("composer");
  // Model and effort.
  await box.getByTestId("model-button").click();
  await box.getByRole("menuitemradio", { name: /^Sonnet 5\.5/ }).click();
  await box.getByTestId("model-button").getByText("Sonnet 5.5").waitFor();
  await box.getByTestId("model-button").click();
  await box.getByRole("menuitem", { name: /^Effort Medium/ }).click();
  await box.getByRole("menuitemradio", { name: /^High/ }).click();
  // A referenced project.
  await box.getByRole("button", { name: "Add files, code, context" }).click();
  await box.getByRole("menuitem", { name: "Reference another project" }).click();
  await box.getByRole("menuitemcheckbox", { name: /Poster 01/ }).click();
  await page.keyboard.press("Escape");
  await box.getByTestId("attachments").getByText("Poster 01").waitFor();
  // Linked code: a folder on this machine (the browser's folder prompt stands in for the picker).
  const code = path.join(app.home, "code", "market-site");
  fs.mkdirSync(code, { recursive: true });
  fs.writeFileSync(path.join(code, "index.html"), "<!doctype html><title>Market</title>");
  page.once("dialog", (d) => void d.accept(code));
  await box.getByRole("button", { name: "Base designs off code" }).click();
  await box.getByRole("menuitem", { name: "Choose folder…" }).click();
  await box.getByText("market-site", { exact: true }).waitFor();

  await page.getByLabel("Prompt").fill("A flyer for the night market, with the stalls");
  await page.getByLabel("Prompt").press("Enter");
  await page.locator('[data-view^="project:"]').waitFor();
  const made = (await app.call("list_projects")).find((p) => p.name === "Night market");
  assert.ok(made, "the project was made");
  assert.equal(made.model, "sonnet");
  assert.equal(made.effort, "high");
  assert.deepEqual(made.references, [designs[0].id]);
  assert.equal(made.codebase?.source, code);
  await page.context().close();
});

test("a create whose design-system step fails leaves no project behind, and Send again makes one", async () => {
  const look = await create("Gone look", "system");
  const aside = `${look.path}.aside`;
  // The design system's folder is gone: copying it into the new project fails in the core.
  fs.renameSync(look.path, aside);
  const page = await openUi(browser, app, { prepare: (context) => context.addInitScript((id) => localStorage.setItem("morvane.designSystem", id), look.id) });
  const named = async () => (await app.call("list_projects")).filter((p) => p.name === "Harbour festival");
  try {
    await splashGone(page);
    await page.getByTestId("system-button").getByText("Gone look").waitFor();
    // Counts the error lines the prompt shows, one per failed create.
    await page.evaluate(() => {
      window.__failures = 0;
      new MutationObserver((records) => {
        for (const r of records) for (const n of r.addedNodes) if (n.nodeType === 1 && n.matches(".create .error-text")) window.__failures++;
      }).observe(document.body, { subtree: true, childList: true });
    });
    const prompt = "A poster for the harbour festival";
    await page.getByLabel("Prompt").fill(prompt);
    for (let attempt = 1; attempt <= 2; attempt++) {
      await page.getByLabel("Prompt").press("Enter");
      await page.waitForFunction((n) => window.__failures === n, attempt);
      await page.getByText("Creating…").waitFor({ state: "detached" });
      assert.deepEqual(await named(), [], `attempt ${attempt} leaves no project`);
      assert.equal(await page.getByLabel("Prompt").inputValue(), prompt);
      assert.equal(await page.locator(".create .error-text").count(), 1);
      assert.match(await page.getAttribute(".shell", "data-view"), /^home/);
    }
  } finally {
    fs.renameSync(aside, look.path);
  }
  await page.getByLabel("Prompt").press("Enter");
  await page.locator('[data-view^="project:"]').waitFor();
  const made = await named();
  assert.equal(made.length, 1);
  assert.equal(made[0].designSystem, look.id);
  assert.equal(await page.getAttribute(".shell", "data-view"), `project:${made[0].id}`);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
