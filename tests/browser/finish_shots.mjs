// The finish tests' shared part: a program with a few projects of every kind, the screenshots of a
// view in both modes at both window sizes (PNG artefacts in build/artifacts/finish/), and the
// measurement of every visible field's and choice control's boundary against what lies behind it.
import fs from "node:fs";
import path from "node:path";
import { artifactsDir, endpointsFile, launchBrowser, makeHome, startFakes, startMorvane } from "./morvane.mjs";
import { layoutFaultsInPage } from "./layout_check.mjs";

export const MODES = ["dark", "light"];
export const SIZES = [[1440, 900], [1280, 800]];
// The smallest window the interface is laid out for and a large screen: their own files run the
// sweep at these (finish_sizes_*), so no file runs past its time.
export const EDGE_SIZES = [[1024, 700], [2560, 1440]];
let sizes = SIZES;
/** The window sizes every capture of this file takes from now on (the first is where it ends). */
export function sweepAt(list) {
  sizes = list;
}
/** The window sizes the captures take. */
export function sweepSizes() {
  return sizes;
}
export const LONG_NAME = ("Harbor Street Night Market, autumn programme with the riverside stalls, the lantern walk " +
  "and the closing concert on the old quay, signage and schedule for print and the web ").repeat(2).slice(0, 200).trim();

// The program (web mode, fake outside services), a browser and the projects the views show: a
// poster with two pages, an empty design, a voice, a design system and one with a 200-character name.
export async function startFinish() {
  const fakes = await startFakes();
  const h = makeHome({ settings: { setupDone: true } });
  const app = await startMorvane({ home: h, window: false, env: { MORVANE_ENDPOINTS: endpointsFile(h, fakes) } });
  const browser = await launchBrowser();
  const create = (name, kind = "design") => app.call("create_project", { name, kind, codebase: null, model: null, effort: null });
  const projects = {};
  projects.poster = await create("Harbor Poster");
  fs.writeFileSync(path.join(projects.poster.path, "index.html"), `<!doctype html><html lang="en"><title>Harbor Poster</title>
<style>body{margin:0;font-family:Georgia,serif;background:#f3efe6;color:#1d2a33}main{padding:72px 80px;max-width:760px}
h1{font-size:64px;line-height:1.02;margin:0 0 20px}p{font-size:18px;line-height:1.55;max-width:34em}</style>
<main><h1>Night market on the quay</h1><p>Forty stalls, one lantern walk and a brass band at nine. Saturday 4 October, from five until late.</p></main>`);
  fs.writeFileSync(path.join(projects.poster.path, "about.html"), "<!doctype html><title>About</title><h1>About the market</h1>");
  projects.empty = await create("Quay signage");
  projects.voice = await create("Harbor voice", "voice");
  projects.system = await create("Harbor system", "system");
  // Two starters of the design system: Home lists them among the formats once it is chosen.
  fs.mkdirSync(path.join(projects.system.path, "templates"), { recursive: true });
  for (const [file, title] of [["pitch-deck.html", "Pitch deck"], ["landing-page.html", "Landing page"]]) {
    fs.writeFileSync(path.join(projects.system.path, "templates", file), `<!doctype html><title>${title}</title>
<style>body{margin:0;font-family:Georgia,serif;background:#1d2a33;color:#f3efe6}h1{font-size:72px;margin:80px}</style><h1>${title}</h1>`);
  }
  projects.long = await create(LONG_NAME);
  return {
    app, browser, projects,
    async stop() {
      await browser.close();
      await app.stop();
      fakes.stop();
    },
  };
}

// --- measuring --------------------------------------------------------------------------------

