// The steps of the screenshot sweep, shared by the files that run it at the ordinary window sizes
// (finish_home, finish_project) and at the smallest and largest (finish_sizes_*): each step opens
// a view or menu, captures it (finish_shots.mjs: PNGs, the boundary and layout checks at the sizes
// the file chose) and closes it again.
import assert from "node:assert/strict";
import { capture, menuShot, settle, sweepSizes } from "./finish_shots.mjs";

// Home's composer menus and sections.
export async function homeSweep(page, weak) {
  const box = page.getByTestId("composer");
  const menu = (n) => box.getByTestId(`menu-${n}`);
  await menuShot(page, weak, "home-add-menu", box.getByRole("button", { name: "Add files, code, context" }), menu("plus"));
  await box.getByRole("button", { name: "Add files, code, context" }).click();
  await box.getByRole("menuitem", { name: "Reference another project" }).click();
  await menu("projects").waitFor();
  await capture(page, "home-references-menu", weak);
  await page.keyboard.press("Escape");
  await menuShot(page, weak, "home-code-menu", box.getByRole("button", { name: "Base designs off code" }), menu("code"));
  await menuShot(page, weak, "home-system-menu", box.getByTestId("system-button"), menu("system"));
  await menuShot(page, weak, "home-voice-menu", box.getByTestId("voice-button"), menu("voice"));
  await menuShot(page, weak, "home-model-menu", box.getByTestId("model-button"), menu("model"));

  const rail = page.getByRole("navigation", { name: "Home sections" });
  for (const [section, shot] of [["Your projects", "home-projects"], ["Shared", "home-shared"], ["Design systems", "home-systems"],
    ["Voices", "home-voices"], ["Templates", "home-templates"]]) {
    await rail.getByRole("button", { name: section, exact: true }).click();
    await settle(page);
    await capture(page, shot, weak);
  }

}

// The account menu, the Connectors dialog and every Settings section, opened from Home.
export async function settingsSweep(page, weak) {
  const rail = page.getByRole("navigation", { name: "Home sections" });
  await page.locator(".menu-button").first().click();
  const account = page.getByRole("dialog", { name: "Account" });
  await account.waitFor();
  await capture(page, "home-account-menu", weak);
  await page.keyboard.press("Escape");
  if (await account.isVisible()) await account.getByRole("button", { name: "Close" }).click();

  await rail.getByRole("button", { name: "Connectors", exact: true }).click();
  const connectors = page.getByRole("dialog", { name: "Connectors" });
  await connectors.waitFor();
  await capture(page, "connectors-dialog", weak);
  await page.keyboard.press("Escape");
  await connectors.waitFor({ state: "detached" });

  await rail.getByRole("button", { name: "Settings", exact: true }).click();
  const settings = page.getByRole("dialog", { name: "Settings" });
  await settings.waitFor();
  const sections = settings.getByRole("navigation", { name: "Settings sections" }).getByRole("button");
  for (const label of await sections.allInnerTexts()) {
    await sections.filter({ hasText: label.trim() }).first().click();
    await settle(page);
    await capture(page, `settings-${label.trim().toLowerCase().replace(/[^a-z0-9]+/g, "-")}`, weak);
  }
  await page.keyboard.press("Escape");

}

// In the page: what breaks the share menu's one row style. Each drawn line of the menu starts at
// one left edge (its first text, icon or mark), and the controls beside a row's text are words like
// the rows' own action words, with no box drawn around them.
export function shareMenuRowFaults() {
  const menu = document.querySelector('[data-testid="share-menu"]');
  const m = menu.getBoundingClientRect();
  const starts = new Map();
  const add = (left, top, what) => {
    const line = Math.round(top / 4);
    if (!starts.has(line) || starts.get(line).left > left) starts.set(line, { left, what });
  };
  const walker = document.createTreeWalker(menu, NodeFilter.SHOW_TEXT);
  for (let n = walker.nextNode(); n; n = walker.nextNode()) {
    if (!n.nodeValue.trim()) continue;
    const range = document.createRange();
    range.selectNodeContents(n);
    for (const r of range.getClientRects()) if (r.width >= 1) add(r.left, r.top, n.nodeValue.trim().slice(0, 30));
  }
  for (const el of menu.querySelectorAll("svg, .mark")) {
    const r = el.getBoundingClientRect();
    if (r.width >= 1) add(r.left, r.top + r.height / 2 - 8, el.className?.baseVal ?? el.className);
  }
  const faults = [];
  const edge = Math.min(...[...starts.values()].map((s) => s.left));
  for (const s of starts.values()) {
    if (s.left - edge > 1 && s.left - m.left < m.width / 2) faults.push(`“${s.what}” starts ${Math.round(s.left - edge)} px right of the menu's left edge`);
  }
  for (const b of menu.querySelectorAll("button")) {
    const r = b.getBoundingClientRect();
    if (r.width === 0 || r.width > m.width * 0.6) continue;
    const st = getComputedStyle(b);
    const boxed = ["Top", "Right", "Bottom", "Left"].some((side) => parseFloat(st[`border${side}Width`]) > 0 && st[`border${side}Style`] !== "none" && !/rgba\(.*, 0\)$/.test(st[`border${side}Color`]));
    if (boxed) faults.push(`“${b.textContent.trim().slice(0, 30)}” is drawn as a bordered button beside plain action words`);
  }
  return faults;
}

