// Runs the page's tests (every tests/*.test.js, or the files named on the command line) three
// files at a time, each in a process of its own, and prints each file's tests as they ended once
// the file is done, then the counts. A file is bounded by its progress, not by its length: it is
// stopped only once none of its tests has ended for 15 minutes, far above what its longest test
// needs, so a slow machine makes a file slower, never red, and a hang still ends. A script of its
// own rather than `node --test` options, so the same command runs on Debian 12's Node 18, whose
// command line lacks --test-concurrency and --test-timeout.

import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import process from 'node:process';
import readline from 'node:readline';
import { fileURLToPath } from 'node:url';
import { MARK } from './support/report-lines.js';

const here = path.dirname(fileURLToPath(import.meta.url));
const named = process.argv.slice(2);
const files = named.length > 0
  ? named.map((name) => path.resolve(name))
  : fs.readdirSync(here).filter((name) => name.endsWith('.test.js')).sort().map((name) => path.join(here, name));

// Each file starts a browser of its own: three at a time keep a shared machine usable.
const CONCURRENCY = 3;
const STALL_MS = 15 * 60 * 1000;
// A file told to stop closes its browser first; one that does not end after this is killed.
const STOP_GRACE_MS = 30 * 1000;

const counts = { tests: 0, suites: 0, pass: 0, fail: 0, cancelled: 0, skipped: 0, todo: 0 };
const started = Date.now();

// A skipped test, and one marked todo (what it checks is not held to yet), goes with its reason
// to the list that scripts/test prints at the end (HB_SKIPPED_LOG), as the C++ tests' do.
function noteSkipped(file, event) {
  const log = process.env.HB_SKIPPED_LOG;
  if (!log) return;
  const said = (reason) => (typeof reason === 'string' && reason ? reason : undefined);
  const why = event.skip
    ? said(event.skip) ?? 'skipped without a reason'
    : `marked todo: ${said(event.todo) ?? 'without a reason'}`;
  fs.appendFileSync(log, `ui/${path.relative(path.dirname(here), file)} ${event.name}: ${why.replaceAll('\n', ' ')}\n`);
}

// One event as a line: each test as it ended, indented by its nesting, a failure with its cause.
function readout(file, event) {
  const indent = '  '.repeat(event.nesting ?? 0);
  if (event.type === 'test:diagnostic') return `${indent}ℹ ${event.message}\n`;
  if (!event.suite) {
    counts.tests += 1;
    if (event.type === 'test:pass') {
      if (event.skip) counts.skipped += 1;
      else if (event.todo) counts.todo += 1;
      else counts.pass += 1;
    } else if (event.todo) counts.todo += 1;
    else if (event.cancelled) counts.cancelled += 1;
    else counts.fail += 1;
  } else counts.suites += 1;
  if (event.skip || event.todo) noteSkipped(file, event);
  if (event.type === 'test:pass') {
    const how = event.skip ? ' # skipped' : event.todo ? ' # todo' : '';
    return `${indent}✔ ${event.name}${how} (${Math.round(event.duration)} ms)\n`;
  }
  return `${indent}✖ ${event.name}\n${indent}  ${event.cause.replaceAll('\n', `\n${indent}  `)}\n`;
}

// Runs one file; resolves with its output once it ended. Every test that ends is progress.
function runFile(file) {
  return new Promise((resolve) => {
    const reporter = path.join(here, 'support/report-lines.js');
    const child = spawn(process.execPath, [`--test-reporter=${reporter}`, '--test-reporter-destination=stdout', file], {
      stdio: ['ignore', 'pipe', 'pipe'],
    });
    let output = '';
    let failed = false;
    let lastEnded = { at: Date.now(), name: undefined };
    let stopped;
    readline.createInterface({ input: child.stdout }).on('line', (line) => {
      if (!line.startsWith(MARK)) {
        output += `${line}\n`;
        return;
      }
      const event = JSON.parse(line.slice(MARK.length));
      if (event.type === 'test:pass' || event.type === 'test:fail') lastEnded = { at: Date.now(), name: event.name };
      if (event.type === 'test:fail' && !event.todo) failed = true;
      output += readout(file, event);
    });
    child.stderr.on('data', (chunk) => {
      output += chunk;
    });
    const watchdog = setInterval(() => {
      if (stopped !== undefined || Date.now() - lastEnded.at < STALL_MS) return;
      const last = lastEnded.name === undefined ? 'none had' : `the last was "${lastEnded.name}"`;
      stopped = `stopped: no test ended in ${STALL_MS / 60000} minutes (${last})`;
      child.kill('SIGTERM');
      setTimeout(() => child.kill('SIGKILL'), STOP_GRACE_MS).unref();
    }, 1000);
    child.on('close', (code, signal) => {
      clearInterval(watchdog);
      const name = path.relative(process.cwd(), file);
      if (stopped !== undefined) {
        output += `✖ ${name}\n  ${stopped}\n`;
        counts.fail += 1;
      } else if (code !== 0 && !failed) {
        // A file that ends badly with no failed test (it did not load, or its process died).
        output += `✖ ${name}\n  its process ended with ${signal ?? `exit code ${code}`}\n`;
        counts.fail += 1;
      }
      resolve(output);
    });
  });
}

const queue = [...files];
async function worker() {
  for (let file = queue.shift(); file !== undefined; file = queue.shift()) {
    process.stdout.write(await runFile(file));
  }
}
await Promise.all(Array.from({ length: Math.min(CONCURRENCY, files.length) }, worker));

for (const [name, count] of Object.entries(counts)) process.stdout.write(`ℹ ${name} ${count}\n`);
process.stdout.write(`ℹ duration_ms ${Date.now() - started}\n`);
if (counts.fail > 0 || counts.cancelled > 0) process.exitCode = 1;
