// Importing recordings through the real main window: an MP3 and an M4A of about 65 s of speech are
// decoded by the web view, transcribed in three pieces by the tiny Whisper model, and saved as a
// meeting file whose lines follow the speech.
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

// Three topics, each padded with silence, so every piece holds one topic: 28 s + 28 s + 9 s.
const TOPICS = [
  ['apple', 28, 'Apples grow on trees in the orchard. We picked red apples and green apples this autumn. The apple harvest was larger than last year, and the apple juice tastes sweet. Next week we will sell apples at the market. Bring baskets for the apples, because the apples are heavy.'],
  ['bicycle', 28, 'Bicycles are parked outside the office. Many people ride bicycles to work every morning. The city built new lanes for bicycles, and bicycle repairs are cheap. Please lock your bicycle near the door. A bicycle with a basket is useful for shopping.'],
  ['mountain', 9, 'Mountains are covered with snow in winter. We hiked up the mountains on Sunday.'],
];

const HEARD = { apple: 'orchard', bicycle: 'every morning', mountain: 'snow' };

function encode(wav, target, encoder) {
  execFileSync('gst-launch-1.0', ['-q', 'filesrc', `location=${wav}`, '!', 'wavparse', '!', 'audioconvert', '!', 'audioresample', '!', ...encoder, '!', 'filesink', `location=${target}`]);
}

before(() => {
  if (skip) return;
  work = fs.mkdtempSync(path.join(os.tmpdir(), 'duvuzav-import-'));
  const parts = TOPICS.map(([word, seconds, text]) => {
    const spoken = path.join(work, `${word}.wav`);
    execFileSync('espeak-ng', ['-v', 'en-us', '-s', '130', '-w', spoken, text]);
    const length = Number(execFileSync('soxi', ['-D', spoken], { encoding: 'utf8' }));
    assert.ok(length < seconds - 1.5, `${word}: ${length} s of speech does not fit ${seconds} s`);
    const padded = path.join(work, `${word}-padded.wav`);
    execFileSync('sox', [spoken, '-r', '16000', '-c', '1', '-b', '16', padded, 'pad', '0', String(seconds - length)]);
    return padded;
  });
  const wav = path.join(work, 'speech.wav');
  execFileSync('sox', [...parts, wav]);
  encode(wav, path.join(work, 'weekly_notes.mp3'), ['lamemp3enc']);
  encode(wav, path.join(work, 'weekly_notes.m4a'), ['avenc_aac', '!', 'mp4mux']);
});

after(() => {
  if (work) fs.rmSync(work, { recursive: true, force: true });
});

for (const extension of ['mp3', 'm4a']) {
  test(`an ${extension.toUpperCase()} of speech becomes a meeting whose lines follow it`, { skip, timeout: 600_000 }, async () => {
    const app = await startImporting(`import-${extension}`);
    try {
      await openDialog(app, path.join(work, `weekly_notes.${extension}`));
      await app.waitFor(() => app.run(`return !document.querySelector('${DIALOG} [data-imp="go"]').disabled`), { timeout: 120_000, what: 'the import button' });
      assert.equal(await app.run("return document.querySelector('#impTitle').value"), 'weekly notes');
      await app.run("document.querySelector('#impLang').value = 'en'");
      await app.click(`${DIALOG} [data-imp="go"]`);
      await app.waitFor(
        async () => {
          const error = await app.run(`return document.querySelector('${DIALOG} .imp-error:not([hidden])')?.textContent ?? ''`);
          if (error) throw new Error(error);
          return app.run("return Boolean(document.querySelector('dialog.modal .sum-dialog'))");
        },
        { timeout: 480_000, what: 'the import to end' },
      );
      const folder = path.join(app.folders.data, 'meetings');
      const files = fs.readdirSync(folder).filter((name) => name.startsWith('upload-'));
      assert.equal(files.length, 1);
      const meeting = JSON.parse(fs.readFileSync(path.join(folder, files[0]), 'utf8'));
      assert.equal(meeting.title, 'weekly notes');
      assert.equal(meeting.status, 'ended');
      assert.deepEqual(meeting.entries.map((entry) => entry.id), ['u0', 'u1', 'u2']);
      const times = meeting.entries.map((entry) => entry.t);
      assert.equal(times[0], 0);
      assert.ok(times[1] >= 27_000 && times[1] <= 30_000 && times[2] >= 54_000 && times[2] <= 60_000, `piece starts ${times}`);
      // The tiny model may mishear a topic's word after lossy encoding ("buy sickle"): a phrase of the
      // topic will do as well.
      TOPICS.forEach(([word], index) => assert.match(meeting.entries[index].text.toLowerCase(), new RegExp(`${word}|${HEARD[word]}`), `piece ${index}: ${meeting.entries[index].text}`));
      assert.ok(meeting.endedAt - meeting.startedAt >= 64_000);
      await app.screenshot(`import-${extension}`);
    } finally {
      await app.close();
    }
  });
}
