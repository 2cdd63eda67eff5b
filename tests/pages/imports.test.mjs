// The pages' imports point one way: the kit below everything, the views over it, and the main
// window's frame, which mounts the views, on top. A view that needs something of the frame gets it
// from below both (the kit), or from the frame as an argument.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { dirname, join, relative, resolve, sep } from 'node:path';

const SRC = new URL('../../ui/src/', import.meta.url).pathname;

// What the files of each folder may import besides their own folder ('' is the top of the sources).
const MAY_IMPORT = {
  '': [],
  kit: [],
  live: ['kit'],
  workspace: ['kit'],
  import: ['kit', 'workspace'],
  settings: ['kit'],
  main: ['kit', 'workspace', 'import', 'settings'],
};

const folderOf = (path) => {
  const parts = relative(SRC, path).split(sep);
  return parts.length > 1 ? parts[0] : '';
};

function importsOf(file) {
  const source = readFileSync(file, 'utf8');
  const found = [...source.matchAll(/^\s*(?:import|export)\b[^'";]*?\bfrom\s*'([^']+)'|\bimport\(\s*'([^']+)'\s*\)|^\s*import\s*'([^']+)'/gm)];
  return found.map((match) => match[1] ?? match[2] ?? match[3]).filter((target) => target.startsWith('.'));
}

test('every import of the pages points down: kit ← views ← the main window', () => {
  const files = readdirSync(SRC, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith('.ts'))
    .map((entry) => join(entry.parentPath, entry.name));
  assert.ok(files.length > 30);
  const wrong = [];
  for (const file of files) {
    const from = folderOf(file);
    assert.ok(from in MAY_IMPORT, `a folder without a row: ${from}`);
    for (const target of importsOf(file)) {
      const path = resolve(dirname(file), target);
      // Assets from outside the sources (the logo) are no part of the order.
      if (!path.startsWith(SRC)) continue;
      const to = folderOf(path);
      if (to !== from && !MAY_IMPORT[from].includes(to)) wrong.push(`${relative(SRC, file)} -> ${target}`);
    }
  }
  assert.deepEqual(wrong, []);
});
