// Chat panel benchmarks against the real program in chromium (run: node bench/chat_panel.mjs,
// after a build; MORVANE_BINARY may name the executable).
//  1. Opening a project whose chat log replays into 2,001 entries until its last entry shows, against
//     opening a project with an empty chat in the same run (median of 3 each, and their ratio).
//     REPLAY_ONLY=1 runs this one alone.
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

// Opens `id` in a new page and returns the milliseconds from the start of navigation until `shown`
// holds in the page (checked on every frame).
async function openTime(browser, app, id, shown, arg) {
  const page = await browser.newPage({ viewport: { width: 1280, height: 820 } });
  try {
    await page.goto(projectUrl(app, id));
    const handle = await page.waitForFunction(shown, arg, { timeout: 60000, polling: "raf" });
    await handle.dispose();
    // The core's share: how long the history's `get_chat` call took, sent to received.
    return await page.evaluate(() => {
      const call = performance.getEntriesByType("resource").find((r) => r.name.endsWith("/get_chat"));
      return { shown: window.__shownAt, history: call ? call.duration : 0, fromCall: call ? window.__shownAt - call.startTime : 0 };
    });
  } finally {
    await page.close();
  }
}

// The last entry of a history is shown: the panel's last cost line is drawn and the list stands at its end.
function lastShown(lastUser) {
  const list = document.querySelector('[data-testid="chat-list"]');
  const users = list?.querySelectorAll('[data-testid="user-message"]');
  const last = users?.[users.length - 1];
  if (!last || last.textContent.trim() !== lastUser) return false;
  if (list.scrollHeight - list.scrollTop - list.clientHeight >= 2) return false;
  window.__shownAt = performance.now();
  return true;
}
function emptyShown() {
  const list = document.querySelector('[data-testid="chat-list"]');
  if (!list || !list.textContent.includes("Start with context")) return false;
  window.__shownAt = performance.now();
  return true;
}

async function replayBench(browser) {
  const model = await startModel([]);
  const app = await startApp(model);
  try {
    const big = await app.call("create_project", { name: "Big", kind: "design" });
    const empty = await app.call("create_project", { name: "Empty", kind: "design" });
    const turns = 667; // 3 entries a turn: user, assistant, cost
    app.writeChat(big.id, history(turns));
    const lastUser = `Request ${turns - 1}: make the hero bolder and try another palette`;
    // One warm-up of each, then three measured runs, alternating.
    await openTime(browser, app, empty.id, emptyShown);
    await openTime(browser, app, big.id, lastShown, lastUser);
    const times = { big: [], empty: [], call: [], bigChat: [], emptyChat: [] };
    for (let run = 0; run < 3; run++) {
      const empty3 = await openTime(browser, app, empty.id, emptyShown);
      times.empty.push(empty3.shown);
      times.emptyChat.push(empty3.fromCall);
      const big3 = await openTime(browser, app, big.id, lastShown, lastUser);
      times.big.push(big3.shown);
      times.bigChat.push(big3.fromCall);
      times.call.push(big3.history);
    }
    const withHistory = median(times.big);
    const base = median(times.empty);
    console.log(`replay: ${turns * 3} entries; open until the last entry shows ${withHistory.toFixed(0)} ms, ` +
      `empty chat ${base.toFixed(0)} ms (median of 3, from the start of navigation); ` +
      `the history adds ${(withHistory - base).toFixed(0)} ms; ratio ${(withHistory / base).toFixed(2)}`);
    // The same opens counted from the moment the interface asks for the chat, which leaves out the
    // page's own start (the same for both, and most of the noise on a busy machine).
    const chatBig = median(times.bigChat);
    const chatEmpty = median(times.emptyChat);
    console.log(`replay: from asking for the chat to the panel shown: ${chatBig.toFixed(0)} ms with the history ` +
      `(get_chat ${median(times.call).toFixed(0)} ms of it), ${chatEmpty.toFixed(0)} ms empty; ratio ${(chatBig / chatEmpty).toFixed(2)}`);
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
  if (!process.env.REPLAY_ONLY) await streamBench(browser);
} finally {
  await browser.close();
}
