// The canvas against the real binary in web mode: a page from the project's preview server with the
// page bridge in it, a dragged element saved into the source, a comment pin across a reload, a
// tweak that shows at once and survives a restart, an image dropped on a slot, the variants board,
// a deck turned by its arrow keys and presented, and a canvas frame that navigated to another
// origin, which the interface no longer talks to. Screenshots of each state are kept as artefacts.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { launchBrowser, makeHome, openProject, screenshot, startMorvane } from "./morvane.mjs";
import { fieldLookFaultsInPage } from "./finish_shots.mjs";

const INDEX = `<!doctype html><html><head><title>Harbor</title><link rel="stylesheet" href="tweaks.css">
<style>body{margin:0;font-family:sans-serif}h1{color:var(--accent);margin:24px}#card{width:240px;height:120px;margin:40px;background:#e8eef3}</style></head>
<body><h1 id="title">Harbor days</h1><div id="card">Ferry times</div><p class="lead">Tide tables for the week ahead.</p>
<image-slot label="Harbor at dawn" style="display:block;width:320px;height:180px;background:#ccd"></image-slot>
<script>
// What the starter kit's image slot element does with a dropped file.
window.dropImage = (data) => parent.postMessage({ morvane: true, type: "image-slot-drop", label: "Harbor at dawn",
  name: "dawn.png", mime: "image/png", index: 0, data }, location.ancestorOrigins[0]);
</script></body></html>`;
const DECK = `<!doctype html><html><head><meta name="morvane:type" content="deck"><title>Deck</title></head><body>
<section class="slide"><h1>One</h1></section><section class="slide"><h1>Two</h1></section><section class="slide"><h1>Three</h1></section></body></html>`;
const TWEAKS = { tweaks: [{ var: "--accent", type: "color", value: "#1d4ed8", label: "Accent" }] };
// A tiny PNG (1 × 1, opaque).
const PNG = "data:image/png;base64,iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==";

let app, browser, home, project, foreign;

