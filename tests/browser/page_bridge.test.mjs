// The page bridge script in real chromium, framed by a page of another origin that speaks the
// canvas protocol with it.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import { startServers, launch, openPage, messages, waitFor, send, centre } from "./harness.mjs";

const STYLE_KEYS = [
  "font-family", "font-size", "font-weight", "font-style", "color", "text-decoration-line",
  "text-align", "line-height", "letter-spacing", "text-transform", "background-color",
  "background-image", "border-radius", "overflow", "opacity", "box-shadow", "border-top-width",
  "border-top-style", "border-top-color", "width", "height", "display", "flex-direction",
  "align-items", "justify-content", "gap", "flex-grow", "align-self", "padding-top",
  "padding-right", "padding-bottom", "padding-left", "margin-top", "margin-right",
  "margin-bottom", "margin-left", "min-width", "max-width", "min-height", "max-height", "position",
];

const longText = "word ".repeat(200);
const many = Array.from({ length: 700 }, (_, i) => `<span>s${i}</span>`).join("");
const pages = {
  "index.html": `<!doctype html><html><head><title>Home page</title></head><body style="margin:0">
<main><div class="card"><p>one</p><p id="second-ish" class="morvane-hint lead">two</p><p>three</p></div></main>
<div id="dup">first dup</div><div id="dup">second dup</div>
<div class="row" style="display:flex;gap:4px"><button>Go</button><a href="https://example.invalid/">link</a></div>
<div id="box" style="position:absolute;left:300px;top:300px;width:200px;height:100px;background:#ccc"></div>
<h2 id="title">Title text</h2>
<image-slot label="Hero photo" style="display:block;width:400px;height:300px;position:absolute;left:520px;top:10px"></image-slot>
<svg width="10" height="10"><rect width="5" height="5"/></svg>
<script>window.pageClicks = 0; document.addEventListener("click", () => window.pageClicks++);</script>
</body></html>`,
  "sub dir/a page.html": `<html><head><title>Nested</title></head><body>nested</body></html>`,
  "long.html": `<html><head></head><body><div id="long">${longText}</div></body></html>`,
  "many.html": `<html><head></head><body>${many}</body></html>`,
  "deck.html": `<html><head><meta name="morvane:type" content="deck"></head><body>
<section class="slide">A</section><section class="slide">B</section><section class="slide">C</section></body></html>`,
  "nodeck.html": `<html><head><meta name="morvane:type" content="deck"></head><body>no slides</body></html>`,
  "video.html": `<html><head><meta name="morvane:type" content="video"><meta name="morvane:duration" content="3">
<meta name="morvane:size" content="800x600">
<style>@keyframes m{from{opacity:0}to{opacity:1}} #a{animation:m 10s linear}</style></head>
<body><div id="a">anim</div><script>window.seeks = []; window.morvaneSeek = (t) => window.seeks.push(t);</script></body></html>`,
  "pins.html": `<html><head></head><body style="margin:0">
<p class="note">Alpha paragraph text</p><p class="note">Beta paragraph text</p><div class="unique-card">Gamma</div></body></html>`,
};

let servers, browser;
before(async () => {
  servers = await startServers(pages);
  browser = await launch();
});
after(async () => {
  await browser?.close();
  servers?.close();
});

test("loaded reports path, kind and title; messages come from the page's origin", async () => {
  const { tab } = await openPage(browser, servers, "index.html");
  const loaded = (await messages(tab, "loaded"))[0];
  assert.deepEqual(loaded, { morvane: true, type: "loaded", path: "/p/proj/index.html", kind: "page", title: "Home page" });
  const origins = await tab.evaluate(() => window.origins);
  assert.equal(origins[0], `http://127.0.0.1:${servers.projectPort}`);
  const nested = await openPage(browser, servers, "sub dir/a page.html");
  assert.equal((await messages(nested.tab, "loaded"))[0].path, "/p/proj/sub%20dir/a%20page.html");
  const deck = await openPage(browser, servers, "deck.html");
  assert.equal((await messages(deck.tab, "loaded"))[0].kind, "deck");
  await Promise.all([tab.close(), nested.tab.close(), deck.tab.close()]);
});

