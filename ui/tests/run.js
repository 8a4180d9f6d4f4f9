// Runs the page's tests (every tests/*.test.js, or the files named on the command line) three
// files at a time, each bounded by 15 minutes against a hang, and prints each test as it ends. A
// script of its own rather than `node --test` options, so the same command runs on
// Debian 12's Node 18, whose command line lacks --test-concurrency and --test-timeout.

import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import { run } from 'node:test';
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

// A skipped test, and one marked todo (what it checks is not held to yet), goes with its reason
// to the list that scripts/test prints at the end (HB_SKIPPED_LOG), as the C++ tests' do.
function noteSkipped(data) {
  const log = process.env.HB_SKIPPED_LOG;
  if (!log) return;
  const said = (reason) => (typeof reason === 'string' && reason ? reason : undefined);
  const why = data.skip
    ? said(data.skip) ?? 'skipped without a reason'
    : `marked todo: ${said(data.todo) ?? 'without a reason'}`;
  const file = data.file ? path.relative(path.dirname(here), data.file) : 'tests';
  fs.appendFileSync(log, `ui/${file} ${data.name}: ${why.replaceAll('\n', ' ')}\n`);
}

// Each test as it ends, indented by its nesting, a failure with its cause, then the counts.
async function* readout(events) {
  for await (const { type, data } of events) {
    const indent = '  '.repeat(data?.nesting ?? 0);
    if (type === 'test:pass') {
      const how = data.skip ? ' # skipped' : data.todo ? ' # todo' : '';
      if (data.skip || data.todo) noteSkipped(data);
      yield `${indent}✔ ${data.name}${how} (${Math.round(data.details.duration_ms)} ms)\n`;
    } else if (type === 'test:fail') {
      if (data.todo) noteSkipped(data);
      const error = data.details.error;
      const cause = String(error?.cause?.stack ?? error?.cause ?? error?.stack ?? error);
      yield `${indent}✖ ${data.name}\n${indent}  ${cause.replaceAll('\n', `\n${indent}  `)}\n`;
    } else if (type === 'test:diagnostic') {
      yield `${indent}ℹ ${data.message}\n`;
    }
  }
}

tests.compose(readout).pipe(process.stdout);
