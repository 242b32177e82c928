// Chat panel benchmarks against the real program in chromium (run: node bench/chat_panel.mjs,
// after a build; MORVANE_BINARY may name the executable).
//  1. Opening a project whose chat log replays into 2,000 entries, against the same project with an
//     empty chat, and against the browser drawing the same texts as plain HTML.
//  2. A reply streamed at about 300 text deltas a second through the real agent program: every
//     delta must arrive and the final text must be whole; reports the event rate and how often the
//     streaming text was redrawn.
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launchBrowser, makeHome, openProject, realAgent, startModel, startMorvane } from "../tests/browser/morvane.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
process.env.MORVANE_BINARY ||= path.join(here, "../build/morvane");

function history(turns) {
  const out = [];
  for (let i = 0; i < turns; i++) {
    out.push({ type: "morvane_user", text: `Request ${i}: make the hero bolder and try another palette` });
    out.push({ type: "assistant", message: { model: "m", content: [{ type: "text", text: `Turn ${i}: I'll **update** the page.\n\n- one\n- two` }] } });
    out.push({ type: "assistant", message: { model: "m", content: [
      { type: "tool_use", id: `w${i}`, name: "Write", input: { file_path: `/p/page${i}.html`, content: "<p>x</p>" } },
      { type: "tool_use", id: `b${i}`, name: "Bash", input: { command: "ls" } },
    ] } });
    out.push({ type: "result", subtype: "success", is_error: false, result: "done", modelUsage: { m: { contextWindow: 200000 } } });
    out.push({ type: "morvane_cost", cost: 0.01, tokens: 1200, durationMs: 4200, fiveHour: 0.01, weekly: 0.001 });
  }
  return out;
}

// The program without a window, its agent the real one from tests/agent talking to `model`.
const startApp = (model) => startMorvane({
  home: makeHome({ settings: { setupDone: true }, agent: realAgent }),
  window: false,
  env: { ANTHROPIC_BASE_URL: model.url },
});
const projectUrl = (app, id) => app.uiUrl(`&open=${encodeURIComponent(id)}`);

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];

async function replayBench(browser) {
  const model = await startModel([]);
  const app = await startApp(model);
  try {
    const big = await app.call("create_project", { name: "Big", kind: "design" });
    const empty = await app.call("create_project", { name: "Empty", kind: "design" });
    const records = history(667); // 3 entries a turn: user, assistant, cost
    app.writeChat(big.id, records);
    const times = { big: [], empty: [], plain: [] };
    let entries = 0;
    for (let run = 0; run < 5; run++) {
      for (const [key, p] of [["big", big], ["empty", empty]]) {
        const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
        const t0 = Date.now();
        await page.goto(projectUrl(app, p.id));
        await page.getByTestId("chat-panel").waitFor({ timeout: 60000 });
        if (key === "big") {
          await page.waitForFunction(() => document.querySelectorAll('[data-testid="cost"]').length >= 667, null, { timeout: 60000 });
          entries = await page.evaluate(() => document.querySelectorAll('[data-testid="chat-list"] > *').length);
        }
        times[key].push(Date.now() - t0);
        await page.close();
      }
      // The peer: the same texts as plain HTML, set at once.
      const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
      await page.setContent("<div id=list style='height:700px;overflow:auto;width:344px'></div>");
      times.plain.push(await page.evaluate((texts) => {
        const t0 = performance.now();
        document.getElementById("list").innerHTML = texts.map((t) => `<div><p>${t}</p></div>`).join("");
        document.body.getBoundingClientRect();
        return performance.now() - t0;
      }, records.filter((r) => r.type === "morvane_user").flatMap((r) => [r.text, r.text, "4s · $0.01"])));
      await page.close();
    }
    const withHistory = median(times.big);
    const base = median(times.empty);
    console.log(`replay: ${entries} entries; open with history ${withHistory} ms, empty chat ${base} ms, ` +
      `history costs ${withHistory - base} ms; plain HTML of the same texts ${median(times.plain).toFixed(1)} ms`);
  } finally {
    await app.stop();
    model.close();
  }
}

async function streamBench(browser) {
  const deltas = 900;
  const text = Array.from({ length: deltas }, (_, i) => String(i % 1000).padStart(3, "0") + " ").join("");
  const model = await startModel([[{ type: "text", text, chunk: 4, every: 3 }]]);
  const app = await startApp(model);
  try {
    const project = await app.call("create_project", { name: "Stream", kind: "design" });
    const { page } = await openProject(browser, app, project.id);
    // A second subscriber counts the deltas as they reach the page.
    await page.evaluate((src) => {
      window.deltaTimes = [];
      window.redraws = 0;
      const es = new EventSource(src);
      es.onmessage = (m) => {
        const e = JSON.parse(m.data);
        if (e.name === "claude-event" && e.payload?.event?.event?.delta?.type === "text_delta") window.deltaTimes.push(performance.now());
      };
      new MutationObserver(() => { if (document.querySelector('[data-testid="streaming"]')) window.redraws++; })
        .observe(document.body, { subtree: true, childList: true, characterData: true });
    }, `${app.base}/__morvane/events?token=${app.token}`);
    const box = page.getByTestId("composer").locator("textarea");
    await box.fill("Stream a long reply");
    await box.press("Enter");
    // Ready shows until the turn begins: wait for the turn, then for its end.
    await page.getByTestId("status-bar").getByText("Claude is working").waitFor({ timeout: 60000 });
    await page.getByTestId("status-bar").getByText("Claude is ready").waitFor({ timeout: 120000 });
    // The counting subscriber may be a moment behind the panel; a lost delta still shows as missing.
    await page.waitForFunction((n) => window.deltaTimes.length >= n, deltas, { timeout: 5000 }).catch(() => {});
    const shown = (await page.getByTestId("assistant-message").last().innerText()).replace(/\s+/g, " ").trim();
    const times = await page.evaluate(() => window.deltaTimes);
    const redraws = await page.evaluate(() => window.redraws);
    const seconds = (times[times.length - 1] - times[0]) / 1000;
    const whole = shown === text.trim();
    console.log(`stream: ${times.length} of ${deltas} deltas arrived in ${seconds.toFixed(2)} s ` +
      `(${(times.length / seconds).toFixed(0)} per second); final text whole: ${whole}; ` +
      `streaming text redrawn ${redraws} times (${(redraws / seconds).toFixed(1)} per second)`);
    if (!whole) { console.log("missing text:", shown.slice(0, 200)); process.exitCode = 1; }
  } finally {
    await app.stop();
    model.close();
  }
}

const browser = await launchBrowser();
try {
  await replayBench(browser);
  await streamBench(browser);
} finally {
  await browser.close();
}
