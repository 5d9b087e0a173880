// Checks every answer that the e2e suites recorded (TARNWELL_RECORD_ANSWERS, see
// tests/e2e/support/fixture.cpp) against the API document: the route and the status must be
// documented, a body must have a documented media type, and a JSON body must validate against
// the schema of its route and status (JSON Schema 2020-12, as OpenAPI 3.1 uses, by Ajv).
// Every operation of the document must have been answered at least once.
//   node check_answers.mjs docs/openapi.json build/test/answers
import Ajv2020 from 'ajv/dist/2020.js';
import addFormats from 'ajv-formats';
import { readdirSync, readFileSync } from 'node:fs';
import { join } from 'node:path';

const [docFile, dir] = process.argv.slice(2);
const doc = JSON.parse(readFileSync(docFile, 'utf8'));

const ajv = new Ajv2020({ strict: false, allErrors: true });
addFormats(ajv);
ajv.addSchema({ $id: 'doc', components: doc.components });

// A schema of the document with its local references pointed at the registered copy.
function rebase(schema) {
  if (Array.isArray(schema)) return schema.map(rebase);
  if (schema === null || typeof schema !== 'object') return schema;
  const out = {};
  for (const [k, v] of Object.entries(schema)) {
    out[k] = k === '$ref' && typeof v === 'string' && v.startsWith('#/') ? `doc${v}` : rebase(v);
  }
  return out;
}

// Path templates as patterns; among matches the one with the most literal segments wins
// ("/members/by-email" over "/members/{user_id}").
const routes = Object.keys(doc.paths).map((template) => {
  const parts = template.split('/');
  const pattern = parts
    .map((p) => (p === '{filepath}' ? '.*' : p.startsWith('{') ? '[^/]+' : p.replace(/[.*+?^${}()|[\]\\]/g, '\\$&')))
    .join('/');
  return { template, regex: new RegExp(`^${pattern}$`), literals: parts.filter((p) => !p.startsWith('{')).length };
});
function route(method, path) {
  const candidates = routes
    .filter((r) => r.regex.test(path) && doc.paths[r.template][method])
    .sort((a, b) => b.literals - a.literals);
  return candidates[0]?.template;
}

const validators = new Map();
function validatorFor(key, schema) {
  if (!validators.has(key)) validators.set(key, ajv.compile(rebase(schema)));
  return validators.get(key);
}

const records = [];
for (const name of readdirSync(dir)) {
  if (!name.endsWith('.jsonl')) continue;
  for (const line of readFileSync(join(dir, name), 'utf8').split('\n')) {
    if (line) records.push(JSON.parse(line));
  }
}
if (records.length === 0) {
  console.error(`no recorded answers in ${dir}: the e2e tests did not run with TARNWELL_RECORD_ANSWERS`);
  process.exit(1);
}

const failures = [];
const covered = new Set();
let checked = 0;
let unrouted = 0;
let bodies = 0;
for (const r of records) {
  const method = r.method.toLowerCase();
  const template = route(method, r.path);
  if (!template) {
    unrouted++; // the router's 404s and redirects: no route of the document
    continue;
  }
  const where = `${r.method} ${r.path}${r.query ? '?' + r.query : ''} -> ${r.status}`;
  const operation = doc.paths[template][method];
  checked++;
  const response = operation.responses[String(r.status)];
  const crossOrigin = r.request_headers.some((h) => h.toLowerCase() === 'origin');
  if (!response) {
    // Answers of the global layers, the same on every route: a fault, and a refused origin.
    if (r.body_size === 0 && (r.status === 500 || (r.status === 403 && crossOrigin))) continue;
    // The router's own 404: a route of the document that this server was started without.
    if (r.status === 404 && r.body === '404 page not found') {
      checked--;
      unrouted++;
      continue;
    }
    failures.push(`${where}: status not documented for ${r.method} ${template}`);
    continue;
  }
  covered.add(`${method} ${template}`);
  if (r.body_size === 0) continue; // HEAD, 204, 304 and the empty 500 of a fault
  if (!response.content) {
    failures.push(`${where}: a body where the document has none`);
    continue;
  }
  const media = r.content_type.split(';')[0].trim();
  const type = Object.keys(response.content).find((t) => t === media || t === '*/*');
  if (!type) {
    failures.push(`${where}: media type "${media}" not documented (${Object.keys(response.content)})`);
    continue;
  }
  // Only a body documented as JSON is read as JSON ("*/*" is any file's bytes).
  if (r.body === null || type !== 'application/json') continue;
  let value;
  try {
    value = JSON.parse(r.body);
  } catch (e) {
    failures.push(`${where}: not JSON: ${e.message}`);
    continue;
  }
  const validate = validatorFor(`${method} ${template} ${r.status}`, response.content[type].schema);
  bodies++;
  if (!validate(value)) {
    const errors = validate.errors.slice(0, 5).map((e) => `${e.instancePath || '/'} ${e.message} ${JSON.stringify(e.params)}`);
    failures.push(`${where}: ${errors.join('; ')}\n    body: ${r.body.slice(0, 300)}`);
  }
}

const uncovered = [];
for (const [template, item] of Object.entries(doc.paths)) {
  for (const method of Object.keys(item)) {
    if (!covered.has(`${method} ${template}`)) uncovered.push(`${method.toUpperCase()} ${template}`);
  }
}
for (const u of uncovered) failures.push(`no recorded answer for ${u}`);

// Each distinct failure once, with how often it came.
const counts = new Map();
for (const f of failures) counts.set(f, (counts.get(f) || 0) + 1);
for (const [f, n] of counts) console.error(n > 1 ? `${f} (x${n})` : f);
console.log(
  `${records.length} recorded answers: ${checked} on documented routes (${bodies} JSON bodies validated), ` +
    `${unrouted} on no route; ${covered.size} operations answered; ${failures.length} failed`,
);
process.exit(failures.length ? 1 : 0);