async function until(what, check, ms = 15000) {
  const end = performance.now() + ms;
  while (performance.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  assert.fail(`timed out waiting for ${what}`);
}
const read = (name) => fs.readFileSync(path.join(project.path, name), "utf8");
// The canvas frame's document when it shows the page and its bridge announced it.
async function canvasDocument(page, name) {
  const handle = await page.getByTestId("canvas-frame").elementHandle({ timeout: 1000 }).catch(() => null);
  const frame = handle ? await handle.contentFrame() : null;
  if (!frame || !frame.url().includes(`/${name}`)) return null;
  try { return (await frame.evaluate(() => !!document.querySelector("morvane-overlay"))) ? frame : null; } catch { return null; }
}
async function loadedFrame(page, name) {
  let frame = null;
  await until(`${name} in the canvas`, async () => !!(frame = await canvasDocument(page, name)));
  return frame;
}
// Focus on the interface (not the page), so its own keys act.
const focusUi = (page) => page.getByTestId("status-bar").click();

before(async () => {
  home = makeHome({ settings: { setupDone: true } });
  app = await startMorvane({ home, window: false });
  browser = await launchBrowser();
  project = await app.call("create_project", { name: "Harbor", kind: "design", codebase: null, model: null, effort: null });
  fs.writeFileSync(path.join(project.path, "index.html"), INDEX);
  fs.writeFileSync(path.join(project.path, "deck.html"), DECK);
  fs.writeFileSync(path.join(project.path, "tweaks.json"), JSON.stringify(TWEAKS, null, 2));
  fs.writeFileSync(path.join(project.path, "tweaks.css"), ":root { --accent: #1d4ed8; }\n");
  foreign = http.createServer((req, res) => {
    res.setHeader("content-type", "text/html");
    res.end(`<!doctype html><title>Elsewhere</title><p>Another site</p><script>
window.got = []; addEventListener("message", (e) => got.push(e.data));
window.tryAll = () => { for (const m of [{ morvane: true, type: "key", key: "e" }, { morvane: true, type: "zoom", deltaY: -100 },
  { morvane: true, type: "pick", selector: "body", html: "<body>", text: "", rect: { x: 0, y: 0, w: 10, h: 10 } }]) parent.postMessage(m, "*"); };
</script>`);
  });
  await new Promise((r) => foreign.listen(0, "127.0.0.1", r));
});
after(async () => {
  await browser?.close();
  await app?.stop();
  foreign?.close();
});

test("a page shows in the canvas; a dragged element saves a style edit that reloads in place", async () => {
  const { page, errors } = await openProject(browser, app, project.id);
  const frame = await loadedFrame(page, "index.html");
  assert.equal(await page.getByTestId("pages-button").innerText(), "Home\n2 pages");
  assert.equal(await page.getByTestId("canvas-frame").getAttribute("title"), "index.html");
  await screenshot(page, "canvas-page.png");

  await focusUi(page);
  await page.keyboard.press("e");
  await page.getByText("Double-click text to change it, or click an element to style it · Esc to stop").waitFor();
  const panel = page.getByTestId("properties-panel");
  await panel.getByText("Click an element on the canvas to edit it.").waitFor();
  await page.frameLocator("[data-testid=canvas-frame]").locator("#card").click();
  await panel.getByLabel("Width", { exact: true }).waitFor();
  assert.equal(await panel.getByLabel("Width", { exact: true }).inputValue(), "240");
  await frame.evaluate(() => { window.beforeSave = true; });

  const box = await page.frameLocator("[data-testid=canvas-frame]").locator("#card").boundingBox();
  const c = { x: box.x + box.width / 2, y: box.y + box.height / 2 };
  await page.mouse.move(c.x, c.y);
  await page.mouse.down();
  await page.mouse.move(c.x + 15, c.y + 10, { steps: 3 });
  await page.mouse.move(c.x + 30, c.y + 20, { steps: 3 });
  await page.mouse.up();
  await panel.getByRole("button", { name: "Save changes" }).click();
  // Saved edits go into the page's own edits stylesheet.
  await until("the edit in the page's source", () =>
    /<style id="morvane-edits">[^<]*#card\s*\{[^}]*translate:\s*30px 20px/.test(read("index.html")));
  await panel.getByRole("button", { name: "Save changes" }).waitFor({ state: "detached" });

  // The saved file comes back as a change: the frame reloads and shows the saved style.
  let reloaded;
  await until("the reloaded page", async () => {
    reloaded = await canvasDocument(page, "index.html");
    // The new document, once its card is parsed (a reload in progress has an empty body).
    try { return !!reloaded && (await reloaded.evaluate(() => !window.beforeSave && !!document.getElementById("card"))); } catch { return false; }
  });
  assert.equal(await reloaded.evaluate(() => getComputedStyle(document.getElementById("card")).translate), "30px 20px");
  await screenshot(page, "canvas-edit-saved.png");
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("the Pro tab's sizing choices set fixed, fill and hug sizes that save", async () => {
  const { page, errors } = await openProject(browser, app, project.id);
  await loadedFrame(page, "index.html");
  await focusUi(page);
  await page.keyboard.press("e");
  const panel = page.getByTestId("properties-panel");
  await page.frameLocator("[data-testid=canvas-frame]").locator("#card").click();
  const width = panel.getByRole("radiogroup", { name: "Width sizing" });
  const height = panel.getByRole("radiogroup", { name: "Height sizing" });
  await width.waitFor();
  // The card's size comes from the stylesheet, not its own style: shown as hug until chosen.
  assert.equal(await width.getByRole("radio", { checked: true }).innerText(), "Hug");
  await width.getByRole("radio", { name: "Fixed" }).click();
  assert.equal(await width.getByRole("radio", { checked: true }).innerText(), "Fixed");
  await height.getByRole("radio", { name: "Fill" }).click();
  assert.equal(await height.getByRole("radio", { checked: true }).innerText(), "Fill");
  await screenshot(page, "canvas-sizing.png");
  await panel.getByRole("button", { name: "Save changes" }).click();
  await until("the sizes in the page's source", () => {
    const edits = /<style id="morvane-edits">([^<]*)<\/style>/.exec(read("index.html"))?.[1] ?? "";
    return /#card\s*\{[^}]*width:\s*240px/.test(edits) && /#card\s*\{[^}]*height:\s*100%/.test(edits);
  });
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("a comment pin stays on its element after a reload", async () => {
  const { page, errors } = await openProject(browser, app, project.id);
  await loadedFrame(page, "index.html");
  await focusUi(page);
  await page.keyboard.press("c");
  await page.getByText("Click an element to comment · Esc to stop").waitFor();
  await page.frameLocator("[data-testid=canvas-frame]").locator("#title").click();
  const box = page.getByTestId("comment-box");
  await box.getByPlaceholder("Describe the issue or suggestion...").fill("Warmer headline: name the harbour, lose the generic 'days'");
  await box.getByRole("button", { name: "Add comment" }).click();
  await box.waitFor({ state: "detached" });
  // The box closes as the comment is sent; the store has it when the call has come back.
  let stored = [];
  await until("the comment in the store", async () =>
    (stored = await app.call("list_comments", { id: project.id })).length > 0);
  assert.equal(stored.length, 1);
  assert.equal(stored[0].page, "index.html");
  assert.equal(stored[0].text, "Harbor days");

  const pinNear = async () => {
    const frame = await canvasDocument(page, "index.html");
    if (!frame) return false;
    const pin = await frame.locator("morvane-overlay .pin").first().boundingBox();
    const title = await frame.locator("#title").boundingBox();
    return pin && title && Math.abs(pin.y + 11 - title.y) < 4 && pin.x >= title.x - 12 && pin.x <= title.x + 24;
  };
  await until("the pin on the headline", pinNear);
  await page.getByRole("button", { name: "Reload" }).click();
  await until("the pin after the reload", async () => { try { return await pinNear(); } catch { return false; } });
  await page.getByTestId("comments-panel").getByText("Warmer headline", { exact: false }).waitFor();
  await screenshot(page, "canvas-comment-pin.png");
  assert.deepEqual(errors, []);
  await page.context().close();
});

// A page whose picked element moves when the page scrolls and when the window changes its width.
const MOVING = `<!doctype html><html><head><title>Moving</title>
<style>body{margin:0;font-family:sans-serif}#note{width:40%;margin:240px auto 0;padding:12px;background:#e8eef3}
.tail{height:1600px}</style></head><body><p id="note">Ferry times change with the tide</p><div class="tail"></div></body></html>`;

test("the comment box and its outline stay with the picked element as the page scrolls and the window resizes, keeping the draft", async () => {
  const moving = await app.call("create_project", { name: "Harbor moving", kind: "design", codebase: null, model: null, effort: null });
  fs.writeFileSync(path.join(moving.path, "index.html"), MOVING);
  const { page, errors } = await openProject(browser, app, moving.id, { width: 1280, height: 820 });
  const frame = await loadedFrame(page, "index.html");
  await focusUi(page);
  await page.keyboard.press("c");
  await page.getByText("Click an element to comment · Esc to stop").waitFor();
  const note = page.frameLocator("[data-testid=canvas-frame]").locator("#note");
  await note.click();
  const box = page.getByTestId("comment-box");
  const draft = "Say which tide";
  await box.getByPlaceholder("Describe the issue or suggestion...").fill(draft);
  // The box opens just under the element, at its left edge; the outline lies on the element.
  const beside = async () => {
    const [n, b] = [await note.boundingBox(), await box.boundingBox()];
    const outline = await frame.evaluate(() => {
      const el = document.querySelector("#note").getBoundingClientRect();
      const o = document.querySelector("morvane-overlay").shadowRoot?.querySelector(".hover") ?? null;
      if (!o) return null;
      const r = o.getBoundingClientRect();
      return Math.abs(r.top - el.top) < 2 && Math.abs(r.left - el.left) < 2;
    });
    return n && b && Math.abs(b.x - n.x) < 2 && Math.abs(b.y - (n.y + n.height + 8)) < 2 && outline === true;
  };
  await until("the box under the element", beside);
  await frame.evaluate(() => window.scrollBy(0, 180));
  await until("the box under the element after a scroll", beside);
  await page.setViewportSize({ width: 1024, height: 760 });
  await until("the box under the element after the window narrowed", beside);
  assert.equal(await box.getByPlaceholder("Describe the issue or suggestion...").inputValue(), draft);
  await screenshot(page, "canvas-comment-box-follows.png");
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("a comment that fails to save keeps its box, and a note keeps its field, until it is stored", async () => {
  const { page, errors } = await openProject(browser, app, project.id, { colorScheme: "dark" });
  await loadedFrame(page, "index.html");
  const before = (await app.call("list_comments", { id: project.id })).length;
  // A file where the comments' folder goes: every save fails in the core until it is gone.
  const folder = path.join(home.data, "comments");
  const aside = `${folder}.aside`;
  if (fs.existsSync(folder)) fs.renameSync(folder, aside);
  fs.writeFileSync(folder, "");
  try {
    await focusUi(page);
    await page.keyboard.press("c");
    await page.frameLocator("[data-testid=canvas-frame]").locator("#card").click();
    const box = page.getByTestId("comment-box");
    const note = "Give the ferry times more air";
    await box.getByPlaceholder("Describe the issue or suggestion...").fill(note);
    await box.getByRole("button", { name: "Add comment" }).click();
    await page.getByText(`Couldn't save the comment “${note}”:`, { exact: false }).waitFor();
    assert.equal(await box.getByPlaceholder("Describe the issue or suggestion...").inputValue(), note);
    await box.getByRole("button", { name: "Add comment" }).waitFor({ state: "visible" });

    const panel = page.getByTestId("comments-panel");
    await panel.getByLabel("Note").fill("The whole page needs warmer colours");
    await panel.getByRole("button", { name: "Add comment" }).click();
    await page.getByText("Couldn't save the comment “The whole page needs warmer colours”:", { exact: false }).waitFor();
    assert.equal(await panel.getByLabel("Note").inputValue(), "The whole page needs warmer colours");
    await screenshot(page, "canvas-comment-failed-dark.png");
  } finally {
    fs.rmSync(folder, { force: true });
    if (fs.existsSync(aside)) fs.renameSync(aside, folder);
  }
  assert.equal((await app.call("list_comments", { id: project.id })).length, before, "nothing was stored");
  // Once saving works again, the same box stores the note and closes.
  const box = page.getByTestId("comment-box");
  await box.getByRole("button", { name: "Add comment" }).click();
  await box.waitFor({ state: "detached" });
  await page.getByTestId("comments-panel").getByText("Give the ferry times more air").waitFor();
  await page.getByTestId("comments-panel").getByRole("button", { name: "Add comment" }).click();
  await page.getByTestId("comments-panel").locator(".note").getByText("The whole page needs warmer colours").waitFor();
  assert.equal(await page.getByTestId("comments-panel").getByLabel("Note").inputValue(), "");
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("the comment box, the comments panel's note and the image prompt are the interface's own fields in both modes", async () => {
  const { page, errors } = await openProject(browser, app, project.id, { colorScheme: "dark" });
  const frame = await loadedFrame(page, "index.html");
  for (const mode of ["dark", "light"]) {
    await page.emulateMedia({ colorScheme: mode });
    await page.waitForFunction((m) => document.documentElement.dataset.mode === m, mode);
    await focusUi(page);
    await page.keyboard.press("c");
    await page.frameLocator("[data-testid=canvas-frame]").locator("#title").click();
    const box = page.getByTestId("comment-box");
    await box.waitFor();
    await page.getByTestId("comments-panel").getByLabel("Note").waitFor();
    assert.deepEqual(await page.evaluate(fieldLookFaultsInPage), [], `${mode}: the comment box and the note`);
    await screenshot(page, `canvas-comment-box-${mode}.png`);
    await box.getByRole("button", { name: "Close" }).click();
    await page.keyboard.press("Escape");
    await frame.locator("image-slot").click({ button: "right" });
    const image = page.getByTestId("image-box");
    await image.waitFor();
    assert.deepEqual(await page.evaluate(fieldLookFaultsInPage), [], `${mode}: the image prompt`);
    await screenshot(page, `canvas-image-box-${mode}.png`);
    await image.getByRole("button", { name: "Cancel" }).click();
    await image.waitFor({ state: "detached" });
  }
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("an image generated with no provider connected offers the way to Settings → Integrations", async () => {
  const { page, errors } = await openProject(browser, app, project.id);
  const frame = await loadedFrame(page, "index.html");
  await frame.locator("image-slot").click({ button: "right" });
  const image = page.getByTestId("image-box");
  await image.getByRole("button", { name: "Generate" }).click();
  await page.getByText("No image provider is connected.", { exact: false }).waitFor();
  await page.getByRole("button", { name: "Open Integrations" }).click();
  const settings = page.getByRole("dialog", { name: "Settings" });
  await settings.getByRole("heading", { name: "Integrations" }).waitFor();
  await screenshot(page, "canvas-error-opens-integrations.png");
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("an image dropped on a slot lands in uploads/ and in the slot", async () => {
  const { page, errors } = await openProject(browser, app, project.id);
  const frame = await loadedFrame(page, "index.html");
  await frame.evaluate((data) => window.dropImage(data), PNG);
  await until("the slot's image in the page", () => /<image-slot[^>]*src="uploads\/[^"]+"/.test(read("index.html")));
  const src = /<image-slot[^>]*src="(uploads\/[^"]+)"/.exec(read("index.html"))[1];
  assert.ok(fs.existsSync(path.join(project.path, src)), `${src} is in the project`);
  assert.deepEqual(fs.readFileSync(path.join(project.path, src)), Buffer.from(PNG.split(",")[1], "base64"));
  await screenshot(page, "canvas-image-slot.png");
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("a deck advances with the arrow keys, in the canvas and presented", async () => {
  const { page, errors } = await openProject(browser, app, project.id);
  await loadedFrame(page, "index.html");
  await page.getByTestId("pages-button").click();
  await page.getByRole("menu", { name: "Pages" }).getByRole("menuitem", { name: /deck/ }).click();
  const frame = await loadedFrame(page, "deck.html");
  const position = page.getByTestId("slide-position");
  await until("the deck's position", async () => (await position.count()) && (await position.innerText()) === "1 / 3");
  await page.getByTestId("canvas-frame").click();
  await page.keyboard.press("ArrowRight");
  await until("slide 2", async () => (await position.innerText()) === "2 / 3");
  assert.equal(await frame.evaluate(() => [...document.querySelectorAll(".slide")].map((s) => getComputedStyle(s).display !== "none")).then(String), "false,true,false");
  await page.getByRole("button", { name: "Next slide" }).click();
  await until("slide 3", async () => (await position.innerText()) === "3 / 3");
  await page.getByRole("button", { name: "Previous slide" }).click();
  await until("back to slide 2", async () => (await position.innerText()) === "2 / 3");
  await screenshot(page, "canvas-deck.png");

  await page.getByRole("button", { name: "Present", exact: true }).click();
  await page.getByRole("menuitem", { name: "In this window" }).click();
  const shown = page.getByTestId("presentation");
  await shown.getByText("2 / 3").waitFor();
  await page.keyboard.press("ArrowRight");
  await shown.getByText("3 / 3").waitFor();
  await screenshot(page, "canvas-present.png");
  await page.keyboard.press("Escape");
  await shown.waitFor({ state: "detached" });
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("a new variant opens the board; Keep this on the original removes the variant", async () => {
  const { page, errors } = await openProject(browser, app, project.id);
  await loadedFrame(page, "index.html");
  fs.writeFileSync(path.join(project.path, "index.v1.html"), INDEX.replace("Harbor days", "Harbour, at first light"));
  const board = page.getByTestId("board");
  await board.waitFor();
  assert.deepEqual(await board.locator(".name").allInnerTexts(), ["Original", "Variant 1"]);
  await page.getByRole("button", { name: "Compare 2" }).waitFor();
  await screenshot(page, "canvas-variants.png");
  await board.getByRole("button", { name: "Keep this" }).first().click();
  await until("the variant removed", () => !fs.existsSync(path.join(project.path, "index.v1.html")));
  await board.waitFor({ state: "detached" });
  await page.getByTestId("canvas-frame").waitFor();
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("a canvas frame that navigated to another origin gets no message and is not listened to", async () => {
  const { page, errors } = await openProject(browser, app, project.id);
  const frame = await loadedFrame(page, "index.html");
  const away = `http://127.0.0.1:${foreign.address().port}/`;
  await frame.evaluate((url) => { location.href = url; }, away);
  let other;
  await until("the other site in the frame", async () => {
    other = page.frames().find((f) => f.url() === away);
    try { return !!other && (await other.evaluate(() => Array.isArray(window.got))); } catch { return false; }
  });
  // The interface changes comment mode (it would post comment-mode and pins) and the page tries
  // a tool key, a zoom and a pick.
  await focusUi(page);
  await page.keyboard.press("c");
  await page.getByText("Click an element to comment · Esc to stop").waitFor();
  await other.evaluate(() => window.tryAll());
  await page.waitForTimeout(500);
  assert.deepEqual(await other.evaluate(() => window.got), []);
  assert.equal(await page.getByRole("button", { name: "Edit text and style" }).getAttribute("aria-pressed"), "false");
  assert.equal(await page.getByRole("button", { name: "Comment" , exact: true }).getAttribute("aria-pressed"), "true");
  await page.getByTestId("zoom-control").getByRole("button", { name: "100%" }).waitFor();
  assert.equal(await page.getByTestId("comment-box").count(), 0);
  assert.deepEqual(errors, []);
  await page.context().close();
});

test("a tweak changes the page within the debounce and survives a restart", async () => {
  let { page, errors } = await openProject(browser, app, project.id);
  let frame = await loadedFrame(page, "index.html");
  const accent = (f) => f.evaluate(() => getComputedStyle(document.getElementById("title")).color);
  assert.equal(await accent(frame), "rgb(29, 78, 216)");
  await focusUi(page);
  await page.keyboard.press("e");
  const panel = page.getByTestId("properties-panel");
  await panel.getByRole("tab", { name: "Tweaks" }).click();
  const field = panel.getByLabel("Accent value");
  await field.fill("#c2410c");
  const changed = performance.now();
  await field.press("Enter");
  await until("the new accent on the page", async () => (await accent(frame)) === "rgb(194, 65, 12)", 2000);
  await until("the saved tweak", () => read("tweaks.css").includes("#c2410c") && read("tweaks.json").includes("#c2410c"));
  assert.ok(performance.now() - changed >= 500, "saved after the debounce");
  await screenshot(page, "canvas-tweak.png");
  assert.deepEqual(errors, []);
  await page.context().close();

  await app.stop({ keepHome: true });
  app = await startMorvane({ home, window: false });
  ({ page, errors } = await openProject(browser, app, project.id));
  frame = await loadedFrame(page, "index.html");
  assert.equal(await accent(frame), "rgb(194, 65, 12)");
  await focusUi(page);
  await page.keyboard.press("e");
  await page.getByTestId("properties-panel").getByRole("tab", { name: "Tweaks" }).click();
  assert.equal(await page.getByTestId("properties-panel").getByLabel("Accent value").inputValue(), "#c2410c");
  assert.deepEqual(errors, []);
  await page.context().close();
});
