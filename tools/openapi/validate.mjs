// Validates docs/openapi.json as an OpenAPI 3.1 document with swagger-parser (against the
// official schema of the format, every $ref resolved), and checks that it and docs/API.md
// are what build.mjs makes from its definitions.
import SwaggerParser from '@apidevtools/swagger-parser';
import { execFileSync } from 'node:child_process';
import { readFileSync } from 'node:fs';
import { dirname, join } from 'node:path';
import { fileURLToPath } from 'node:url';

const here = dirname(fileURLToPath(import.meta.url));
const file = process.argv[2] || join(here, '..', '..', 'docs', 'openapi.json');
const doc = JSON.parse(readFileSync(file, 'utf8'));
if (doc.openapi !== '3.1.0') throw new Error(`${file}: openapi is ${doc.openapi}, not 3.1.0`);

// validate() changes the object it is given; it gets a copy.
await SwaggerParser.validate(structuredClone(doc));

let operations = 0;
for (const item of Object.values(doc.paths)) operations += Object.keys(item).length;
console.log(`${file}: valid OpenAPI ${doc.openapi}, ${Object.keys(doc.paths).length} paths, ${operations} operations`);

execFileSync(process.execPath, [join(here, 'build.mjs'), '--check'], { stdio: 'inherit' });
console.log('docs/openapi.json and docs/API.md are up to date');