// In the page: every visible field and choice control, with the colour behind it and the colours of
// its own boundary (border and fill, also of the parts inside it that carry no text). Native check
// boxes and radio buttons are drawn by the engine: they are marked for a measurement of their pixels.
function controlsInPage() {
  const parse = (c) => {
    const m = /rgba?\(([^)]+)\)/.exec(c || "");
    if (!m) return null;
    const n = m[1].split(/[\s,/]+/).filter(Boolean).map(Number);
    return { r: n[0], g: n[1], b: n[2], a: n.length > 3 ? n[3] : 1 };
  };
  const over = (top, under) => ({
    r: top.r * top.a + under.r * (1 - top.a), g: top.g * top.a + under.g * (1 - top.a),
    b: top.b * top.a + under.b * (1 - top.a), a: 1,
  });
  // The colour behind an element: its ancestors' backgrounds, composed from the first opaque one up.
  const behind = (el) => {
    const layers = [];
    for (let e = el.parentElement; e; e = e.parentElement) {
      const c = parse(getComputedStyle(e).backgroundColor);
      if (c && c.a > 0) {
        layers.push(c);
        if (c.a >= 1) break;
      }
    }
    let colour = parse(getComputedStyle(document.body).backgroundColor) ?? { r: 255, g: 255, b: 255, a: 1 };
    for (const c of layers.reverse()) colour = over(c, colour);
    return colour;
  };
  const own = (el, back) => {
    const s = getComputedStyle(el);
    const out = [];
    const fill = parse(s.backgroundColor);
    if (fill && fill.a > 0) out.push(over(fill, back));
    for (const side of ["Top", "Right", "Bottom", "Left"]) {
      if (parseFloat(s[`border${side}Width`]) >= 1 && s[`border${side}Style`] !== "none") {
        const b = parse(s[`border${side}Color`]);
        if (b && b.a > 0) out.push(over(b, back));
      }
    }
    return out;
  };
  const roles = "input, textarea, select, [role=textbox], [role=searchbox], [role=combobox], [role=checkbox], [role=radio], [role=switch]";
  const skip = new Set(["hidden", "file", "range", "color", "button", "submit", "reset", "image"]);
  const found = [];
  document.querySelectorAll("[data-contrast-probe]").forEach((e) => e.removeAttribute("data-contrast-probe"));
  for (const el of document.querySelectorAll(roles)) {
    if (el instanceof HTMLInputElement && skip.has(el.type)) continue;
    const r = el.getBoundingClientRect();
    if (r.width < 4 || r.height < 4 || r.bottom < 0 || r.right < 0 || r.top > innerHeight || r.left > innerWidth) continue;
    if (!el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
    if (el.closest("[inert], [aria-hidden=true]")) continue;
    // Only what can be reached: a control under a dialog's scrim does not count.
    const hit = document.elementFromPoint(Math.min(innerWidth - 1, Math.max(0, r.left + r.width / 2)), Math.min(innerHeight - 1, Math.max(0, r.top + r.height / 2)));
    if (hit && hit !== el && !el.contains(hit) && !hit.contains(el) && !(el.labels && [...el.labels].some((l) => l.contains(hit)))) continue;
    const back = behind(el);
    const name = el.getAttribute("aria-label") || el.getAttribute("placeholder") || el.getAttribute("title") ||
      (el.labels?.[0]?.textContent ?? "").trim() || (el.textContent ?? "").trim().slice(0, 40) || el.tagName.toLowerCase();
    const role = el.getAttribute("role") || (el.tagName === "SELECT" ? "combobox" : el.tagName === "TEXTAREA" ? "textbox" : el.type === "checkbox" || el.type === "radio" ? el.type : "textbox");
    const native = el instanceof HTMLInputElement && (el.type === "checkbox" || el.type === "radio") && getComputedStyle(el).appearance !== "none";
    const colours = own(el, back);
    // Drawn parts inside a custom control (its box, track or dot) count as its boundary too.
    for (const part of el.querySelectorAll("*")) {
      if (part.childElementCount === 0 && (part.textContent ?? "").trim()) continue;
      colours.push(...own(part, back));
    }
    const entry = { name, role, back, colours };
    if (native) {
      entry.probe = found.length;
      el.setAttribute("data-contrast-probe", String(found.length));
    }
    found.push(entry);
  }
  return found;
}

const luminance = ({ r, g, b }) => {
  const ch = (v) => { v /= 255; return v <= 0.03928 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4; };
  return 0.2126 * ch(r) + 0.7152 * ch(g) + 0.0722 * ch(b);
};
const contrast = (a, b) => {
  const [hi, lo] = [luminance(a), luminance(b)].sort((x, y) => y - x);
  return (hi + 0.05) / (lo + 0.05);
};

// The strongest contrast of a native control's own pixels against the colour behind it.
async function pixelContrast(page, probe, back) {
  const shot = await page.locator(`[data-contrast-probe="${probe}"]`).screenshot({ animations: "disabled" });
  const colours = await page.evaluate(async (b64) => {
    const blob = await (await fetch(`data:image/png;base64,${b64}`)).blob();
    const img = await createImageBitmap(blob);
    const c = new OffscreenCanvas(img.width, img.height);
    const g = c.getContext("2d");
    g.drawImage(img, 0, 0);
    const d = g.getImageData(0, 0, img.width, img.height).data;
    const out = [];
    for (let i = 0; i < d.length; i += 4) out.push({ r: d[i], g: d[i + 1], b: d[i + 2] });
    return out;
  }, shot.toString("base64"));
  return Math.max(1, ...colours.map((c) => contrast(c, back)));
}

// Every visible control whose boundary stays under 3:1 against its background, as readable lines.
export async function weakBoundaries(page, where) {
  const weak = [];
  for (const c of await page.evaluate(controlsInPage)) {
    const ratio = c.probe !== undefined
      ? await pixelContrast(page, c.probe, c.back)
      : Math.max(1, ...c.colours.map((x) => contrast(x, c.back)));
    if (ratio < 3) weak.push(`${where}: ${c.role} “${c.name}” ${ratio.toFixed(2)}:1`);
  }
  return weak;
}

