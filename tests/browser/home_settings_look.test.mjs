// Home and Settings as a user sees them, against the real binary: a very long project name stays on
// one line with the whole name as its tooltip, the create area and the list share one column, no
// heading is repeated, the themed check box and switch toggle with Space and with a click and carry
// their labels, every themed control's boundary stands out from what it sits on in both modes, and
// screenshots of both views in both modes at two window sizes are kept as artefacts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startMorvane, launchBrowser, openUi, splashGone, screenshot } from "./morvane.mjs";

let app, browser, long;
const LONG = ("Harbor Lights winter campaign, print and social, second round with the revised copy " +
  "from the brand team and the new photography of the quay at dusk for the spring launch in all markets, " +
  "with a printed leaflet for the ferry").slice(0, 200);
const create = (name, kind = "design") => app.call("create_project", { name, kind, codebase: null, model: null, effort: null });

before(async () => {
  app = await startMorvane();
  browser = await launchBrowser();
  for (const name of ["Quay poster", "Ferry timetable", "Menu card"]) await create(name);
  long = await create(LONG);
  await create("Harbor system", "system");
  await create("Harbor voice", "voice");
});
after(async () => {
  await browser?.close();
  await app?.stop();
});

async function home(opts) {
  const page = await openUi(browser, app, opts);
  await splashGone(page);
  await page.getByRole("heading", { name: "New project" }).waitFor();
  await page.locator("tr[data-item]").first().waitFor();
  return page;
}

async function openSettings(page) {
  await page.getByRole("navigation", { name: "Home sections" }).getByRole("button", { name: "Settings" }).click();
  const dialog = page.getByRole("dialog", { name: "Settings" });
  await dialog.getByLabel("Default model").waitFor();
  return dialog;
}

const stored = async () => (await app.call("settings")) ?? {};
async function waitStored(key, value) {
  for (let i = 0; i < 50 && (await stored())[key] !== value; i++) await new Promise((r) => setTimeout(r, 100));
  assert.equal((await stored())[key], value);
}

test("a 200-character name stays on one line, cut with an ellipsis, its tooltip the whole name", async () => {
  assert.equal(LONG.length, 200);
  for (const [width, height] of [[1440, 900], [1280, 800]]) {
    const page = await home({ width, height });
    const row = page.locator(`tr[data-item="${long.id}"]`);
    const name = row.locator(".n");
    assert.equal(await name.getAttribute("title"), LONG);
    assert.equal(await name.innerText(), LONG);
    const m = await row.evaluate((tr) => {
      const n = tr.querySelector(".n");
      const style = getComputedStyle(n);
      const short = [...document.querySelectorAll("tr[data-item]")].find((r) => r !== tr);
      const table = tr.closest("table").getBoundingClientRect();
      const lines = (el) => { const r = document.createRange(); r.selectNodeContents(el); return new Set([...r.getClientRects()].map((c) => Math.round(c.top))).size; };
      return {
        height: n.getBoundingClientRect().height, lineHeight: parseFloat(style.lineHeight),
        cut: n.scrollWidth > n.clientWidth, overflow: style.textOverflow,
        rowHeight: tr.getBoundingClientRect().height, shortRowHeight: short.getBoundingClientRect().height,
        rowRight: tr.getBoundingClientRect().right, tableRight: table.right,
        // Type, brand and "Last edited" (the owner cell's badge sits beside its text by design).
        cellLines: [...tr.querySelectorAll("td.c")].slice(0, 3).map(lines),
      };
    });
    assert.ok(m.height <= m.lineHeight + 1, `the name takes one line (${m.height}px for a ${m.lineHeight}px line)`);
    assert.ok(m.cut, "the long name is cut");
    assert.equal(m.overflow, "ellipsis");
    assert.equal(m.rowHeight, m.shortRowHeight, "the long name's row is as high as the others");
    assert.ok(m.rowRight <= m.tableRight + 0.5, "the row stays inside the table");
    // Type, brand and "Last edited" each on one line.
    assert.ok(m.cellLines.every((n) => n <= 1), `cells on one line: ${m.cellLines}`);

    // The create area and the list share one width and one left edge.
    const create = await page.locator("section.create").boundingBox();
    const table = await page.locator("table").boundingBox();
    assert.ok(Math.abs(create.x - table.x) < 1 && Math.abs(create.width - table.width) < 1,
      `create area ${create.x}+${create.width}, list ${table.x}+${table.width}`);
    await page.context().close();
  }
});

test("Your projects is one heading, and Shared shows no second one", async () => {
  const page = await home();
  const rail = page.getByRole("navigation", { name: "Home sections" });
  await rail.getByRole("button", { name: "Your projects" }).click();
  await page.locator(`tr[data-item="${long.id}"]`).waitFor();
  assert.equal(await page.getByRole("heading", { name: "Your projects", exact: true }).count(), 1);
  await rail.getByRole("button", { name: "Shared" }).click();
  await page.getByRole("heading", { name: "Shared", exact: true }).waitFor();
  await page.getByText("Nothing shared yet").waitFor();
  assert.equal(await page.getByRole("heading", { name: "Your projects", exact: true }).count(), 0);
  await page.context().close();
});

