// Holds every rule of the per-language writing files against its own example sentences, in V8 as
// the page checker runs them: each pattern must compile with its flags in Unicode mode, flag every
// `bad` sentence and no `fine` one; an avoid rule's words are matched as the checker matches them,
// case-insensitively as whole words bounded by anything that is not a letter or digit.
// Input: a JSON file {code: [rule, ...]} as our YAML reader read the files. Prints one line per
// fault and exits 1 when there is any.
import { readFileSync } from 'node:fs';

const files = JSON.parse(readFileSync(process.argv[2], 'utf8'));
const faults = [];
let checked = 0;

// Unicode mode allows no identity escapes, so only the syntax characters are escaped.
const escape = (s) => s.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');

function matcher(rule) {
  if (rule.type === 'pattern') return new RegExp(rule.pattern, `${rule.flags ?? ''}u`);
  const words = (Array.isArray(rule.match) ? rule.match : [rule.match]).filter((w) => typeof w === 'string');
  const res = words.map((w) => new RegExp(`(?<![\\p{L}\\p{N}])${escape(w)}(?![\\p{L}\\p{N}])`, 'iu'));
  return { test: (s) => res.some((re) => re.test(s)), exec: (s) => res.map((re) => re.exec(s)).find(Boolean) ?? null };
}

for (const [code, rules] of Object.entries(files)) {
  for (const rule of rules) {
    const where = `${code} ${rule.id}`;
    let re;
    try {
      re = matcher(rule);
    } catch (e) {
      faults.push(`${where}: the pattern does not compile: ${e.message}`);
      continue;
    }
    for (const s of rule.bad ?? []) {
      checked += 1;
      if (!re.test(s)) faults.push(`${where}: bad example not flagged: ${s}`);
    }
    for (const s of rule.fine ?? []) {
      checked += 1;
      const m = re.exec(s);
      if (m) faults.push(`${where}: fine example flagged at "${m[0]}": ${s}`);
    }
  }
}

for (const f of faults) console.log(f);
console.log(`${checked} example sentences, ${faults.length} faults`);
process.exit(faults.length ? 1 : 0);
