// The share menu against the real binary and its real exports: the menu's entries for a page, a
// ZIP of the project and a PDF through the re-format question, each ending in "Saved to
// Downloads" with the file there, the failure line of an export that can't be made, and the
// pull-request hand-off of a design with linked code through a stand-in terminal.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { endpointsFile, launchBrowser, makeHome, openProject, screenshot, startFakes, startMorvane } from "./morvane.mjs";

let app, browser, fakes, home;
const create = (name) => app.call("create_project", { name, kind: "design", codebase: null, model: null, effort: null });
async function until(what, check, ms = 60000) {
  const end = performance.now() + ms;
  while (performance.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}
const downloads = () => fs.readdirSync(path.join(home.home, "Downloads")).sort();

let terminalLog;

before(async () => {
  fakes = await startFakes();
  home = makeHome({ settings: { setupDone: true } });
  // A stand-in terminal that writes down the argument vector it was given, one per line.
  const terminal = path.join(home.home, "terminal.sh");
  terminalLog = path.join(home.home, "terminal.log");
  fs.writeFileSync(terminal, `#!/bin/sh\nprintf '%s\\n' "$@" > '${terminalLog}'\n`, { mode: 0o755 });
  const settings = JSON.parse(fs.readFileSync(path.join(home.data, "settings.json"), "utf8"));
  fs.writeFileSync(path.join(home.data, "settings.json"), JSON.stringify({ ...settings, "handoff.terminal": terminal }));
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
  // The page is on the canvas, as a user sees it before sharing it: the page's own entries (PNG,
  // PowerPoint, more formats) are there once the canvas knows its page.
  await page.frameLocator("[data-testid=canvas-frame]").locator("h1").waitFor({ timeout: 30000 });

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
  assert.match(await menu.innerText(), /Who can access\s+Only you, on this computer/i);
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

test("a saved export's line clears itself after 8 seconds", async () => {
  const project = await create("Tide Clock");
  fs.writeFileSync(path.join(project.path, "index.html"), "<!doctype html><title>Tide Clock</title><h1>Tide Clock</h1>");
  const { page, errors } = await openProject(browser, app, project.id);
  await page.getByTestId("share-button").click();
  await page.getByRole("menuitem", { name: /The whole project as a \.zip/ }).click();
  const line = page.getByTestId("export-line").filter({ hasText: "Saved to Downloads" });
  await line.waitFor({ timeout: 60000 });
  const shownAt = performance.now();
  await line.waitFor({ state: "detached", timeout: 30000 });
  assert.ok(performance.now() - shownAt >= 7000, "it stays about 8 s first");
  assert.ok(downloads().includes("Tide Clock.zip"));
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("without a Downloads folder the line names the home folder, and a browser tab copies the file's path", async () => {
  const project = await create("Harbour Map");
  fs.writeFileSync(path.join(project.path, "index.html"), "<!doctype html><title>Harbour Map</title><h1>Harbour Map</h1>");
  const { page, errors } = await openProject(browser, app, project.id);
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  const folder = path.join(home.home, "Downloads");
  fs.renameSync(folder, `${folder}.aside`);
  try {
    await page.getByTestId("share-button").click();
    await page.getByRole("menuitem", { name: /The whole project as a \.zip/ }).click();
    const line = page.getByTestId("export-line").filter({ hasText: "Saved to your home folder" });
    await line.waitFor({ timeout: 60000 });
    const file = path.join(home.home, "Harbour Map.zip");
    assert.ok(fs.existsSync(file), "the file is in the home folder");
    // A browser tab has no file manager to show the file in: it offers the path instead.
    assert.equal(await line.getByRole("button", { name: "Show in file manager" }).count(), 0);
    await line.getByRole("button", { name: "Copy path" }).click();
    await line.getByRole("button", { name: "Copied" }).waitFor();
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), file);
    await screenshot(page, "share-saved-home-folder.png");
    fs.rmSync(file);
  } finally {
    fs.renameSync(`${folder}.aside`, folder);
  }
  assert.deepEqual(errors, []);
  await page.context().close();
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

test("a design with linked code opens the coding agent on a new branch for a pull request", async () => {
  const code = path.join(home.home, "code", "web");
  fs.mkdirSync(code, { recursive: true });
  const git = (...args) => execFileSync("git", ["-C", code, ...args], { encoding: "utf8" }).trim();
  git("init", "-q", "-b", "main");
  fs.writeFileSync(path.join(code, "app.js"), "export {};\n");
  git("add", "-A");
  git("-c", "user.name=Dana", "-c", "user.email=dana@example.test", "commit", "-q", "-m", "Start");
  const project = await app.call("create_project", { name: "Spring Launch", kind: "design", codebase: code, model: null, effort: null });
  fs.writeFileSync(path.join(project.path, "index.html"), "<!doctype html><title>Spring</title><h1>Spring Launch</h1>");
  const { page, errors } = await openProject(browser, app, project.id);

  await page.getByTestId("share-button").click();
  const menu = page.getByRole("menu", { name: "Share" });
  const row = menu.getByTestId("send-github-pr");
  await row.waitFor();
  assert.equal(await row.locator("small").innerText(), "Build it on a branch of web");
  assert.equal(await row.locator(".act").innerText(), "Open");
  await row.click();
  const toast = page.getByTestId("share-toast");
  await until("the hand-off's answer", async () => {
    const text = await toast.innerText().catch(() => "");
    return text !== "" && !text.startsWith("Preparing a branch");
  });
  const said = (await toast.innerText()).replace(/×$/, "").trim();
  assert.match(said, /^Opened Claude Code on branch morvane\/spring-launch-[0-9a-f]{1,5}\. It will open the pull request when it's done\.$/);
  await screenshot(page, "share-pull-request.png");

  const branch = said.match(/branch (\S+)\. It/)[1];
  const checkout = path.join(home.data, "handoff", branch.slice("morvane/".length));
  assert.equal(execFileSync("git", ["-C", checkout, "rev-parse", "--abbrev-ref", "HEAD"], { encoding: "utf8" }).trim(), branch);
  assert.equal(git("rev-parse", "--abbrev-ref", "HEAD"), "main");
  const argv = fs.readFileSync(terminalLog, "utf8");
  assert.match(argv, /^-e\n/);
  assert.ok(argv.includes(`Implement the design in ${project.path} (start with index.html)`), argv);
  assert.ok(argv.includes(`You're on a new branch, ${branch}.`), argv);
  assert.ok(argv.includes("--mcp-config"), argv);
  assert.deepEqual(errors, []);
});