test("edit mode posts layers; a click selects with the 41 style keys and the exact path", async () => {
  const { tab, frame } = await openPage(browser, servers, "index.html");
  await send(tab, { type: "edit-mode", on: true });
  const { layers } = await waitFor(tab, "layers");
  assert.deepEqual(layers[0], { selector: "body > main:nth-of-type(1)", label: "main", tag: "main", depth: 0, children: 1 });
  assert.deepEqual(layers[1], { selector: "body > main:nth-of-type(1) > div:nth-of-type(1)", label: "group", tag: "div", depth: 1, children: 3 });
  assert.deepEqual(layers[3], { selector: "#second-ish", label: "Text \u201ctwo\u201d", tag: "p", depth: 2, children: 0 });
  const row = layers.find((l) => l.tag === "div" && l.label === "Row");
  assert.ok(row, "a flex row is labelled Row");
  assert.ok(layers.some((l) => l.tag === "button" && l.label === "Text \u201cGo\u201d"));
  assert.ok(layers.some((l) => l.tag === "svg" && l.label === "Graphic"));
  assert.ok(!layers.some((l) => l.tag === "rect"), "no rows inside svg");
  assert.ok(!layers.some((l) => l.tag === "script" || l.tag === "morvane-overlay"));

  const p = await centre(frame, "main p:nth-of-type(3)");
  await tab.mouse.click(p.x, p.y);
  const { element } = await waitFor(tab, "selected");
  assert.equal(element.selector, "body > main:nth-of-type(1) > div:nth-of-type(1) > p:nth-of-type(3)");
  assert.equal(element.tag, "p");
  assert.equal(element.text, "three");
  assert.deepEqual(Object.keys(element.styles), STYLE_KEYS);
  assert.deepEqual(element.inline, {});
  assert.deepEqual(Object.keys(element.rect), ["x", "y", "w", "h"]);
  assert.equal(await frame.evaluate(() => window.pageClicks), 0, "the page's own click handler never ran");

  const d = await centre(frame, "#dup");
  await tab.mouse.click(d.x, d.y);
  const dup = (await waitFor(tab, "selected", 2)).element;
  assert.equal(dup.selector, "body > div:nth-of-type(1)", "a shared id is not used");

  await send(tab, { type: "select", selector: "#box" });
  const box = (await waitFor(tab, "selected", 3)).element;
  const { position, left, top, width, height } = box.inline;
  assert.deepEqual({ position, left, top, width, height }, { position: "absolute", left: "300px", top: "300px", width: "200px", height: "100px" });
  assert.equal(box.inline["background-color"], "rgb(204, 204, 204)");
  await send(tab, { type: "edit-mode", on: false });
  assert.equal((await waitFor(tab, "selected", 4)).element, null);
  await tab.close();
});

test("layer list stops after 601 rows", async () => {
  const { tab } = await openPage(browser, servers, "many.html");
  await send(tab, { type: "layers" });
  const { layers } = await waitFor(tab, "layers");
  assert.equal(layers.length, 601);
  await tab.close();
});

// Comment mode as the interface sets it, waited for in the page: the message is posted, so a click
// sent right after it could otherwise reach the page first. The crosshair shows exactly while
// comment mode picks (on, not holding).
async function commentMode(tab, frame, hold) {
  await send(tab, { type: "comment-mode", on: true, hold });
  await frame.waitForFunction(
    (picking) => (getComputedStyle(document.documentElement).cursor === "crosshair") === picking, !hold,
    { timeout: 10000 });
}