// The project view's project menu, canvas menus and the share menu's views.
export async function canvasSweep(page, weak) {
  await menuShot(page, weak, "project-menu", page.getByRole("button", { name: "Harbor Poster" }), page.getByRole("menu", { name: "Project menu" }));
  await page.getByTestId("pages-button").click();
  await page.getByText("New blank page").waitFor();
  await capture(page, "canvas-pages-menu", weak);
  await page.getByRole("button", { name: "Close menu" }).first().click();
  for (const [title, shot] of [["Page width", "canvas-width-menu"], [/^Present in this window/, "canvas-present-menu"], ["Ask Claude for other options of this page", "canvas-variants-menu"]]) {
    await page.getByTitle(title).click();
    await page.getByRole("menu").first().waitFor();
    await capture(page, shot, weak);
    await page.getByRole("button", { name: "Close menu" }).first().click();
  }
  await page.getByRole("button", { name: "Share", exact: true }).click();
  await settle(page);
  await capture(page, "share-menu", weak);
  assert.deepEqual(await page.evaluate(shareMenuRowFaults), [], "the share menu's rows share one style and one left edge");
  const share = page.getByTestId("share-menu");
  await share.getByRole("menuitem", { name: /^Work on it together/ }).click();
  await share.getByRole("button", { name: /^Work on it together/ }).waitFor();
  await settle(page);
  await capture(page, "share-team", weak);
  await share.getByRole("button", { name: /^Work on it together/ }).click();
  await share.getByRole("menuitem", { name: /^More formats and apps/ }).click();
  await share.getByRole("group", { name: "SVG" }).waitFor();
  await capture(page, "share-more", weak);
  assert.deepEqual(await page.evaluate(shareMenuRowFaults), [], "the share menu's more view shares one row style and one left edge");
  await page.keyboard.press("Escape");
  await settle(page);

}

// The chat composer's menus.
export async function chatSweep(page, weak) {
  const box = page.getByTestId("composer");
  const menu = (n) => box.getByTestId(`menu-${n}`);
  const add = box.getByRole("button", { name: "Add files, code, context" });
  await menuShot(page, weak, "chat-add-menu", add, menu("plus"));
  // The add menu's last row shows without scrolling at 1280 × 800.
  const restore = page.viewportSize();
  await page.setViewportSize({ width: 1280, height: 800 });
  await add.click();
  const last = menu("plus").getByRole("menuitem", { name: "Manage connectors" });
  const inView = await last.evaluate((el) => {
    const m = el.closest("[role=menu]").getBoundingClientRect();
    const r = el.getBoundingClientRect();
    return r.bottom <= m.bottom + 0.5 && r.top >= m.top && el.closest("[role=menu]").scrollTop === 0 && r.top >= 0;
  });
  assert.ok(inView, "the add menu's last row shows without scrolling at 1280 × 800");
  await page.keyboard.press("Escape");
  await page.setViewportSize(restore);
  for (const [item, name, shot] of [["Reference another project", "projects", "chat-references-menu"], ["Link code", "code", "chat-code-menu"],
    ["Design system", "system", "chat-system-menu"], ["Voice", "voice", "chat-voice-menu"], ["Skills", "skills", "chat-skills-menu"]]) {
    await add.click();
    await menu("plus").getByRole("menuitem", { name: new RegExp(`^${item}`) }).click();
    await menu(name).waitFor();
    await capture(page, shot, weak);
    await page.keyboard.press("Escape");
  }
  // The references menu: every second line starts right of its badge, never under it.
  await add.click();
  await menu("plus").getByRole("menuitem", { name: "Reference another project" }).click();
  const rows = await menu("projects").getByRole("menuitemcheckbox").evaluateAll((els) => els.map((el) => {
    const badge = el.querySelector(".thumb, .letter").getBoundingClientRect();
    const second = el.querySelector("small").getBoundingClientRect();
    return { badgeRight: badge.right, lineLeft: second.left };
  }));
  assert.ok(rows.length >= 3);
  for (const r of rows) assert.ok(r.lineLeft >= r.badgeRight, `a second line starts at ${r.lineLeft}, left of its badge's edge ${r.badgeRight}`);
  await page.keyboard.press("Escape");
  await menuShot(page, weak, "chat-model-menu", box.getByTestId("model-button"), menu("model"));
  await box.getByTestId("model-button").click();
  await box.getByRole("menuitem", { name: /^Effort/ }).click();
  await menu("effort").waitFor();
  await capture(page, "chat-effort-menu", weak);
  await page.keyboard.press("Escape");

}

