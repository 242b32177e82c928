// The starter kit's custom elements in real chromium: the canvas with its artboards, device
// frames of every kind, the deck stage on its own and inside the program's canvas, and the image
// slot with its drop message to the parent window.
import { test, before, after } from "node:test";
import assert from "node:assert/strict";
import http from "node:http";
import fs from "node:fs";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launch } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const kit = path.join(here, "../../resources/starter");
const tag = (name) => `<script src="/morvane-kit/${name}.js"></script>`;

const slides = (n) => Array.from({ length: n }, (_, i) => `<section><h1>Slide ${i + 1}</h1><aside class="notes">n${i + 1}</aside></section>`).join("");

const pages = {
  "canvas.html": `<!doctype html><html><head>${tag("frames")}${tag("canvas")}</head><body style="margin:0">
<design-canvas title="Kepler <b>Today</b>" description="Rain-first home screen." gap="24" background="#fafaf7">
  <p class="intro">Two directions for the home screen.</p>
  <art-board id="phone" label="01 · Today" frame="iphone" note="Default state." time="10:24" dark>
    <main class="content" style="padding: var(--safe-top) 20px var(--safe-bottom)">Rain in 14 min</main>
  </art-board>
  <h2 class="section">Desktop</h2>
  <art-board id="hug" label="02 · Study" frame="none"><div class="content" style="height:300px">Study</div></art-board>
  <art-board id="fixed" label="03 · Settings" width="480" height="200"><div class="content" style="height:900px">Tall</div></art-board>
  <art-board id="unknown" frame="phone"><div class="content">?</div></art-board>
</design-canvas></body></html>`,
  "canvas-only.html": `<!doctype html><html><head>${tag("canvas")}${tag("frames")}</head><body>
<design-canvas><art-board id="phone" frame="iphone"><div class="content">no device</div></art-board></design-canvas></body></html>`,
  "frames.html": `<!doctype html><html><head>${tag("frames")}</head><body>
${["iphone", "android", "ipad", "watch", "browser", "desktop", "phone"].map((k) => `<device-frame id="${k}" kind="${k}" url="shop.example" title="Inbox"><div>${k}</div></device-frame>`).join("\n")}
<device-frame id="dark" kind="iphone" dark></device-frame>
<device-frame id="sized" kind="iphone" style="--screen-w: 390px; --screen-h: 844px"></device-frame>
</body></html>`,
  "deck.html": `<!doctype html><html><head><meta name="morvane:type" content="deck">${tag("deck")}</head><body>
<deck-stage>${slides(5)}</deck-stage><a id="link" href="#keep" style="position:fixed;right:0;top:0">link</a></body></html>`,
  "deck-canvas.html": `<!doctype html><html><head><meta name="morvane:type" content="deck">${tag("deck")}<script src="/__morvane/bridge.js"></script></head><body>
<deck-stage>${slides(3)}</deck-stage></body></html>`,
  "slots.html": `<!doctype html><html><head>${tag("image-slot")}</head><body style="margin:0">
<div style="width:400px;height:300px"><image-slot id="first" label="Hero photo"></image-slot></div>
<image-slot id="round" label="Barista pouring latte art" ratio="4/5" radius="16" style="width:200px"></image-slot>
<image-slot id="pill" label="Portrait" ratio="1/1" radius="50%" tone="#c4532d" style="width:100px"></image-slot>
<image-slot id="photo" label="Harbour at dawn" ratio="16/9" src="/pixel.png" credit="Ona Vell" credit-href="https://commons.example/ona" style="width:320px"></image-slot>
<image-slot id="escaped" label='"><img src=x onerror=window.hacked=1>' ratio="1/1" style="width:200px"></image-slot>
</body></html>`,
};

// A 1×1 PNG.
const PIXEL = Buffer.from(
  "iVBORw0KGgoAAAANSUhEUgAAAAEAAAABCAYAAAAfFcSJAAAADUlEQVR42mP8z8BQDwAEhQGAhKmMIQAAAABJRU5ErkJggg==",
  "base64",
);

