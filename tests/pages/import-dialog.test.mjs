// The import dialog in chromium with the fake bridge: a transcript file, a WAV made here (pieces in
// order with the prompt tail, progress, cancel, failures), the length limit after decoding, and an
// auto-summary request arriving while an import runs.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { contracts, lastToast, startBrowser } from './support/browser.mjs';
import { sampleMeetings, storeScript } from './support/meetings.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

const NOW = new Date(2026, 11, 14, 15, 0).getTime();
const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
const DIALOG = 'dialog.import-modal';
const clean = (text) => text.replace(/\s+/g, ' ').trim();

async function openImport({ init = '', ...options } = {}) {
  const opened = await browser.open('index.html', {
    startAt: NOW,
    init: storeScript(sampleMeetings(NOW)) + ';' + init,
    answers: { list_models: models, get_settings: { ...contracts.get_settings.result, summaryEngine: 'cloud' } },
    ...options,
  });
  const { page } = opened;
  await page.waitForSelector('#main .m-head');
  await page.click('#list [data-import]');
  await page.waitForSelector(`${DIALOG}[open]`);
  return opened;
}

const choose = (page, name, mimeType, buffer) => page.setInputFiles(`${DIALOG} input[name="file"]`, { name, mimeType, buffer });
const uploads = (page) => page.evaluate(() => window.__store.saves.filter((meeting) => meeting.id.startsWith('upload-')));
const pcmCalls = (page) => page.evaluate(() => window.__fake.calls.filter((call) => call.name === 'transcribe_pcm').map((call) => call.args));

// A 16 kHz mono 16-bit WAV: a 220 Hz tone, silent where `quiet(second)` says so.
function wav(seconds, quiet = () => false) {
  const count = seconds * 16_000;
  const bytes = Buffer.alloc(44 + count * 2);
  bytes.write('RIFF', 0);
  bytes.writeUInt32LE(36 + count * 2, 4);
  bytes.write('WAVEfmt ', 8);
  bytes.writeUInt32LE(16, 16);
  bytes.writeUInt16LE(1, 20);
  bytes.writeUInt16LE(1, 22);
  bytes.writeUInt32LE(16_000, 24);
  bytes.writeUInt32LE(32_000, 28);
  bytes.writeUInt16LE(2, 32);
  bytes.writeUInt16LE(16, 34);
  bytes.write('data', 36);
  bytes.writeUInt32LE(count * 2, 40);
  for (let i = 0; i < count; i++) {
    const value = quiet(i / 16_000) ? 0 : Math.round(Math.sin((2 * Math.PI * 220 * i) / 16_000) * 9000);
    bytes.writeInt16LE(value, 44 + i * 2);
  }
  return bytes;
}

