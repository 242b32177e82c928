// Seeds for the Figma fuzz target (tests/fuzz/fig): the binary test Figma schema (for inputs of
// kind 2), canvases with deflate chunks (kind 0), schema-and-message pairs from the random kiwi
// corpus (kind 1) and messages of the test schema (kind 2).
//   node fuzz_seeds.mjs <corpus folder> <kiwi corpus folder> <schema.bin>
import { readFileSync, readdirSync, writeFileSync } from 'node:fs';
import { join, dirname } from 'node:path';
import { fileURLToPath } from 'node:url';
import { deflateRawSync, deflateSync } from 'node:zlib';
import kiwi from 'kiwi-schema';

const here = dirname(fileURLToPath(import.meta.url));
const [out, kiwiCorpus, schemaOut] = process.argv.slice(2);
const schema = kiwi.parseSchema(readFileSync(join(here, 'figma_test.kiwi'), 'utf8'));
const compiled = kiwi.compileSchema(schema);
const schemaBytes = kiwi.encodeBinarySchema(schema);
writeFileSync(schemaOut, schemaBytes);

const u32 = (n) => { const b = Buffer.alloc(4); b.writeUInt32LE(n); return b; };
const canvas = (chunks) => Buffer.concat([Buffer.from('fig-kiwi'), u32(48), ...chunks.flatMap((c) => [u32(c.length), c])]);
const seed = (kind, bytes) => Buffer.concat([Buffer.from([kind]), Buffer.from(bytes)]);

const golden = JSON.parse(readFileSync(join(here, 'golden', 'design.message.json'), 'utf8'));
for (const n of golden.nodeChanges) for (const p of [...(n.fillPaints || []), ...(n.strokePaints || [])])
  if (p.image && p.image.hash) p.image.hash = Uint8Array.from(p.image.hash);
const message = compiled.encodeMessage(golden);
const small = compiled.encodeMessage({ nodeChanges: golden.nodeChanges.slice(0, 4) });
let i = 0;
const write = (bytes) => writeFileSync(join(out, `seed-${i++}`), bytes);
write(seed(0, canvas([deflateRawSync(schemaBytes), deflateRawSync(message)])));
write(seed(0, canvas([deflateSync(schemaBytes), deflateRawSync(small)])));
write(seed(2, message));
write(seed(2, small));
for (const f of readdirSync(kiwiCorpus).filter((f) => f.endsWith('.schema'))) {
  const base = join(kiwiCorpus, f.slice(0, -'.schema'.length));
  const s = readFileSync(`${base}.schema`);
  write(seed(1, Buffer.concat([u32(s.length), s, readFileSync(`${base}.message`)])));
}