test("the themed check box and switch toggle with Space and a click and carry their labels", async () => {
  const page = await home();
  // The switch: a click on its label, then Space.
  const starred = page.getByRole("switch", { name: "Starred only" });
  assert.equal(await starred.isChecked(), false);
  await page.locator(".mv-switch").getByText("Starred only").click();
  assert.equal(await starred.isChecked(), true);
  await page.getByText("Nothing matches").waitFor();
  await starred.focus();
  await page.keyboard.press("Space");
  assert.equal(await starred.isChecked(), false);
  await page.locator(`tr[data-item="${long.id}"]`).waitFor();

  // The check box: Space writes "off", a click writes "on" again.
  const dialog = await openSettings(page);
  const check = dialog.getByRole("checkbox", { name: "Automatic design check" });
  assert.equal(await check.isChecked(), true);
  await check.focus();
  await page.keyboard.press("Space");
  assert.equal(await check.isChecked(), false);
  await waitStored("autoCheck", "off");
  await dialog.locator('select[aria-label="Art director review"]:disabled').waitFor();
  await check.click();
  assert.equal(await check.isChecked(), true);
  await waitStored("autoCheck", "on");
  await page.context().close();
});

// The contrast of a border of each element matching `selector` against the colour behind it: the
// nearest backgrounds from `from` (the element's parent, or the element itself) up, composited down
// to the first opaque one. Each answer is {what, ratio}.
function borderContrasts(page, selector, { side = "Top", from = "parent" } = {}) {
  return page.evaluate(([selector, side, from]) => {
    const rgba = (s) => { const n = s.match(/[\d.]+/g).map(Number); return [n[0], n[1], n[2], n.length > 3 ? n[3] : 1]; };
    const behind = (el) => {
      const layers = [];
      for (let e = from === "self" ? el : el.parentElement; e; e = e.parentElement) {
        const c = rgba(getComputedStyle(e).backgroundColor);
        if (c[3] > 0) layers.push(c);
        if (c[3] >= 1) break;
      }
      let out = [255, 255, 255];
      for (const [r, g, b, a] of layers.reverse()) out = [r * a + out[0] * (1 - a), g * a + out[1] * (1 - a), b * a + out[2] * (1 - a)];
      return out;
    };
    const lum = ([r, g, b]) => {
      const f = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
      return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(b);
    };
    const ratio = (a, b) => { const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p); return (x + 0.05) / (y + 0.05); };
    return [...document.querySelectorAll(selector)].map((el) => ({
      what: `${el.tagName.toLowerCase()}[${el.getAttribute("aria-label") ?? el.closest("label")?.innerText.trim() ?? ""}]${el.checked ? " checked" : ""}`,
      ratio: ratio(rgba(getComputedStyle(el)[`border${side}Color`]).slice(0, 3), behind(el)),
    }));
  }, [selector, side, from]);
}

// Every themed control's boundary (its border colour) against the colour behind it.
const boundaryContrasts = (page) => borderContrasts(page, ".mv-check input, .mv-radio input, .mv-switch input, .mv-select select");

// The line under each row of Home's list against what is behind the row.
async function rowLineContrasts(page) {
  await page.locator("tr[data-item]").first().waitFor();
  return (await borderContrasts(page, "tr[data-item] td", { side: "Bottom", from: "self" })).map((c) => c.ratio);
}

for (const mode of ["dark", "light"]) {
  test(`in the ${mode} mode every themed control's boundary stands at least 3:1 against its background`, async () => {
    const page = await home({ colorScheme: mode });
    const seen = [...await boundaryContrasts(page)];
    const dialog = await openSettings(page);
    seen.push(...await boundaryContrasts(page));
    await dialog.getByRole("button", { name: "Appearance" }).click();
    await dialog.getByLabel("Light").waitFor();
    seen.push(...await boundaryContrasts(page));
    assert.ok(seen.some((c) => c.what.startsWith("select")) && seen.some((c) => c.what.includes("checked")));
    const weak = seen.filter((c) => c.ratio < 3);
    assert.deepEqual(weak, [], `controls below 3:1: ${JSON.stringify(weak)}`);
    // The list's rows open projects: the lines between them are their boundary.
    await dialog.getByRole("button", { name: "Close settings" }).click();
    const rows = await rowLineContrasts(page);
    assert.ok(rows.length > 0, "the list shows rows");
    assert.deepEqual(rows.filter((r) => r < 3), [], `row lines below 3:1: ${rows.map((r) => r.toFixed(2)).join(", ")}`);
    await page.context().close();
  });
}

test("screenshots of Home and Settings in both modes at 1440×900 and 1280×800", async () => {
  for (const mode of ["dark", "light"]) {
    for (const [width, height] of [[1440, 900], [1280, 800]]) {
      const page = await home({ colorScheme: mode, width, height });
      await page.evaluate(() => document.fonts.ready);
      await screenshot(page, `home-${mode}-${width}x${height}.png`);
      await openSettings(page);
      await screenshot(page, `settings-${mode}-${width}x${height}.png`);
      await page.context().close();
    }
  }
});
