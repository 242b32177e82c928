// A network failure of an outside service reads in the program's words, with Retry that tries
// again, against the real binary and real refused connections: GitHub's sign-in from the composer's
// Link code: github.com is routed to a loopback port that refuses, then to one that accepts and
// closes. It runs with a D-Bus session and keyring of its own (see cmake/browser-tests.cmake):
// GitHub must not be connected.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import net from "node:net";
import path from "node:path";
import { launchBrowser, makeHome, openProject, startMorvane, until } from "./morvane.mjs";

let app, browser;
// A port nothing listens on (yet): taken and given back.
async function freePort() {
  const s = net.createServer();
  await new Promise((r) => s.listen(0, "127.0.0.1", r));
  const { port } = s.address();
  await new Promise((r) => s.close(r));
  return port;
}
let githubPort;
const servers = [];
// Starts listening on `port`: each connection is counted and closed at once.
async function acceptAndClose(port) {
  const seen = { count: 0 };
  const s = net.createServer((c) => { seen.count++; c.destroy(); });
  await new Promise((r) => s.listen(port, "127.0.0.1", r));
  servers.push(s);
  return seen;
}

before(async () => {
  githubPort = await freePort();
  const h = makeHome({ settings: { setupDone: true } });
  const endpoints = path.join(h.home, "endpoints.json");
  fs.writeFileSync(endpoints, JSON.stringify({
    connectTo: { "github.com": `127.0.0.1:${githubPort}`, "api.github.com": `127.0.0.1:${githubPort}` },
    loopbackOnly: true,
  }));
  app = await startMorvane({ home: h, window: false, env: { MORVANE_ENDPOINTS: endpoints } });
  browser = await launchBrowser();
});
after(async () => {
  await browser?.close();
  await app?.stop();
  for (const s of servers) s.close();
});

test("GitHub unreachable: the code menu says so in the program's words, and Retry tries again", async () => {
  const project = await app.call("create_project", { name: "Linked", kind: "design", codebase: null, model: null, effort: null });
  const { page, errors } = await openProject(browser, app, project.id);
  const composer = page.getByTestId("composer");
  await composer.getByRole("button", { name: "Add files, code, context" }).click();
  await composer.getByRole("menuitem", { name: /^Link code/ }).click();
  const code = composer.getByTestId("menu-code");
  await code.getByText("to pick from your repositories, including private ones.").waitFor({ timeout: 90000 });
  await code.getByRole("button", { name: "Connect GitHub" }).click();
  await code.getByText("Can't reach GitHub. Check your connection.", { exact: true }).waitFor({ timeout: 60000 })
    .catch(async (e) => { throw new Error(`${e.message}\nthe menu read: ${await code.innerText()}`); });
  assert.doesNotMatch(await code.innerText(), /couldn't reach|Could not|Failed to connect/);

  const seen = await acceptAndClose(githubPort);
  await code.getByRole("button", { name: "Retry" }).click();
  await until("Retry asking GitHub again", () => seen.count > 0, 60000);
  await code.getByText("Can't reach GitHub. Check your connection.", { exact: true }).waitFor({ timeout: 60000 });
  assert.deepEqual(errors, []);
  await page.context().close();
});
