// The interface in a plain browser tab against the real binary: the token survives a reload of the
// tab (web mode, not the demo), and the program's folders and executable come from app_paths.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { binary, launchBrowser, openUi, splashGone, startMorvane } from "./morvane.mjs";

let app, browser, project;
before(async () => {
  app = await startMorvane({ window: false });
  browser = await launchBrowser();
  project = await app.call("create_project", { name: "Tide Tables", kind: "design", codebase: null, model: null, effort: null });
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

// The commands the page sent to the bridge, by name.
function recordCalls(page) {
  const calls = [];
  page.on("request", (r) => {
    const m = /\/__morvane\/call\/([a-z_]+)$/.exec(new URL(r.url()).pathname);
    if (m) calls.push(m[1]);
  });
  return calls;
}

test("a reload keeps web mode: the token stays with the tab, not in the address", async () => {
  const page = await openUi(browser, app);
  await splashGone(page);
  await page.getByText("Tide Tables").first().waitFor();
  assert.equal(new URL(page.url()).searchParams.get("token"), null, "the token left the address");

  const calls = recordCalls(page);
  const answered = page.waitForResponse((r) => r.url().endsWith("/__morvane/call/list_projects") && r.status() === 200);
  await page.reload();
  await answered;
  await splashGone(page);
  await page.getByText("Tide Tables").first().waitFor();
  assert.ok(calls.includes("list_projects"), "the reloaded page asked the core");
  assert.equal(new URL(page.url()).searchParams.get("token"), null);

  // A new tab opened on the printed address without the token has nothing to go on: demo mode.
  const bare = await page.context().newPage();
  const bareCalls = recordCalls(bare);
  await bare.goto(`${app.base}/__morvane/ui/`);
  await splashGone(bare);
  await bare.getByRole("heading", { name: "New project" }).waitFor();
  assert.equal(await bare.getByText("Tide Tables").count(), 0);
  assert.deepEqual(bareCalls, []);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("Settings shows the real folders and executable, and reveals the folders", async () => {
  const exe = fs.realpathSync(binary);
  const page = await openUi(browser, app);
  const revealed = [];
  page.on("console", (m) => {
    const t = m.text();
    if (t.startsWith("reveal ")) revealed.push(t.slice(7));
  });
  await splashGone(page);
  await page.getByRole("navigation", { name: "Home sections" }).getByRole("button", { name: "Settings" }).click();
  const dialog = page.getByRole("dialog", { name: "Settings" });
  const section = (name) => dialog.getByRole("navigation", { name: "Settings sections" }).getByRole("button", { name, exact: true }).click();

  await section("Storage");
  await dialog.getByText(path.join(app.home, ".local/share/morvane"), { exact: true }).waitFor();
  for (const name of ["Show designs in the file manager", "Show design systems in the file manager", "Show app data in the file manager"]) {
    await dialog.getByRole("button", { name }).click();
  }
  for (let i = 0; i < 50 && revealed.length < 3; i++) await new Promise((r) => setTimeout(r, 50));
  assert.deepEqual(revealed, [
    path.join(app.home, "Morvane"),
    path.join(app.home, "Morvane", "Design Systems"),
    path.join(app.home, ".local/share/morvane"),
  ]);

  await section("Connectors & skills");
  const quoted = /[^A-Za-z0-9_/.-]/.test(exe) ? `"${exe}"` : exe;
  await dialog.locator(".copyable code").getByText(`claude mcp add --scope user morvane -- ${quoted} --mcp`, { exact: true }).waitFor();
  const config = JSON.parse(await dialog.locator(".copyable pre").innerText());
  assert.equal(config.mcpServers.morvane.command, exe);

  // The command itself, through the bridge.
  assert.deepEqual(await app.call("app_paths"), {
    designs: path.join(app.home, "Morvane"),
    systems: path.join(app.home, "Morvane", "Design Systems"),
    data: path.join(app.home, ".local/share/morvane"),
    exe,
  });
  assert.deepEqual(page.errors, []);
  await page.context().close();
});
