// Runs the real program for interface tests: headless (no display, so setup and the web bridge
// run without a window) with its folders in a temporary home, the interface reached in chromium
// through the bridge with a token. The agent program is the real one from tests/agent talking to
// the loopback fake model service, or the scripted fake agent.
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launch } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
export const realAgent = path.join(root, "tests/agent/node_modules/.bin/claude");
export const fakeAgent = path.join(root, "tests/fakes/fake_claude.sh");
const TOKEN = "ui-test-token-0123456789abcdef";

function waitForLine(stream, pattern, ms, what) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not start: ${text.slice(-2000)}`)), ms);
    stream.on("data", (d) => {
      text += d;
      const m = pattern.exec(text);
      if (m) { clearTimeout(timer); resolve(m); }
    });
  });
}

// The fake model service with a script: a list of turns, each a list of blocks (text, tool_use).
export async function startModel(script) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "morvane-model-"));
  const file = path.join(dir, "script.json");
  fs.writeFileSync(file, JSON.stringify(script));
  const log = path.join(dir, "requests.jsonl");
  const child = spawn(process.execPath, [path.join(root, "tests/fakes/model_service.mjs")], {
    env: { ...process.env, FAKE_SCRIPT: file, FAKE_LOG: log }, stdio: ["ignore", "pipe", "inherit"],
  });
  const m = await waitForLine(child.stdout, /^(\d+)\s*$/m, 10000, "the fake model service");
  return {
    url: `http://127.0.0.1:${m[1]}`,
    requests: () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").filter(Boolean).map((l) => JSON.parse(l)) : []),
    close: () => { child.kill(); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

// Starts the program in `home` (new projects go to <home>/Morvane/<name>). `agent`: the agent
// program to install as ~/.local/bin/claude; `env` adds to the program's (and so the agent's)
// environment.
export function makeHome() {
  return fs.mkdtempSync(path.join(os.tmpdir(), "morvane-ui-"));
}

export async function startApp({ home = makeHome(), agent = realAgent, env = {}, settings = { setupDone: true } } = {}) {
  const data = path.join(home, "data");
  fs.mkdirSync(path.join(data, "morvane"), { recursive: true });
  fs.writeFileSync(path.join(data, "morvane", "settings.json"), JSON.stringify(settings));
  fs.mkdirSync(path.join(home, ".local", "bin"), { recursive: true });
  fs.symlinkSync(agent, path.join(home, ".local", "bin", "claude"));
  const childEnv = {
    PATH: process.env.PATH, HOME: home, XDG_DATA_HOME: data, XDG_CACHE_HOME: path.join(home, "cache"),
    MORVANE_WEB_TOKEN: TOKEN, DISABLE_AUTOUPDATER: "1", CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
    ANTHROPIC_API_KEY: "sk-test-dummy", ...env,
  };
  const binary = process.env.MORVANE_BINARY || path.join(root, "build/morvane");
  const proc = spawn(binary, [], { env: childEnv, stdio: ["ignore", "ignore", "pipe"] });
  let stderr = "";
  proc.stderr.on("data", (d) => { stderr += d; });
  const m = await waitForLine(proc.stderr, /web bridge on http:\/\/127\.0\.0\.1:(\d+)\/__morvane\/ui\//, 30000, "morvane");
  const origin = `http://127.0.0.1:${m[1]}`;
  const exited = new Promise((r) => proc.on("exit", r));

  async function call(cmd, args = {}) {
    const res = await fetch(`${origin}/__morvane/call/${cmd}`, {
      method: "POST", headers: { "content-type": "application/json", "x-morvane-token": TOKEN }, body: JSON.stringify(args),
    });
    const text = await res.text();
    if (!res.ok) throw new Error(`${cmd}: ${text}`);
    return text ? JSON.parse(text) : null;
  }

  return {
    home, data: path.join(data, "morvane"), origin, call,
    stderr: () => stderr,
    url: (projectId) => `${origin}/__morvane/ui/?token=${TOKEN}${projectId ? `&open=${encodeURIComponent(projectId)}` : ""}`,
    /** Writes a chat log for a project before it is opened. */
    writeChat: (projectId, records) => {
      fs.mkdirSync(path.join(data, "morvane", "chats"), { recursive: true });
      fs.writeFileSync(path.join(data, "morvane", "chats", `${projectId}.jsonl`), records.map((r) => JSON.stringify(r)).join("\n") + "\n");
    },
    close: async () => {
      proc.kill("SIGTERM");
      const t = setTimeout(() => proc.kill("SIGKILL"), 3000);
      await exited;
      clearTimeout(t);
      fs.rmSync(home, { recursive: true, force: true });
    },
  };
}

export { launch };

/** A page of the interface with the project open; console errors are collected. */
export async function openProject(browser, app, projectId, viewport = { width: 1280, height: 820 }) {
  const page = await browser.newPage({ viewport });
  const errors = [];
  page.on("pageerror", (e) => errors.push(e.message));
  await page.goto(app.url(projectId));
  await page.getByTestId("chat-panel").waitFor({ timeout: 20000 });
  return { page, errors };
}

export function artifactsDir() {
  const dir = process.env.MORVANE_ARTIFACTS || path.join(root, "build", "artifacts");
  fs.mkdirSync(dir, { recursive: true });
  return dir;
}
