// Nothing the user typed or changed is lost or doubled, against the real binary and a real browser:
// Home's prompt and its attachment outlive a visit to a project; a format puts the caret at the end
// of its opening words; unsaved in-place edits outlive "All projects" and back, still offered for
// saving and saved into the page; a retried send keeps one bubble; after a restore the bubble shows
// the user's own words with the restore as a line of its own, while the agent gets the note.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import fs from "node:fs";
import path from "node:path";
import { launchBrowser, openProject, openUi, screenshot, splashGone, startMorvane, until } from "./morvane.mjs";

let browser;
before(async () => { browser = await launchBrowser(); });
after(async () => { await browser?.close(); });

const git = (cwd, ...args) => execFileSync("git", ["-C", cwd, "-c", "user.name=Ada", "-c", "user.email=ada@example.test", ...args], { encoding: "utf8" });
const create = (app, name) => app.call("create_project", { name, kind: "design", codebase: null, model: null, effort: null });
const composer = (page) => page.getByTestId("composer");
const box = (page) => composer(page).locator("textarea");

async function homePage(app, opts) {
  const page = await openUi(browser, app, opts);
  await splashGone(page);
  await page.getByRole("heading", { name: "New project" }).waitFor();
  return page;
}

// Attaches a file through the composer's own menu and the browser's file chooser.
async function attachFile(page, file) {
  const chooser = page.waitForEvent("filechooser");
  await composer(page).getByRole("button", { name: "Add files, code, context" }).click();
  await composer(page).getByRole("menuitem", { name: "Attach file" }).click();
  await (await chooser).setFiles(file);
  await composer(page).getByTestId("attachment").filter({ hasText: path.basename(file) }).waitFor();
}

// What the prompt box shows: its text and the names of its attachments.
const shown = async (page) => ({ text: await box(page).inputValue(), files: await composer(page).getByTestId("attachment").allInnerTexts() });

// Returns to Home and opens the project again, as the user does with the mouse.
async function awayAndBack(page, project) {
  await page.getByRole("button", { name: "All projects" }).click();
  await page.getByRole("heading", { name: "New project" }).waitFor();
  await page.locator(`[data-item="${project.id}"]`).first().click();
  await page.locator(`[data-view="project:${project.id}"]`).waitFor();
}

test("Home's prompt and its attachment outlive opening a project and coming back", async () => {
  const app = await startMorvane({ window: false });
  try {
    const project = await create(app, "Ferry timetable");
    const page = await homePage(app);
    const brief = path.join(app.home, "brief.pdf");
    fs.writeFileSync(brief, "%PDF-1.4\n% a brief\n");
    await box(page).fill("A landing page for the Oak Street library");
    await attachFile(page, brief);
    const typed = { text: "A landing page for the Oak Street library", files: ["brief.pdf"] };
    assert.deepEqual(await shown(page), typed);

    await page.locator(`[data-item="${project.id}"]`).first().click();
    await page.locator(`[data-view="project:${project.id}"]`).waitFor();
    await page.getByRole("button", { name: "All projects" }).click();
    await page.getByRole("heading", { name: "New project" }).waitFor();
    assert.deepEqual(await shown(page), typed, "after a project and All projects");
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await app.stop();
  }
});

test("choosing a format puts the caret at the end of the prompt it wrote", async () => {
  const app = await startMorvane({ window: false });
  try {
    const page = await homePage(app);
    const cases = [
      ["Slides", "Make a pitch deck for "],
      ["Document", "Draft a one-page "],
    ];
    for (const [format, prompt] of cases) {
      await page.getByRole("button", { name: format, exact: true }).click();
      await until(`the prompt of ${format}`, async () => (await box(page).inputValue()) === prompt);
      const caret = await box(page).evaluate((el) => ({ focused: document.activeElement === el, start: el.selectionStart, end: el.selectionEnd }));
      assert.deepEqual(caret, { focused: true, start: prompt.length, end: prompt.length }, format);
    }
    // The next key goes on from the format's words.
    await page.keyboard.type("the harbour festival");
    assert.equal(await box(page).inputValue(), "Draft a one-page the harbour festival");
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await app.stop();
  }
});

