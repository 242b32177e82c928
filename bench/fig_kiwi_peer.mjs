// The peer of bench_fig_decode: builds the 20,000-node canvas message with kiwi-schema, writes the
// binary schema and the message for the C++ side, then times kiwi-schema's own decodeMessage on it
// and reports (one JSON line) the mean time per decode, the heap the decoded tree holds and the
// process's peak resident memory.
//   node --expose-gc bench/fig_kiwi_peer.mjs <folder> [rounds]
import { readFileSync, writeFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';
import { createRequire } from 'node:module';

const here = dirname(fileURLToPath(import.meta.url));
const require = createRequire(join(here, '..', 'tests', 'fig', 'package.json'));
const kiwi = require('kiwi-schema');

const [folder, roundsText = '40'] = process.argv.slice(2);
const schema = kiwi.parseSchema(readFileSync(join(here, '..', 'tests', 'fig', 'figma_test.kiwi'), 'utf8'));
const codec = kiwi.compileSchema(schema);

// A design-like file: 10 pages, frames of cards, each card a rectangle with an image or a solid
// fill, a title and a body text; 20,000 nodes in all.
const nodes = [];
const guid = (s, l) => ({ sessionID: s, localID: l });
const solid = (r, g, b, a = 1) => ({ type: 'SOLID', color: { r, g, b, a }, opacity: 1, visible: true });
nodes.push({ guid: guid(0, 0), type: 'DOCUMENT', name: 'Document' });
let id = 1;
for (let page = 0; nodes.length < 20000; page++) {
  const pageId = guid(0, id++);
  nodes.push({ guid: pageId, type: 'CANVAS', name: `Page ${page + 1}`, parentIndex: { guid: guid(0, 0), position: String.fromCharCode(33 + page) },
    fillPaints: [solid(0.96, 0.96, 0.96)] });
  for (let f = 0; f < 50 && nodes.length < 20000; f++) {
    const frameId = guid(1, id++);
    nodes.push({ guid: frameId, type: 'FRAME', name: `Section ${f}`, parentIndex: { guid: pageId, position: `a${f}` },
      size: { x: 1440, y: 900 }, transform: { m00: 1, m01: 0, m02: 0, m10: 0, m11: 1, m12: f * 960 },
      fillPaints: [solid(1, 1, 1)], stackMode: 'VERTICAL', stackSpacing: 24, cornerRadius: 0 });
    for (let c = 0; c < 13 && nodes.length < 20000; c++) {
      const cardId = guid(2, id++);
      nodes.push({ guid: cardId, type: 'RECTANGLE', name: `Card ${c}`, parentIndex: { guid: frameId, position: `b${c}` },
        size: { x: 320, y: 240 }, transform: { m00: 1, m01: 0, m02: 24 + c * 340, m10: 0, m11: 1, m12: 120 },
        fillPaints: c % 3 ? [solid(c / 13, 0.4, 0.8)] : [{ type: 'IMAGE', image: { hash: Uint8Array.from({ length: 20 }, (_, i) => (i * 7 + c) & 255), name: `img${c}` } }],
        strokePaints: [solid(0, 0, 0, 0.12)], strokeWeight: 1, cornerRadius: 16, opacity: 0.98 });
      nodes.push({ guid: guid(3, id++), type: 'TEXT', name: 'Title', parentIndex: { guid: cardId, position: 'a' },
        size: { x: 280, y: 28 }, transform: { m00: 1, m01: 0, m02: 20, m10: 0, m11: 1, m12: 20 },
        fillPaints: [solid(0.1, 0.1, 0.12)], textData: { characters: `Quarterly review, part ${c}` },
        fontName: { family: 'Inter', style: 'Semi Bold' }, fontSize: 20 });
    }
  }
}
nodes.length = 20000;
const message = { type: 1, sessionID: 1, nodeChanges: nodes };
const bytes = codec.encodeMessage(message);
writeFileSync(join(folder, 'schema.bin'), kiwi.encodeBinarySchema(schema));
writeFileSync(join(folder, 'message.bin'), bytes);

const rounds = Number(roundsText);
for (let i = 0; i < 5; i++) codec.decodeMessage(bytes);  // warm the compiled decoder up
const start = process.hrtime.bigint();
for (let i = 0; i < rounds; i++) codec.decodeMessage(bytes);
const ns = Number(process.hrtime.bigint() - start) / rounds;

global.gc();
const before = process.memoryUsage().heapUsed;
const kept = codec.decodeMessage(bytes);
global.gc();
const heap = process.memoryUsage().heapUsed - before;
console.log(JSON.stringify({ ns_per_decode: ns, heap_bytes: heap, message_bytes: bytes.length,
  nodes: kept.nodeChanges.length, max_rss_kb: process.resourceUsage().maxRSS }));
