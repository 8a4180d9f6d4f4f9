// The import graph of the page's modules, read from their source: each module's static
// `import … from` and `export … from` of a relative path, and the first cycle in it.

import fs from 'node:fs';
import path from 'node:path';

const IMPORT = /^\s*(?:import\s+(?:[\w$*{},\s]+?\s+from\s+)?|export\s+(?:\*(?:\s+as\s+[\w$]+)?|\{[^}]*\})\s*from\s+)['"]([^'"]+)['"]/gm;

// Module path (relative to root) → the modules it imports, for every .js file under the given
// paths (files, or folders read one level deep).
export function importGraph(root, entries) {
  const files = entries.flatMap((entry) => {
    const full = path.join(root, entry);
    if (!fs.statSync(full).isDirectory()) return [entry];
    return fs.readdirSync(full).filter((name) => name.endsWith('.js')).map((name) => path.posix.join(entry, name));
  });
  const graph = new Map();
  for (const file of files) {
    const source = fs.readFileSync(path.join(root, file), 'utf8');
    const imports = [...source.matchAll(IMPORT)]
      .map((match) => match[1])
      .filter((specifier) => specifier.startsWith('.'))
      .map((specifier) => path.posix.join(path.posix.dirname(file), specifier));
    graph.set(file, [...new Set(imports)]);
  }
  return graph;
}

// The first cycle found, as the path that closes it (["a.js", "b.js", "a.js"]), or null.
export function findCycle(graph) {
  const done = new Set();
  const trail = [];
  const onTrail = new Set();
  const visit = (file) => {
    if (onTrail.has(file)) return [...trail.slice(trail.indexOf(file)), file];
    if (done.has(file)) return null;
    trail.push(file);
    onTrail.add(file);
    for (const next of graph.get(file) ?? []) {
      const cycle = visit(next);
      if (cycle) return cycle;
    }
    trail.pop();
    onTrail.delete(file);
    done.add(file);
    return null;
  };
  for (const file of [...graph.keys()].sort()) {
    const cycle = visit(file);
    if (cycle) return cycle;
  }
  return null;
}
