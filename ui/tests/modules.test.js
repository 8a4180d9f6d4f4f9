// The page's modules form no import cycle: views learn of changes through the subscription list
// and reach each other only through it or the frame, so no module imports one that imports it
// back. Run in Node, from the sources.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';
import { findCycle, importGraph } from './support/module-graph.js';

const uiRoot = fileURLToPath(new URL('..', import.meta.url));

test('no page module imports a module that imports it back', () => {
  const graph = importGraph(uiRoot, ['app.js', 'js']);
  assert.ok(graph.size > 20, `only ${graph.size} modules read`);
  for (const [file, imports] of graph) {
    for (const imported of imports) assert.ok(graph.has(imported), `${file} imports ${imported}, which is not a page module`);
  }
  const cycle = findCycle(graph);
  assert.equal(cycle, null, `import cycle: ${cycle?.join(' → ')}`);
});

test('the check finds a cycle however it is written, and only a cycle', () => {
  const root = fs.mkdtempSync(path.join(os.tmpdir(), 'hb-modules-'));
  try {
    const write = (name, text) => fs.writeFileSync(path.join(root, name), text);
    write('a.js', "import { b } from './b.js';\nexport const TEXT = 'import x from \"./d.js\"';\n");
    write('b.js', "import {\n  c,\n} from './c.js';\nimport './e.js';\nexport const b = 1;\n");
    write('c.js', "export * from './a.js';\n");
    write('d.js', "import { a } from './a.js';\n");
    write('e.js', "export { b as e } from './b.js';\n");
    const graph = importGraph(root, ['.']);
    assert.deepEqual(Object.fromEntries(graph), {
      'a.js': ['b.js'], 'b.js': ['c.js', 'e.js'], 'c.js': ['a.js'], 'd.js': ['a.js'], 'e.js': ['b.js'],
    });
    assert.deepEqual(findCycle(graph), ['a.js', 'b.js', 'c.js', 'a.js']);
    graph.set('c.js', []);
    assert.deepEqual(findCycle(graph), ['b.js', 'e.js', 'b.js']);
    graph.set('e.js', []);
    assert.equal(findCycle(graph), null, 'a module imported along two paths is no cycle');
  } finally {
    fs.rmSync(root, { recursive: true, force: true });
  }
});
