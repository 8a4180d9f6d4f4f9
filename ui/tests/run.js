// Runs the page's tests (every tests/*.test.js, or the files named on the command line) three
// files at a time, each bounded by 15 minutes against a hang, and reports them as `node --test`
// does. A script of its own rather than `node --test` options, so the same command runs on
// Debian 12's Node 18, whose command line lacks --test-concurrency and --test-timeout.

import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { run } from 'node:test';
import { spec } from 'node:test/reporters';
import { fileURLToPath } from 'node:url';

const here = path.dirname(fileURLToPath(import.meta.url));
const named = process.argv.slice(2);
const files = named.length > 0
  ? named.map((name) => path.resolve(name))
  : fs.readdirSync(here).filter((name) => name.endsWith('.test.js')).sort().map((name) => path.join(here, name));

// Each file starts a browser of its own: three at a time keep a shared machine usable.
const tests = run({ files, concurrency: 3, timeout: 15 * 60 * 1000 });
tests.on('test:fail', () => {
  process.exitCode = 1;
});
tests.compose(new spec()).pipe(process.stdout);
