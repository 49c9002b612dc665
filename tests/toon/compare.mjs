// Encodes every corpus value with our encoder and with the format's reference
// encoder: the texts must be byte-identical, and the reference decoder must
// read our text back as the same JSON value.
// Usage: node compare.mjs ENCODER REFERENCE_DIR CORPUS_DIR
import { spawnSync } from 'node:child_process';
import { readdirSync, readFileSync } from 'node:fs';
import { createRequire } from 'node:module';
import path from 'node:path';
import { pathToFileURL } from 'node:url';

const [encoder, refDir, corpusDir] = process.argv.slice(2);
const entry = createRequire(path.join(refDir, 'index.js')).resolve('@toon-format/toon');
const { encode, decode } = await import(pathToFileURL(entry).href);
const options = { indent: 2, delimiter: ',', keyFolding: 'off' };

// JSON equality: object members compare whatever their order.
function sameJson(a, b) {
  if (Array.isArray(a) || Array.isArray(b)) {
    return Array.isArray(a) && Array.isArray(b) && a.length === b.length && a.every((x, i) => sameJson(x, b[i]));
  }
  if (a === null || b === null || typeof a !== 'object' || typeof b !== 'object') return Object.is(a, b) || a === b;
  const keys = Object.keys(a);
  return keys.length === Object.keys(b).length && keys.every((k) => Object.hasOwn(b, k) && sameJson(a[k], b[k]));
}

function firstDifference(ours, expected) {
  const a = ours.split('\n');
  const b = expected.split('\n');
  for (let i = 0; i < Math.max(a.length, b.length); i++) {
    if (a[i] !== b[i]) return `line ${i + 1}: ours ${JSON.stringify(a[i])}, reference ${JSON.stringify(b[i])}`;
  }
  return 'texts differ';
}

function check(text) {
  const value = JSON.parse(text);
  const run = spawnSync(encoder, { input: text, encoding: 'utf8' });
  if (run.status !== 0) return [`our encoder failed: ${run.stderr.trim()}`];
  const problems = [];
  if (run.stdout !== encode(value, options)) problems.push(firstDifference(run.stdout, encode(value, options)));
  try {
    if (!sameJson(decode(run.stdout), value)) problems.push('our text decodes to a different value');
  } catch (e) {
    problems.push(`our text does not decode: ${e.message}`);
  }
  return problems;
}

const names = readdirSync(corpusDir).filter((n) => n.endsWith('.json')).sort();
if (names.length === 0) {
  console.error(`no corpus files in ${corpusDir}`);
  process.exit(1);
}
let failed = 0;
for (const name of names) {
  const problems = check(readFileSync(path.join(corpusDir, name), 'utf8'));
  console.log(`${problems.length ? 'FAIL' : 'ok  '} ${name}`);
  for (const p of problems) console.log(`     ${p}`);
  if (problems.length) failed++;
}
console.log(`${names.length - failed} passed, ${failed} failed`);
process.exit(failed ? 1 : 0);
