// Records what the real agent program prints for a few scripted conversations with the loopback
// fake model service, as JSON lines, for the interface's chat store tests
// (ui/src/chat/fixtures/*.jsonl). Run again after changing the pinned agent version:
//   node tests/agent/record_chat_fixtures.mjs [out folder]
import { spawn } from "node:child_process";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";

const here = path.dirname(fileURLToPath(import.meta.url));
const root = path.resolve(here, "../..");
const agent = path.join(here, "node_modules/.bin/claude");
const fake = path.join(root, "tests/fakes/model_service.mjs");
const outDir = path.resolve(process.argv[2] || path.join(root, "ui/src/chat/fixtures"));

const questions = {
  questions: [
    { id: "tone", question: "Which tone fits the page?", options: ["Playful", "Calm", "Bold"] },
    { id: "parts", question: "Which sections should it have?", options: ["Hero", "Pricing", "FAQ"], multiple: true },
  ],
};

const page = "<!doctype html>\n<html><head><title>Cafe</title></head>\n<body>\n" +
  Array.from({ length: 40 }, (_, i) => `  <p class="line">Line ${i} of the menu, with \"quotes\" and a tab\there.</p>`).join("\n") +
  "\n</body></html>\n";

// Each scenario: the user's messages (one agent turn each) and the model's answers, one list of
// blocks per model request, in order.
const scenarios = {
  text: {
    messages: ["Say hello"],
    model: [[{ type: "text", text: "Hello! I can help you **design** a page.\n\n- one\n- two", chunk: 8 }]],
  },
  tools: {
    messages: ["Make a cafe page"],
    model: [
      [{ type: "text", text: "I'll write the page now.", chunk: 6 },
       { type: "tool_use", name: "Write", input: { file_path: "WORKDIR/index.html", content: page }, chunk: 250 }],
      [{ type: "tool_use", name: "Bash", input: { command: "ls -la && echo done", description: "List files" } }],
      [{ type: "text", text: "The cafe page is ready in index.html." }],
    ],
  },
  questions: {
    messages: ["Design a landing page", "Answers to your questions:\n- Which tone fits the page? Calm\n- Which sections should it have? Hero, FAQ"],
    model: [
      [{ type: "text", text: "A few questions first.\n\n```morvane-questions\n" + JSON.stringify(questions, null, 2) + "\n```\n\nThen I'll start." }],
      [{ type: "text", text: "Great, building a calm page with a hero and an FAQ." }],
    ],
  },
  subagent: {
    messages: ["Explore two directions"],
    model: [
      [{ type: "text", text: "Let me explore a direction with a helper." },
       { type: "tool_use", name: "Task", input: { description: "a bold direction", prompt: "List the files here with ls, then say done.", subagent_type: "general-purpose", run_in_background: false } }],
      // The sub-agent's own requests.
      [{ type: "text", text: "Looking at the folder." },
       { type: "tool_use", name: "Bash", input: { command: "ls", description: "List files" } }],
      [{ type: "text", text: "done" }],
      // Back in the main agent.
      [{ type: "text", text: "The helper finished its direction." }],
    ],
  },
  // The same with the helper run in the background: its own text line arrives with its parent id.
  subagent_async: {
    messages: ["Explore two directions"],
    model: [
      [{ type: "text", text: "Let me explore a direction with a helper." },
       { type: "tool_use", name: "Task", input: { description: "a bold direction", prompt: "Say done.", subagent_type: "general-purpose" } }],
      [{ type: "text", text: "The helper is on it." }],
      [{ type: "text", text: "done" }],
      [{ type: "text", text: "The helper finished its direction." }],
    ],
  },
  error: {
    env: { CLAUDE_CODE_MAX_RETRIES: "0" },
    messages: ["Say hello"],
    model: Array.from({ length: 6 }, () => ({ status: 401, error: { type: "authentication_error", message: "invalid x-api-key" } })),
  },
};

function startFake(scriptFile, logFile, status) {
  return new Promise((resolve, reject) => {
    const env = { ...process.env, FAKE_SCRIPT: scriptFile, FAKE_LOG: logFile };
    if (status) env.FAKE_STATUS = String(status);
    const child = spawn(process.execPath, [fake], { env, stdio: ["ignore", "pipe", "inherit"] });
    child.stdout.once("data", (d) => resolve({ child, port: Number(String(d).trim()) }));
    child.once("error", reject);
  });
}

async function record(name, scenario) {
  const tmp = fs.mkdtempSync(path.join(os.tmpdir(), `chatfix-${name}-`));
  const home = path.join(tmp, "home");
  const work = path.join(tmp, "work");
  fs.mkdirSync(home);
  fs.mkdirSync(work);
  const scriptFile = path.join(tmp, "script.json");
  const model = JSON.parse(JSON.stringify(scenario.model || []).replaceAll("WORKDIR", work));
  fs.writeFileSync(scriptFile, JSON.stringify(model));
  const { child: fakeChild, port } = await startFake(scriptFile, path.join(tmp, "fake.log"), scenario.status);
  const env = {
    PATH: process.env.PATH, HOME: home, ANTHROPIC_BASE_URL: `http://127.0.0.1:${port}`,
    ANTHROPIC_API_KEY: "sk-test-dummy", DISABLE_AUTOUPDATER: "1",
    CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1", ...(scenario.env || {}),
  };
  const args = ["-p", "--input-format", "stream-json", "--output-format", "stream-json", "--verbose",
    "--include-partial-messages", "--permission-mode", "acceptEdits", "--model", "claude-sonnet-4-5"];
  const proc = spawn(agent, args, { cwd: work, env, stdio: ["pipe", "pipe", "pipe"] });
  const lines = [];
  let buf = "";
  let pending = [...scenario.messages];
  let waiter = null;
  const sendNext = () => {
    const text = pending.shift();
    if (text === undefined) { proc.stdin.end(); return; }
    lines.push(JSON.stringify({ type: "morvane_user", text }));
    proc.stdin.write(JSON.stringify({ type: "user", message: { role: "user", content: [{ type: "text", text }] } }) + "\n");
  };
  proc.stdout.on("data", (d) => {
    buf += d;
    let i;
    while ((i = buf.indexOf("\n")) >= 0) {
      const line = buf.slice(0, i).replace(/\r$/, "");
      buf = buf.slice(i + 1);
      if (!line.trim()) continue;
      let obj;
      try { obj = JSON.parse(line); } catch { continue; }
      lines.push(line.replaceAll(work, "/work/project").replaceAll(home, "/home/user").replaceAll(tmp, "/tmp/x"));
      if (obj.type === "result") sendNext();
    }
  });
  let stderr = "";
  proc.stderr.on("data", (d) => { stderr += d; });
  const done = new Promise((resolve) => proc.on("exit", resolve));
  sendNext();
  const timer = setTimeout(() => proc.kill("SIGKILL"), 120000);
  const code = await done;
  clearTimeout(timer);
  fakeChild.kill();
  fs.rmSync(tmp, { recursive: true, force: true });
  if (stderr.trim()) console.error(`[${name}] stderr: ${stderr.trim().slice(0, 400)}`);
  const file = path.join(outDir, `${name}.jsonl`);
  fs.writeFileSync(file, lines.join("\n") + "\n");
  console.log(`${name}: ${lines.length} lines (exit ${code}) → ${path.relative(root, file)}`);
}

fs.mkdirSync(outDir, { recursive: true });
const only = process.env.ONLY ? process.env.ONLY.split(",") : Object.keys(scenarios);
for (const name of only) await record(name, scenarios[name]);
