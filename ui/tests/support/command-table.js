// The backend's command table as the build writes it (target command_table_json): named by
// HB_COMMAND_TABLE, else the newer of the test build's (scripts/test) and the release build's
// (scripts/run) under the project folder `root`.

import fs from 'node:fs';
import path from 'node:path';
import { fileURLToPath } from 'node:url';

const projectRoot = fileURLToPath(new URL('../../..', import.meta.url));

export function loadCommandTable({ env = process.env, root = projectRoot } = {}) {
  const built = ['build/test', 'build/release'].map((build) => path.join(root, build, 'command-table.json'));
  const file = env.HB_COMMAND_TABLE
    || built.filter((candidate) => fs.existsSync(candidate))
      .sort((a, b) => fs.statSync(b).mtimeMs - fs.statSync(a).mtimeMs)[0];
  if (!file || !fs.existsSync(file)) {
    throw new Error(`No command table at ${file ?? built.join(' or ')}: build the target command_table_json, or name the file in HB_COMMAND_TABLE.`);
  }
  return JSON.parse(fs.readFileSync(file, 'utf8'));
}