const PAGE = `<!doctype html><html><head><title>Library</title><style>body{margin:0;font-family:sans-serif}p{margin:24px;font-size:20px}</style></head>
<body><h1>Oak Street Library</h1><p id="hours">Open daily from nine</p></body></html>`;

// The canvas frame's document once its bridge has announced the page.
async function canvasFrame(page) {
  let frame = null;
  await until("the page in the canvas", async () => {
    const handle = await page.getByTestId("canvas-frame").elementHandle({ timeout: 1000 }).catch(() => null);
    frame = handle ? await handle.contentFrame() : null;
    try { return !!frame && (await frame.evaluate(() => !!document.querySelector("morvane-overlay"))); } catch { return false; }
  });
  return frame;
}

test("unsaved in-place edits stay with the project across All projects and back, and then save", async () => {
  const app = await startMorvane({ window: false });
  try {
    const project = await create(app, "Library");
    fs.writeFileSync(path.join(project.path, "index.html"), PAGE);
    const { page, errors } = await openProject(browser, app, project.id);
    let frame = await canvasFrame(page);
    await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Edit text and style" }).click();
    const hours = page.frameLocator("[data-testid=canvas-frame]").locator("#hours");
    await hours.dblclick();
    await page.keyboard.press("Control+A");
    await page.keyboard.type("Open late on Thursdays");
    await page.keyboard.press("Enter");
    const panel = page.getByTestId("properties-panel");
    await panel.getByRole("button", { name: "Save changes" }).waitFor();

    await awayAndBack(page, project);
    frame = await canvasFrame(page);
    await until("the edit back on the page", async () =>
      (await frame.evaluate(() => document.getElementById("hours")?.textContent ?? "")) === "Open late on Thursdays");
    await panel.getByRole("button", { name: "Save changes" }).click();
    await until("the edit in the page's source", () => fs.readFileSync(path.join(project.path, "index.html"), "utf8").includes("Open late on Thursdays"));
    await panel.getByRole("button", { name: "Save changes" }).waitFor({ state: "detached" });
    assert.deepEqual(errors, []);
    await page.context().close();
  } finally {
    await app.stop();
  }
});

test("Retry after a failed send sends the same message again in its own bubble", async () => {
  const app = await startMorvane({ window: false });
  try {
    const project = await create(app, "Retries");
    const { page, errors } = await openProject(browser, app, project.id);
    // The project's folder is away: the agent can't start there, so the send fails until it is back.
    fs.renameSync(project.path, `${project.path}.away`);
    await box(page).fill("Make the footer dark");
    await box(page).press("Enter");
    const failure = page.getByTestId("error");
    await failure.waitFor();
    const bubbles = page.getByTestId("user-message");
    assert.deepEqual(await bubbles.allInnerTexts(), ["Make the footer dark"]);

    await failure.getByRole("button", { name: "Retry" }).click();
    await failure.getByRole("button", { name: "Retry" }).waitFor();
    assert.deepEqual(await bubbles.allInnerTexts(), ["Make the footer dark"]);
    assert.equal(await failure.count(), 1);

    fs.renameSync(`${project.path}.away`, project.path);
    await failure.getByRole("button", { name: "Retry" }).click();
    await until("the message at the agent", () => fs.existsSync(app.log) && fs.readFileSync(app.log, "utf8").includes("Make the footer dark"));
    await page.getByTestId("status-bar").getByText("Claude is ready").waitFor();
    assert.deepEqual(await bubbles.allInnerTexts(), ["Make the footer dark"]);
    assert.equal(await failure.count(), 0);
    await screenshot(page, "retry-in-place.png");
    assert.deepEqual(errors, []);
    await page.context().close();
  } finally {
    await app.stop();
  }
});

