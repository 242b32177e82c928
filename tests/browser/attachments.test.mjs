// Attachments on their way to the agent, against the real binary through the web bridge: an image
// put in the composer is uploaded into the project's uploads/ before the message goes, and the
// message arrives with its "Attached:" block; a file too large for one bridge request is refused
// before the composer clears, with the message and the file still in it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchBrowser, makeHome, openProject, startMorvane } from "./morvane.mjs";

let browser;
let app;
let home;
before(async () => {
  browser = await launchBrowser();
  home = makeHome({ settings: { setupDone: true } });
  app = await startMorvane({ home, window: false });
});
after(async () => {
  await browser?.close();
  app?.stop();
});

const composer = (page) => page.getByTestId("composer");
const box = (page) => composer(page).locator("textarea");
// A 1×1 PNG.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==", "base64");

async function agentInputs() {
  if (!fs.existsSync(home.log)) return [];
  return fs.readFileSync(home.log, "utf8").split("\n").filter((l) => / input /.test(l));
}

test("an image reaches uploads/ and the message carries its Attached: block", async () => {
  const project = await app.call("create_project", { name: "Attach", kind: "design" });
  const { page, errors } = await openProject(browser, app, project.id);
  await composer(page).locator('input[type="file"][accept="image/*"]').setInputFiles({
    name: "pixel.png", mimeType: "image/png", buffer: PIXEL,
  });
  await composer(page).getByTestId("attachment").filter({ hasText: "pixel.png" }).waitFor();
  await box(page).fill("Use this as the hero image");
  await box(page).press("Enter");
  await page.getByTestId("user-message").getByText("Use this as the hero image").waitFor();
  assert.deepEqual(fs.readFileSync(path.join(project.path, "uploads", "pixel.png")), PIXEL);
  // What the agent program received on its standard input.
  let line;
  for (let i = 0; i < 100 && !line; i++) {
    line = (await agentInputs()).find((l) => l.includes("Use this as the hero image"));
    if (!line) await new Promise((r) => setTimeout(r, 100));
  }
  assert.ok(line, "the message reached the agent");
  const message = JSON.parse(line.slice(line.indexOf(" input ") + 7));
  const text = JSON.stringify(message);
  assert.ok(text.includes("Use this as the hero image\\n\\n---\\nAttached:\\n- file: uploads/pixel.png"), text);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("a file too large for the bridge is refused before the composer clears", async () => {
  const project = await app.call("create_project", { name: "Too big", kind: "design" });
  const { page, errors } = await openProject(browser, app, project.id);
  await composer(page).locator('input[type="file"][accept="image/*"]').setInputFiles({
    name: "poster.png", mimeType: "image/png", buffer: Buffer.alloc(1600 * 1024),
  });
  await composer(page).getByTestId("attachment").filter({ hasText: "poster.png" }).waitFor();
  await box(page).fill("Put the poster on the page");
  await box(page).press("Enter");
  await composer(page).getByTestId("upload-refused")
    .getByText("Couldn't attach poster.png: from the browser a file can be at most 1.5 MB. Attach the folder that holds it instead.")
    .waitFor();
  assert.equal(await box(page).inputValue(), "Put the poster on the page");
  await composer(page).getByTestId("attachment").filter({ hasText: "poster.png" }).waitFor();
  assert.equal(await page.getByTestId("user-message").count(), 0);
  assert.equal(fs.existsSync(path.join(project.path, "uploads")), false);
  assert.deepEqual(errors, []);
  await page.context().close();
});
