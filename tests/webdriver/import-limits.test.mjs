// The length limit in the real main window: a recording whose header announces 3 hours and 1 second
// is refused before any work.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { execFileSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { missing } from './harness.mjs';
import { DIALOG, openDialog, startImporting } from './import-support.mjs';

const skip = missing() ?? false;
let work;

before(() => {
  if (skip) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'duvuzav-import-limits-'));
  // Silence; the length is in the header, read without decoding.
  execFileSync('sox', ['-n', '-r', '8000', '-c', '1', '-b', '8', '-e', 'unsigned-integer', path.join(work, 'long.wav'), 'trim', '0', '10801']);
});

after(() => {
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

test('a recording of 3 hours and 1 second is refused before any work', { skip, timeout: 600_000 }, async () => {
  const app = await startImporting('import-long');
  try {
    await openDialog(app, path.join(work, 'long.wav'));
    const error = await app.waitFor(() => app.run(`return document.querySelector('${DIALOG} .imp-error:not([hidden])')?.textContent`), {
      what: 'the refusal',
    });
    assert.equal(error, 'ไฟล์ยาวเกิน 3 ชั่วโมง ตัดเป็นส่วนๆ ก่อนแล้วนำเข้าทีละไฟล์');
    assert.equal(await app.run(`return document.querySelector('${DIALOG} [data-imp="go"]').disabled`), true);
    const folder = path.join(app.folders.data, 'meetings');
    assert.deepEqual(fs.existsSync(folder) ? fs.readdirSync(folder).filter((name) => name.startsWith('upload-')) : [], []);
  } finally {
    await app.close();
  }
});
