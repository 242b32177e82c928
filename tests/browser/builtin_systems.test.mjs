// The built-in design systems as a fresh start installs them: the real program creates the six
// voices and six systems, and every page of every system loads through the program's preview
// server in chromium with no console error and no missing resource, their web fonts included (the
// requests for the web-font service go to its loopback fake). Each overview page is checked for
// overflow and contrast and kept as a PNG artefact.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { makeHome, startMorvane, launchBrowser, artifactsDir } from "./morvane.mjs";
import { probe } from "./page_probe.mjs";
import { startFontsService, routeFonts } from "../fakes/fonts_service.mjs";

const SYSTEMS = [
  ["Ledger", "Steward", 21], ["Signal", "Maintainer", 21], ["Harvest", "Host", 21],
  ["Gazette", "Editor", 22], ["Civic", "Guide", 21], ["Poster", "Provocateur", 23],
];

let app;
let browser;
let projects;
let fonts;

async function until(what, check, ms = 60000) {
  const end = performance.now() + ms;
  for (;;) {
    const v = await check();
    if (v) return v;
    if (performance.now() > end) throw new Error(`timed out waiting for ${what}`);
    await new Promise((r) => setTimeout(r, 200));
  }
}

// The system's pages, found on disk in its project folder (the starter kit and the voice copy are
// not pages of the system).
function pagesOf(folder) {
  const out = [];
  (function walk(rel) {
    for (const e of fs.readdirSync(path.join(folder, rel), { withFileTypes: true })) {
      const r = path.posix.join(rel, e.name);
      if (e.isDirectory()) {
        if (!["morvane-kit", "voice", ".git"].includes(e.name)) walk(r);
      } else if (e.name.endsWith(".html")) out.push(r);
    }
  })("");
  return out.sort();
}

before(async () => {
  app = await startMorvane({ home: makeHome({ settings: { setupDone: true }, builtins: true }), window: false });
  await until("the version mark", async () => (await app.call("settings")).builtinSystems === "4", 180000);
  projects = await app.call("list_projects");
  browser = await launchBrowser();
  fonts = await startFontsService();
});

after(async () => {
  await browser?.close();
  await app?.stop();
  await fonts?.close();
});

test("a fresh start installs the six voices and the six systems, each system paired with its voice", () => {
  assert.equal(projects.length, 12);
  for (const [name, voice, count] of SYSTEMS) {
    const system = projects.find((p) => p.name === name && p.kind === "system");
    const paired = projects.find((p) => p.name === voice && p.kind === "voice");
    assert.ok(system?.builtin && paired?.builtin, name);
    assert.equal(system.voice, paired.id, `${name} names ${voice}`);
    assert.ok(fs.existsSync(path.join(system.path, "voice", "voice.yaml")), `${name} holds its voice`);
    assert.ok(fs.existsSync(path.join(system.path, "morvane-kit", "deck.js")), `${name} holds the kit`);
    // Every file but the guide, the theme, the two stylesheets and Poster's sprite is a page.
    assert.equal(pagesOf(system.path).length, count - (name === "Poster" ? 5 : 4), name);
  }
});

for (const [name] of SYSTEMS) {
  test(`every page of ${name} loads through the preview server`, async () => {
    const system = projects.find((p) => p.name === name && p.kind === "system");
    const base = await app.call("preview_base", { id: system.id });
    const problems = [];
    const context = await browser.newContext({ viewport: { width: 1440, height: 900 } });
    await routeFonts(context, fonts);
    // One tab goes from page to page (a new tab for each would start a renderer for each); what
    // goes wrong is put down against the page the tab shows.
    const page = await context.newPage();
    let seen = [];
    page.on("console", (m) => { if (m.type() === "error" && !/favicon/.test(m.location().url)) seen.push(`console error: ${m.text()}`); });
    page.on("pageerror", (e) => seen.push(`page error: ${e}`));
    page.on("requestfailed", (r) => seen.push(`failed: ${r.url()}`));
    page.on("response", (r) => { if (r.status() >= 400 && !r.url().endsWith("/favicon.ico")) seen.push(`missing (${r.status()}): ${r.url()}`); });
    for (const rel of pagesOf(system.path)) {
      // The last page is left first, so that nothing it still does is put down against the next.
      await page.goto("about:blank");
      seen = [];
      const response = await page.goto(new URL(rel, base).href, { waitUntil: "load" });
      assert.equal(response.status(), 200, rel);
      await page.waitForTimeout(100);
      if (rel === "index.html") {
        seen.push(...(await page.evaluate(probe)));
        fs.mkdirSync(artifactsDir, { recursive: true });
        await page.screenshot({ path: path.join(artifactsDir, `builtin-${name.toLowerCase()}-overview.png`), fullPage: true });
      }
      for (const s of seen) problems.push(`${rel}: ${s}`);
    }
    await context.close();
    assert.deepEqual(problems, []);
    const theme = JSON.parse(fs.readFileSync(path.join(system.path, "theme.json"), "utf8"));
    for (const request of theme.google_fonts) assert.ok(fonts.asked.includes(request.split(":")[0]), `${name} loads ${request}`);
  });
}