test("after a restore the bubble shows the user's words and the restore on a line of its own; the agent gets the note", async () => {
  const app = await startMorvane({ window: false });
  try {
    const project = await create(app, "Menu");
    fs.writeFileSync(path.join(project.path, "index.html"), "<!doctype html><title>Menu</title><h1>Spring menu</h1>");
    git(project.path, "add", "-A");
    git(project.path, "commit", "-q", "-m", "Spring menu");
    fs.writeFileSync(path.join(project.path, "index.html"), "<!doctype html><title>Menu</title><h1>Summer menu</h1>");
    git(project.path, "commit", "-q", "-am", "Summer menu");
    const { page, errors } = await openProject(browser, app, project.id);
    await page.getByRole("toolbar", { name: "Panels" }).getByRole("button", { name: "History" }).click();
    const rows = page.getByTestId("history-panel").getByTestId("history-row");
    await rows.filter({ hasText: "Spring menu" }).getByRole("button", { name: "Restore" }).click();
    await rows.filter({ hasText: /^Restore “Spring menu”/ }).first().waitFor();

    // Home and back in between: the note still goes with the next message.
    await awayAndBack(page, project);
    if (!(await page.getByTestId("chat-panel").isVisible())) await page.getByRole("toolbar", { name: "Panels" }).getByRole("button", { name: "Claude" }).click();
    await box(page).fill("Make the prices bigger");
    await box(page).press("Enter");
    const bubble = page.getByTestId("user-message");
    await bubble.waitFor();
    assert.equal(await bubble.locator(".text").innerText(), "Make the prices bigger");
    assert.equal(await bubble.getByTestId("restore-line").innerText(), "Files restored to “Spring menu”");
    await until("the message at the agent", () => fs.existsSync(app.log) && fs.readFileSync(app.log, "utf8").includes("Make the prices bigger"));
    const input = fs.readFileSync(app.log, "utf8").split("\n").find((l) => l.includes("Make the prices bigger"));
    assert.ok(input.includes("(Note: I restored the files to an earlier version, “Spring menu”. Re-read files before editing.)"), input);
    await page.getByTestId("status-bar").getByText("Claude is ready").waitFor();

    // The next message carries no note, and the chat read back from the log shows the same.
    await box(page).fill("Thanks");
    await box(page).press("Enter");
    await until("the second message at the agent", () => fs.readFileSync(app.log, "utf8").includes("Thanks"));
    const second = fs.readFileSync(app.log, "utf8").split("\n").find((l) => l.includes("Thanks"));
    assert.ok(!second.includes("(Note:"), second);
    await screenshot(page, "restore-note-line.png");
    await page.reload();
    await page.getByTestId("user-message").nth(1).waitFor();
    assert.deepEqual(await page.getByTestId("user-message").locator(".text").allInnerTexts(), ["Make the prices bigger", "Thanks"]);
    assert.equal(await page.getByTestId("restore-line").count(), 1);
    assert.deepEqual(errors, []);
    await page.context().close();
  } finally {
    await app.stop();
  }
});

test("a failed create leaves nothing behind: no folder, no record, and the next create gets the plain name", async () => {
  const app = await startMorvane({ window: false });
  try {
    // The remembered design system's folder is gone: each create fails when it copies it in.
    const system = await app.call("create_project", { name: "Harbor system", kind: "system", codebase: null, model: null, effort: null });
    fs.rmSync(system.path, { recursive: true, force: true });
    const page = await homePage(app, {
      prepare: (context) => context.addInitScript((id) => localStorage.setItem("morvane.designSystem", id), system.id),
    });
    const designs = path.join(app.home, "Morvane");
    const made = () => fs.readdirSync(designs).filter((n) => n.startsWith("oak-street-library"));
    for (let attempt = 1; attempt <= 2; attempt++) {
      await box(page).fill("A landing page for the Oak Street library");
      await box(page).press("Enter");
      await page.getByRole("alert").filter({ hasText: /./ }).first().waitFor();
      assert.deepEqual(made(), [], `attempt ${attempt}`);
      assert.deepEqual((await app.call("list_projects")).map((p) => p.id), [system.id], `attempt ${attempt}`);
      assert.equal(await box(page).inputValue(), "A landing page for the Oak Street library");
    }
    // With the system's folder back, the same prompt makes the project under its own name.
    fs.mkdirSync(system.path, { recursive: true });
    fs.writeFileSync(path.join(system.path, "README.md"), "# Harbor system\n");
    await box(page).press("Enter");
    await page.locator("[data-view^='project:']").waitFor();
    assert.deepEqual(made(), ["oak-street-library"]);
    assert.deepEqual(page.errors, []);
    await page.context().close();
  } finally {
    await app.stop();
  }
});
