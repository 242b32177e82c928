// Runs the real morvane binary for the interface tests: a temporary home folder with an agent
// program as ~/.local/bin/claude (the scripted fake agent, or the real one from tests/agent talking to
// the loopback fake model service), MORVANE_PORT=0 and a token, so the web bridge serves the
// interface to chromium. With a window, the desktop window of the same run shows the interface
// beside it; without one (no display), setup and the web bridge run alone.
import { execFileSync, spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { launch } from "./harness.mjs";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const binary = process.env.MORVANE_BINARY || path.join(repoRoot, "build/morvane");
export const artifactsDir = process.env.MORVANE_ARTIFACTS || path.join(path.dirname(binary), "artifacts");
// The version the program was built with: CMake passes its project version to the tests; run by
// hand, the tests read it from the project's own declaration.
export const builtVersion =
  process.env.MORVANE_VERSION ||
  /project\(morvane VERSION ([^\s)]+)/.exec(fs.readFileSync(path.join(repoRoot, "CMakeLists.txt"), "utf8"))[1];
export const realAgent = path.join(repoRoot, "tests/agent/node_modules/.bin/claude");
export const fakeAgent = path.join(repoRoot, "tests/fakes/fake_claude.sh");

export { launch as launchBrowser };

// The processes that still run with `home` as their HOME: the window's web-engine helpers end a
// moment after the program and write their storage and caches as they go.
function processesWithHome(home) {
  const wanted = `HOME=${home}`;
  const found = [];
  for (const pid of fs.readdirSync("/proc")) {
    if (!/^\d+$/.test(pid)) continue;
    try {
      if (fs.readFileSync(`/proc/${pid}/environ`, "latin1").split("\0").includes(wanted)) found.push(pid);
    } catch {
      // ended meanwhile, or not ours to read
    }
  }
  return found;
}

// Deletes a program's home once nothing of the program writes into it any more (at most 10 s
// wait), and tries again while a pass leaves something; a leftover is not worth a failed test.
async function removeHome(home) {
  const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));
  // The web engine's helpers end a moment after the program and may still write there; on a busy
  // machine that moment is long. The removal gets its own time after the wait (a wait that used
  // up a shared limit left the home untouched) and is tried at least once.
  const helpersGone = performance.now() + 20000;
  while (processesWithHome(home).length > 0 && performance.now() < helpersGone) await sleep(50);
  const removed = performance.now() + 10000;
  do {
    try {
      fs.rmSync(home, { recursive: true, force: true });
    } catch {
      await sleep(100);
    }
  } while (fs.existsSync(home) && performance.now() < removed);
}

function waitForLine(stream, pattern, ms, what) {
  return new Promise((resolve, reject) => {
    let text = "";
    const timer = setTimeout(() => reject(new Error(`${what} did not start:\n${text.slice(-2000)}`)), ms);
    stream.on("data", (d) => {
      text += d;
      const m = pattern.exec(text);
      if (m) {
        clearTimeout(timer);
        resolve(m);
      }
    });
  });
}

// A home folder with an agent program (none when `agent` is null) and, when given, stored settings.
// New projects go to <home>/Morvane/<name>. Stored settings carry the built-ins' version mark, so
// a test starts with only its own projects; `builtins: true` leaves it out and the program installs
// the built-in design systems and voices at start-up.
export function makeHome({ settings, agent = fakeAgent, builtins = false } = {}) {
  if (settings && !builtins && !("builtinSystems" in settings)) settings = { ...settings, builtinSystems: "4" };
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "morvane-ui-"));
  const data = path.join(home, ".local/share/morvane");
  fs.mkdirSync(data, { recursive: true });
  if (agent) {
    const bin = path.join(home, ".local/bin");
    fs.mkdirSync(bin, { recursive: true });
    fs.symlinkSync(agent, path.join(bin, "claude"));
  }
  if (settings) fs.writeFileSync(path.join(data, "settings.json"), JSON.stringify(settings));
  return { home, data, log: path.join(home, "fake-claude.log") };
}

