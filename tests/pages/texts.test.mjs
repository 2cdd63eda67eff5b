// The text table and the page sources: every Thai text the pages show has a row, values keep their
// keys' placeholders, and markup is written only through the escaping template.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readdirSync, readFileSync } from 'node:fs';
import { join, relative } from 'node:path';

const UI = new URL('../../ui/', import.meta.url).pathname;
const THAI = /[\u0E00-\u0E7F]/;

function files(dir, suffix) {
  return readdirSync(dir, { withFileTypes: true, recursive: true })
    .filter((entry) => entry.isFile() && entry.name.endsWith(suffix))
    .map((entry) => join(entry.parentPath, entry.name));
}

function tableRows() {
  const rows = [];
  for (const file of files(join(UI, 'src/kit/texts'), '.ts')) {
    for (const line of readFileSync(file, 'utf8').split('\n')) {
      const row = /^\s*("(?:[^"\\]|\\.)*"): ("(?:[^"\\]|\\.)*"),$/.exec(line);
      if (row) rows.push({ key: JSON.parse(row[1]), value: JSON.parse(row[2]), file: relative(UI, file) });
    }
  }
  return rows;
}

const placeholders = (text) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((match) => match[1]).sort();

test('table rows: unique Thai keys, English values with the same placeholders', () => {
  const rows = tableRows();
  assert.ok(rows.length > 40);
  const seen = new Map();
  for (const row of rows) {
    assert.ok(!seen.has(row.key), `"${row.key}" in ${row.file} and ${seen.get(row.key)}`);
    seen.set(row.key, row.file);
    assert.match(row.key, THAI, `key without Thai: "${row.key}"`);
    assert.doesNotMatch(row.value, THAI, `value still Thai: "${row.key}"`);
    assert.ok(row.value.trim().length > 0, `empty value for "${row.key}"`);
    assert.deepEqual(placeholders(row.value), placeholders(row.key), `placeholders of "${row.key}"`);
  }
});

// Texts shown by the pages: the static texts and attributes of the two pages, and every single-quoted
// Thai literal of the page sources (the AI prompts, which are not shown, are written in double quotes).
function shownTexts() {
  const texts = [];
  for (const file of files(UI, '.html').filter((path) => !path.includes('/node_modules/'))) {
    const source = readFileSync(file, 'utf8');
    for (const match of source.matchAll(/>([^<>]+)</g)) texts.push({ text: match[1].replace(/\s+/g, ' ').trim(), file });
    for (const match of source.matchAll(/\s(?:placeholder|title|aria-label)="([^"]*)"/g)) texts.push({ text: match[1], file });
  }
  for (const file of files(join(UI, 'src'), '.ts').filter((path) => !path.includes('/kit/texts/'))) {
    const source = readFileSync(file, 'utf8');
    for (const match of source.matchAll(/'((?:[^'\\\n]|\\.)*)'/g)) texts.push({ text: match[1].replace(/\\'/g, "'"), file });
  }
  return texts.filter((entry) => THAI.test(entry.text));
}

test('every Thai text the pages show has a row', () => {
  const keys = new Set(tableRows().map((row) => row.key));
  const missing = shownTexts().filter((entry) => !keys.has(entry.text));
  assert.deepEqual(missing.map((entry) => `${relative(UI, entry.file)}: ${entry.text}`), []);
});

// The live window shows the statuses a recording sets as they come, through the table: each Thai one
// needs a row (the listening message also begins the ones that carry more after it).
test('every Thai status text of a recording has a row', () => {
  const keys = new Set(tableRows().map((row) => row.key));
  const source = readFileSync(new URL('../../src/recording/live.h', import.meta.url), 'utf8');
  const statuses = [...source.matchAll(/constexpr std::string_view \w+_MESSAGE = ("(?:[^"\\]|\\.)*");/g)].map((match) => JSON.parse(match[1]));
  assert.ok(statuses.length >= 3);
  assert.deepEqual(statuses.filter((text) => THAI.test(text) && !keys.has(text)), []);
});

test('markup is written only through the escaping template', () => {
  const writers = /\.(innerHTML|outerHTML)\s*=|insertAdjacentHTML|document\.write|createContextualFragment|DOMParser|srcdoc|setHTMLUnsafe|\.html\s*\(/;
  const unquoted = /=\$\{/;
  const offenders = [];
  for (const file of files(join(UI, 'src'), '.ts')) {
    const name = relative(UI, file);
    readFileSync(file, 'utf8').split('\n').forEach((line, index) => {
      if (name !== 'src/kit/html.ts' && writers.test(line)) offenders.push(`${name}:${index + 1}: ${line.trim()}`);
      if (unquoted.test(line)) offenders.push(`${name}:${index + 1}: unquoted attribute value: ${line.trim()}`);
    });
  }
  assert.deepEqual(offenders, []);
});
