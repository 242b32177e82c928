// Nothing the user typed or attached is lost when a message can't go out, against the real binary:
// a failed attachment keeps the message and its files in the composer, "Before you send" → Cancel
// keeps the text, Home's prompt with an attachment opens the project with both; a folder with
// files deeper than a project keeps says how many were left out; Stop with the real
// agent shows only its own note; a prompt of one very long word still makes a project.
import { test, before, after, describe } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchBrowser, makeHome, openProject, openUi, splashGone, startMorvane, withAgentApp } from "./morvane.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const box = (page) => page.getByTestId("composer").locator("textarea");
// Answers the browser's folder prompt (the folder picker of a browser tab) with `folder`.
const pickFolder = (page, folder) => page.once("dialog", (d) => void d.accept(folder));
async function attachFolder(page, folder) {
  pickFolder(page, folder);
  await page.getByTestId("composer").getByRole("button", { name: "Add files, code, context" }).click();
  await page.getByTestId("composer").getByRole("menuitem", { name: "Attach folder" }).click();
  await page.getByTestId("composer").getByTestId("attachment").filter({ hasText: path.basename(folder) }).waitFor();
}

describe("with the scripted agent", () => {
  let app;
  before(async () => {
    const h = makeHome({ settings: { setupDone: true } });
    // A week's plan nearly used: every send asks "Before you send" first.
    const now = Math.floor(Date.now() / 1000);
    fs.writeFileSync(path.join(h.data, "usage.json"), JSON.stringify({
      status: "allowed", unifiedWindows: { seven_day: { utilization: 0.95, resetsAt: now + 86400 } }, at: now,
    }));
    app = await startMorvane({ home: h, window: false });
  });
  after(() => app?.stop());

  test("a failed attachment keeps the message and its files in the composer", async () => {
    const project = await app.call("create_project", { name: "Keeps", kind: "design" });
    const { page, errors } = await openProject(browser, app, project.id);
    const gone = path.join(app.home, "no-such", "brand-kit");
    await attachFolder(page, gone);
    await box(page).fill("Use the brand kit for the poster");
    await box(page).press("Enter");
    await page.getByText(/^Couldn't attach brand-kit: /).waitFor();
    assert.equal(await box(page).inputValue(), "Use the brand kit for the poster");
    await page.getByTestId("composer").getByTestId("attachment").filter({ hasText: "brand-kit" }).waitFor();
    assert.equal(await page.getByTestId("user-message").count(), 0);
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  test("a folder attached with files deeper than a project keeps says how many were left out", async () => {
    const project = await app.call("create_project", { name: "Deep", kind: "design" });
    const { page, errors } = await openProject(browser, app, project.id);
    const kit = path.join(app.home, "deep-kit");
    const deep = path.join(kit, ...Array.from({ length: 33 }, (_, i) => `d${i + 1}`));
    fs.mkdirSync(deep, { recursive: true });
    fs.writeFileSync(path.join(kit, "logo.svg"), "<svg/>");
    for (const name of ["a.txt", "b.txt", "c.txt"]) fs.writeFileSync(path.join(deep, name), name);
    await attachFolder(page, kit);
    await box(page).fill("Use the kit");
    await box(page).press("Enter");
    await page.getByRole("dialog", { name: "Before you send" }).getByRole("button", { name: "Send anyway" }).click();
    await page.getByTestId("user-message").getByText("Use the kit").waitFor();
    await page.getByText("3 files in deep-kit lie more than 32 folders deep and were left out.").waitFor();
    assert.ok(fs.existsSync(path.join(project.path, "uploads", "deep-kit", "logo.svg")));
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  test("\"Before you send\" → Cancel keeps the typed text; Send anyway sends it", async () => {
    const project = await app.call("create_project", { name: "Asks", kind: "design" });
    const { page, errors } = await openProject(browser, app, project.id);
    await box(page).fill("Make five versions of the hero");
    await box(page).press("Enter");
    const ask = page.getByRole("dialog", { name: "Before you send" });
    await ask.getByText("You've used 95% of your weekly limit.").waitFor();
    await ask.getByRole("button", { name: "Cancel" }).click();
    await ask.waitFor({ state: "detached" });
    assert.equal(await box(page).inputValue(), "Make five versions of the hero");
    assert.equal(await page.getByTestId("user-message").count(), 0);

    await box(page).press("Enter");
    await ask.getByRole("button", { name: "Send anyway" }).click();
    await page.getByTestId("user-message").getByText("Make five versions of the hero").waitFor();
    assert.equal(await box(page).inputValue(), "");
    assert.deepEqual(errors, []);
    await page.context().close();
  });

  test("Home's prompt with an attachment that fails opens the project with both in its composer", async () => {
    const page = await openUi(browser, app);
    await splashGone(page);
    await page.getByRole("heading", { name: "New project" }).waitFor();
    const gone = path.join(app.home, "no-such", "moodboard");
    await attachFolder(page, gone);
    await page.getByLabel("Prompt").fill("A poster for the harbour festival");
    await page.getByLabel("Prompt").press("Enter");
    await page.locator('[data-view^="project:"]').waitFor();
    await page.getByTestId("chat-panel").waitFor();
    await page.getByText(/^Couldn't attach moodboard: /).waitFor();
    await page.waitForFunction(() => document.querySelector('[data-testid="composer"] textarea')?.value === "A poster for the harbour festival");
    await page.getByTestId("composer").getByTestId("attachment").filter({ hasText: "moodboard" }).waitFor();
    const made = (await app.call("list_projects")).find((p) => p.name === "Harbour festival");
    assert.ok(made, "the project was made");
    assert.equal(await page.getAttribute(".shell", "data-view"), `project:${made.id}`);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });

  test("a prompt of one 272-letter word makes a project", async () => {
    const word = "b".repeat(272);
    const page = await openUi(browser, app);
    await splashGone(page);
    await page.getByLabel("Prompt").fill(word);
    await page.getByLabel("Prompt").press("Enter");
    const ask = page.getByRole("dialog", { name: "Before you send" });
    await ask.getByRole("button", { name: "Send anyway" }).click();
    await page.locator('[data-view^="project:"]').waitFor();
    const made = (await app.call("list_projects")).find((p) => p.name === "B" + "b".repeat(271));
    assert.ok(made, "the project keeps the whole name");
    assert.ok(fs.statSync(made.path).isDirectory());
    assert.ok(path.basename(made.path).length <= 64, made.path);
    assert.equal(await page.getByText(/File name too long/).count(), 0);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  });
});

test("Stop with the real agent shows only \"Stopped.\"", async () => {
  const script = [
    [{ type: "text", text: "Sketching the layout, one careful line at a time. ".repeat(40), chunk: 3, every: 100 }],
  ];
  await withAgentApp(script, async ({ app }) => {
    const project = await app.call("create_project", { name: "Stops", kind: "design" });
    // The stop's answer reaches the page after the agent's end has (the order the bridge's two
    // connections may deliver them in): the real answer, held back a moment.
    const lateAnswer = (context) => context.route("**/__morvane/call/interrupt", async (route) => {
      const answer = await route.fetch();
      await new Promise((r) => setTimeout(r, 1500));
      await route.fulfill({ response: answer });
    });
    const { page, errors } = await openProject(browser, app, project.id, { prepare: lateAnswer });
    await page.evaluate(() => {
      window.__notes = [];
      new MutationObserver(() => {
        const t = document.querySelector('[data-testid="chat-list"]')?.innerText ?? "";
        for (const n of ["The Claude session ended unexpectedly", "Stopped."]) if (t.includes(n) && !window.__notes.includes(n)) window.__notes.push(n);
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
    });
    await box(page).fill("Sketch a harbour poster");
    await box(page).press("Enter");
    await page.getByTestId("streaming").waitFor({ timeout: 60000 });
    await page.getByTestId("composer").getByRole("button", { name: "Stop" }).click();
    await page.getByText("Stopped.", { exact: true }).waitFor({ timeout: 20000 });
    // The agent's end arrives after the stop too; it adds nothing.
    await page.getByTestId("status-bar").getByText("Claude is ready").waitFor();
    await new Promise((r) => setTimeout(r, 3000));
    assert.deepEqual(await page.evaluate(() => window.__notes), ["Stopped."]);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
});