let server, base, browser;
before(async () => {
  server = http.createServer((req, res) => {
    const url = new URL(req.url, "http://x");
    const name = url.pathname.slice(1);
    if (name.startsWith("morvane-kit/")) {
      const file = path.join(kit, path.basename(name));
      res.writeHead(200, { "content-type": "text/javascript" });
      res.end(fs.readFileSync(file));
    } else if (name === "__morvane/bridge.js") {
      res.writeHead(200, { "content-type": "text/javascript" });
      res.end("window.bridged = true;");
    } else if (name === "pixel.png") {
      res.writeHead(200, { "content-type": "image/png" });
      res.end(PIXEL);
    } else if (name === "frame.html") {
      // The parent window of a page, recording every message the page posts to it.
      res.writeHead(200, { "content-type": "text/html" });
      res.end(`<!doctype html><body style="margin:0"><iframe id="f" style="border:0;width:900px;height:900px" src="/${url.searchParams.get("page")}"></iframe>
<script>window.got = []; addEventListener("message", (e) => window.got.push(e.data));</script></body>`);
    } else if (pages[name] !== undefined) {
      res.writeHead(200, { "content-type": "text/html" });
      res.end(pages[name]);
    } else {
      res.writeHead(404);
      res.end();
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  browser = await launch();
});
after(async () => {
  await browser?.close();
  server?.close();
});

async function open(page, viewport = { width: 1600, height: 1000 }) {
  const tab = await browser.newPage({ viewport });
  const errors = [];
  tab.on("pageerror", (e) => errors.push(String(e)));
  await tab.goto(`${base}/${page}`);
  await tab.waitForLoadState("load");
  return { tab, errors };
}

const box = (tab, fn, ...args) => tab.evaluate(fn, ...args);

test("the canvas lays out a titled row of labelled boards, devices at their real size", async () => {
  const { tab, errors } = await open("canvas.html");
  const got = await box(tab, () => {
    const c = document.querySelector("design-canvas");
    const rect = (el) => { const r = el.getBoundingClientRect(); return [Math.round(r.width), Math.round(r.height)]; };
    const board = (id) => {
      const b = document.getElementById(id);
      const device = b.querySelector(".ab-surface > device-frame");
      return {
        parts: [...b.children].map((e) => e.className),
        surface: rect(b.querySelector(".ab-surface")),
        device: device ? device.getAttribute("kind") : null,
        screen: device ? rect(device.shadowRoot.querySelector(".screen")) : null,
        passed: device ? ["time", "dark"].map((a) => device.getAttribute(a)) : null,
        status: device ? device.shadowRoot.querySelector(".status .time")?.textContent ?? null : null,
        inDevice: device ? device.contains(b.querySelector(".content")) : false,
      };
    };
    return {
      children: [...c.children].map((e) => e.className || e.localName),
      h1: c.querySelector(".dc-head h1").textContent,
      h1Html: c.querySelector(".dc-head h1").innerHTML,
      description: c.querySelector(".dc-head p").textContent,
      boards: [...c.querySelector(".dc-board").children].map((e) => e.id),
      gap: getComputedStyle(c.querySelector(".dc-board")).columnGap,
      background: getComputedStyle(c).backgroundColor,
      marked: [...document.querySelectorAll(".dc-head, .dc-board, .ab-label, .ab-surface, .ab-note")].every((e) => e.hasAttribute("data-morvane-starter")),
      style: document.head.querySelector("style[data-morvane-starter]").getAttribute("data-morvane-starter"),
      label: getComputedStyle(document.querySelector(".ab-label")).textTransform,
      phone: board("phone"),
      hug: board("hug"),
      fixed: board("fixed"),
      unknown: board("unknown"),
    };
  });
  assert.deepEqual(errors, []);
  assert.deepEqual(got.children, ["dc-head", "intro", "section", "dc-board"]);
  assert.equal(got.h1, "Kepler <b>Today</b>");
  assert.equal(got.h1Html, "Kepler &lt;b&gt;Today&lt;/b&gt;");
  assert.equal(got.description, "Rain-first home screen.");
  assert.deepEqual(got.boards, ["phone", "hug", "fixed", "unknown"]);
  assert.equal(got.gap, "24px");
  assert.equal(got.background, "rgb(250, 250, 247)");
  assert.equal(got.marked, true);
  assert.equal(got.style, "canvas");
  assert.equal(got.label, "uppercase");

  assert.deepEqual(got.phone.parts, ["ab-label", "ab-surface", "ab-note"]);
  assert.equal(got.phone.device, "iphone");
  assert.deepEqual(got.phone.screen, [402, 874]);
  assert.deepEqual(got.phone.passed, ["10:24", ""]);
  assert.equal(got.phone.status, "10:24");
  assert.equal(got.phone.inDevice, true);
  // frame none without height: 1280 wide, exactly as tall as its content.
  assert.equal(got.hug.device, null);
  assert.deepEqual(got.hug.surface, [1280, 300]);
  // A fixed size clips.
  assert.deepEqual(got.fixed.surface, [480, 200]);
  assert.deepEqual(got.fixed.parts, ["ab-label", "ab-surface"]);
  // A kind the frames don't know is an iPhone, and the board is sized like one.
  assert.deepEqual(got.unknown.screen, [402, 874]);
  await tab.close();
});

test("an artboard with a frame shows its content without a device when frames.js isn't loaded first", async () => {
  const { tab, errors } = await open("canvas-only.html");
  const got = await box(tab, () => {
    const b = document.getElementById("phone");
    const s = b.querySelector(".ab-surface");
    const r = s.getBoundingClientRect();
    return { device: !!b.querySelector("device-frame"), size: [r.width, r.height], content: s.contains(b.querySelector(".content")) };
  });
  assert.deepEqual(errors, []);
  assert.deepEqual(got, { device: false, size: [402, 874], content: true });
  await tab.close();
});

test("device frames have their kind's screen, safe areas and chrome", async () => {
  const { tab, errors } = await open("frames.html");
  const got = await box(tab, () => {
    const out = {};
    for (const el of document.querySelectorAll("device-frame")) {
      const root = el.shadowRoot;
      const r = root.querySelector(".screen").getBoundingClientRect();
      const status = root.querySelector(".status");
      out[el.id] = {
        screen: [r.width, r.height],
        safe: [el.style.getPropertyValue("--safe-top"), el.style.getPropertyValue("--safe-bottom")],
        status: status ? getComputedStyle(status).color : null,
        island: !!root.querySelector(".island"),
        camera: !!root.querySelector(".camera"),
        crown: !!root.querySelector(".crown"),
        address: root.querySelector(".address")?.textContent ?? null,
        title: root.querySelector(".title")?.textContent ?? null,
        dots: [...root.querySelectorAll(".dots i")].map((d) => getComputedStyle(d).backgroundColor),
        slotted: root.querySelector("slot").assignedElements().length,
        bezel: getComputedStyle(root.querySelector(".device")).backgroundColor,
      };
    }
    return out;
  });
  assert.deepEqual(errors, []);
  const table = [
    ["iphone", [402, 874], ["54px", "34px"], "rgb(29, 29, 31)"],
    ["android", [412, 915], ["36px", "24px"], "rgb(32, 33, 36)"],
    ["ipad", [834, 1194], ["32px", "20px"], "rgb(29, 29, 31)"],
    ["watch", [205, 251], ["0px", "0px"], "rgb(44, 44, 46)"],
    ["browser", [1280, 800], ["0px", "0px"], "rgb(255, 255, 255)"],
    ["desktop", [1440, 900], ["0px", "0px"], "rgb(255, 255, 255)"],
    ["phone", [402, 874], ["54px", "34px"], "rgb(29, 29, 31)"],
  ];
  for (const [id, screen, safe, bezel] of table) {
    assert.deepEqual(got[id].screen, screen, id);
    assert.deepEqual(got[id].safe, safe, id);
    assert.equal(got[id].bezel, bezel, id);
    assert.equal(got[id].slotted, 1, id);
  }
  assert.equal(got.iphone.status, "rgb(0, 0, 0)");
  assert.equal(got.dark.status, "rgb(255, 255, 255)");
  assert.equal(got.iphone.island, true);
  assert.equal(got.phone.island, true);
  assert.equal(got.android.camera, true);
  assert.equal(got.watch.crown, true);
  assert.equal(got.watch.status, null);
  assert.equal(got.browser.address, "shop.example");
  assert.deepEqual(got.browser.dots, ["rgb(255, 95, 87)", "rgb(254, 188, 46)", "rgb(40, 200, 64)"]);
  assert.equal(got.desktop.title, "Inbox");
  assert.deepEqual(got.sized.screen, [390, 844]);
  await tab.close();
});

const deckState = (tab) =>
  tab.evaluate(() => ({
    on: [...document.querySelectorAll("deck-stage > .slide")].findIndex((s) => s.classList.contains("on")) + 1,
    shown: [...document.querySelectorAll("deck-stage > .slide")].filter((s) => getComputedStyle(s).display !== "none").length,
    hash: location.hash,
    counter: document.querySelector(".deck-count")?.textContent ?? null,
  }));

test("a deck on its own starts at the slide in the address and follows the keys", async () => {
  const viewport = { width: 960, height: 600 };
  for (const [fragment, start] of [["#3", 3], ["#9", 5], ["#x", 1], ["", 1]]) {
    const { tab, errors } = await open(`deck.html${fragment}`, viewport);
    assert.deepEqual(errors, []);
    assert.deepEqual(await deckState(tab), { on: start, shown: 1, hash: `#${start}`, counter: `${start} / 5` }, fragment);
    await tab.close();
  }
  const { tab } = await open("deck.html", viewport);
  const layout = await tab.evaluate(() => ({
    solo: document.body.classList.contains("deck-solo"),
    transform: document.querySelector("deck-stage > .slide").style.transform,
    size: [document.querySelector(".slide").offsetWidth, document.querySelector(".slide").offsetHeight],
    notes: getComputedStyle(document.querySelector("aside.notes")).display,
    style: !!document.head.querySelector('style[data-morvane-starter="deck"]'),
  }));
  assert.deepEqual(layout, { solo: true, transform: "scale(0.5)", size: [1920, 1080], notes: "none", style: true });
  const steps = [
    ["ArrowRight", 2], ["Space", 3], ["PageDown", 4], ["ArrowDown", 5], ["ArrowRight", 5],
    ["ArrowLeft", 4], ["ArrowUp", 3], ["PageUp", 2], ["End", 5], ["Home", 1], ["7", 5], ["2", 2], ["r", 1],
  ];
  for (const [key, slide] of steps) {
    await tab.keyboard.press(key);
    assert.equal((await deckState(tab)).on, slide, key);
  }
  // Clicks: right half forward, left half back; a link is left to itself.
  await tab.mouse.click(900, 300);
  assert.equal((await deckState(tab)).on, 2);
  await tab.mouse.click(60, 300);
  assert.equal((await deckState(tab)).on, 1);
  await tab.click("#link");
  assert.equal((await deckState(tab)).on, 1);
  // Resizing scales again.
  await tab.setViewportSize({ width: 480, height: 600 });
  await tab.waitForFunction(() => document.querySelector(".slide").style.transform === "scale(0.25)");
  // Other keys keep their default action and don't move the deck.
  const prevented = await tab.evaluate(() => {
    const e = new KeyboardEvent("keydown", { key: "a", cancelable: true, bubbles: true });
    document.body.dispatchEvent(e);
    return e.defaultPrevented;
  });
  assert.equal(prevented, false);
  await tab.close();
});

test("inside the program's canvas the deck only adds its style", async () => {
  const { tab, errors } = await open("deck-canvas.html", { width: 960, height: 600 });
  const got = await tab.evaluate(() => ({
    bridged: window.bridged === true,
    style: !!document.head.querySelector('style[data-morvane-starter="deck"]'),
    solo: document.body.classList.contains("deck-solo"),
    counter: !!document.querySelector(".deck-count"),
    shown: [...document.querySelectorAll("deck-stage > section")].filter((s) => getComputedStyle(s).display !== "none").length,
    transforms: [...document.querySelectorAll("deck-stage > section")].map((s) => s.style.transform),
    hash: location.hash,
  }));
  assert.deepEqual(errors, []);
  assert.deepEqual(got, { bridged: true, style: true, solo: false, counter: false, shown: 3, transforms: ["", "", ""], hash: "" });
  await tab.close();
});

test("image slots render placeholders and photos with their attributes", async () => {
  const { tab, errors } = await open("slots.html");
  const got = await tab.evaluate(() => {
    const slot = (id) => document.getElementById(id);
    const root = (id) => slot(id).shadowRoot;
    const r = (el) => { const b = el.getBoundingClientRect(); return [Math.round(b.width), Math.round(b.height)]; };
    return {
      firstSize: r(slot("first")),
      firstText: root("first").querySelector(".ph .t").textContent,
      firstTitle: root("first").querySelector(".ph").title,
      roundSize: r(slot("round")),
      roundRadius: slot("round").style.getPropertyValue("--slot-radius"),
      pillRadius: slot("pill").style.getPropertyValue("--slot-radius"),
      pillText: getComputedStyle(root("pill").querySelector(".t")).display,
      tone: slot("pill").style.getPropertyValue("--slot-tone"),
      img: [root("photo").querySelector("img").getAttribute("alt"), root("photo").querySelector("img").complete],
      credit: (() => { const a = root("photo").querySelector("a.credit"); return [a.textContent, a.getAttribute("href"), a.target, a.rel.includes("noopener")]; })(),
      escaped: [root("escaped").querySelectorAll("img").length, root("escaped").querySelector(".t").textContent, window.hacked === undefined],
    };
  });
  assert.deepEqual(errors, []);
  assert.deepEqual(got.firstSize, [400, 300]);
  assert.equal(got.firstText, "Hero photo");
  assert.equal(got.firstTitle, "Hero photo");
  assert.deepEqual(got.roundSize, [200, 250]);
  assert.equal(got.roundRadius, "16px");
  assert.equal(got.pillRadius, "50%");
  assert.equal(got.pillText, "none"); // at most 120 px wide: only the icon
  assert.equal(got.tone, "#c4532d");
  assert.deepEqual(got.img, ["Harbour at dawn", true]);
  assert.deepEqual(got.credit, ["Ona Vell", "https://commons.example/ona", "_blank", true]);
  assert.deepEqual(got.escaped, [0, '"><img src=x onerror=window.hacked=1>', true]);
  // Attributes are observed: a new label renders again.
  await tab.evaluate(() => document.getElementById("first").setAttribute("label", "Shop front"));
  assert.equal(await tab.evaluate(() => document.getElementById("first").shadowRoot.querySelector(".t").textContent), "Shop front");
  await tab.close();
});

test("dropping an image on a slot posts it to the parent window; a PDF does nothing", async () => {
  const tab = await browser.newPage({ viewport: { width: 1000, height: 1000 } });
  await tab.goto(`${base}/frame.html?page=slots.html`);
  const frame = tab.frames().find((f) => f.url().endsWith("/slots.html"));
  await frame.waitForFunction(() => customElements.get("image-slot") && document.getElementById("round").shadowRoot);
  const drop = (id, name, type, bytes) =>
    frame.evaluate(([id, name, type, bytes]) => {
      const slot = document.getElementById(id);
      if (!window.events) {
        window.events = [];
        window.addEventListener("morvane:image-slot-drop", (e) => window.events.push([e.detail.slot.id, e.detail.file.name]));
      }
      const dt = new DataTransfer();
      dt.items.add(new File([new Uint8Array(bytes)], name, { type }));
      slot.dispatchEvent(new DragEvent("dragover", { dataTransfer: dt, bubbles: true, cancelable: true }));
      const over = slot.classList.contains("over");
      slot.dispatchEvent(new DragEvent("drop", { dataTransfer: dt, bubbles: true, cancelable: true }));
      return [over, slot.classList.contains("over"), !!slot.shadowRoot.querySelector("img")];
    }, [id, name, type, bytes]);

  assert.deepEqual(await drop("round", "notes.pdf", "application/pdf", [37, 80, 68, 70]), [true, false, false]);
  await new Promise((r) => setTimeout(r, 300));
  assert.deepEqual(await tab.evaluate(() => window.got), []);

  assert.deepEqual(await drop("round", "latte.png", "image/png", [...PIXEL]), [true, false, true]);
  await tab.waitForFunction(() => window.got.length === 1);
  const [message] = await tab.evaluate(() => window.got);
  assert.deepEqual(message, {
    morvane: true,
    type: "image-slot-drop",
    label: "Barista pouring latte art",
    name: "latte.png",
    mime: "image/png",
    index: 1,
    data: `data:image/png;base64,${PIXEL.toString("base64")}`,
  });
  assert.deepEqual(await frame.evaluate(() => window.events), [["round", "latte.png"]]);
  // The canvas writes the saved path back; the local preview gives way to it.
  await frame.evaluate(() => document.getElementById("round").setAttribute("src", "/pixel.png"));
  assert.equal(await frame.evaluate(() => document.getElementById("round").shadowRoot.querySelector("img").getAttribute("src")), "/pixel.png");
  await tab.close();
});
