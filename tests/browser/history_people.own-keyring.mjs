// History, versions and people in the project view against the real binary: the History tab lists
// the project's commits, "Compare with now" shows a page as it was beside the current files, a
// restore brings the old files back as a new commit; the people panel of
// a project that isn't shared offers to share it and, without GitHub, the sign-in in place. It runs
// with a keyring of its own: whether GitHub is connected is read from it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { endpointsFile, launchBrowser, makeHome, openProject, screenshot, startFakes, startMorvane } from "./morvane.mjs";

let app, browser, fakes;
const create = (name, kind = "design") => app.call("create_project", { name, kind, codebase: null, model: null, effort: null });
const git = (cwd, ...args) => execFileSync("git", ["-C", cwd, "-c", "user.name=Ada", "-c", "user.email=ada@example.test", ...args], { encoding: "utf8" });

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

test("History compares a version with now and restores it", async () => {
  const project = await create("Lighthouse Menu");
  const page1 = "<!doctype html><title>Menu</title><h1>Spring menu</h1>";
  fs.writeFileSync(path.join(project.path, "index.html"), page1);
  git(project.path, "add", "-A");
  git(project.path, "commit", "-q", "-m", "Spring menu");
  fs.writeFileSync(path.join(project.path, "index.html"), "<!doctype html><title>Menu</title><h1>Summer menu</h1>");
  git(project.path, "commit", "-q", "-am", "Summer menu");

  const { page, errors } = await openProject(browser, app, project.id);
  await page.getByRole("button", { name: "History" }).click();
  const panel = page.getByTestId("history-panel");
  const rows = panel.getByTestId("history-row");
  await rows.first().waitFor();
  assert.deepEqual((await rows.locator(".subject").allInnerTexts()).slice(0, 2), ["Summer menu", "Spring menu"]);
  // The newest version offers neither action.
  assert.equal(await rows.first().getByRole("button").count(), 0);

  const spring = rows.filter({ hasText: "Spring menu" });
  await spring.getByRole("button", { name: "Compare with now" }).click();
  const dialog = page.getByTestId("compare-dialog");
  await dialog.waitFor();
  const was = dialog.locator("iframe[title='As it was']");
  const now = dialog.locator("iframe[title='Now']");
  assert.match(await was.getAttribute("src"), /\/v\/.+\/[0-9a-f]{7}\/index\.html$/);
  assert.match(await now.getAttribute("src"), /\/p\/.+\/index\.html\?raw=1$/);
  await page.frameLocator("iframe[title='As it was']").getByText("Spring menu").waitFor();
  await page.frameLocator("iframe[title='Now']").getByText("Summer menu").waitFor();
  await screenshot(page, "compare-versions.png");
  await page.keyboard.press("Escape");
  await dialog.waitFor({ state: "detached" });

  await spring.getByRole("button", { name: "Restore" }).click();
  await rows.filter({ hasText: /^Restore “Spring menu”/ }).first().waitFor();
  assert.equal(fs.readFileSync(path.join(project.path, "index.html"), "utf8"), page1);
  assert.match(git(project.path, "log", "-1", "--format=%s").trim(), /^Restore “Spring menu” \([0-9a-f]{7}\)$/);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("The people panel of a project that isn't shared offers the GitHub sign-in", async () => {
  const project = await create("Harbor Flyer");
  const { page, errors } = await openProject(browser, app, project.id);
  await page.getByTestId("people-button").click();
  const panel = page.getByTestId("people-panel");
  await panel.getByText("Invite people by their GitHub name.", { exact: false }).waitFor();
  const field = panel.getByLabel("GitHub names, comma separated");
  const button = panel.getByRole("button", { name: "Share" });
  assert.equal(await button.innerText(), "Share");
  await field.fill("ana, ben");
  assert.equal(await panel.getByRole("button", { name: "Share and invite" }).innerText(), "Share and invite");
  await panel.getByRole("button", { name: "Share and invite" }).click();
  // No GitHub token is stored: the panel offers the sign-in instead of the error.
  await panel.getByText("Connect GitHub to share this project.").waitFor({ timeout: 30000 });
  await panel.getByRole("button", { name: "Connect GitHub" }).waitFor();
  await screenshot(page, "people-panel.png");
  assert.equal((await app.call("list_projects")).find((p) => p.id === project.id).shared, null);
  assert.deepEqual(errors, []);
  await page.context().close();
});
