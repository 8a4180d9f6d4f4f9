// The page's benchmarks: runs every *.bench.js beside this file (or those named on the command
// line) one after the other, each in a process of its own, and fails when one does. Not part of
// `npm test`: run it with `npm run bench`.

import { spawnSync } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const named = process.argv.slice(2);
const files = named.length > 0
  ? named.map((name) => path.resolve(name))
  : fs.readdirSync(here).filter((name) => name.endsWith('.bench.js')).sort().map((name) => path.join(here, name));

let failed = 0;
for (const file of files) {
  console.log(`# ${path.basename(file)}`);
  const run = spawnSync(process.execPath, [file], { stdio: 'inherit' });
  if (run.status !== 0) failed += 1;
}
process.exit(failed === 0 ? 0 : 1);