test('a transcript file: the name stays text, the lines become a meeting that is selected and offered a summary', async () => {
  const { page, messages } = await openImport();
  assert.equal(await page.isDisabled(`${DIALOG} [data-imp="go"]`), true);
  await choose(page, 'report.pdf', 'application/pdf', Buffer.from('%PDF'));
  assert.equal(await page.textContent(`${DIALOG} .imp-error`), 'ไฟล์นี้นำเข้าไม่ได้ ใช้ไฟล์เสียง วิดีโอ หรือ .vtt .srt .txt');
  assert.equal(await page.isHidden(`${DIALOG} .imp-details`), true);

  const name = 'team_<img src=x onerror=alert(1)>_"notes".vtt';
  const vtt = 'WEBVTT\n\n00:00:01.000 --> 00:00:03.000\n<v Ann>Hello <b>all</b></v>\n\n00:10:00.000 --> 00:10:02.000\nBob: Bye';
  await choose(page, name, 'text/vtt', Buffer.from(vtt));
  assert.equal(await page.isVisible(`${DIALOG} .imp-error`), false);
  assert.equal(await page.textContent(`${DIALOG} .imp-file`), name);
  assert.equal(await page.locator(`${DIALOG} img`).count(), 0);
  assert.equal(await page.inputValue('#impTitle'), 'team <img src=x onerror=alert(1)> "notes"');
  assert.equal(await page.isHidden(`${DIALOG} .imp-audio`), true);
  await page.fill('#impTitle', '  Retro <Q4>  ');
  await page.click(`${DIALOG} [data-imp="go"]`);

  await page.waitForSelector('dialog.modal .sum-dialog');
  assert.equal(await page.locator(DIALOG).count(), 0);
  const [meeting] = await uploads(page);
  assert.match(meeting.id, /^upload-[0-9a-z]+-[0-9a-z]{5}$/);
  assert.deepEqual(
    { ...meeting, id: undefined, startedAt: undefined, endedAt: meeting.endedAt - meeting.startedAt },
    {
      id: undefined,
      title: 'Retro <Q4>',
      platform: 'other',
      app: 'ไฟล์ที่อัปโหลด',
      url: '',
      status: 'ended',
      startedAt: undefined,
      endedAt: 605_000,
      entries: [
        { id: 'f0', speaker: 'Ann', text: 'Hello all', t: 1000 },
        { id: 'f1', speaker: 'Bob', text: 'Bye', t: 600_000 },
      ],
      source: 'desktop',
    },
  );
  assert.equal(await page.getAttribute('#list .mitem[aria-current="page"]', 'data-id'), meeting.id);
  assert.equal(clean(await lastToast(page)), 'นำเข้าแล้ว 2 ข้อความ');
  assert.match(clean(await page.textContent('dialog.modal .sum-dialog')), /Retro <Q4> · 2 ข้อความ/);
  await page.click('dialog.modal button[value="cancel"]');
  assert.equal((await page.evaluate(() => window.__fake.names())).includes('cloud_summarize'), false);
  assert.deepEqual(messages.filter((message) => message.startsWith('dialog:') || message.startsWith('pageerror')), []);
});

test('a WAV: pieces in order with the prompt tail, a silent piece skipped, progress, English speaker', async () => {
  // 95 s: speech, speech, silence from 56 s to 90 s, speech.
  const audio = wav(95, (second) => second >= 56 && second < 90);
  const { page } = await openImport();
  await choose(page, 'standup_call.wav', 'audio/wav', audio);
  await page.waitForFunction(() => !document.querySelector('dialog.import-modal [data-imp="go"]').disabled);
  assert.equal(await page.textContent(`${DIALOG} .imp-file`), 'standup_call.wav · 2 นาที');
  assert.equal(await page.textContent(`${DIALOG} .imp-note`), 'ถอดเสียงในเครื่องนี้ด้วยโมเดลของแอป ฟรี เสียงไม่ออกจากเครื่อง');
  await page.selectOption('#impLang', 'en');
  await page.evaluate(() => {
    let n = 0;
    window.__fake.answer('transcribe_pcm', () => (++n === 1 ? `  ${'a'.repeat(150)}${'b'.repeat(100)}  ` : `piece ${n}`));
    window.__fake.hold('transcribe_pcm');
  });
  await page.click(`${DIALOG} [data-imp="go"]`);

  const progress = async () => [clean(await page.textContent(`${DIALOG} .imp-progress-text`)), await page.evaluate(() => document.querySelector('dialog.import-modal .meter > span').style.width)];
  const nextPiece = async (count) => {
    await page.waitForFunction((n) => window.__fake.calls.filter((call) => call.name === 'transcribe_pcm').length === n, count);
  };
  await nextPiece(1);
  assert.deepEqual(await progress(), ['กำลังถอดเสียง 0/4 ช่วง', '0%']);
  assert.equal(await page.getAttribute(`${DIALOG} .drop`, 'class'), 'drop off');
  assert.equal(await page.isDisabled(`${DIALOG} [data-imp="go"]`), true);
  await page.evaluate(() => {
    window.__fake.release('transcribe_pcm');
    window.__fake.hold('transcribe_pcm');
  });
  await nextPiece(2);
  assert.deepEqual(await progress(), ['กำลังถอดเสียง 1/4 ช่วง', '25%']);
  await page.evaluate(() => window.__fake.release('transcribe_pcm'));
  await page.waitForSelector('dialog.modal .sum-dialog');

  const calls = await pcmCalls(page);
  // Pieces 0, 1 and 3 are sent; piece 2 is silence.
  assert.equal(calls.length, 3);
  assert.deepEqual(calls.map((call) => call.prompt), ['', 'a'.repeat(100) + 'b'.repeat(100), 'piece 2']);
  assert.deepEqual(calls.map((call) => call.lang), ['en', 'en', 'en']);
  const samples = calls.map((call) => Buffer.from(call.pcm, 'base64').length / 2);
  assert.ok(samples[0] > 27 * 16_000 && samples[0] <= 30 * 16_000, `first piece ${samples[0]}`);
  const first = Buffer.from(calls[0].pcm, 'base64');
  assert.deepEqual([first.readInt16LE(0), Math.abs(first.readInt16LE(2 * 18) - audio.readInt16LE(44 + 2 * 18)) <= 2], [0, true]);

  const [meeting] = await uploads(page);
  assert.equal(meeting.title, 'standup call');
  assert.deepEqual(meeting.entries.map((entry) => [entry.id, entry.speaker, entry.text]), [
    ['u0', 'Speaker', 'a'.repeat(150) + 'b'.repeat(100)],
    ['u1', 'Speaker', 'piece 2'],
    ['u3', 'Speaker', 'piece 3'],
  ]);
  assert.equal(meeting.entries[0].t, 0);
  assert.ok(meeting.entries[2].t >= 81_000 && meeting.entries[2].t <= 90_000);
  assert.equal(meeting.endedAt - meeting.startedAt, 95_000);
});

