// Build step of the interface: puts the two font families (from their npm packages) into fonts/
// with their style sheet and licences, and makes the licence list of everything compiled into the
// program: the npm packages whose code is in the bundle or whose files are copied, and the Debian
// libraries the executable links (pkg-config modules named by the build in MORVANE_LINKED_PC, and
// header-only libraries found by their headers).
import fs from "node:fs";
import path from "node:path";
import { execFileSync } from "node:child_process";

const LICENSES_ID = "virtual:morvane-licenses";
const RESOLVED = "\0" + LICENSES_ID;
const PLACEHOLDER = "__MORVANE_LICENSE_LIST__";

// Families: the npm package, the family name the tokens use, its files' base name, the axis file
// set and the weights it is used with.
const FAMILIES = [
  {
    pkg: "@fontsource-variable/archivo",
    family: "Archivo",
    base: "archivo",
    set: "wdth",
    weight: "400 900",
    stretch: "62% 125%",
    subsets: ["latin", "latin-ext", "vietnamese"],
  },
  {
    pkg: "@fontsource-variable/jetbrains-mono",
    family: "JetBrains Mono",
    base: "jetbrains-mono",
    set: "wght",
    weight: "400 600",
    stretch: null,
    subsets: ["latin", "latin-ext", "cyrillic", "cyrillic-ext", "greek", "vietnamese"],
  },
];

const HEADER_ONLY = ["/usr/include/boost/version.hpp", "/usr/include/nlohmann/json.hpp"];

function readJson(file) {
  return JSON.parse(fs.readFileSync(file, "utf8"));
}

function packageDir(root, name) {
  return path.join(root, "node_modules", name);
}

function licenseText(dir) {
  for (const f of fs.readdirSync(dir)) {
    if (/^(licen[cs]e|copying)(\.(md|txt))?$/i.test(f)) return fs.readFileSync(path.join(dir, f), "utf8");
  }
  return "";
}

function npmEntry(root, name) {
  const dir = packageDir(root, name);
  const pj = readJson(path.join(dir, "package.json"));
  const license = typeof pj.license === "string" ? pj.license : pj.license?.type ?? "UNKNOWN";
  const repo = typeof pj.repository === "string" ? pj.repository : pj.repository?.url ?? "";
  const url = pj.homepage || repo.replace(/^git\+/, "").replace(/\.git$/, "") || `https://www.npmjs.com/package/${name}`;
  return { name, version: pj.version, license, url, kind: "npm", text: licenseText(dir) };
}

function run(cmd, args) {
  try {
    return execFileSync(cmd, args, { encoding: "utf8", stdio: ["ignore", "pipe", "ignore"] }).trim();
  } catch {
    return "";
  }
}

// The licence of a Debian package: the first "License:" of its machine-readable copyright file's
// "Files: *" paragraph, else the first one at all.
function debianLicense(copyright) {
  const paragraphs = copyright.split(/\n\s*\n/);
  const star = paragraphs.find((p) => /^Files:\s*\*\s*$/m.test(p) && /^License:/m.test(p));
  const from = star ?? copyright;
  const m = /^License:\s*(.+)$/m.exec(from);
  return m ? m[1].trim() : "see copyright";
}

function debianEntry(file) {
  const owner = run("dpkg", ["-S", file]).split("\n")[0];
  if (!owner) return null;
  const pkg = owner.split(":")[0].split(",")[0].trim();
  const info = run("dpkg-query", ["-W", "-f", "${source:Package}\t${Version}\t${Homepage}", pkg]);
  if (!info) return null;
  const [source, version, homepage] = info.split("\t");
  let copyright = "";
  try {
    copyright = fs.readFileSync(`/usr/share/doc/${pkg}/copyright`, "utf8");
  } catch {
    copyright = "";
  }
  // Keep the main paragraph and the licence texts; the per-file listings of large copyright
  // files (Boost's runs to megabytes) add nothing to what the user reads.
  const paragraphs = copyright.split(/\n\s*\n/);
  const machineReadable = /^Format:/m.test(paragraphs[0] ?? "");
  const text = machineReadable
    ? paragraphs.filter((p) => /^Files:\s*\*\s*$/m.test(p) || (/^License:/.test(p) && !/^Files:/m.test(p))).join("\n\n")
    : copyright;
  return {
    name: source || pkg,
    version,
    license: copyright ? debianLicense(copyright) : "see copyright",
    url: homepage || `https://tracker.debian.org/pkg/${source || pkg}`,
    kind: "debian",
    text,
  };
}

