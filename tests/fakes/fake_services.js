#!/usr/bin/env node
// Loopback fake of the outside web services the program talks to. One HTTPS listener (with the
// test CA's server certificate) and one plain HTTP listener, both on 127.0.0.1 with free ports,
// printed as one JSON line on standard output: {"https": <port>, "http": <port>}.
//
// Every request outside /__fake/ is logged (method, path, headers, body, connection number) and
// answered by the first scripted rule that matches it, else by the built-in service fakes below
// (each service under a path prefix of its own, so each can have its own base address), else 404.
//
// Control routes (on either listener):
//   POST /__fake/script  body: a JSON array of rules, appended in order
//   POST /__fake/reset   forget rules and log
//   GET  /__fake/log     the logged requests as a JSON array
//   GET  /__fake/stats   {"connections": <TLS connections accepted so far>}
//
// A rule: {"method"?: "GET", "path": "/exact?query" or "/prefix*", "times"?: n,
//          "status"?: 200, "headers"?: {...}, "body"?: text, "bodyBase64"?: ..., "json"?: value,
//          "file"?: path to send, "chunks"?: n (body sent in n pieces), "delayMs"?: n,
//          "noLength"?: true (no Content-Length), "hang"?: true (never answer),
//          "cutAfterChunks"?: n (the connection is destroyed after n of the chunks),
//          "requireHeaders"?: {name: value} (a request without exactly these header values,
//                             names in lower case, is answered 400 {"message": "unexpected request"}),
//          "requireBody"?: text (a request whose body is not exactly these bytes, as UTF-8, is
//                          answered 400 {"message": "unexpected request body"})}
"use strict";
const fs = require("fs");
const http = require("http");
const https = require("https");

const args = {};
for (let i = 2; i < process.argv.length; i += 2) args[process.argv[i].replace(/^--/, "")] = process.argv[i + 1];

let rules = [];
let log = [];
let connections = 0;

function matches(rule, req) {
  if (rule.method && rule.method !== req.method) return false;
  if (rule.path.endsWith("*")) return req.url.startsWith(rule.path.slice(0, -1));
  return req.url === rule.path;
}

function bearer(req) {
  const a = req.headers["authorization"] || "";
  const m = /^(Bearer|Key|Client-ID) (.*)$/.exec(a);
  return m ? m[2] : a;
}

function good(secret) {
  return typeof secret === "string" && secret.startsWith("good");
}

// Built-in fakes: the read-only request each integration test sends, GitHub's REST API and its
// device sign-in. A secret that begins with "good" is accepted.
const builtins = [
  ["GET", "/vercel/v2/user", (req) => good(bearer(req))
    ? [200, { user: { username: "vera", email: "vera@example.com" } }] : [403, { error: { code: "forbidden" } }]],
  ["GET", "/netlify/api/v1/user", (req) => good(bearer(req))
    ? [200, { email: "nell@example.com", full_name: "Nell" }] : [401, { code: 401, message: "Access Denied" }]],
  ["GET", "/miro/v1/oauth-token", (req) => good(bearer(req))
    ? [200, { user: { name: "Mira" } }] : [401, { status: 401, message: "Authorization failed" }]],
  ["GET", "/slack/api/auth.test", (req) => good(bearer(req))
    ? [200, { ok: true, team: "Design Team", user: "sam" }] : [200, { ok: false, error: "invalid_auth" }]],
  ["GET", "/gemini/v1beta/models?pageSize=1", (req) => good(req.headers["x-goog-api-key"])
    ? [200, { models: [{ name: "models/x" }] }] : [400, { error: { code: 400, message: "API key not valid" } }]],
  ["GET", "/openai/v1/models", (req) => good(bearer(req))
    ? [200, { object: "list", data: [] }] : [401, { error: { message: "Incorrect API key" } }]],
  ["GET", "/fal/v1/models?limit=1", (req) => good(bearer(req))
    ? [200, { models: [] }] : [401, { detail: "Unauthorized" }]],
  ["GET", "/unsplash/photos?per_page=1", (req) => good(bearer(req))
    ? [200, []] : [401, { errors: ["OAuth error: The access token is invalid"] }]],
  ["GET", "/pexels/v1/curated?per_page=1", (req) => good(req.headers["authorization"])
    ? [200, { photos: [] }] : [403, { error: "Forbidden" }]],
  ["GET", "/brandfetch/v2/brands/brandfetch.com", (req) => good(bearer(req))
    ? [200, { name: "Brandfetch" }] : [401, { message: "Unauthorized" }]],
  ["GET", "/github-api/user", (req) => good(bearer(req))
    ? [200, { login: "octocat", id: 1 }] : [401, { message: "Bad credentials" }]],
];