test('cancel midway leaves no meeting; a failed piece shows its text and keeps the file for another try', async () => {
  const { page } = await openImport();
  await choose(page, 'call.wav', 'audio/wav', wav(65));
  await page.waitForFunction(() => !document.querySelector('dialog.import-modal [data-imp="go"]').disabled);
  await page.evaluate(() => window.__fake.hold('transcribe_pcm'));
  await page.click(`${DIALOG} [data-imp="go"]`);
  await page.waitForFunction(() => window.__fake.calls.some((call) => call.name === 'transcribe_pcm'));
  await page.click(`${DIALOG} [data-imp="close"]`);
  await page.waitForSelector(DIALOG, { state: 'detached' });
  await page.evaluate(() => window.__fake.release('transcribe_pcm'));
  await page.waitForTimeout(500);
  assert.equal((await pcmCalls(page)).length, 1);
  assert.deepEqual(await uploads(page), []);

  await page.click('#list [data-import]');
  await choose(page, 'call.wav', 'audio/wav', wav(65));
  await page.waitForFunction(() => !document.querySelector('dialog.import-modal [data-imp="go"]').disabled);
  const missing = 'ยังไม่ได้ดาวน์โหลดโมเดลถอดเสียง เปิดหน้าตั้งค่าเพื่อดาวน์โหลดก่อน';
  await page.evaluate((text) => window.__fake.reject('transcribe_pcm', text), missing);
  await page.click(`${DIALOG} [data-imp="go"]`);
  await page.waitForSelector(`${DIALOG} .imp-error:not([hidden])`);
  assert.equal(await page.textContent(`${DIALOG} .imp-error`), missing);
  assert.equal(await page.isHidden(`${DIALOG} .imp-progress`), true);
  assert.equal(await page.getAttribute(`${DIALOG} .drop`, 'class'), 'drop');
  assert.deepEqual(await uploads(page), []);
  await page.evaluate(() => window.__fake.answer('transcribe_pcm', 'hello'));
  await page.click(`${DIALOG} [data-imp="go"]`);
  await page.waitForSelector('dialog.modal .sum-dialog');
  assert.deepEqual((await uploads(page))[0].entries.map((entry) => entry.text), ['hello', 'hello', 'hello']);
});