// In the page: every visible text field that draws a box of its own (a border) and does not look
// like the interface's field (`.field`): its border, fill, corners and text size. The focused field
// shows the focus ring's colour, so only its fill, corners and text size are compared.
export function fieldLookFaultsInPage() {
  const probe = document.createElement("input");
  probe.className = "field";
  probe.style.position = "fixed";
  probe.style.left = "-1000px";
  document.body.append(probe);
  const look = (el, withBorder) => {
    const s = getComputedStyle(el);
    return { ...(withBorder ? { border: s.borderTopColor } : {}), fill: s.backgroundColor, corners: s.borderTopLeftRadius, size: s.fontSize };
  };
  const faults = [];
  try {
    const fields = "textarea, input:not([type]), input[type=text], input[type=search], input[type=email], input[type=url], input[type=password], input[type=number]";
    for (const el of document.querySelectorAll(fields)) {
      if (el === probe || !el.checkVisibility({ opacityProperty: true, visibilityProperty: true })) continue;
      const r = el.getBoundingClientRect();
      if (r.width < 4 || r.height < 4 || r.bottom < 0 || r.top > innerHeight) continue;
      const s = getComputedStyle(el);
      if (!(parseFloat(s.borderTopWidth) >= 1 && s.borderTopStyle !== "none")) continue;
      const focused = el === document.activeElement;
      const want = look(probe, !focused), got = look(el, !focused);
      const off = Object.keys(want).filter((k) => want[k] !== got[k]);
      if (off.length) {
        const name = el.getAttribute("aria-label") || el.getAttribute("placeholder") || el.tagName.toLowerCase();
        faults.push(`field “${name}” differs in ${off.map((k) => `${k} (${got[k]}, the field's ${want[k]})`).join(", ")}`);
      }
    }
  } finally {
    probe.remove();
  }
  return faults;
}

// --- capturing ----------------------------------------------------------------------------------

// Two frames drawn, and every running transition (a switch of the mode or the size starts the
// colour transitions of the controls) at its end: a measurement never reads a colour in between.
export async function settle(page) {
  await page.evaluate(() => new Promise((r) => requestAnimationFrame(() => requestAnimationFrame(r))));
  await page.evaluate(() => Promise.all(document.getAnimations().filter((a) => a instanceof CSSTransition).map((a) => a.finished.catch(() => {}))));
  await page.waitForTimeout(120);
}

// The layout faults found by every capture so far (see layout_check.mjs), one line each with the
// view, the mode and the size; `takeLayoutFaults` answers them and starts a new list.
let layoutFaults = [];
export function takeLayoutFaults() {
  const all = layoutFaults;
  layoutFaults = [];
  return all;
}

// Shows the page in both modes (through the system preference the interface follows) and at the
// file's window sizes (`sweepAt`): a PNG for each, the layout check at each, and the boundary
// measurement once per mode at 1440 × 900.
export async function capture(page, name, weak) {
  fs.mkdirSync(path.join(artifactsDir, "finish"), { recursive: true });
  // A view opened by its address loads under the splash: the picture is of the view, not the splash.
  await page.waitForSelector("#splash", { state: "detached", timeout: 30000 });
  for (const mode of MODES) {
    await page.emulateMedia({ colorScheme: mode });
    await page.waitForFunction((m) => document.documentElement.dataset.mode === m, mode);
    for (const [width, height] of sizes) {
      await page.setViewportSize({ width, height });
      await settle(page);
      // The colours don't change with the size: they are measured once, at the ordinary size.
      if (width === SIZES[0][0] && height === SIZES[0][1]) {
        weak.push(...await weakBoundaries(page, `${name} (${mode})`));
        weak.push(...(await page.evaluate(fieldLookFaultsInPage)).map((f) => `${name} (${mode}): ${f}`));
      }
      for (const f of await page.evaluate(layoutFaultsInPage)) {
        const line = `${name} (${mode}, ${width}×${height}): ${f}`;
        layoutFaults.push(line);
        fs.appendFileSync(path.join(artifactsDir, "finish", "layout-faults.txt"), line + "\n");
      }
      await page.screenshot({ path: path.join(artifactsDir, "finish", `${name}-${mode}-${width}x${height}.png`), animations: "disabled" });
    }
  }
  await page.setViewportSize({ width: sizes[0][0], height: sizes[0][1] });
}

export async function home(page) {
  await page.getByRole("navigation", { name: "Home sections" }).waitFor({ timeout: 20000 });
  await page.waitForSelector("#splash", { state: "detached", timeout: 30000 });
}

// A menu that a button opens: captured, then closed with Escape.
export async function menuShot(page, weak, name, opener, shown) {
  await opener.click();
  await shown.waitFor();
  await capture(page, name, weak);
  await page.keyboard.press("Escape");
  await shown.waitFor({ state: "detached" });
}


// One line of text: its box is no taller than one line box and it ends within its container.
export function oneLine(el, container) {
  const r = el.getBoundingClientRect();
  const c = container.getBoundingClientRect();
  const line = parseFloat(getComputedStyle(el).lineHeight) || parseFloat(getComputedStyle(el).fontSize) * 1.5;
  return {
    height: r.height, line, fits: r.left >= c.left - 0.5 && r.right <= c.right + 0.5 && r.top >= c.top - 0.5 && r.bottom <= c.bottom + 0.5,
    containerOverflows: container.scrollWidth > container.clientWidth + 1,
    cut: el.scrollWidth > el.clientWidth, ellipsis: getComputedStyle(el).textOverflow === "ellipsis",
  };
}
