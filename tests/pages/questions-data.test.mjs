// The pure parts of questions, ask-all and sharing: the one-meeting context, the ask-all context with its
// limit and excerpts, the meetings a question over all meetings may use, the cited meetings, the share
// record and the user's actions as the dialog saves them.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { uiModule } from './support/modules.mjs';

const { setUiLanguage, dateTimeLabel } = await uiModule('kit/index.js');
const { meetingContext, questionPrompt } = await uiModule('workspace/prompts.js');
const {
  AskAllContext,
  askAllContext,
  askAllBlock,
  askAllItem,
  askAllMeetings,
  askAllPrompt,
  citedMeetings,
  excerpt,
  shareRecord,
  shareLifeLine,
  actionToSave,
  actionPreview,
  userActions,
  qaItems,
  CONTEXT_LIMIT,
} = await uiModule('workspace/ask-prompts.js');

const golden = (name) => readFileSync(new URL(`./golden/${name}`, import.meta.url), 'utf8');
const DAY = 86_400_000;
const NOW = new Date(2026, 11, 14, 15, 0).getTime();
const line = (speaker, text, t) => ({ id: `l${t}`, speaker, text, t });

test('one-meeting context: title in Thai, the stored summary when there is one, the transcript', () => {
  const meeting = {
    id: 'm',
    title: 'งบ <Q3> & "แผน"',
    startedAt: NOW,
    entries: [line('ฉัน', 'สวัสดี', 0), line('May', 'Budget is fine', 65_000)],
  };
  const transcript = '<transcript>\n00:00 ฉัน: สวัสดี\n01:05 May: Budget is fine\n</transcript>';
  setUiLanguage('en', false);
  assert.equal(meetingContext(meeting), `ชื่อการประชุม: งบ <Q3> & "แผน"\n\n${transcript}`);
  assert.equal(meetingContext({ ...meeting, summary: '' }), `ชื่อการประชุม: งบ <Q3> & "แผน"\n\n${transcript}`);
  assert.equal(
    meetingContext({ ...meeting, summary: '## ภาพรวม\nok' }),
    `ชื่อการประชุม: งบ <Q3> & "แผน"\n\n<summary>\n## ภาพรวม\nok\n</summary>\n\n${transcript}`,
  );
  assert.equal(questionPrompt(meeting, ' who? ').user, `${meetingContext(meeting)}\n\nQuestion: who?`);
  setUiLanguage('th', false);
});

test('ask-all blocks: header lines, summary before transcript, excerpts of 3000, items without a body', () => {
  setUiLanguage('th', false);
  const started = new Date(2026, 11, 1, 9, 30).getTime();
  const base = { id: 'a', title: 'Kick-off', startedAt: started, entries: [line('ฉัน', 'hello', 0)] };
  const date = dateTimeLabel(started);
  const cases = [
    [
      { ...base, folder: 'ทีมขาย', tags: ['ลูกค้า', 'ด่วน'], summaries: { general: { text: 'general text' } }, summary: 'old' },
      `<meeting>\n### Kick-off\nวันที่: ${date}\nโฟลเดอร์: ทีมขาย\nแท็ก: ลูกค้า, ด่วน\n<summary>\ngeneral text\n</summary>\n</meeting>`,
    ],
    // Only the stored `summary` of an older document; no folder and no tags: no such lines.
    [{ ...base, summary: 'old summary' }, `<meeting>\n### Kick-off\nวันที่: ${date}\n<summary>\nold summary\n</summary>\n</meeting>`],
    // A blank summary does not count: the start of the transcript stands in.
    [
      { ...base, summary: '  \n ' },
      `<meeting>\n### Kick-off\nวันที่: ${date}\n<transcript excerpt>\n00:00 ฉัน: hello\n</transcript excerpt>\n</meeting>`,
    ],
    [{ ...base, entries: [line('', '   ', 0)].slice(1) }, undefined],
  ];
  for (const [meeting, block] of cases) assert.equal(askAllBlock(askAllItem(meeting)), block, JSON.stringify(meeting));

  const long = { ...base, entries: [line('ฉัน', 'ก'.repeat(5000), 0)] };
  const body = askAllBlock(askAllItem(long)).split('<transcript excerpt>\n')[1].split('\n</transcript excerpt>')[0];
  assert.equal(body.length, 3000);
  assert.ok(body.startsWith('00:00 ฉัน: กกก'));
  // A character outside the first plane at the cut is left out whole, never split in two.
  assert.equal(excerpt('a'.repeat(2999) + '😀b'), 'a'.repeat(2999));
  assert.equal(excerpt('a'.repeat(2998) + '😀b'), 'a'.repeat(2998) + '😀');
});