test('a piece answered as the dialog closes is the last one: nothing more is sent or saved', async () => {
  const { page } = await openImport();
  await choose(page, 'call.wav', 'audio/wav', wav(65));
  await page.waitForFunction(() => !document.querySelector('dialog.import-modal [data-imp="go"]').disabled);
  await page.evaluate(() => window.__fake.hold('transcribe_pcm'));
  await page.click(`${DIALOG} [data-imp="go"]`);
  await page.waitForFunction(() => window.__fake.calls.some((call) => call.name === 'transcribe_pcm'));
  // The answer arrives in the same task as the close, before the dialog's close event.
  await page.evaluate(() => {
    document.querySelector('dialog.import-modal').close();
    window.__fake.release('transcribe_pcm');
  });
  await page.waitForSelector(DIALOG, { state: 'detached' });
  await page.waitForTimeout(500);
  assert.equal((await pcmCalls(page)).length, 1);
  assert.deepEqual(await uploads(page), []);
});

test('a file whose length could not be read is refused once decoding shows it is over 3 hours', async () => {
  // The media element cannot read this file; the decoder reports 3 h and 1 s of audio.
  const init = `(() => {
    OfflineAudioContext.prototype.decodeAudioData = async () => ({ numberOfChannels: 1, getChannelData: () => ({ length: (10800 + 1) * 16000 }) });
  })()`;
  const { page } = await openImport({ init });
  await choose(page, 'long.opus', 'audio/x-unknown', Buffer.from('not really audio'));
  await page.waitForFunction(() => !document.querySelector('dialog.import-modal [data-imp="go"]').disabled);
  assert.equal(await page.textContent(`${DIALOG} .imp-file`), 'long.opus');
  await page.click(`${DIALOG} [data-imp="go"]`);
  await page.waitForSelector(`${DIALOG} .imp-error:not([hidden])`);
  assert.equal(await page.textContent(`${DIALOG} .imp-error`), 'ไฟล์ยาวเกิน 3 ชั่วโมง ตัดเป็นส่วนๆ ก่อนแล้วนำเข้าทีละไฟล์');
  assert.deepEqual(await pcmCalls(page), []);
});

test('an auto-summary request during an import waits for it instead of ending it', async () => {
  const { page } = await openImport();
  await choose(page, 'call.wav', 'audio/wav', wav(40));
  await page.waitForFunction(() => !document.querySelector('dialog.import-modal [data-imp="go"]').disabled);
  await page.evaluate(() => window.__fake.hold('transcribe_pcm'));
  await page.click(`${DIALOG} [data-imp="go"]`);
  await page.waitForFunction(() => window.__fake.calls.some((call) => call.name === 'transcribe_pcm'));
  await page.evaluate(() => window.__fake.emit('open-meeting', { id: 'desktop-yesterday', summarize: true }));
  await page.waitForTimeout(800);
  assert.equal(await page.locator(`${DIALOG}[open]`).count(), 1);
  assert.equal(await page.locator('.sum-dialog').count(), 0);

  await page.evaluate(() => window.__fake.release('transcribe_pcm'));
  await page.waitForSelector('dialog.modal .sum-dialog');
  const [meeting] = await uploads(page);
  assert.equal(meeting.entries.length, 2);
  assert.match(clean(await page.textContent('dialog.modal .sum-dialog')), /call · 2 ข้อความ/);
  await page.click('dialog.modal button[value="cancel"]');
  // Then the recording's own offer.
  await page.waitForFunction(() => /Teams 13\/12 10:00/.test(document.querySelector('dialog.modal .sum-dialog')?.textContent ?? ''));
  assert.equal(await page.getAttribute('#list .mitem[aria-current="page"]', 'data-id'), 'desktop-yesterday');
});