test("comment mode picks with the short selector and cut html", async () => {
  const { tab, frame } = await openPage(browser, servers, "index.html");
  await commentMode(tab, frame, false);
  const p = await centre(frame, "main p:nth-of-type(2)");
  await tab.mouse.move(p.x, p.y);
  await tab.mouse.click(p.x, p.y);
  let pick = await waitFor(tab, "pick");
  assert.equal(pick.selector, "#second-ish");
  assert.equal(pick.text, "two");
  assert.equal(pick.html, '<p id="second-ish" class="morvane-hint lead">two</p>');
  assert.deepEqual(Object.keys(pick.rect), ["x", "y", "w", "h"]);
  await frame.evaluate(() => document.getElementById("second-ish").removeAttribute("id"));
  await tab.mouse.move(p.x + 1, p.y);
  await tab.mouse.click(p.x + 1, p.y);
  pick = await waitFor(tab, "pick", 2);
  assert.equal(pick.selector, "main > div.card > p.lead:nth-of-type(2)");
  const t = await centre(frame, "main p:nth-of-type(3)");
  await tab.mouse.click(t.x, t.y);
  pick = await waitFor(tab, "pick", 3);
  assert.equal(pick.selector, "main > div.card > p:nth-of-type(3)");
  // Holding: clicks pick nothing and the page's handlers still never run.
  await commentMode(tab, frame, true);
  await tab.mouse.click(p.x, p.y);
  await tab.waitForTimeout(100);
  assert.equal((await messages(tab, "pick")).length, 3);
  assert.equal(await frame.evaluate(() => window.pageClicks), 0);
  await tab.close();

  const long = await openPage(browser, servers, "long.html");
  await commentMode(long.tab, long.frame, false);
  const l = await centre(long.frame, "#long");
  await long.tab.mouse.click(l.x, l.y);
  const lp = await waitFor(long.tab, "pick");
  assert.equal(lp.html.length, 701);
  assert.ok(lp.html.endsWith("\u2026"));
  assert.equal(lp.text.length, 140);
  await long.tab.close();
});

test("drag moves and resizes; a click right after a drag keeps the selection", async () => {
  const { tab, frame } = await openPage(browser, servers, "index.html");
  await send(tab, { type: "edit-mode", on: true });
  await send(tab, { type: "select", selector: "#box" });
  await waitFor(tab, "selected");
  const c = await centre(frame, "#box");
  await tab.mouse.move(c.x, c.y);
  await tab.mouse.down();
  await tab.mouse.move(c.x + 15, c.y + 10, { steps: 3 });
  await tab.mouse.move(c.x + 30, c.y + 20, { steps: 3 });
  await tab.mouse.up();
  let drag = await waitFor(tab, "drag-styles");
  assert.deepEqual(drag, { morvane: true, type: "drag-styles", selector: "#box", styles: { translate: ["", "30px 20px"] } });
  // A drag selects its element again right after it reports the styles; the frame's messages
  // arrive in order but later than the drag's report, so each count is waited for, not read.
  let selections = 2;
  await waitFor(tab, "selected", selections);

  // Resize from the top left handle by 20 right and 10 down.
  const b = c.box;
  const tlx = b.x + 30 - 4, tly = b.y + 20 - 4;
  await tab.mouse.move(tlx, tly);
  await tab.mouse.down();
  await tab.mouse.move(tlx + 20, tly + 10, { steps: 4 });
  await tab.mouse.up();
  drag = await waitFor(tab, "drag-styles", 2);
  assert.deepEqual(drag.styles, { width: ["200px", "180px"], height: ["100px", "90px"], translate: ["30px 20px", "50px 30px"] });
  assert.equal((await waitFor(tab, "selected", ++selections)).element.selector, "#box", "selected again after the drag");

  // Bottom right with Shift: height follows the width in proportion; never below 8px.
  await send(tab, { type: "set-style", selector: "#box", prop: "width", value: "200px" });
  await send(tab, { type: "set-style", selector: "#box", prop: "height", value: "100px" });
  const nb = (await frame.locator("#box").boundingBox());
  await tab.mouse.move(nb.x + nb.width + 4, nb.y + nb.height + 4);
  await tab.mouse.down();
  await tab.keyboard.down("Shift");
  await tab.mouse.move(nb.x + nb.width + 104, nb.y + nb.height + 4, { steps: 4 });
  await tab.mouse.up();
  await tab.keyboard.up("Shift");
  drag = await waitFor(tab, "drag-styles", 3);
  assert.deepEqual(drag.styles, { width: ["200px", "300px"], height: ["100px", "150px"] });
  const sb = (await frame.locator("#box").boundingBox());
  await tab.mouse.move(sb.x + sb.width + 4, sb.y + sb.height + 4);
  await tab.mouse.down();
  await tab.mouse.move(sb.x - 400, sb.y - 400, { steps: 4 });
  await tab.mouse.up();
  drag = await waitFor(tab, "drag-styles", 4);
  assert.deepEqual(drag.styles, { width: ["300px", "8px"], height: ["150px", "8px"] });

  // A click right after a move drag is swallowed: the selection does not change. Before it: the two
  // style changes of the selected box and the two drags each selected it once more.
  selections += 4;
  await waitFor(tab, "selected", selections);
  const before = selections;
  const m = await centre(frame, "#box");
  await tab.mouse.move(m.x, m.y);
  await tab.mouse.down();
  await tab.mouse.move(m.x + 10, m.y + 10, { steps: 2 });
  await tab.mouse.up();
  await waitFor(tab, "drag-styles", 5);
  await tab.waitForTimeout(50);
  const sel = await messages(tab, "selected");
  assert.equal(sel.length, before + 1);
  assert.equal(sel[sel.length - 1].element.selector, "#box");

  // Discard puts everything back.
  await send(tab, { type: "reset-edits" });
  const reset = (await waitFor(tab, "selected", before + 2)).element;
  assert.equal(reset.inline.width, "200px");
  assert.equal(reset.inline.translate, undefined);
  await tab.close();
});