// Starts the program in `home` (by default a new one with the fake agent); `env` adds to the
// program's (and so the agent's) environment; `window: false` runs it without a display.
export async function startMorvane({ home, env = {}, window = true } = {}) {
  const h = home ?? makeHome({ settings: { setupDone: true } });
  const token = crypto.randomBytes(16).toString("hex");
  const display = window
    ? { DISPLAY: process.env.DISPLAY ?? "", XAUTHORITY: process.env.XAUTHORITY ?? "" }
    : {};
  const child = spawn(binary, [], {
    env: {
      PATH: process.env.PATH,
      ...display,
      DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? "",
      HOME: h.home,
      XDG_DATA_HOME: path.join(h.home, ".local/share"),
      XDG_CONFIG_HOME: path.join(h.home, ".config"),
      XDG_CACHE_HOME: path.join(h.home, ".cache"),
      MORVANE_PORT: "0",
      MORVANE_WEB_TOKEN: token,
      FAKE_CLAUDE_LOG: h.log,
      // The real agent program: offline, with a dummy key for the fake model service.
      DISABLE_AUTOUPDATER: "1",
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: "1",
      ANTHROPIC_API_KEY: "sk-test-dummy",
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  child.stderr.on("data", (d) => { stderr += d; });
  const exited = new Promise((r) => child.once("exit", r));
  const started = waitForLine(child.stderr, /web bridge on http:\/\/127\.0\.0\.1:(\d+)\/__morvane\/ui\//, 30000, "morvane");
  const m = await Promise.race([
    started,
    exited.then((code) => { throw new Error(`morvane exited with ${code}:\n${stderr}`); }),
  ]);
  const port = Number(m[1]);
  child.stdout.resume();
  const base = `http://127.0.0.1:${port}`;
  return {
    ...h,
    port,
    token,
    base,
    uiUrl: (query = "") => `${base}/__morvane/ui/?token=${token}${query}`,
    stderr: () => stderr,
    // A command through the bridge, as the web mode sends it.
    async call(cmd, args = {}) {
      const r = await fetch(`${base}/__morvane/call/${cmd}`, {
        method: "POST",
        headers: { "content-type": "application/json", "x-morvane-token": token },
        body: JSON.stringify(args),
      });
      const text = await r.text();
      if (!r.ok) throw new Error(text);
      return text ? JSON.parse(text) : null;
    },
    // Writes a chat log for a project before it is opened.
    writeChat(projectId, records) {
      fs.mkdirSync(path.join(h.data, "chats"), { recursive: true });
      fs.writeFileSync(path.join(h.data, "chats", `${projectId}.jsonl`), records.map((r) => JSON.stringify(r)).join("\n") + "\n");
    },
    // Stops the program; `keepHome` leaves its home folder for a program started after it.
    async stop({ keepHome = false } = {}) {
      if (child.exitCode === null && child.signalCode === null) {
        child.kill("SIGTERM");
        const t = setTimeout(() => child.kill("SIGKILL"), 3000);
        await exited;
        clearTimeout(t);
      }
      if (keepHome) return;
      await removeHome(h.home);
    },
  };
}

// The fake model service with a script: a list of turns, each a list of blocks (text, tool_use).
export async function startModel(script) {
  const dir = fs.mkdtempSync(path.join(os.tmpdir(), "morvane-model-"));
  const file = path.join(dir, "script.json");
  fs.writeFileSync(file, JSON.stringify(script));
  const log = path.join(dir, "requests.jsonl");
  const child = spawn(process.execPath, [path.join(repoRoot, "tests/fakes/model_service.mjs")], {
    env: { ...process.env, FAKE_SCRIPT: file, FAKE_LOG: log }, stdio: ["ignore", "pipe", "inherit"],
  });
  const m = await waitForLine(child.stdout, /^(\d+)\s*$/m, 10000, "the fake model service");
  return {
    url: `http://127.0.0.1:${m[1]}`,
    // Only whole records: the service may be appending one while the test reads the log.
    requests: () => (fs.existsSync(log) ? fs.readFileSync(log, "utf8").split("\n").slice(0, -1).filter(Boolean).map((l) => JSON.parse(l)) : []),
    close: () => { child.kill(); fs.rmSync(dir, { recursive: true, force: true }); },
  };
}

// The program in web mode with the real agent program against the fake model service answering
// `script`: `body({ app, model })` runs with both; on a failure the program's last standard error
// is printed; both are stopped at the end. `home` defaults to a set-up home with the real agent.
export async function withAgentApp(script, body, { home, env = {} } = {}) {
  const model = await startModel(script);
  const app = await startMorvane({
    home: home ?? makeHome({ settings: { setupDone: true }, agent: realAgent }),
    window: false, env: { ANTHROPIC_BASE_URL: model.url, ...env },
  });
  try {
    return await body({ app, model });
  } catch (e) {
    console.error(app.stderr().slice(-3000));
    throw e;
  } finally {
    await app.stop();
    model.close();
  }
}

// A page of the interface in web mode, with a window of the given size and colour scheme; the
// page's uncaught errors collect in `page.errors`. `prepare` may set up the page's context (routes)
// before the interface loads.
export async function openUi(browser, app, { query = "", width = 1280, height = 800, colorScheme = "dark", prepare } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme });
  if (prepare) await prepare(context);
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(app.uiUrl(query));
  page.errors = errors;
  return page;
}

// The interface with a project open, once its chat panel shows.
export async function openProject(browser, app, projectId, { width = 1280, height = 820, colorScheme = "light", prepare } = {}) {
  const page = await openUi(browser, app, { query: `&open=${encodeURIComponent(projectId)}`, width, height, colorScheme, prepare });
  await page.getByTestId("chat-panel").waitFor({ timeout: 20000 });
  return { page, errors: page.errors };
}

// Waits until `check` (sync or async) answers true, asking again every 100 ms; fails naming `what`.
export async function until(what, check, ms = 20000) {
  const end = performance.now() + ms;
  while (performance.now() < end) {
    if (await check()) return;
    await new Promise((r) => setTimeout(r, 100));
  }
  throw new Error(`timed out waiting for ${what}`);
}

// Waits until the splash has left the page.
export async function splashGone(page) {
  await page.waitForSelector("#splash", { state: "detached", timeout: 30000 });
}

export async function screenshot(page, name) {
  fs.mkdirSync(artifactsDir, { recursive: true });
  await page.screenshot({ path: path.join(artifactsDir, name) });
}

// A test certificate authority and a server certificate for 127.0.0.1 it signed, made with openssl
// in a temporary folder; answers the folder and the three file paths.
function makeTestCa() {
  const d = fs.mkdtempSync(path.join(os.tmpdir(), "morvane-ca-"));
  const f = (n) => path.join(d, n);
  const ssl = (...a) => execFileSync("openssl", a, { stdio: ["ignore", "ignore", "pipe"] });
  fs.writeFileSync(f("ext.cnf"), "subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=CA:FALSE\n" +
    "keyUsage=digitalSignature\nextendedKeyUsage=serverAuth\n");
  ssl("req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", f("ca.key"), "-out", f("ca.pem"), "-days", "3", "-subj", "/CN=Morvane Test CA");
  ssl("req", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes",
    "-keyout", f("server.key"), "-out", f("server.csr"), "-subj", "/CN=localhost");
  ssl("x509", "-req", "-in", f("server.csr"), "-CA", f("ca.pem"), "-CAkey", f("ca.key"),
    "-CAcreateserial", "-out", f("server.pem"), "-days", "3", "-extfile", f("ext.cnf"));
  return { dir: d, ca: f("ca.pem"), cert: f("server.pem"), key: f("server.key") };
}

// The loopback fake of the outside services: plain HTTP for most of them, HTTPS (with its test CA)
// for the rendering engine's download, which only ever goes over https.
export async function startFakes() {
  const tls = makeTestCa();
  const child = spawn(process.execPath, [path.join(repoRoot, "tests/fakes/fake_services.js"), "--cert", tls.cert, "--key", tls.key],
    { stdio: ["pipe", "pipe", "inherit"] });
  const ports = await new Promise((resolve, reject) => {
    let out = "";
    child.stdout.on("data", (d) => {
      out += d;
      const nl = out.indexOf("\n");
      if (nl >= 0) resolve(JSON.parse(out.slice(0, nl)));
    });
    child.on("exit", (c) => reject(new Error(`fake services exited with ${c}`)));
  });
  const base = `http://127.0.0.1:${ports.http}`;
  const post = (p, body) => fetch(base + p, { method: "POST", body: JSON.stringify(body) });
  return {
    base,
    httpsBase: `https://127.0.0.1:${ports.https}`,
    caBundle: tls.ca,
    script: (rules) => post("/__fake/script", rules),
    reset: () => post("/__fake/reset", {}),
    log: async () => (await fetch(base + "/__fake/log")).json(),
    stop: () => { child.kill(); fs.rmSync(tls.dir, { recursive: true, force: true }); },
  };
}

// Writes an endpoints file that sends every outside service to the fake; answers its path.
export function endpointsFile(h, fakes, extra = {}) {
  const prefixes = {
    github_api: "/github-api", github_web: "/github", update_server: "/update", netlify_api: "/netlify",
    vercel_api: "/vercel", slack_api: "/slack", miro_api: "/miro", gemini_api: "/gemini", openai_api: "/openai",
    fal_api: "/fal", unsplash_api: "/unsplash", pexels_api: "/pexels", brandfetch_api: "/brandfetch",
    chrome_for_testing: "/cft", claude_installer: "/claude", product_page: "/product",
    slack_web: "/slack-web", miro_web: "/miro-web", fal_run: "/fal-run", iconify_api: "/iconify",
    google_fonts_catalog: "/fonts-catalog", google_fonts_css: "/fonts-css", lottiefiles_graphql: "/lottie",
    wikimedia_commons_api: "/commons",
  };
  const endpoints = { github_oauth_client_id: "Iv1.fakeclient0001", ...extra };
  for (const [k, p] of Object.entries(prefixes)) endpoints[k] = fakes.base + p;
  endpoints.chrome_for_testing = fakes.httpsBase + prefixes.chrome_for_testing;
  const file = path.join(h.home, "endpoints.json");
  fs.writeFileSync(file, JSON.stringify({ endpoints, caBundle: fakes.caBundle, loopbackOnly: true }));
  return file;
}
