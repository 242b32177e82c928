// The interface in web mode against the real binary: the splash, the project list made through the
// bridge, ?open=<id>, both colour modes and the fonts' width axis.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startMorvane, launchBrowser, openUi, splashGone, builtVersion } from "./morvane.mjs";

let app, browser, made;
before(async () => {
  app = await startMorvane();
  browser = await launchBrowser();
  made = [];
  for (const name of ["Harbor landing page", "Trail planner"]) made.push(await app.call("create_project", { name, kind: "design", codebase: null, model: null, effort: null }));
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

test("the splash shows the version, stays at least 700 ms and goes", async () => {
  const context = await browser.newContext({ viewport: { width: 1280, height: 800 } });
  // Notes what the splash shows once the page is parsed, and when (in the page's own clock, 0 is
  // the page's start) it starts to fade.
  await context.addInitScript(() => {
    document.addEventListener("DOMContentLoaded", () => {
      const el = document.getElementById("splash");
      window.__splash = { version: el?.querySelector(".version")?.textContent, role: el?.getAttribute("role"), at: performance.now() };
    });
    new MutationObserver((records) => {
      for (const r of records) {
        if (r.target.id === "splash" && r.attributeName === "data-gone" && window.__splashGoneAt === undefined) {
          window.__splashGoneAt = performance.now();
        }
      }
    }).observe(document, { attributes: true, subtree: true, attributeFilter: ["data-gone"] });
  });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));

  await page.goto(app.uiUrl(), { waitUntil: "commit" });
  // Right after the commit the splash may not be parsed yet, so "no splash" alone proves nothing:
  // wait for its fade to begin, then for it to leave.
  await page.waitForFunction(() => window.__splashGoneAt !== undefined, null, { timeout: 30000 });
  await splashGone(page);
  const shown = await page.evaluate(() => window.__splash);
  assert.equal(shown.version, builtVersion);
  assert.equal(shown.role, "status");
  const goneAt = await page.evaluate(() => window.__splashGoneAt);
  // Never before 700 ms after the page's start; at most 8 s after the application started (the
  // bundle runs before DOMContentLoaded), however the three start-up answers went.
  assert.ok(goneAt >= 700 && goneAt - shown.at <= 8000, `splash went after ${goneAt} ms (started at ${shown.at})`);
  assert.deepEqual(errors, []);
  await context.close();
});

test("home lists the projects made through the bridge; ?open=<id> opens one", async () => {
  const page = await openUi(browser, app);
  for (const p of made) await page.getByText(p.name, { exact: true }).first().waitFor();
  await page.context().close();

  const opened = await openUi(browser, app, { query: `&open=${made[1].id}` });
  await opened.locator(`[data-view="project:${made[1].id}"]`).waitFor();
  assert.equal(await opened.evaluate(() => new URLSearchParams(location.search).get("token")), null,
    "the token leaves the address bar");
  await opened.context().close();
});

test("the colour modes switch without a reload", async () => {
  const page = await openUi(browser, app, { colorScheme: "dark" });
  await splashGone(page);
  const bg = () => page.evaluate(() => getComputedStyle(document.body).backgroundColor);
  assert.equal(await page.getAttribute("html", "data-mode"), "dark");
  assert.equal(await bg(), "rgb(20, 22, 25)");
  await page.evaluate(() => document.documentElement.setAttribute("data-mode", "light"));
  assert.equal(await bg(), "rgb(213, 216, 218)");
  await page.context().close();
});

test("the display face renders with its width axis", async () => {
  const page = await openUi(browser, app);
  const widths = await page.evaluate(async () => {
    const make = (stretch) => {
      const s = document.createElement("span");
      s.textContent = "Describe a brand";
      s.style.cssText = `font: 800 40px Archivo; font-stretch: ${stretch}; position: absolute; white-space: nowrap`;
      document.body.appendChild(s);
      return s;
    };
    await document.fonts.load("800 40px Archivo");
    const narrow = make("100%");
    const wide = make("125%");
    return { narrow: narrow.getBoundingClientRect().width, wide: wide.getBoundingClientRect().width, loaded: document.fonts.check("800 40px Archivo") };
  });
  assert.ok(widths.loaded, "Archivo is loaded from the interface's own files");
  assert.ok(widths.wide > widths.narrow * 1.12, `125% is wider: ${JSON.stringify(widths)}`);
  await page.context().close();
});
