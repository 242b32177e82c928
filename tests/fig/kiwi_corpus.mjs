// Writes a corpus of random kiwi schemas and messages, each encoded and then decoded again by the
// independent kiwi codec, for the decoder tests to compare with. For case i: case-i.schema (the
// binary schema), case-i.message (the encoded "Message") and case-i.json (what the codec's
// decodeMessage gave: 64-bit integers as decimal strings, byte arrays as arrays of numbers, NaN
// and the infinities as the strings "NaN", "Infinity" and "-Infinity").
//   node kiwi_corpus.mjs <folder> <seed> <count>
import { writeFileSync } from 'node:fs';
import { join } from 'node:path';
import kiwi from 'kiwi-schema';

const [folder, seedText, countText] = process.argv.slice(2);
let seed = Number(seedText) >>> 0 || 1;
function rand() {
  // xorshift32: the same corpus for the same seed.
  seed ^= seed << 13; seed >>>= 0;
  seed ^= seed >>> 17;
  seed ^= seed << 5; seed >>>= 0;
  return seed / 4294967296;
}
const int = (n) => Math.floor(rand() * n);
const pick = (a) => a[int(a.length)];
const PRIMS = ['bool', 'byte', 'int', 'uint', 'float', 'string', 'int64', 'uint64'];

function randomSchema() {
  const defs = [];
  const enums = 1 + int(3), structs = 1 + int(4), messages = 1 + int(4);
  for (let i = 0; i < enums; i++) {
    const n = 1 + int(6);
    const used = new Set();
    const members = [];
    for (let j = 0; j < n; j++) {
      let v;
      do { v = rand() < 0.8 ? j : int(5000); } while (used.has(v));
      used.add(v);
      members.push(`V${j}_${i} = ${v};`);
    }
    defs.push({ kind: 'enum', name: `E${i}`, text: `enum E${i} { ${members.join(' ')} }` });
  }
  const fieldType = (allowStructsBelow, allowMessages) => {
    const r = rand();
    if (r < 0.55) return pick(PRIMS);
    if (r < 0.7) return `E${int(enums)}`;
    if (r < 0.85 && allowStructsBelow > 0) return `S${int(allowStructsBelow)}`;
    if (allowMessages) return `M${int(messages)}`;
    return pick(PRIMS);
  };
  for (let i = 0; i < structs; i++) {
    const n = int(5);
    const fields = [];
    for (let j = 0; j < n; j++) fields.push(`${fieldType(i, false)}${rand() < 0.25 ? '[]' : ''} s${j};`);
    defs.push({ kind: 'struct', name: `S${i}`, text: `struct S${i} { ${fields.join(' ')} }` });
  }
  for (let i = 0; i <= messages; i++) {
    const name = i === messages ? 'Message' : `M${i}`;
    const n = 1 + int(8);
    const fields = [];
    // The codec takes the ids 1 to n, in any order.
    const ids = Array.from({ length: n }, (_, j) => j + 1);
    for (let j = n - 1; j > 0; j--) {
      const k = int(j + 1);
      [ids[j], ids[k]] = [ids[k], ids[j]];
    }
    for (let j = 0; j < n; j++)
      fields.push(`${fieldType(structs, true)}${rand() < 0.3 ? '[]' : ''} m${j} = ${ids[j]};`);
    defs.push({ kind: 'message', name, text: `message ${name} { ${fields.join(' ')} }` });
  }
  // Definitions in a shuffled order, so type indices point both ways.
  for (let i = defs.length - 1; i > 0; i--) {
    const j = int(i + 1);
    [defs[i], defs[j]] = [defs[j], defs[i]];
  }
  return defs.map((d) => d.text).join('\n');
}

function randomString() {
  const pieces = ['a', 'Z', ' ', 'é', 'ß', '漢', '字', '😀', 'Figma', '\n', '"', '\\', '€'];
  let s = '';
  const n = int(12);
  for (let i = 0; i < n; i++) s += pick(pieces);
  return s;
}

function randomFloat() {
  const r = rand();
  if (r < 0.05) return 0;
  if (r < 0.08) return NaN;
  if (r < 0.1) return rand() < 0.5 ? Infinity : -Infinity;
  if (r < 0.15) return Math.fround(3.4e38 * (rand() - 0.5));
  if (r < 0.2) return Math.fround(1e-30 * rand());
  return Math.fround((rand() - 0.5) * Math.pow(10, int(8) - 2));
}

function randomPrim(type) {
  switch (type) {
    case 'bool': return rand() < 0.5;
    case 'byte': return int(256);
    case 'int': return pick([0, -1, 1, 2147483647, -2147483648, int(1000) - 500, int(4294967296) - 2147483648]);
    case 'uint': return pick([0, 1, 127, 128, 16383, 16384, 4294967295, int(4294967296)]);
    case 'float': return randomFloat();
    case 'string': return randomString();
    case 'int64': return pick([0n, -1n, 1n, 9223372036854775807n, -9223372036854775808n,
      BigInt(int(1e9)) * BigInt(int(1e9)) - 500000000000000000n]);
    case 'uint64': return pick([0n, 1n, 127n, 128n, 18446744073709551615n, 72057594037927935n,
      72057594037927936n, BigInt(int(1e9)) * BigInt(int(1e9))]);
  }
}

function randomValue(schema, type, isArray, depth) {
  if (isArray) {
    const n = depth > 3 ? 0 : int(5);
    if (type === 'byte') return Uint8Array.from({ length: n + int(20) }, () => int(256));
    return Array.from({ length: n }, () => randomValue(schema, type, false, depth + 1));
  }
  if (PRIMS.includes(type)) return randomPrim(type);
  const def = schema.definitions.find((d) => d.name === type);
  if (def.kind === 'ENUM') return pick(def.fields).name;
  const out = {};
  for (const f of def.fields) {
    if (def.kind === 'MESSAGE' && (rand() < 0.3 || depth > 4)) continue;
    out[f.name] = randomValue(schema, f.type, f.isArray, depth + 1);
  }
  return out;
}

function canonical(value) {
  return JSON.stringify(value, (key, v) => {
    if (typeof v === 'bigint') return v.toString();
    if (v instanceof Uint8Array) return Array.from(v);
    if (typeof v === 'number' && !Number.isFinite(v)) return Number.isNaN(v) ? 'NaN' : v > 0 ? 'Infinity' : '-Infinity';
    return v;
  });
}

const count = Number(countText);
for (let i = 0; i < count; i++) {
  const schema = kiwi.parseSchema(randomSchema());
  const compiled = kiwi.compileSchema(schema);
  const bytes = compiled.encodeMessage(randomValue(schema, 'Message', false, 0));
  const decoded = compiled.decodeMessage(bytes);
  writeFileSync(join(folder, `case-${i}.schema`), kiwi.encodeBinarySchema(schema));
  writeFileSync(join(folder, `case-${i}.message`), bytes);
  writeFileSync(join(folder, `case-${i}.json`), canonical(decoded));
}