// The side panels, the Properties panel with an element in edit, the people and copy dialogs and
// the stages of an empty design, a voice and a design system.
export async function panelsSweep(page, weak, app, projects) {
  const primary = await page.getByTestId("composer").locator(".btn.primary").first().evaluate((el) => getComputedStyle(el).backgroundColor);
  const panels = page.getByRole("toolbar", { name: "Panels" });
  for (const [title, shot] of [["Comments", "panel-comments"], ["Properties", "panel-properties"], ["History", "panel-history"]]) {
    await panels.getByTitle(title, { exact: true }).click();
    await settle(page);
    await capture(page, shot, weak);
  }
  // The Properties panel with an element in edit: its Simple and Pro tabs.
  await panels.getByTitle("Properties", { exact: true }).click();
  await page.getByRole("button", { name: "Edit text and style" }).click();
  const props = page.getByTestId("properties-panel");
  await page.frameLocator('[data-testid="canvas-frame"]').getByRole("heading", { name: "Night market on the quay" }).click();
  await props.getByLabel("Content", { exact: true }).waitFor();
  for (const tab of ["Pro", "Simple"]) {
    await props.getByRole("tab", { name: tab }).click();
    await settle(page);
    await capture(page, `panel-properties-${tab.toLowerCase()}`, weak);
  }
  await props.getByRole("tab", { name: "Pro" }).click();
  const layersHeight = (await props.getByLabel("Layers").boundingBox()).height;
  assert.ok(layersHeight >= 60, `the layer list shows its rows (it is ${layersHeight} px high)`);
  await page.keyboard.press("Escape");
  await panels.getByTitle("History", { exact: true }).click();
  // The chosen panel button is a quiet state: never the solid accent of a primary button.
  const chosen = await panels.getByTitle("History", { exact: true }).evaluate((el) => getComputedStyle(el).backgroundColor);
  assert.notEqual(chosen, primary);
  await panels.getByRole("button", { name: "Claude", exact: true }).click();

  await page.getByTestId("people-button").click();
  const people = page.getByRole("dialog", { name: "Work on it together" });
  await people.waitFor();
  await capture(page, "people-dialog", weak);
  await page.keyboard.press("Escape");
  await people.waitFor({ state: "detached" });

  // The copy dialog of a design system and of a voice.
  for (const [kind, p, shot] of [["system", projects.system, "copy-system-dialog"], ["voice", projects.voice, "copy-voice-dialog"]]) {
    await page.evaluate(([k, id]) => window.dispatchEvent(new CustomEvent("morvane:copy", { detail: { kind: k, id } })), [kind, p.id]);
    const copy = page.getByTestId("copy-dialog");
    await copy.getByRole("textbox").first().waitFor();
    await capture(page, shot, weak);
    await page.keyboard.press("Escape");
    await copy.waitFor({ state: "detached" });
  }

  for (const [p, shot, shown] of [[projects.empty, "project-empty", () => page.getByTestId("canvas-empty").getByText("Canvas is empty")],
    [projects.voice, "project-voice", () => page.getByRole("heading", { name: /Harbor voice/ }).first()],
    [projects.system, "project-system", () => page.getByTestId("system-readme")]]) {
    await page.goto(app.uiUrl(`&open=${encodeURIComponent(p.id)}`));
    await page.getByTestId("chat-panel").waitFor({ timeout: 20000 });
    await shown().waitFor();
    // The empty chat offers only what this project's composer can do: a voice takes no design system.
    const starts = await page.getByTestId("chat-panel").locator(".starts button").allInnerTexts();
    assert.equal(starts.includes("Design system"), p !== projects.voice, `${shot}: the empty chat's buttons ${starts}`);
    // The stage never shows a frame for a page that is not there.
    assert.equal(await page.getByTestId("canvas-frame").count(), 0, `${shot} shows no page frame`);
    await capture(page, shot, weak);
    if (p === projects.system) {
      // The readme is a sheet in the middle of the stage, however wide the stage is.
      for (const [width, height] of [...sweepSizes()].reverse()) {
        await page.setViewportSize({ width, height });
        await settle(page);
        const gaps = await page.getByTestId("system-readme").evaluate((el) => {
          const r = el.getBoundingClientRect(), s = el.parentElement.getBoundingClientRect();
          return [r.left - s.left, s.right - r.right];
        });
        assert.ok(Math.abs(gaps[0] - gaps[1]) <= 1, `at ${width} × ${height} the readme sits in the middle of the stage (${gaps.map(Math.round)} px on its sides)`);
      }
    }
  }

}

// The comment box on a picked element of the page, with a note typed into it; closed unsaved.
export async function commentSweep(page, weak) {
  await page.getByTestId("status-bar").click();
  await page.keyboard.press("c");
  await page.frameLocator('[data-testid="canvas-frame"]').getByRole("heading", { name: "Night market on the quay" }).click();
  const box = page.getByTestId("comment-box");
  await box.waitFor();
  await box.getByRole("textbox").fill("The headline could sit closer to the dates");
  await capture(page, "comment-box", weak);
  await box.getByRole("button", { name: "Close" }).click();
  await box.waitFor({ state: "detached" });
  // Back to picking elements, with the chat in the side panel.
  await page.keyboard.press("Escape");
  await page.getByRole("toolbar", { name: "Panels" }).getByRole("button", { name: "Claude", exact: true }).click();
  await page.getByTestId("composer").waitFor();
}