test("typing: Enter keeps and reports, Escape restores, Shift+Enter goes on", async () => {
  const { tab, frame } = await openPage(browser, servers, "index.html");
  await send(tab, { type: "edit-mode", on: true });
  await waitFor(tab, "layers");
  const t = await centre(frame, "#title");
  await tab.mouse.dblclick(t.x, t.y);
  await tab.keyboard.type("New");
  await tab.keyboard.press("Shift+Enter");
  assert.equal((await messages(tab, "text-edited")).length, 0);
  await tab.keyboard.press("Enter");
  const edited = await waitFor(tab, "text-edited");
  assert.equal(edited.selector, "#title");
  assert.equal(edited.from, "Title text");
  assert.ok(edited.to.startsWith("New"));
  assert.equal(await frame.evaluate(() => document.getElementById("title").hasAttribute("contenteditable")), false);

  await tab.mouse.dblclick(t.x, t.y);
  await tab.keyboard.type("Other");
  await tab.keyboard.press("Escape");
  await tab.waitForTimeout(50);
  assert.equal((await messages(tab, "text-edited")).length, 1);
  assert.equal(await frame.evaluate(() => document.getElementById("title").textContent), edited.to);
  await tab.close();
});

test("decks lay out slides, follow slide messages and keys", async () => {
  const { tab, frame } = await openPage(browser, servers, "deck.html");
  let deck = await waitFor(tab, "deck");
  assert.deepEqual(deck, { morvane: true, type: "deck", count: 3, current: 0 });
  await send(tab, { type: "slide", n: 7 });
  deck = await waitFor(tab, "deck", 2);
  assert.equal(deck.current, 2);
  await frame.locator("body").focus();
  await tab.mouse.click(5, 5);
  await tab.keyboard.press("ArrowLeft");
  deck = await waitFor(tab, "deck", 3);
  assert.equal(deck.current, 1);
  const shown = await frame.evaluate(() => [...document.querySelectorAll(".slide")].map((s) => s.style.display));
  assert.deepEqual(shown, ["none", "", "none"]);
  const scale = await frame.evaluate(() => document.querySelector(".slide").style.transform);
  assert.ok(Math.abs(parseFloat(scale.slice(6)) - Math.min(1000 / 1920, 700 / 1080)) < 1e-5, scale);
  await tab.close();

  const none = await openPage(browser, servers, "nodeck.html");
  await send(none.tab, { type: "slide", n: 1 });
  await none.tab.waitForTimeout(100);
  assert.equal((await messages(none.tab, "deck")).length, 0);
  await none.tab.close();
});