test('ask-all context: blocks while they fit, counting 2 per separator; the first misfit ends it', () => {
  const item = (id, size) => ({ id, title: id, date: 'd', tags: [], summary: 'x'.repeat(size), transcript: '' });
  const length = (size) => askAllBlock(item('m0', size)).length;
  const overhead = length(1) - 1;
  // Three blocks of 100 units need 100 + 2 + 100 + 2 + 100 = 304.
  const size = 100 - overhead;
  const three = [item('m0', size), item('m1', size), item('m2', size)];
  const cases = [
    [304, ['m0', 'm1', 'm2']],
    [303, ['m0', 'm1']],
    [100, ['m0']],
    [99, []],
  ];
  for (const [limit, ids] of cases) {
    const context = askAllContext(three, limit);
    assert.deepEqual(context.used.map((used) => used.id), ids, `limit ${limit}`);
    assert.ok(context.text.length <= limit);
    assert.equal(context.text, ids.map((id) => askAllBlock(three.find((one) => one.id === id))).join('\n\n'));
  }
  // A smaller block after the first misfit is not taken; items without a body are passed over.
  const skipping = askAllContext([item('big', 400), { ...item('empty', 0), summary: ' ' }, item('a', size), item('huge', 900), item('small', 1)], 700);
  assert.deepEqual(skipping.used.map((used) => used.id), ['big', 'a']);
  assert.equal(skipping.full, true);

  // At the real limit: meetings without summaries give at most 3000 units of transcript each.
  setUiLanguage('th', false);
  const meetings = Array.from({ length: 60 }, (_, i) => ({
    id: `m${i}`,
    title: `Meeting ${i}`,
    startedAt: NOW - i * DAY,
    entries: [line('ฉัน', 'ข'.repeat(4000), 0)],
  }));
  const real = new AskAllContext();
  for (const meeting of meetings) if (!real.add(askAllItem(meeting))) break;
  const block = askAllBlock(askAllItem(meetings[0])).length;
  assert.equal(real.used.length, Math.floor((CONTEXT_LIMIT + 2) / (block + 2)));
  assert.ok(real.text.length <= CONTEXT_LIMIT && real.text.length + 2 + block > CONTEXT_LIMIT);
  assert.deepEqual(real.used.map((used) => used.id), meetings.slice(0, real.used.length).map((meeting) => meeting.id));
});

test('ask-all meetings: period, folder, tag, never a live one, newest first', () => {
  const meeting = (id, daysAgo, extra = {}) => ({ id, title: id, startedAt: NOW - daysAgo * DAY, status: 'ended', ...extra });
  const all = [
    meeting('d31', 31),
    meeting('d1', 1, { folder: 'Sales', tags: ['Urgent'] }),
    meeting('live', 0, { status: 'live' }),
    meeting('d29', 29, { folder: 'sales', tags: ['urgent', 'x'] }),
    meeting('d200', 200, { folder: 'Sales' }),
    meeting('d400', 400),
  ];
  const cases = [
    [{ days: 30 }, ['d1', 'd29']],
    [{ days: 90 }, ['d1', 'd29', 'd31']],
    [{ days: 365 }, ['d1', 'd29', 'd31', 'd200']],
    [{}, ['d1', 'd29', 'd31', 'd200', 'd400']],
    [{ folder: 'Sales' }, ['d1', 'd200']],
    [{ tag: 'Urgent' }, ['d1', 'd29']],
    [{ days: 30, folder: 'sales', tag: 'x' }, ['d29']],
  ];
  for (const [filter, ids] of cases) {
    assert.deepEqual(askAllMeetings(all, filter, NOW).map((m) => m.id), ids, JSON.stringify(filter));
  }
});

