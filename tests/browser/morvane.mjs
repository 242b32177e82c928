// Runs the real morvane binary for the interface tests: a temporary home folder, the scripted fake
// agent program as ~/.local/bin/claude, MORVANE_PORT=0 and a token, so the web bridge serves the
// interface to chromium. The window of the same run shows the interface in desktop mode beside it.
import { execFileSync, spawn } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import os from "node:os";
import path from "node:path";
import { fileURLToPath } from "node:url";
import { chromium } from "playwright-core";

const here = path.dirname(fileURLToPath(import.meta.url));
export const repoRoot = path.resolve(here, "../..");
export const binary = process.env.MORVANE_BINARY || path.join(repoRoot, "build/morvane");
export const artifactsDir = path.join(path.dirname(binary), "artifacts");

// A home folder with the fake agent program and, when given, stored settings and projects.
export function makeHome({ settings, claude = true } = {}) {
  const home = fs.mkdtempSync(path.join(os.tmpdir(), "morvane-ui-"));
  const data = path.join(home, ".local/share/morvane");
  fs.mkdirSync(data, { recursive: true });
  if (claude) {
    const bin = path.join(home, ".local/bin");
    fs.mkdirSync(bin, { recursive: true });
    fs.copyFileSync(path.join(repoRoot, "tests/fakes/fake_claude.sh"), path.join(bin, "claude"));
    fs.chmodSync(path.join(bin, "claude"), 0o755);
  }
  if (settings) fs.writeFileSync(path.join(data, "settings.json"), JSON.stringify(settings));
  return { home, data, log: path.join(home, "fake-claude.log") };
}

export async function startMorvane({ home, env = {} } = {}) {
  const h = home ?? makeHome({ settings: { setupDone: true } });
  const token = crypto.randomBytes(16).toString("hex");
  const child = spawn(binary, [], {
    env: {
      PATH: process.env.PATH,
      DISPLAY: process.env.DISPLAY ?? "",
      XAUTHORITY: process.env.XAUTHORITY ?? "",
      DBUS_SESSION_BUS_ADDRESS: process.env.DBUS_SESSION_BUS_ADDRESS ?? "",
      HOME: h.home,
      XDG_DATA_HOME: path.join(h.home, ".local/share"),
      XDG_CONFIG_HOME: path.join(h.home, ".config"),
      XDG_CACHE_HOME: path.join(h.home, ".cache"),
      MORVANE_PORT: "0",
      MORVANE_WEB_TOKEN: token,
      FAKE_CLAUDE_LOG: h.log,
      ...env,
    },
    stdio: ["ignore", "pipe", "pipe"],
  });
  let stderr = "";
  const port = await new Promise((resolve, reject) => {
    const timer = setTimeout(() => reject(new Error(`no start line from morvane:\n${stderr}`)), 30000);
    child.stderr.on("data", (d) => {
      stderr += d;
      const m = /web bridge on http:\/\/127\.0\.0\.1:(\d+)\/__morvane\/ui\//.exec(stderr);
      if (m) {
        clearTimeout(timer);
        resolve(Number(m[1]));
      }
    });
    child.on("exit", (code) => {
      clearTimeout(timer);
      reject(new Error(`morvane exited with ${code}:\n${stderr}`));
    });
  });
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
      return JSON.parse(text);
    },
    async stop() {
      if (child.exitCode === null) {
        child.kill("SIGTERM");
        await new Promise((r) => {
          const t = setTimeout(() => {
            child.kill("SIGKILL");
            r();
          }, 3000);
          child.once("exit", () => {
            clearTimeout(t);
            r();
          });
        });
      }
      // The window's helper processes may still write their caches for a moment.
      try {
        fs.rmSync(h.home, { recursive: true, force: true, maxRetries: 10, retryDelay: 100 });
      } catch {
        // a leftover temporary folder is not worth a failed test
      }
    },
  };
}

export async function launchBrowser() {
  const exe = fs.existsSync("/usr/bin/chromium-headless-shell") ? "/usr/bin/chromium-headless-shell" : "/usr/bin/chromium";
  return chromium.launch({ executablePath: exe, headless: true, args: ["--no-sandbox"] });
}

// A page of the interface in web mode, with a window of the given size and colour scheme.
export async function openUi(browser, app, { query = "", width = 1280, height = 800, colorScheme = "dark" } = {}) {
  const context = await browser.newContext({ viewport: { width, height }, colorScheme });
  const page = await context.newPage();
  const errors = [];
  page.on("pageerror", (e) => errors.push(String(e)));
  await page.goto(app.uiUrl(query));
  page.errors = errors;
  return page;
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
// in a temporary folder; answers the three file paths.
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
  return { ca: f("ca.pem"), cert: f("server.pem"), key: f("server.key") };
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
    stop: () => child.kill(),
  };
}

// Writes an endpoints file that sends every outside service to the fake; answers its path.
export function endpointsFile(h, fakes, extra = {}) {
  const prefixes = {
    github_api: "/github-api", github_web: "/github", update_server: "/update", netlify_api: "/netlify",
    vercel_api: "/vercel", slack_api: "/slack", miro_api: "/miro", gemini_api: "/gemini", openai_api: "/openai",
    fal_api: "/fal", unsplash_api: "/unsplash", pexels_api: "/pexels", brandfetch_api: "/brandfetch",
    chrome_for_testing: "/cft", claude_installer: "/claude",
  };
  const endpoints = { github_oauth_client_id: "Iv1.fakeclient0001", ...extra };
  for (const [k, p] of Object.entries(prefixes)) endpoints[k] = fakes.base + p;
  endpoints.chrome_for_testing = fakes.httpsBase + prefixes.chrome_for_testing;
  const file = path.join(h.home, "endpoints.json");
  fs.writeFileSync(file, JSON.stringify({ endpoints, caBundle: fakes.caBundle, loopbackOnly: true }));
  return file;
}