test("video pages seek, play to their end and call morvaneSeek", async () => {
  const { tab, frame } = await openPage(browser, servers, "video.html");
  let v = await waitFor(tab, "video");
  assert.deepEqual(v, { morvane: true, type: "video", duration: 3, time: 0, playing: false });
  await send(tab, { type: "seek", time: 2 });
  v = await waitFor(tab, "video", 2);
  assert.equal(v.time, 2);
  assert.deepEqual(await frame.evaluate(() => window.seeks), [0, 2]);
  assert.equal(await frame.evaluate(() => document.getAnimations()[0].currentTime), 2000);
  await send(tab, { type: "seek", time: 99 });
  assert.equal((await waitFor(tab, "video", 3)).time, 3);
  await send(tab, { type: "play" });
  await tab.waitForFunction(() => window.got.some((m) => m.type === "video" && m.playing && m.time < 1));
  await tab.waitForFunction(() => { const v = window.got.filter((m) => m.type === "video"); const l = v[v.length - 1]; return !l.playing && l.time === 3; }, null, { timeout: 10000 });
  await send(tab, { type: "pause" });
  const last = await waitFor(tab, "video", (await messages(tab, "video")).length);
  assert.equal(last.playing, false);
  const body = await frame.evaluate(() => [document.body.style.width, document.body.style.height]);
  assert.deepEqual(body, ["800px", "600px"]);
  await tab.close();
});

test("keys, zoom and the image-slot menu are forwarded", async () => {
  const { tab, frame } = await openPage(browser, servers, "index.html");
  await frame.locator("body").click({ position: { x: 2, y: 2 } });
  await tab.keyboard.press("v");
  await tab.keyboard.press("Control+Shift+S");
  await tab.keyboard.press("Control+\\");
  await tab.keyboard.press("Control+q");
  await tab.keyboard.press("Control+=");
  await tab.keyboard.press("Control+0");
  // The frame's messages cross to this page one after another, in the order they were sent, and
  // later than the key presses resolve: once both zooms (sent last) are here, every key message
  // before them is too, a forwarded Control+q among them.
  await waitFor(tab, "zoom", 2);
  const keys = await messages(tab, "key");
  assert.deepEqual(keys.map(({ key, meta, ctrl, shift }) => ({ key, meta, ctrl, shift })), [
    { key: "v", meta: undefined, ctrl: undefined, shift: undefined },
    { key: "s", meta: false, ctrl: true, shift: true },
    { key: "\\", meta: false, ctrl: true, shift: false },
  ]);
  assert.deepEqual((await messages(tab, "zoom")).map((z) => z.key), ["=", "0"]);
  await tab.mouse.move(300, 300);
  await tab.keyboard.down("Control");
  await tab.mouse.wheel(0, 40);
  await tab.keyboard.up("Control");
  const wz = await waitFor(tab, "zoom", 3);
  assert.equal(wz.deltaY, 40);

  const s = await centre(frame, "image-slot");
  await tab.mouse.click(s.x, s.y, { button: "right" });
  const menu = await waitFor(tab, "image-slot-menu");
  assert.equal(menu.index, 0);
  assert.equal(menu.label, "Hero photo");
  assert.equal(menu.ratio, "400/300");
  assert.deepEqual(Object.keys(menu.rect), ["x", "y"]);
  await tab.close();
});

