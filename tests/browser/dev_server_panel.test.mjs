// The dev-server panel in the real program: a small `node server.js` project without its
// dependencies waits for the button, then shows installing, starting and running with its log, the
// app in a frame, and stops again.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchBrowser, openProject, repoRoot, screenshot, startMorvane } from "./morvane.mjs";

let browser;
let app;
before(async () => {
  browser = await launchBrowser();
  // npm installs from its cache only: the project has no dependencies to fetch.
  app = await startMorvane({ window: false, env: { npm_config_offline: "true" } });
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

test("a node server project goes from installing to starting to running, with its log", async () => {
  const folder = fs.mkdtempSync(path.join(os.tmpdir(), "morvane-devapp-"));
  for (const f of ["package.json", "server.js"]) {
    fs.copyFileSync(path.join(repoRoot, "tests/servers/fixtures/node-app", f), path.join(folder, f));
  }
  const project = await app.call("open_folder", { path: folder });
  const { page, errors } = await openProject(browser, app, project.id, { width: 1440, height: 900 });
  const dev = page.getByTestId("dev-server");
  const state = dev.getByTestId("dev-state");
  await dev.getByRole("heading", { name: "The dev server isn't running" }).waitFor({ timeout: 15000 });
  assert.equal(await state.textContent(), "stopped");
  await dev.getByText("npm run dev").first().waitFor();
  // Dependencies missing: it does not start by itself.
  const start = dev.getByRole("button", { name: "Install dependencies & start" });
  await start.waitFor();
  await screenshot(page, "dev-server-stopped.png");

  // Every state the mark shows, in order, as the page records it.
  await page.evaluate(() => {
    const mark = document.querySelector("[data-testid=dev-state]");
    window.__devStates = [mark.dataset.state];
    new MutationObserver(() => {
      const s = mark.dataset.state;
      if (window.__devStates.at(-1) !== s) window.__devStates.push(s);
    }).observe(mark, { attributes: true, attributeFilter: ["data-state"] });
  });
  await start.click();
  await dev.getByTestId("dev-frame").waitFor({ timeout: 60000 });
  const seen = await page.evaluate(() => window.__devStates);
  assert.deepEqual(seen.filter((s) => s !== "stopped"), ["installing", "starting", "running"]);
  assert.match(await state.textContent(), /^(localhost|127\.0\.0\.1):\d+\/?$/);
  const frame = page.frameLocator("[data-testid=dev-frame]");
  await frame.getByText("node fixture page").waitFor({ timeout: 15000 });

  // The floating logs hold every line, the install's first; a line the server writes once it
  // runs comes on its own and joins them.
  await dev.getByRole("button", { name: "Logs" }).click();
  await dev.getByTestId("dev-logs-floating").getByText(/also on http:\/\/127\.0\.0\.1:\d+\//).waitFor({ timeout: 15000 });
  const logs = await dev.getByTestId("dev-logs-floating").textContent();
  assert.match(logs, /^\$ npm install/);
  assert.match(logs, /\$ npm run dev/);
  // They open at the newest line.
  const end = await dev.getByTestId("dev-logs-floating").evaluate((el) => el.scrollTop + el.clientHeight >= el.scrollHeight - 2);
  assert.ok(end, "the floating logs open at their last line");
  await screenshot(page, "dev-server-running.png");
  await dev.getByRole("button", { name: "Logs" }).click();

  // Editing tools are off: no Properties panel is offered. Reload loads the app again; Present
  // shows it in this window until Escape.
  assert.equal(await page.getByRole("toolbar", { name: "Panels" }).getByTitle("Properties", { exact: true }).count(), 0);
  await frame.locator("body").evaluate(() => { window.__before = true; });
  await dev.getByRole("button", { name: "Reload" }).click();
  // Just after the click the old document may still answer, or be on its way out: the reload is
  // seen once a new document shows the app.
  for (const deadline = performance.now() + 15000; ;) {
    const fresh = await frame.locator("body")
      .evaluate(() => window.__before !== true && document.body.innerText.includes("node fixture page"), null, { timeout: 2000 })
      .catch(() => false);
    if (fresh) break;
    assert.ok(performance.now() < deadline, "the app's frame loaded again");
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  await dev.getByRole("button", { name: "Present" }).click();
  await dev.getByRole("menuitem", { name: "In this window" }).click();
  const shown = page.getByTestId("presentation");
  await page.frameLocator("[data-testid=presentation] iframe").getByText("node fixture page").waitFor({ timeout: 15000 });
  await page.keyboard.press("Escape");
  await shown.waitFor({ state: "detached" });

  await dev.getByRole("button", { name: "Stop dev server" }).click();
  await dev.getByRole("heading", { name: "The dev server isn't running" }).waitFor({ timeout: 15000 });
  // Offered again; an install of a project without dependencies leaves no node_modules behind.
  await dev.getByRole("button", { name: /^(Start dev server|Install dependencies & start)$/ }).waitFor();
  assert.equal(await state.textContent(), "stopped");
  fs.rmSync(folder, { recursive: true, force: true });
  assert.deepEqual(errors, []);
});