function debianEntries() {
  const modules = (process.env.MORVANE_LINKED_PC || "").split(/[;\s]+/).filter(Boolean);
  const files = [];
  for (const m of modules) {
    const pc = run("pkg-config", ["--path", m]);
    if (pc) files.push(pc);
  }
  for (const h of HEADER_ONLY) if (fs.existsSync(h)) files.push(h);
  const seen = new Map();
  for (const f of files) {
    const e = debianEntry(f);
    if (e && !seen.has(e.name)) seen.set(e.name, e);
  }
  return [...seen.values()];
}

// The package that a bundled module file belongs to (the last node_modules segment).
function packageOf(id) {
  const clean = id.replace(/^\0/, "").split("?")[0];
  const at = clean.lastIndexOf("/node_modules/");
  if (at < 0) return null;
  const rest = clean.slice(at + "/node_modules/".length).split("/");
  return rest[0].startsWith("@") ? `${rest[0]}/${rest[1]}` : rest[0];
}

export function morvaneAssets() {
  const root = path.resolve(path.dirname(new URL(import.meta.url).pathname), "..");
  return {
    name: "morvane-assets",
    resolveId(id) {
      return id === LICENSES_ID ? RESOLVED : null;
    },
    load(id) {
      return id === RESOLVED ? `export default JSON.parse(${JSON.stringify(PLACEHOLDER)});` : null;
    },
    generateBundle(_options, bundle) {
      // Fonts and their style sheet.
      let css = "/* The interface's two font families, one file per subset. */\n";
      for (const f of FAMILIES) {
        const dir = packageDir(root, f.pkg);
        const meta = readJson(path.join(dir, "metadata.json"));
        const unicode = readJson(path.join(dir, "unicode.json"));
        if (f.stretch && !meta.variable?.wdth) throw new Error(`${f.pkg} has no width axis`);
        // Later faces win where ranges overlap: keep the package's order, which ends with latin.
        for (const subset of Object.keys(unicode).filter((s) => f.subsets.includes(s))) {
          const src = path.join(dir, "files", `${f.base}-${subset}-${f.set}-normal.woff2`);
          const out = `${f.base}-${subset}.woff2`;
          this.emitFile({ type: "asset", fileName: `fonts/${out}`, source: fs.readFileSync(src) });
          css +=
            `@font-face {\n  font-family: "${f.family}";\n  font-style: normal;\n  font-display: swap;\n` +
            `  font-weight: ${f.weight};\n` +
            (f.stretch ? `  font-stretch: ${f.stretch};\n` : "") +
            `  src: url("./${out}") format("woff2");\n  unicode-range: ${unicode[subset]};\n}\n`;
        }
        this.emitFile({ type: "asset", fileName: `fonts/${f.base}-LICENSE.txt`, source: licenseText(dir) });
      }
      this.emitFile({ type: "asset", fileName: "fonts/fonts.css", source: css });

      // Licence list: npm packages in the bundle, the copied fonts, the linked Debian libraries.
      const names = new Set(FAMILIES.map((f) => f.pkg));
      for (const item of Object.values(bundle)) {
        if (item.type !== "chunk") continue;
        for (const id of item.moduleIds) {
          const p = packageOf(id);
          if (p) names.add(p);
        }
      }
      const entries = [...names].sort().map((n) => npmEntry(root, n)).concat(debianEntries());
      const list = entries.map(({ name, version, license, url, kind }) => ({ name, version, license, url, kind }));
      for (const item of Object.values(bundle)) {
        if (item.type === "chunk" && item.code.includes(PLACEHOLDER)) {
          item.code = item.code.replace(JSON.stringify(PLACEHOLDER), JSON.stringify(JSON.stringify(list)));
        }
      }
      const texts = entries
        .map((e) => `${"=".repeat(72)}\n${e.name} ${e.version} (${e.kind}) — ${e.license}\n${e.url}\n${"=".repeat(72)}\n\n${e.text.trim() || "(no licence file shipped)"}\n`)
        .join("\n");
      this.emitFile({ type: "asset", fileName: "licenses.txt", source: texts });
    },
  };
}
