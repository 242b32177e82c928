// Encodes one message with the independent kiwi codec: the schema text and the message as JSON
// in, the binary schema and the encoded message out (of the type named last, "Message" when not
// given). Byte arrays are given as arrays of numbers,
// 64-bit integers as decimal strings.
//   node kiwi_encode.mjs <schema.kiwi> <message.json> <schema.bin> <message.bin> [type]
import { readFileSync, writeFileSync } from 'node:fs';
import kiwi from 'kiwi-schema';

const [schemaFile, messageFile, schemaOut, messageOut, root = 'Message'] = process.argv.slice(2);
const schema = kiwi.parseSchema(readFileSync(schemaFile, 'utf8'));
const compiled = kiwi.compileSchema(schema);
const byName = new Map(schema.definitions.map((d) => [d.name, d]));

// Turns the JSON form into what the encoder takes: Uint8Array for byte[], BigInt for 64-bit.
function prepare(value, type, isArray) {
  if (value === null || value === undefined) return value;
  if (isArray) {
    if (type === 'byte') return Uint8Array.from(value);
    return value.map((v) => prepare(v, type, false));
  }
  if (type === 'int64' || type === 'uint64') return BigInt(value);
  const def = byName.get(type);
  if (def && def.kind !== 'ENUM') {
    const out = {};
    for (const [k, v] of Object.entries(value)) {
      const f = def.fields.find((x) => x.name === k);
      out[k] = f ? prepare(v, f.type, f.isArray) : v;
    }
    return out;
  }
  return value;
}

const message = prepare(JSON.parse(readFileSync(messageFile, 'utf8')), root, false);
writeFileSync(schemaOut, kiwi.encodeBinarySchema(schema));
writeFileSync(messageOut, compiled[`encode${root}`](message));