test("pins anchor by selector, then by text, then by tag and classes", async () => {
  const { tab, frame } = await openPage(browser, servers, "pins.html");
  await send(tab, {
    type: "pins",
    items: [
      { n: 1, selector: "p.note:nth-of-type(1)", text: "Alpha paragraph text", html: "<p class=\"note\">" },
      // The selector now names the wrong element; the text finds the right one.
      { n: 2, selector: "p.note:nth-of-type(1)", text: "Beta paragraph text", html: "<p class=\"note\">" },
      // Neither selector nor text match; the opening tag's classes are unique.
      { n: 3, selector: "#gone", text: "changed text", html: "<div class=\"unique-card\">Gamma</div>" },
      { n: 4, selector: "::invalid((", text: "", html: "" },
    ],
  });
  await frame.waitForFunction(() => document.querySelector("morvane-overlay").shadowRoot.querySelectorAll(".pin").length === 3);
  const placed = await frame.evaluate(() => {
    const out = {};
    for (const pin of document.querySelector("morvane-overlay").shadowRoot.querySelectorAll(".pin")) {
      out[pin.textContent] = [parseFloat(pin.style.left) + 11, parseFloat(pin.style.top) + 11];
    }
    return out;
  });
  const spot = (sel) => frame.evaluate((s) => { const r = document.querySelector(s).getBoundingClientRect(); return [r.left + Math.min(r.width, 24), r.top]; }, sel);
  assert.deepEqual(placed["1"], await spot("p.note:nth-of-type(1)"));
  assert.deepEqual(placed["2"], await spot("p.note:nth-of-type(2)"));
  assert.deepEqual(placed["3"], await spot(".unique-card"));

  // A style edit that moves the pinned elements: the pins and the selection box follow.
  await send(tab, { type: "edit-mode", on: true });
  await send(tab, { type: "select", selector: ".unique-card" });
  await waitFor(tab, "selected");
  await send(tab, { type: "set-style", selector: "p.note:nth-of-type(1)", prop: "margin-top", value: "120px" });
  const drawn = () => frame.evaluate(() => {
    const root = document.querySelector("morvane-overlay").shadowRoot;
    const pin = [...root.querySelectorAll(".pin")].find((p) => p.textContent === "3");
    const card = document.querySelector(".unique-card").getBoundingClientRect();
    const o = root.host.getBoundingClientRect();
    return { pinTop: parseFloat(pin.style.top) + 11 + o.top, cardTop: card.top, boxTop: root.querySelector(".sel").getBoundingClientRect().top };
  });
  await frame.waitForFunction(() => document.querySelector(".unique-card").getBoundingClientRect().top > 120);
  await frame.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  const after = await drawn();
  assert.ok(Math.abs(after.pinTop - after.cardTop) < 1, `the pin follows its element (${after.pinTop} vs ${after.cardTop})`);
  assert.ok(Math.abs(after.boxTop - after.cardTop) < 1.5, `the selection box follows its element (${after.boxTop} vs ${after.cardTop})`);
  await tab.close();
});

test("messages from windows other than the parent are ignored", async () => {
  const { tab, frame } = await openPage(browser, servers, "index.html");
  // The page itself posting a protocol message to its own window changes nothing.
  await frame.evaluate(() => window.postMessage({ morvane: true, type: "layers" }, "*"));
  await send(tab, { type: "edit-mode", on: true, morvane: false });
  await tab.waitForTimeout(100);
  assert.equal((await messages(tab, "layers")).length, 0);
  await tab.close();
});

test("a page whose embedder's origin cannot be named posts nothing", async () => {
  // The page sits inside a sandboxed frame (an opaque origin) and sends no referrer, so the bridge
  // cannot name the window it would post to; addressing "*" instead would reach anyone.
  const tab = await browser.newPage();
  const inner = `<iframe referrerpolicy="no-referrer" src="http://127.0.0.1:${servers.projectPort}/p/proj/index.html"></iframe>
<script>window.got = []; addEventListener("message", (e) => { if (e.data && e.data.morvane) got.push(e.data); });
window.send = (m) => frames[0].postMessage(Object.assign({ morvane: true }, m), "*");</script>`;
  await tab.setContent(`<iframe sandbox="allow-scripts" srcdoc="${inner.replace(/"/g, "&quot;")}"></iframe>`);
  let page;
  for (let i = 0; i < 100 && !page; i++) {
    page = tab.frames().find((f) => f.url().includes("/p/proj/index.html"));
    if (!page) await tab.waitForTimeout(100);
  }
  assert.ok(page, "the page loaded");
  await page.waitForFunction(() => window.__morvane === true);
  const holder = page.parentFrame();
  await holder.evaluate(() => window.send({ type: "edit-mode", on: true }));
  await page.locator("#title").click();
  await tab.waitForTimeout(300);
  assert.deepEqual(await holder.evaluate(() => window.got), []);
  await tab.close();
});
