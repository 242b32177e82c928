// A design system in the real program: its navigation groups and names its pages and shows the
// readme first; the copy dialog makes the copy and sends its follow-up message there; the kit
// dialog writes the kit into the folder chosen, and writes nothing when the question is declined.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { launchBrowser, openProject, screenshot, startMorvane } from "./morvane.mjs";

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

async function until(what, check) {
  for (let i = 0; i < 150; i++) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}

const page = (title) => `<!doctype html><html><head><title>${title}</title></head><body><h1>${title}</h1></body></html>\n`;

async function makeSystem() {
  const system = await app.call("create_project", { name: "Harbor design system", kind: "system" });
  const files = {
    "index.html": page("Harbor"),
    "theme.html": page("Theme"),
    "components/date-picker.html": page("Date picker"),
    "components/button_group.html": page("Buttons"),
    "components/date-picker.v2.html": page("Date picker, option 2"),
    "templates/landing/index.html": page("Landing"),
    "templates/landing/hero.html": page("Hero"),
    "DESIGN.md": "# Harbor\n\nCalm surfaces, one accent. <script>not run</script>\n",
  };
  for (const [rel, text] of Object.entries(files)) {
    fs.mkdirSync(path.dirname(path.join(system.path, rel)), { recursive: true });
    fs.writeFileSync(path.join(system.path, rel), text);
  }
  return system;
}

test("the navigation groups the pages, the copy dialog sends its follow-up, the kit lands in the chosen folder", async () => {
  const system = await makeSystem();
  const { page: ui, errors } = await openProject(browser, app, system.id, { width: 1440, height: 900 });

  const nav = ui.getByTestId("system-nav");
  await nav.getByRole("group", { name: "Components" }).waitFor({ timeout: 15000 });
  const groups = await nav.locator(".group").evaluateAll((els) =>
    els.map((g) => [g.querySelector(".head").textContent, [...g.querySelectorAll("button")].map((b) => b.textContent)]));
  assert.deepEqual(groups, [
    ["Templates", ["Landing"]],
    ["Components", ["Button group", "Date picker"]],
    ["Theme", ["Parameters"]],
    ["Pages", ["Overview"]],
  ]);
  // The readme comes first, with its markup shown as text.
  const readme = ui.getByTestId("system-readme");
  await readme.getByRole("heading", { name: "Harbor" }).waitFor();
  await readme.getByText("<script>not run</script>", { exact: false }).waitFor();
  // The page button names what the stage shows: the readme, then each page by its navigator name.
  const docLabel = () => ui.getByTestId("pages-button").locator(".doc-label").innerText();
  assert.equal(await docLabel(), "Readme");
  await screenshot(ui, "design-system-readme.png");
  await nav.getByRole("button", { name: "Date picker" }).click();
  await ui.getByTestId("canvas-frame").waitFor();
  assert.equal(await readme.count(), 0);
  assert.match(await ui.getByTestId("canvas-frame").getAttribute("src"), /components\/date-picker\.html/);
  assert.equal(await docLabel(), "Date picker");
  for (const [entry, label] of [["Landing", "Landing"], ["Overview", "Overview"], ["Parameters", "Parameters"]]) {
    await nav.getByRole("button", { name: entry }).click();
    await ui.waitForFunction((l) => document.querySelector('[data-testid="pages-button"] .doc-label')?.textContent === l, label);
  }
  await nav.getByRole("button", { name: "Date picker" }).click();
  await ui.getByTestId("canvas-frame").waitFor();
  await screenshot(ui, "design-system-page.png");

  // The kit dialog: the folder from the picker (the web mode asks with a prompt), then the question.
  const repo = fs.mkdtempSync(path.join(os.tmpdir(), "morvane-repo-"));
  fs.writeFileSync(path.join(repo, "CLAUDE.md"), "# Shop\n\nOur own notes.\n");
  await ui.evaluate((id) => window.dispatchEvent(new CustomEvent("morvane:use-in-code", { detail: { id } })), system.id);
  const kit = ui.getByTestId("kit-dialog");
  await kit.getByRole("heading", { name: "Use Harbor design system in your code" }).waitFor();
  const add = kit.getByRole("button", { name: "Add to a code folder…" });
  await until("the kit information", async () => await add.isEnabled());
  const asked = [];
  const answer = (accept) => async (d) => {
    asked.push([d.type(), d.message()]);
    if (d.type() === "prompt") await d.accept(repo);
    else if (accept) await d.accept();
    else await d.dismiss();
  };
  // Declined: nothing is written.
  let handler = answer(false);
  ui.on("dialog", handler);
  await add.click();
  await until("the question", () => asked.length === 2);
  ui.off("dialog", handler);
  assert.deepEqual(asked[0], ["prompt", "Add Harbor design system to a code project"]);
  assert.equal(asked[1][0], "confirm");
  assert.match(asked[1][1], /^Add Harbor design system to .*\?\n\nThis writes .+\/ there, replacing an earlier copy from Morvane, and adds a Harbor design system section to CLAUDE\.md/);
  assert.deepEqual(fs.readdirSync(repo), ["CLAUDE.md"]);
  // Confirmed: the kit folder and the section.
  handler = answer(true);
  ui.on("dialog", handler);
  await add.click();
  await kit.getByTestId("kit-added").waitFor({ timeout: 15000 });
  ui.off("dialog", handler);
  assert.match(await kit.getByTestId("kit-added").textContent(), /^Added .+ and updated CLAUDE\.md\.$/);
  assert.ok(fs.readdirSync(repo).length > 1, "the kit folder is written");
  const claude = fs.readFileSync(path.join(repo, "CLAUDE.md"), "utf8");
  assert.match(claude, /Our own notes\./);
  assert.match(claude, /<!-- morvane:/);
  await screenshot(ui, "kit-dialog.png");
  await kit.getByRole("button", { name: "Close" }).click();

  // The copy dialog: the name, the follow-up on, the message in the new project's chat.
  await ui.evaluate((id) => window.dispatchEvent(new CustomEvent("morvane:copy", { detail: { kind: "system", id } })), system.id);
  const copy = ui.getByTestId("copy-dialog");
  await copy.getByRole("heading", { name: "New design system based on Harbor design system" }).waitFor();
  const name = copy.getByLabel("Name", { exact: true });
  assert.equal(await name.inputValue(), "Harbor design system copy");
  await name.fill("Pier design system");
  await screenshot(ui, "copy-dialog.png");
  await copy.getByRole("button", { name: "Make the design system" }).click();
  await copy.waitFor({ state: "detached" });
  let made;
  await until("the copy", async () => {
    made = (await app.call("list_projects")).find((p) => p.name === "Pier design system");
    return !!made;
  });
  const want = "This design system is a copy of Harbor design system, now called Pier design system. Rename it in DESIGN.md, index.html and the other pages, then ask me what to change (palette, fonts, density, components) before you change anything else.";
  await until("the follow-up message", async () =>
    ((await app.call("get_chat", { id: made.id })) ?? []).some((r) => JSON.stringify(r).includes(want)));
  await ui.getByTestId("project-view").and(ui.getByLabel("Pier design system")).waitFor();
  fs.rmSync(repo, { recursive: true, force: true });
  assert.deepEqual(errors, []);
});
