// The share menu against the real binary and its real exports: the menu's entries for a page, a
// ZIP of the project and a PDF through the re-format question, each ending in "Saved to
// Downloads" with the file there, and the failure line of an export that can't be made.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { endpointsFile, launchBrowser, makeHome, openProject, screenshot, startFakes, startMorvane } from "./morvane.mjs";

let app, browser, fakes, home;
const create = (name) => app.call("create_project", { name, kind: "design", codebase: null, model: null, effort: null });
async function until(what, check, ms = 60000) {
  const end = Date.now() + ms;
  while (Date.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}
const downloads = () => fs.readdirSync(path.join(home.home, "Downloads")).sort();

before(async () => {
  fakes = await startFakes();
  home = makeHome({ settings: { setupDone: true } });
  fs.mkdirSync(path.join(home.home, "Downloads"));
  app = await startMorvane({ home, window: false, env: { MORVANE_ENDPOINTS: endpointsFile(home, fakes) } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await app?.stop();
  fakes?.stop();
});

test("the share menu exports the project and the page into Downloads and shows the result", async () => {
  const project = await create("Field Notes");
  fs.writeFileSync(path.join(project.path, "index.html"),
    "<!doctype html><title>Field Notes</title><style>body{font:18px Georgia;margin:48px}</style><h1>Field Notes</h1><p>Spring issue</p>");
  const { page, errors } = await openProject(browser, app, project.id);

  await page.getByTestId("share-button").click();
  const menu = page.getByRole("menu", { name: "Share" });
  await menu.waitFor();
  const names = await menu.locator(".name").allInnerTexts();
  assert.deepEqual(names, ["Work on it together", "Publish to Claude", "PNG", "HTML", "Claude Code", "PowerPoint", "More formats and apps"]);
  assert.equal(await menu.getByRole("menuitem", { name: "Single file" }).getAttribute("title"), "This page as one self-contained file");
  // Without the agent's Artifact tool, publishing through it says why it can't.
  const publish = menu.getByRole("menuitem", { name: /Publish to Claude/ });
  assert.equal(await publish.isDisabled(), true);
  assert.match(await publish.innerText(), /Not available here: Claude Code keeps it for the Claude desktop app/);
  assert.match(await menu.innerText(), /Who can access\s+Only you, on this computer/);
  assert.match(await page.getByTestId("published-link").innerText(), /^Connect Vercel or Netlify in Settings to get a link anyone can open\.$/);
  await screenshot(page, "share-menu.png");

  // The whole project as a ZIP.
  await menu.getByRole("menuitem", { name: /The whole project as a \.zip/ }).click();
  await page.getByTestId("export-line").filter({ hasText: "Saved to Downloads" }).waitFor({ timeout: 60000 });
  assert.deepEqual(downloads(), ["Field Notes.zip"]);

  // A PDF of a page that isn't set up for paper asks first; "Just download now" exports it.
  await page.getByTestId("share-button").click();
  await menu.getByRole("menuitem", { name: /More formats and apps/ }).click();
  await menu.getByRole("menuitem", { name: /Instant, or re-formatted by Claude/ }).click();
  const ask = page.getByRole("dialog", { name: "Re-format for PDF?" });
  await ask.waitFor();
  await screenshot(page, "share-pdf-question.png");
  await ask.getByRole("button", { name: "Just download now" }).click();
  await until("the PDF", () => downloads().includes("Field Notes.pdf"));
  await page.getByTestId("export-line").filter({ hasText: "Saved to Downloads" }).waitFor({ timeout: 60000 });
  const pdf = fs.readFileSync(path.join(home.home, "Downloads", "Field Notes.pdf"));
  assert.equal(pdf.subarray(0, 5).toString(), "%PDF-");
  assert.deepEqual(errors, []);
});

test("an export that fails says why in the export line", async () => {
  const project = await create("Moved Away");
  fs.writeFileSync(path.join(project.path, "index.html"), "<!doctype html><title>x</title><p>plain</p>");
  const { page } = await openProject(browser, app, project.id);
  await page.getByTestId("share-button").waitFor();
  // The folder is gone by the time the ZIP is made: the archive can't list it.
  fs.renameSync(project.path, `${project.path}.moved`);
  try {
    await page.getByTestId("share-button").click();
    await page.getByRole("menuitem", { name: /The whole project as a \.zip/ }).click();
    const line = page.getByTestId("export-line").filter({ hasText: "Export failed:" });
    await line.waitFor({ timeout: 30000 });
    assert.match(await line.innerText(), /^Export failed: \S/);
    assert.doesNotMatch(await line.innerText(), /Error: /);
    await screenshot(page, "share-export-failed.png");
    assert.ok(!downloads().includes("Moved Away.zip"));
  } finally {
    fs.renameSync(`${project.path}.moved`, project.path);
  }
});
