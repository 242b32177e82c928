// The composer's connector entries against the real binary: Manage connectors opens Connectors,
// and Link code without GitHub offers the device sign-in and shows its code. It runs with a D-Bus
// session and keyring of its own (see cmake/browser-tests.cmake): whether GitHub counts as
// connected is read from the keyring, which the rest of the suite shares and writes.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { endpointsFile, launchBrowser, makeHome, openProject, startFakes, startMorvane } from "./morvane.mjs";

let app, browser, fakes;
const create = (name, kind = "design") => app.call("create_project", { name, kind, codebase: null, model: null, effort: null });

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

test("the composer's Manage connectors opens Connectors; Link code shows GitHub's device code", async () => {
  await fakes.reset();
  await fakes.script([
    { method: "POST", path: "/github/login/device/code", json: { device_code: "dev-1", user_code: "WDJB-MJHT", verification_uri: `${fakes.base}/github/login/device`, interval: 5, expires_in: 900 } },
    { method: "POST", path: "/github/login/oauth/access_token", json: { error: "authorization_pending" } },
  ]);
  const project = await create("Linked");
  const { page, errors } = await openProject(browser, app, project.id);
  const composer = page.getByTestId("composer");
  const plus = composer.getByRole("button", { name: "Add files, code, context" });
  await plus.click();
  await composer.getByRole("menuitem", { name: "Manage connectors" }).click();
  const connectors = page.getByRole("dialog", { name: "Connectors" });
  await connectors.waitFor();
  await page.keyboard.press("Escape");
  await connectors.waitFor({ state: "detached" });

  await plus.click();
  await composer.getByRole("menuitem", { name: /^Link code/ }).click();
  const code = composer.getByTestId("menu-code");
  await code.waitFor();
  // The repository list fails (GitHub isn't connected); the store lookup may be slow on a busy machine.
  await code.getByText("to pick from your repositories, including private ones.").waitFor({ timeout: 90000 })
    .catch(async (e) => { throw new Error(`${e.message}\nthe menu read: ${await code.innerText()}`); });
  await code.getByRole("button", { name: "Connect GitHub" }).click();
  await code.getByTestId("github-code").getByText("WDJB-MJHT").waitFor();
  assert.ok((await fakes.log()).some((r) => r.path === "/github/login/device/code"));
  assert.deepEqual(errors, []);
  await page.context().close();
});

