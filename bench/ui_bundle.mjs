#!/usr/bin/env node
// Size of the interface's JavaScript and CSS after brotli (as the program embeds them), without
// the fonts, against the 400 KB goal. Usage: node bench/ui_bundle.mjs [build/ui/dist]
import fs from "node:fs";
import path from "node:path";
import zlib from "node:zlib";

const dist = path.resolve(process.argv[2] || "build/ui/dist");
const GOAL = 400 * 1024;
let raw = 0;
let packed = 0;
const rows = [];
for (const dir of [dist, path.join(dist, "assets")]) {
  for (const name of fs.readdirSync(dir)) {
    if (!/\.(js|css)$/.test(name)) continue;
    const data = fs.readFileSync(path.join(dir, name));
    const br = zlib.brotliCompressSync(data, { params: { [zlib.constants.BROTLI_PARAM_QUALITY]: 11 } }).length;
    raw += data.length;
    packed += br;
    rows.push([path.relative(dist, path.join(dir, name)), data.length, br]);
  }
}
for (const [name, size, br] of rows) console.log(`${name.padEnd(40)} ${String(size).padStart(8)} B  ${String(br).padStart(8)} B brotli`);
console.log(`JS+CSS: ${raw} B raw, ${packed} B brotli = ${(packed / 1024).toFixed(1)} KB; ${(packed / GOAL).toFixed(3)} of the 400 KB goal`);
