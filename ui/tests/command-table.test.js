// Where the page's tests and benchmarks find the backend's command table without being told: the
// test build's (scripts/test) or the release build's (scripts/run), whichever was written last.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { loadCommandTable } from './support/command-table.js';

test('the newer of the test and release builds\' tables, unless HB_COMMAND_TABLE names one', (t) => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hb-command-table-'));
  t.after(() => fs.rmSync(root, { recursive: true, force: true }));
  const write = (build, seconds) => {
    const file = path.join(root, 'build', build, 'command-table.json');
    fs.mkdirSync(path.dirname(file), { recursive: true });
    fs.writeFileSync(file, JSON.stringify({ from: build }));
    fs.utimesSync(file, seconds, seconds);
    return file;
  };
  const load = (env = {}) => loadCommandTable({ env, root }).from;

  assert.throws(() => load(), (error) => error.message.includes(path.join(root, 'build/test/command-table.json'))
    && error.message.includes(path.join(root, 'build/release/command-table.json')));
  write('release', 1000);
  assert.equal(load(), 'release', 'scripts/run built only the release build');
  write('test', 2000);
  assert.equal(load(), 'test');
  write('release', 3000);
  assert.equal(load(), 'release');
  const named = write('elsewhere', 10);
  assert.equal(load({ HB_COMMAND_TABLE: named }), 'elsewhere');
  assert.throws(() => load({ HB_COMMAND_TABLE: path.join(root, 'missing.json') }), /No command table at .*missing\.json/);
});