test('ask-all prompt and the cited meetings', () => {
  setUiLanguage('th', false);
  assert.deepEqual(askAllPrompt('CTX', '  เดือนนี้?  '), { system: golden('askall-system-th.txt'), user: 'CTX\n\nคำถาม: เดือนนี้?' });
  setUiLanguage('en', false);
  assert.deepEqual(askAllPrompt('CTX', ' what? '), { system: golden('askall-system-en.txt'), user: 'CTX\n\nQuestion: what?' });
  setUiLanguage('th', false);

  const used = [
    { id: 'a', title: 'Weekly sync' },
    { id: 'b', title: '' },
    { id: 'c', title: 'งบ <Q3>' },
    { id: 'd', title: 'Kick-off' },
  ];
  const answer = '- ตกลงใน (งบ <Q3>, 1 ธ.ค.)\n- weekly sync said otherwise\n- Kick-off';
  assert.deepEqual(citedMeetings(answer, used).map((item) => item.id), ['c', 'd']);
});

test('share record and the line under the link', () => {
  setUiLanguage('th', false);
  const started = new Date(2026, 11, 14, 9, 0).getTime();
  const shown = {
    id: 'desktop-x',
    title: 'Weekly',
    platform: 'meet',
    startedAt: started,
    endedAt: started + 31 * 60_000,
    summary: 'the shown format',
    entries: [line('Anna', 'The release slips', 0), line('Me', 'Tell the client', 20_000)],
  };
  assert.deepEqual(shareRecord(shown, null, false), {
    meetingId: 'desktop-x',
    title: 'Weekly',
    summary: 'the shown format',
    startedAt: started,
    durationMin: 31,
    platform: 'meet',
    lang: 'en',
    expiresInDays: null,
  });
  const withTranscript = shareRecord({ ...shown, summary: undefined, platform: undefined }, 7, true);
  assert.equal(withTranscript.transcript, '00:00 Anna: The release slips\n00:20 Me: Tell the client');
  assert.equal(withTranscript.summary, '');
  assert.equal(withTranscript.platform, 'other');
  assert.equal(withTranscript.expiresInDays, 7);

  assert.equal(shareLifeLine(null, false), 'ไม่หมดอายุ จนกว่าจะหยุดแชร์ · มีแค่สรุป');
  const expires = new Date(2026, 11, 21, 12, 0);
  const date = new Intl.DateTimeFormat('th-TH', { day: 'numeric', month: 'short', year: 'numeric' }).format(expires);
  for (const value of [expires.getTime(), expires.toISOString()]) {
    assert.equal(shareLifeLine(value, true), `ใช้ได้ถึง ${date} · มีสรุปและบทสนทนา`);
  }
  setUiLanguage('en', false);
  assert.equal(shareLifeLine(undefined, true), 'No expiry, until you stop sharing · Summary and transcript');
  setUiLanguage('th', false);
});

test('user actions: saved trimmed on one line, previews, what the account list may hold', () => {
  const saves = [
    [['  สรุป   ส่ง\nหัวหน้า ', '  ทำ 3 ข้อ \n'], undefined, { title: 'สรุป ส่ง หัวหน้า', prompt: 'ทำ 3 ข้อ' }],
    [['t', 'p'], 'a1', { id: 'a1', title: 't', prompt: 'p' }],
    [['   ', 'p'], undefined, undefined],
    [['t', ' \n '], undefined, undefined],
  ];
  for (const [[title, prompt], id, expected] of saves) assert.deepEqual(actionToSave(title, prompt, id), expected);

  assert.equal(actionPreview('ก'.repeat(140)), 'ก'.repeat(140));
  assert.equal(actionPreview('😀'.repeat(141)), `${'😀'.repeat(140)}…`);
  assert.deepEqual(userActions([{ id: 'a', title: 'T', prompt: 'P' }, { title: 'no prompt' }, null, 'x', { id: 7, title: 'N', prompt: 'Q' }]), [
    { id: 'a', title: 'T', prompt: 'P' },
    { id: '7', title: 'N', prompt: 'Q' },
  ]);
  assert.deepEqual(userActions(undefined), []);
  assert.deepEqual(
    qaItems({ id: 'm', qa: [{ q: 'q', a: 'a', model: 'm', at: 1, action: 'T' }, { q: 'no answer' }, 'x', { a: 'only' }] }),
    [
      { q: 'q', a: 'a', model: 'm', at: 1, action: 'T' },
      { q: '', a: 'only', model: '', at: 0 },
    ],
  );
});
