// Loopback fake of the web-font stylesheet service for the browser tests, answering as
// tests/fakes/fonts_service.hpp does for the C++ tests: "/css2?family=Name:axes@ranges&..." gives
// @font-face rules under the names asked for, with the real faces from the font packages of
// tests/fakes/node_modules (the variable package when there is one, else the static weights),
// served from its own address with the CORS header cross-origin fonts need; an unknown family is
// answered 400. Everything asked is logged in `asked`.
import fs from "node:fs";
import http from "node:http";
import path from "node:path";
import { fileURLToPath } from "node:url";

const packages = path.join(path.dirname(fileURLToPath(import.meta.url)), "node_modules");

function faces(request, base) {
  const [name, rest = ""] = request.split(":");
  const [axesText = "", tuplesText = ""] = rest.split("@");
  const axes = axesText ? axesText.split(",") : [];
  const italic = axes.includes("ital");
  const slug = name.toLowerCase().replace(/ /g, "-");
  let scope = "fontsource-variable";
  let dir = path.join(packages, "@" + scope, slug);
  let sheets;
  if (fs.existsSync(dir)) {
    const extra = axes.some((a) => a !== "ital" && a !== "wght");
    const first = extra && fs.existsSync(path.join(dir, "standard.css")) ? "standard" : "wght";
    sheets = [first + ".css", ...(italic ? [first + "-italic.css"] : [])];
  } else {
    scope = "fontsource";
    dir = path.join(packages, "@" + scope, slug);
    if (!fs.existsSync(dir)) return null;
    const wanted = new Set();
    for (const tuple of tuplesText ? tuplesText.split(";") : ["400"]) {
      const parts = tuple.split(",");
      const isItalic = italic && parts.length > 1 && parts[0] === "1";
      wanted.add(parts[parts.length - 1] + (isItalic ? "-italic" : "") + ".css");
    }
    sheets = [...wanted].sort();
  }
  let out = "";
  for (const sheet of sheets) {
    const file = path.join(dir, sheet);
    if (!fs.existsSync(file)) return null;
    out += fs.readFileSync(file, "utf8")
      .replace(/font-family:\s*'[^']*'/g, `font-family: '${name}'`)
      .replace(/url\(\.\/files\//g, `url(${base}/files/${scope}/${slug}/`) + "\n";
  }
  return out;
}

// Starts the fake on 127.0.0.1 with a free port: {base, asked, close()}.
export async function startFontsService() {
  const asked = [];
  let base = "";
  const server = http.createServer((req, res) => {
    const url = new URL(req.url, base);
    if (url.pathname === "/css2") {
      const requests = req.url.slice(req.url.indexOf("?") + 1).split("&")
        .filter((p) => p.startsWith("family=")).map((p) => decodeURIComponent(p.slice(7).replace(/\+/g, " ")));
      let css = "";
      for (const request of requests) {
        asked.push(request.split(":")[0]);
        const f = faces(request, base);
        if (f === null) {
          res.writeHead(400, { "content-type": "text/plain" });
          res.end(`unknown font family: ${request}\n`);
          return;
        }
        css += f;
      }
      res.writeHead(requests.length ? 200 : 400, { "content-type": "text/css; charset=utf-8", "access-control-allow-origin": "*" });
      res.end(requests.length ? css : "no family given\n");
      return;
    }
    const m = /^\/files\/(fontsource|fontsource-variable)\/([a-z0-9-]+)\/([\w.-]+\.woff2?)$/.exec(url.pathname);
    const file = m && path.join(packages, "@" + m[1], m[2], "files", m[3]);
    if (!file || !fs.existsSync(file)) {
      res.writeHead(404);
      res.end();
      return;
    }
    res.writeHead(200, { "content-type": file.endsWith(".woff2") ? "font/woff2" : "font/woff", "access-control-allow-origin": "*" });
    res.end(fs.readFileSync(file));
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  base = `http://127.0.0.1:${server.address().port}`;
  return { base, asked, close: () => new Promise((resolve) => server.close(resolve)) };
}

// Sends a browser context's requests for the service's public hosts to the fake, as the C++
// tests' browser mapping does.
export async function routeFonts(context, fake) {
  await context.route(/^https:\/\/fonts\.(googleapis|gstatic)\.com\//, async (route) => {
    const u = new URL(route.request().url());
    const answer = await fetch(fake.base + u.pathname + u.search);
    await route.fulfill({
      status: answer.status,
      headers: Object.fromEntries(answer.headers),
      body: Buffer.from(await answer.arrayBuffer()),
    });
  });
}
