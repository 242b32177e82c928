// Nothing covers the work or a control, against the real binary in both themes at a small window:
// the Share button stands in the canvas toolbar; the tool hints are a chip in that toolbar; message
// lines (a share notice, an export's result) sit at the bottom edge of the stage and cover no
// control; grid cards show their actions only on hover and focus; a style that is on reads as a
// filled segment; light theme list headers reach 4.5:1 and panels stand apart from the canvas.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import path from "node:path";
import { launchBrowser, openProject, openUi, screenshot, splashGone, startMorvane } from "./morvane.mjs";

let app, browser, project;
before(async () => {
  app = await startMorvane({ window: false });
  browser = await launchBrowser();
  project = await app.call("create_project", { name: "Harbor Guide", kind: "design", codebase: null, model: null, effort: null });
  fs.writeFileSync(path.join(project.path, "index.html"),
    "<!doctype html><title>Harbor</title><style>body{margin:0;font-family:sans-serif}p{margin:24px}</style><h1>Harbor</h1><p id=\"lead\">Tide tables for the week ahead.</p>");
  for (let i = 1; i <= 3; i++) await app.call("create_project", { name: `Poster ${i}`, kind: "design", codebase: null, model: null, effort: null });
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

const box = (el) => el.boundingBox();
const inside = (a, b) => a.x >= b.x - 0.5 && a.y >= b.y - 0.5 && a.x + a.width <= b.x + b.width + 0.5 && a.y + a.height <= b.y + b.height + 0.5;
const overlaps = (a, b) => a.x < b.x + b.width && b.x < a.x + a.width && a.y < b.y + b.height && b.y < a.y + a.height;

// The controls (outside `except`) whose centre another element covers: the element there is
// neither the control nor inside it.
const coveredControls = (page, except) => page.evaluate((sel) => {
  const skip = document.querySelector(sel);
  const out = [];
  for (const el of document.querySelectorAll("button, input, textarea, select, [role=button], [role=menuitem]")) {
    if (skip?.contains(el)) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 2 || r.height < 2 || getComputedStyle(el).visibility === "hidden") continue;
    const x = r.left + r.width / 2, y = r.top + r.height / 2;
    if (x < 0 || y < 0 || x >= innerWidth || y >= innerHeight) continue;
    const top = document.elementFromPoint(x, y);
    if (top && top !== el && !el.contains(top) && skip?.contains(top)) out.push(el.getAttribute("aria-label") || el.textContent.trim().slice(0, 30));
  }
  return out;
}, except);

// WCAG contrast of two computed colours ("rgb(r, g, b)").
function contrast(a, b) {
  const lum = (c) => {
    const [r, g, bl] = c.match(/[\d.]+/g).slice(0, 3).map((v) => Number(v) / 255)
      .map((v) => (v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4));
    return 0.2126 * r + 0.7152 * g + 0.0722 * bl;
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}
// An element's own colour and the first opaque background behind it.
const colours = (locator) => locator.evaluate((el) => {
  let bg = "rgba(0, 0, 0, 0)";
  for (let n = el; n && /rgba\(.*, 0\)|transparent/.test(bg); n = n.parentElement) bg = getComputedStyle(n).backgroundColor;
  return { color: getComputedStyle(el).color, background: bg };
});

for (const colorScheme of ["light", "dark"]) {
  test(`${colorScheme}: Share in the canvas toolbar, hints in it, message lines at the bottom over no control`, async () => {
    const { page, errors } = await openProject(browser, app, project.id, { width: 1024, height: 700, colorScheme });
    await page.getByTestId("canvas-frame").waitFor();
    const toolbar = page.getByRole("toolbar", { name: "Canvas" });
    const share = page.getByTestId("share-button");
    assert.equal(await toolbar.getByTestId("share-button").count(), 1, "Share is in the canvas toolbar");
    assert.equal(await page.locator("header.titlebar").getByTestId("share-button").count(), 0, "and not in the title bar");
    assert.ok(inside(await box(share), await box(toolbar)));

    // The Edit tool's hint is a chip inside the toolbar, off the page.
    await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Edit text and style" }).click();
    const hint = page.getByTestId("canvas-hint");
    await hint.waitFor();
    assert.match(await hint.getAttribute("title"), /^Double-click text to change it/);
    assert.ok(inside(await box(hint), await box(toolbar)), "the hint sits in the toolbar");
    await page.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Select" }).click();

    // Copy link with no site host connected: the notice shows at the stage's bottom edge.
    await share.click();
    await page.getByRole("menu", { name: "Share" }).getByRole("menuitem", { name: "Copy link" }).click();
    const notice = page.getByTestId("share-toast");
    await notice.getByText("Connect Vercel or Netlify to publish the design and get a link anyone can open.").waitFor();
    // Copy link also opens the connectors' settings, which may mount after the notice shows: the
    // Escape that closes it waits for it (an Escape before it had mounted left it over the notice).
    await page.getByRole("dialog").waitFor();
    await page.keyboard.press("Escape");
    await page.getByRole("dialog").waitFor({ state: "detached" });
    const n = await box(notice);
    const stage = await box(page.locator("main.stage"));
    const status = await box(page.getByTestId("status-bar"));
    assert.ok(n.y + n.height <= status.y && status.y - (n.y + n.height) <= 24, `the notice ends just above the status bar (${JSON.stringify(n)})`);
    assert.ok(n.x >= stage.x && n.x + n.width <= stage.x + stage.width, "the notice stays within the stage's width");
    assert.ok(!overlaps(n, await box(toolbar)), "the notice is off the toolbar");
    assert.ok(!overlaps(n, await box(page.getByTestId("side-panel"))), "the notice is off the side panel");
    assert.deepEqual(await coveredControls(page, "[data-testid=share-toast]"), []);
    await screenshot(page, `notice-at-bottom-${colorScheme}.png`);
    await notice.getByRole("button", { name: "Dismiss" }).click();

    // An export's line: the same place, over no control.
    await share.click();
    await page.getByRole("menu", { name: "Share" }).getByRole("menuitem", { name: /^HTML/ }).first().click();
    const line = page.getByTestId("export-line");
    await line.getByText(/^Saved /).waitFor({ timeout: 60000 });
    const l = await box(line);
    assert.ok(l.y + l.height <= status.y && status.y - (l.y + l.height) <= 24, `the export line ends just above the status bar (${JSON.stringify(l)})`);
    assert.ok(!overlaps(l, await box(toolbar)) && !overlaps(l, await box(page.getByTestId("side-panel"))));
    assert.deepEqual(await coveredControls(page, "[data-testid=export-line]"), []);
    assert.deepEqual(errors, []);
    await page.context().close();
  });
}

test("grid cards show their actions on hover and focus only; a starred card keeps its mark", async () => {
  const posters = (await app.call("list_projects")).filter((p) => p.name.startsWith("Poster"));
  await app.call("set_starred", { id: posters[0].id, starred: true });
  const page = await openUi(browser, app, { width: 1024, height: 700, colorScheme: "light" });
  await splashGone(page);
  await page.getByRole("button", { name: "Your projects" }).click();
  await page.getByRole("button", { name: "Grid" }).click();
  const card = (p) => page.locator(`.card[data-item="${p.id}"]`);
  await card(posters[1]).waitFor();
  // How visible a card's button is: the product of its own and its ancestors' opacity.
  const seen = (id, label) => {
    let o = 1;
    for (let n = document.querySelector(`.card[data-item="${id}"] button[aria-label=${label}]`); n; n = n.parentElement) o *= Number(getComputedStyle(n).opacity);
    return o;
  };
  const opacity = (p, label) => page.evaluate(([fn, id, l]) => new Function(`return (${fn})`)()(id, l), [seen.toString(), p.id, label]);
  const until = (p, label, value) => page.waitForFunction(([fn, id, l, v]) => new Function(`return (${fn})`)()(id, l) === v, [seen.toString(), p.id, label, value]);
  await page.mouse.move(1, 1);
  await until(posters[1], "More", 0);
  await until(posters[1], "Star", 0);
  assert.equal(await opacity(posters[0], "Unstar"), 1, "a starred card keeps its filled star");
  assert.equal(await opacity(posters[0], "More"), 0);
  await screenshot(page, "grid-cards-at-rest.png");

  await card(posters[1]).hover();
  await until(posters[1], "More", 1);
  await until(posters[1], "Star", 1);
  await page.mouse.move(1, 1);
  await card(posters[2]).focus();
  await until(posters[2], "More", 1);
  assert.deepEqual(page.errors, []);
  await page.context().close();
});

test("light theme: headers reach 4.5:1, panels stand apart from the canvas; an on style is a filled segment", async () => {
  const page = await openUi(browser, app, { width: 1440, height: 900, colorScheme: "light" });
  await splashGone(page);
  const header = page.locator("th", { hasText: "Last edited" }).first();
  await header.waitFor();
  const h = await colours(header);
  assert.ok(contrast(h.color, h.background) >= 4.5, `column header ${h.color} on ${h.background}: ${contrast(h.color, h.background).toFixed(2)}:1`);
  await page.context().close();

  const { page: view, errors } = await openProject(browser, app, project.id, { width: 1440, height: 900, colorScheme: "light" });
  await view.getByTestId("canvas-frame").waitFor();
  const line = await view.getByTestId("separator").evaluate((el) => getComputedStyle(el).backgroundColor);
  const ground = await view.locator("main.stage").evaluate((el) => getComputedStyle(el).backgroundColor);
  assert.ok(contrast(line, ground) >= 1.5, `the panel's edge ${line} on the canvas ${ground}: ${contrast(line, ground).toFixed(2)}:1`);

  await view.getByRole("navigation", { name: "Tools" }).getByRole("button", { name: "Edit text and style" }).click();
  await view.frameLocator("[data-testid=canvas-frame]").locator("#lead").click();
  const panel = view.getByTestId("properties-panel");
  const italic = panel.getByRole("button", { name: "Italic" });
  await italic.waitFor();
  await view.waitForFunction(() => [...document.querySelectorAll("[data-testid=properties-panel] button")].every((b) => b.getAnimations().length === 0));
  const off = await colours(italic);
  await italic.click();
  // Read once it is pressed and its colour transition has ended.
  await view.waitForFunction(() => [...document.querySelectorAll("[data-testid=properties-panel] button")].some((b) =>
    b.textContent.trim() === "Italic" && b.getAttribute("aria-pressed") === "true" && b.getAnimations().length === 0));
  const on = await italic.evaluate((el) => ({ color: getComputedStyle(el).color, background: getComputedStyle(el).backgroundColor }));
  assert.doesNotMatch(on.background, /rgba\(.*, 0(\.0\d)?\)/, `an on toggle is filled, not a tint (${on.background})`);
  assert.ok(contrast(on.background, off.background) >= 3, `on ${on.background} against off ${off.background}`);
  assert.ok(contrast(on.color, on.background) >= 4.5, `its label ${on.color} on ${on.background}`);
  await screenshot(view, "italic-on.png");
  assert.deepEqual(errors, []);
  await view.context().close();
});