function answer(res, status, headers, body, opts) {
  if (opts.cutAfterChunks === 0) return res.socket.destroy();  // no reply at all
  const h = Object.assign({}, headers || {});
  if (!opts.noLength) h["Content-Length"] = Buffer.byteLength(body);
  res.writeHead(status, h);
  const chunks = Math.max(1, opts.chunks || 1);
  if (chunks === 1) return res.end(body);
  const size = Math.ceil(body.length / chunks);
  let i = 0;
  const next = () => {
    if (opts.cutAfterChunks !== undefined && i >= opts.cutAfterChunks) return res.socket.destroy();
    if (i >= chunks) return res.end();
    res.write(body.subarray(i * size, (i + 1) * size));
    i++;
    setTimeout(next, 15);
  };
  next();
}

function handle(req, res, body) {
  if (req.url.startsWith("/__fake/")) {
    const send = (v) => {
      const text = Buffer.from(JSON.stringify(v));
      res.writeHead(200, { "Content-Type": "application/json", "Content-Length": text.length });
      res.end(text);
    };
    if (req.url === "/__fake/script") { rules = rules.concat(JSON.parse(body.toString() || "[]")); return send(true); }
    if (req.url === "/__fake/reset") { rules = []; log = []; return send(true); }
    if (req.url === "/__fake/log") return send(log);
    if (req.url === "/__fake/stats") return send({ connections });
    res.writeHead(404); return res.end();
  }
  log.push({
    method: req.method, path: req.url, headers: req.headers, body: body.toString("utf8"),
    bodyBase64: body.toString("base64"), connection: req.socket.fakeId, port: req.socket.localPort,
    at: performance.now(),
  });
  const idx = rules.findIndex((r) => matches(r, req));
  if (idx >= 0) {
    const rule = rules[idx];
    if (rule.times !== undefined && --rule.times <= 0) rules.splice(idx, 1);
    if (rule.hang) return;
    for (const [name, value] of Object.entries(rule.requireHeaders || {})) {
      if (req.headers[name] !== value) {
        const text = Buffer.from(JSON.stringify({ message: "unexpected request" }));
        return answer(res, 400, { "Content-Type": "application/json" }, text, {});
      }
    }
    if (rule.requireBody !== undefined && !body.equals(Buffer.from(rule.requireBody))) {
      const text = Buffer.from(JSON.stringify({ message: "unexpected request body" }));
      return answer(res, 400, { "Content-Type": "application/json" }, text, {});
    }
    let out = Buffer.alloc(0);
    const headers = Object.assign({}, rule.headers || {});
    if (rule.json !== undefined) { out = Buffer.from(JSON.stringify(rule.json)); headers["Content-Type"] = headers["Content-Type"] || "application/json"; }
    else if (rule.bodyBase64 !== undefined) out = Buffer.from(rule.bodyBase64, "base64");
    else if (rule.file !== undefined) out = fs.readFileSync(rule.file);
    else if (rule.body !== undefined) out = Buffer.from(rule.body);
    const go = () => answer(res, rule.status || 200, headers, out, rule);
    return rule.delayMs ? setTimeout(go, rule.delayMs) : go();
  }
  for (const [method, path, fn] of builtins) {
    if (req.method === method && req.url === path) {
      const [status, value] = fn(req);
      return answer(res, status, { "Content-Type": "application/json" }, Buffer.from(JSON.stringify(value)), {});
    }
  }
  answer(res, 404, { "Content-Type": "text/html" }, Buffer.from("<html><body>Not Found</body></html>"), {});
}

function serve(server) {
  server.keepAliveTimeout = 30000;
  // Only TLS connections are counted: the control requests come over plain HTTP.
  const secure = server instanceof https.Server;
  server.on(secure ? "secureConnection" : "connection", (socket) => {
    socket.fakeId = secure ? ++connections : 0;
  });
  server.on("request", (req, res) => {
    const parts = [];
    req.on("data", (c) => parts.push(c));
    req.on("end", () => handle(req, res, Buffer.concat(parts)));
  });
  return new Promise((resolve) => server.listen(0, "127.0.0.1", () => resolve(server.address().port)));
}

(async () => {
  const out = {};
  if (args.cert && args.key) {
    out.https = await serve(https.createServer({ cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) }));
  }
  out.http = await serve(http.createServer());
  process.stdout.write(JSON.stringify(out) + "\n");
})();
process.stdin.on("end", () => process.exit(0));  // ends with its parent
process.stdin.resume();
