// Every class the page's scripts look for is one the page draws: a selector naming a class that
// nothing writes any more matches nothing, silently (a shortened text that skips a mark by a
// class the marks no longer carry, say). Run in Node, from the sources.

import assert from 'node:assert/strict';
import fs from 'node:fs';
import path from 'node:path';
import { test } from 'node:test';
import { fileURLToPath } from 'node:url';

const uiRoot = fileURLToPath(new URL('..', import.meta.url));
const scripts = ['app.js', ...fs.readdirSync(path.join(uiRoot, 'js')).map((name) => `js/${name}`)]
  .map((name) => fs.readFileSync(path.join(uiRoot, name), 'utf8'));
const markup = fs.readFileSync(path.join(uiRoot, 'index.html'), 'utf8');

// The classes named in the selectors the scripts pass to the document's lookups, each written
// out in a quoted string (a selector built from a value is left to that value's own check).
const LOOKUP = /(?:closest|matches|querySelector|querySelectorAll|\$\$|\$)\(\s*(['`])((?:(?!\1)[^$\\])*)\1/g;
const looked = new Set(scripts.flatMap((text) => [...text.matchAll(LOOKUP)].flatMap(([, , selector]) => [...selector.matchAll(/\.(-?[_a-zA-Z][\w-]*)/g)].map(([, name]) => name))));

// Whether the page writes the class: in its markup, or in a script's markup, class list or name.
const written = (name) => {
  const word = `(?<![\\w-])${name.replace(/[-]/g, '\\-')}(?![\\w-])`;
  const inClassAttribute = new RegExp(`class="[^"]*${word}`);
  const inScript = new RegExp(`(?:class="[^"]*|classList\\.(?:add|toggle|remove|contains)\\(\\s*['\`]|className\\s*=\\s*[^;]*['\`][^'\`]*)${word}`);
  return inClassAttribute.test(markup) || scripts.some((text) => inScript.test(text) || new RegExp(`['\`]${word}['\`]`).test(text));
};

test('every class the scripts look for is one the page writes', () => {
  assert.ok(looked.size >= 10, `only ${looked.size} classes found`);
  assert.deepEqual([...looked].filter((name) => !written(name)).sort(), []);
});
