// The composer's voice menu in the real program when the voice's overview can't be read: the chip,
// the menu and the language search keep working, the choices reach the project, and the message box
// still sends.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchBrowser, openProject, startMorvane } from "./morvane.mjs";

let browser;
let app;
before(async () => {
  browser = await launchBrowser();
  app = await startMorvane({ window: false });
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

const project = async (id) => (await app.call("list_projects")).find((p) => p.id === id);
async function until(what, check) {
  for (let i = 0; i < 100; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

test("the voice menu works without the voice's overview and leaves the composer working", async () => {
  const voice = await app.call("create_project", { name: "Harbor voice", kind: "voice" });
  const design = await app.call("create_project", { name: "Cafe", kind: "design" });
  // A finished voice (only those can be given to a design).
  fs.mkdirSync(path.join(voice.path, "voice"), { recursive: true });
  fs.writeFileSync(path.join(voice.path, "voice", "voice.yaml"), "name: Harbor voice\n");
  await app.call("set_voice", { id: design.id, voiceId: voice.id });
  await app.call("set_language", { id: design.id, language: "de" });

  // Reading the voice's overview fails, whatever the core would answer.
  const failRead = (context) => context.route("**/__morvane/call/voice_overview",
    (r) => r.fulfill({ status: 400, body: "the voice could not be read" }));
  const { page, errors } = await openProject(browser, app, design.id, { prepare: failRead });
  const chip = page.getByTestId("voice-chip");
  await chip.getByText("Harbor voice in Deutsch").waitFor();
  assert.equal(await chip.getAttribute("title"), "Voice: Harbor voice");
  assert.doesNotMatch(await chip.getAttribute("class"), /\bwarn\b/);

  await chip.click();
  const menu = page.getByTestId("voice-menu");
  await menu.getByText("How the copy reads, in every language").waitFor();
  const rows = menu.getByTestId("voice-row");
  assert.deepEqual(await rows.evaluateAll((els) => els.map((e) => [e.querySelector(".name").textContent, e.getAttribute("aria-checked")])),
    [["Harbor voice", "true"], ["No voice", "false"]]);
  await rows.first().getByText("Yours").waitFor();
  // The failed read settles: nothing keeps saying the voice is being read.
  const another = menu.getByRole("button", { name: "Another language" });
  await another.waitFor();
  assert.equal(await menu.getByText("Reading the voice…").count(), 0);

  await another.click();
  await menu.getByPlaceholder("Search languages").fill("ital");
  await menu.getByRole("menuitem", { name: /^Italiano/ }).click();
  await menu.waitFor({ state: "detached" });
  await until("the language", async () => (await project(design.id)).language === "it");
  await chip.getByText("Harbor voice in Italiano").waitFor();

  await chip.click();
  await menu.getByTestId("voice-row").filter({ hasText: "No voice" }).click();
  await until("no voice", async () => (await project(design.id)).voice === null);
  await chip.waitFor({ state: "detached" });

  const box = page.getByTestId("composer").locator("textarea");
  await box.fill("A menu board for the cafe");
  await box.press("Enter");
  await page.getByTestId("user-message").getByText("A menu board for the cafe").waitFor();
  assert.equal(await box.inputValue(), "");
  assert.deepEqual(errors, []);
  await page.context().close();
});
