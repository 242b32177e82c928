// The share menu's destinations and apps against the real binary and the loopback fakes: what is
// listed follows the connected integrations, an app that builds from a live link publishes the
// design to the site host first, and the link is kept. It runs with a D-Bus session and keyring of
// its own (see cmake/browser-tests.cmake): the connections it makes live in the keyring, which the
// rest of the suite shares.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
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

before(async () => {
  fakes = await startFakes();
  home = makeHome({ settings: { setupDone: true } });
  app = await startMorvane({ home, window: false, env: { MORVANE_ENDPOINTS: endpointsFile(home, fakes) } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await app?.stop();
  fakes?.stop();
});

test("destinations follow what is connected; an app that builds from a link publishes it first, then the link is kept", async () => {
  const project = await create("Tide Tables");
  fs.writeFileSync(path.join(project.path, "index.html"), "<!doctype html><title>Tide Tables</title><h1>Tide Tables</h1>");
  await app.call("integration_connect", { provider: "slack", secret: "good-slack", extra: "C0123" });
  await app.call("integration_connect", { provider: "netlify", secret: "good-netlify", extra: null });
  await fakes.script([
    { method: "POST", path: "/netlify/api/v1/sites", json: { id: "site-7" } },
    { method: "POST", path: "/netlify/api/v1/sites/site-7/deploys", json: { ssl_url: "https://tide-tables.netlify.app" } },
  ]);
  const { page, errors } = await openProject(browser, app, project.id);
  await page.context().grantPermissions(["clipboard-read", "clipboard-write"]);
  const opened = [];
  await page.context().route("https://bolt.new/**", (r) => { opened.push(r.request().url()); return r.fulfill({ body: "bolt" }); });

  await page.getByTestId("share-button").click();
  const menu = page.getByRole("menu", { name: "Share" });
  await page.getByTestId("published-link").filter({ hasText: "Copy link publishes the design to your site host first." }).waitFor();
  await menu.getByRole("menuitem", { name: /More formats and apps/ }).click();
  await menu.getByText("Your destinations").waitFor();
  assert.deepEqual(await menu.locator("[data-testid^=send-] .name").allInnerTexts(), ["Slack"]);
  await screenshot(page, "share-more.png");
  await menu.getByRole("menuitem", { name: /Connect more destinations/ }).click();
  assert.deepEqual(await menu.locator("[data-testid^=connect-] .name").allInnerTexts(), ["Vercel", "Miro"]);
  await screenshot(page, "share-connect.png");

  // Bolt takes the prompt in its address; with no link yet, the design is published to Netlify first.
  await menu.getByTestId("app-bolt").click();
  await page.getByTestId("share-toast").filter({ hasText: "Opened Bolt with a prompt that links to the published design." }).waitFor({ timeout: 60000 });
  await until("the app's address", () => opened.length > 0);
  const prompt = decodeURIComponent(new URL(opened[0]).searchParams.get("prompt") ?? "");
  assert.equal(prompt, "Build this as a working web app. Match the design at https://tide-tables.netlify.app exactly: layout, typography, colors, spacing and copy.");

  // The link is kept: "Copy link" copies it without publishing again.
  const deploys = async () => (await fakes.log()).filter((r) => r.method === "POST" && r.path.endsWith("/deploys")).length;
  assert.equal(await deploys(), 1);
  await page.getByTestId("share-button").click();
  assert.match(await menu.innerText(), /Who can access\s+Anyone with the link/i);
  assert.equal(await page.getByTestId("published-link").innerText(), "https://tide-tables.netlify.app");
  await menu.getByRole("menuitem", { name: "Copy link" }).click();
  await page.getByTestId("share-toast").filter({ hasText: "Link copied: https://tide-tables.netlify.app" }).waitFor();
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), "https://tide-tables.netlify.app");
  assert.equal(await deploys(), 1);
  assert.deepEqual(errors, []);
  await page.context().close();
});
