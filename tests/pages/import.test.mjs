// Importing files, the pure parts: file kinds and titles, the transcript reader, the cutter, PCM and
// base64, the piece-by-piece transcription and the meeting an import makes.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import { pathToFileURL } from 'node:url';
import { Worker } from 'node:worker_threads';
import { UI_TEST, uiModule } from './support/modules.mjs';

const { fileKind, titleFromFileName, parseTranscript, parseTime } = await uiModule('import/transcript.js');
const { cutChunks, isSilent, toPcm16, toBase64, mixDown } = await uiModule('import/audio.js');
const { transcribeAudio, buildMeeting, importId, durationParts } = await uiModule('import/importer.js');

const RATE = 16_000;
const lines = (text, speaker = 'ผู้พูด') => parseTranscript(text, speaker).map(({ id, speaker: who, text: said, t }) => [id, who, said, t]);

test('file kinds: extension in any case first, then the type', () => {
  const cases = [
    ['notes.SRT', '', 'transcript'],
    ['a.vtt', 'application/octet-stream', 'transcript'],
    ['minutes.md', '', 'transcript'],
    ['talk', 'text/plain', 'transcript'],
    ['call.M4A', '', 'audio'],
    ['clip.mkv', '', 'audio'],
    ['voice.amr', '', 'audio'],
    ['recording', 'audio/mpeg', 'audio'],
    ['screen.bin', 'video/mp4', 'audio'],
    ['report.pdf', 'application/pdf', undefined],
    ['archive.mp3.zip', '', undefined],
    ['noextension', '', undefined],
  ];
  for (const [name, type, kind] of cases) assert.equal(fileKind(name, type), kind, `${name} ${type}`);
});

test('title from a file name: last extension off, underscores to one space, 120 characters', () => {
  const thai = 'ก'.repeat(200);
  const cases = [
    ['team_sync__notes.srt', 'team sync notes'],
    ['q3.budget.review.mp3', 'q3.budget.review'],
    ['  _Weekly_ .m4a', 'Weekly'],
    ['no extension', 'no extension'],
    ['.mp3', 'FALLBACK'],
    ['___.wav', 'FALLBACK'],
    ['<b>"quoted" & more.vtt', '<b>"quoted" & more'],
    [`${thai}.wav`, 'ก'.repeat(120)],
    [`${'😀'.repeat(130)}.wav`, '😀'.repeat(120)],
  ];
  for (const [name, title] of cases) assert.equal(titleFromFileName(name, 'FALLBACK'), title, name);
});

test('times: optional hours, fractions filled to milliseconds', () => {
  const cases = [
    ['01:02', 62_000],
    ['1:02:03', 3_723_000],
    ['00:01:02,5', 62_500],
    ['00:00:01.25', 1_250],
    ['10:00.123', 600_123],
    ['1:2', undefined],
    ['01:02:03:04', undefined],
    ['00:01.1234', undefined],
  ];
  for (const [text, ms] of cases) assert.equal(parseTime(text), ms, text);
});

test('SubRip: cues start at their timing line; numbers, BOM and CR LF are ignored', () => {
  const srt = '\uFEFF1\r\n00:01:02,5 --> 00:01:04,000\r\nHello <i>there</i>\r\n  everyone  \r\n\r\n2\r\n00:01:05,000 --> 00:01:07,000\r\nAnn: Hi\r\n\r\n3\r\n00:01:30,000 --> 00:01:31,000\r\nand bye\r\n';
  assert.deepEqual(lines(srt), [
    ['f0', 'ผู้พูด', 'Hello there everyone', 62_500],
    ['f1', 'Ann', 'Hi', 65_000],
    ['f2', 'Ann', 'and bye', 90_000],
  ]);
});

test('WebVTT: voice spans name the speaker and carry over; headers, notes and cue ids are skipped', () => {
  const vtt = [
    'WEBVTT - team call',
    '',
    'NOTE recorded by hand',
    '',
    'intro',
    '00:00:01.000 --> 00:00:04.000 align:start',
    '<v.loud Ann>Good morning</v>',
    '',
    '00:00:20.000 --> 00:00:22.000',
    'Shall we start?',
    '',
    '00:00:40.000 --> 00:00:41.000',
    '<v Bob Lee>Yes <b>please</b>',
    'Carol: and me',
  ].join('\n');
  assert.deepEqual(lines(vtt), [
    ['f0', 'Ann', 'Good morning', 1_000],
    ['f1', 'Ann', 'Shall we start?', 20_000],
    ['f2', 'Bob Lee', 'Yes please', 40_000],
    ['f3', 'Carol', 'and me', 40_000],
  ]);
});

test('plain lines: times in brackets or after a name, speakers, continuations', () => {
  const cases = [
    ['[01:02] Bob: hello\nwe are late', [['f0', 'Bob', 'hello we are late', 62_000]]],
    ['Ann (00:10): first point\nBob 00:30 second point', [['f0', 'Ann', 'first point', 10_000], ['f1', 'Bob', 'second point', 30_000]]],
    ['01:00:00 wrap up\nAnn: thanks', [['f0', 'ผู้พูด', 'wrap up', 3_600_000], ['f1', 'Ann', 'thanks', 3_600_000]]],
    ['แอน： สวัสดีค่ะ', [['f0', 'แอน', 'สวัสดีค่ะ', 0]]],
    ['1: buy milk\n2: call Bob', [['f0', 'ผู้พูด', '1: buy milk 2: call Bob', 0]]],
    ['# Minutes\nWEBVTT\n\njust some notes\nmore notes', [['f0', 'ผู้พูด', 'just some notes more notes', 0]]],
    ['Ann: hi\n\n   \nBob: hey', [['f0', 'Ann', 'hi', 0], ['f1', 'Bob', 'hey', 0]]],
    ['Ann:no space after the colon', [['f0', 'ผู้พูด', 'Ann:no space after the colon', 0]]],
    [`${'n'.repeat(41)}: too long a name`, [['f0', 'ผู้พูด', `${'n'.repeat(41)}: too long a name`, 0]]],
    ['<script>x</script>', [['f0', 'ผู้พูด', 'x', 0]]],
    ['', []],
    ['\n  \n<br>\n', []],
  ];
  for (const [text, expected] of cases) assert.deepEqual(lines(text), expected, JSON.stringify(text));
});

// The lines of `texts` read in a worker, which is stopped when it takes longer than `ms`: a reader
// that never ends fails here instead of holding the test run.
async function readWithin(texts, ms) {
  const worker = new Worker(
    `const { parentPort, workerData } = require('node:worker_threads');
     import(workerData.module).then(({ parseTranscript }) =>
       parentPort.postMessage(workerData.texts.map((text) => parseTranscript(text, 'ผู้พูด').map(({ id, speaker, text: said, t }) => [id, speaker, said, t]))));`,
    { eval: true, workerData: { texts, module: pathToFileURL(`${UI_TEST}/import/transcript.js`).href } },
  );
  let timer;
  try {
    return await Promise.race([
      new Promise((resolve, reject) => {
        worker.once('message', resolve);
        worker.once('error', reject);
      }),
      new Promise((resolve) => (timer = setTimeout(() => resolve(`still reading after ${ms} ms`), ms))),
    ]);
  } finally {
    clearTimeout(timer);
    await worker.terminate();
  }
}

test('lines made to stall a voice-span reader are read at once', async () => {
  const dots = '.'.repeat(40);
  const blanks = ' '.repeat(200_000);
  const cases = [
    [`<v${dots}`, [['f0', 'ผู้พูด', `<v${dots}`, 0]]],
    [`<v${dots} Ann`, [['f0', 'ผู้พูด', `<v${dots} Ann`, 0]]],
    [`<v${blanks}Ann`, [['f0', 'ผู้พูด', '<v Ann', 0]]],
    [`WEBVTT\n\n00:00:01.000 --> 00:00:02.000\n<v${dots}`, [['f0', 'ผู้พูด', `<v${dots}`, 1_000]]],
    // Voice spans as they are written still name their speakers.
    ['<v.a.b Ann>hi', [['f0', 'Ann', 'hi', 0]]],
    ['<v   >hi', [['f0', 'ผู้พูด', 'hi', 0]]],
  ];
  const read = await readWithin(cases.map(([text]) => text), 20_000);
  assert.deepEqual(read, cases.map(([, expected]) => expected));
});

test('merging: same speaker under 8 s apart while the earlier text is under 300 characters', () => {
  const long = 'x'.repeat(300);
  const cases = [
    ['[00:00] Ann: one\n[00:05] Ann: two', [['f0', 'Ann', 'one two', 0]]],
    ['[00:00] Ann: one\n[00:07.999] Ann: two', [['f0', 'Ann', 'one two', 0]]],
    ['[00:00] Ann: one\n[00:08] Ann: two', [['f0', 'Ann', 'one', 0], ['f1', 'Ann', 'two', 8_000]]],
    ['[00:00] Ann: one\n[00:09] Ann: two', [['f0', 'Ann', 'one', 0], ['f1', 'Ann', 'two', 9_000]]],
    ['[00:00] Ann: one\n[00:05] Bob: two', [['f0', 'Ann', 'one', 0], ['f1', 'Bob', 'two', 5_000]]],
    [`[00:00] Ann: ${long}\n[00:01] Ann: two`, [['f0', 'Ann', long, 0], ['f1', 'Ann', 'two', 1_000]]],
    [`[00:00] Ann: ${'x'.repeat(299)}\n[00:01] Ann: two`, [['f0', 'Ann', `${'x'.repeat(299)} two`, 0]]],
  ];
  for (const [text, expected] of cases) assert.deepEqual(lines(text), expected, text.slice(0, 40));
  // The default speaker given by the caller is the one merged with.
  assert.deepEqual(lines('hello\n00:03 again', 'Speaker'), [['f0', 'Speaker', 'hello again', 0]]);
});

// Loud (0.5) audio of `seconds` with silent 50 ms windows at the given sample positions.
function audio(seconds, silentAt = []) {
  const samples = new Float32Array(Math.round(seconds * RATE)).fill(0.5);
  for (const at of silentAt) samples.fill(0, at, at + 800);
  return samples;
}
const spans = (samples) => cutChunks(samples).map(({ index, from, to, t }) => [index, from, to, t]);

test('cutter: 30 s pieces cut in the middle of the quietest 50 ms of their last 3 s', () => {
  // 65 s, quiet at 28.5 s and 57 s: three pieces.
  assert.deepEqual(spans(audio(65, [456_000, 912_400])), [
    [0, 0, 456_400, 0],
    [1, 456_400, 912_800, 28_525],
    [2, 912_800, 1_040_000, 57_050],
  ]);
  // Equal windows: the earliest wins, i.e. the first window of the search.
  assert.deepEqual(spans(audio(65)).map(([, from]) => from), [0, 432_400, 864_800]);
  assert.deepEqual(spans(audio(65, [440_000, 448_000])).map(([, , to]) => to)[0], 440_400);
  // A window reaching past the nominal end is not looked at.
  assert.deepEqual(spans(audio(65, [480_000])).map(([, , to]) => to)[0], 432_400);
  assert.deepEqual(spans(audio(65, [479_200])).map(([, , to]) => to)[0], 479_600);
  // Exactly 30 s is one piece; one sample more needs a cut.
  assert.deepEqual(spans(audio(30)), [[0, 0, 480_000, 0]]);
  assert.deepEqual(spans(new Float32Array(480_001).fill(0.5)), [[0, 0, 432_400, 0], [1, 432_400, 480_001, 27_025]]);
  assert.deepEqual(spans(new Float32Array(0)), []);
  assert.deepEqual(spans(new Float32Array(5)), [[0, 0, 5, 0]]);
});

test('silence: every 8th sample stays under 0.01', () => {
  const with_ = (index, value, length = 64) => {
    const samples = new Float32Array(length);
    samples[index] = value;
    return samples;
  };
  assert.equal(isSilent(new Float32Array(64)), true);
  assert.equal(isSilent(new Float32Array(0)), true);
  assert.equal(isSilent(with_(3, 0.9)), true);
  assert.equal(isSilent(with_(8, 0.0099)), true);
  assert.equal(isSilent(with_(8, 0.0101)), false);
  assert.equal(isSilent(with_(56, -0.5)), false);
  assert.equal(isSilent(with_(0, 1)), false);
});

test('PCM16: clamped, 32768 below zero and 32767 above, cut towards zero, little-endian', () => {
  const input = [-1, -0.5, 0, 0.5, 1, 2, -2, Number.NaN, 0.99999, -0.00002, 0.00002];
  const bytes = toPcm16(Float32Array.from(input));
  const values = [...new Int16Array(bytes.buffer)];
  assert.deepEqual(values, [-32768, -16384, 0, 16383, 32767, 32767, -32768, 0, 32766, 0, 0]);
  assert.deepEqual([...bytes.subarray(0, 2)], [0x00, 0x80]);
  assert.deepEqual([...bytes.subarray(8, 10)], [0xff, 0x7f]);
});

test('base64: the same text as a one-piece encoding, also across 32 768-byte slices', () => {
  for (const length of [0, 1, 2, 3, 32_767, 32_768, 32_769, 98_305, 960_000]) {
    const bytes = new Uint8Array(length);
    for (let i = 0; i < length; i++) bytes[i] = (i * 131 + (i >> 7)) & 0xff;
    assert.equal(toBase64(bytes), Buffer.from(bytes).toString('base64'), `${length} bytes`);
  }
});

test('channels: one is used as it is, several are averaged', () => {
  const mono = Float32Array.from([0.1, 0.2]);
  assert.equal(mixDown([mono]), mono);
  assert.deepEqual([...mixDown([Float32Array.from([0.5, -1, 1]), Float32Array.from([0.25, 1, 0])])], [0.375, 0, 0.5]);
});

// 130 s: two loud pieces, a silent one (silence from 56.25 s to 87.5 s), two loud ones.
function speechWithSilence() {
  const samples = audio(130);
  samples.fill(0, 900_000, 1_400_000);
  return samples;
}

test('transcribing: pieces in order with the text so far as prompt; silence sends nothing', async () => {
  const calls = [];
  const answers = ['  first words  ', 'x'.repeat(150) + 'ก'.repeat(100), '', 'last words'];
  const progress = [];
  const samples = speechWithSilence();
  const result = await transcribeAudio(samples, {
    transcribe: async (pcm, prompt, lang) => {
      calls.push({ bytes: Buffer.from(pcm, 'base64').length, prompt, lang });
      return answers[calls.length - 1];
    },
    lang: 'en',
    speaker: 'Speaker',
    cancelled: () => false,
    progress: (done, total) => progress.push(`${done}/${total}`),
  });
  const tail = 'x'.repeat(100) + 'ก'.repeat(100);
  // Pieces 0, 1, 3 and 4 are sent (2 is silent); piece 3 answers nothing.
  const chunks = cutChunks(samples);
  assert.deepEqual(chunks.map((chunk) => chunk.from), [0, 432_400, 900_800, 1_333_200, 1_765_600]);
  assert.deepEqual(calls.map((call) => call.prompt), ['', 'first words', tail, tail]);
  assert.deepEqual(calls.map((call) => call.lang), ['en', 'en', 'en', 'en']);
  assert.deepEqual(calls.map((call) => call.bytes), [0, 1, 3, 4].map((index) => 2 * (chunks[index].to - chunks[index].from)));
  assert.deepEqual(progress, ['0/5', '1/5', '2/5', '3/5', '4/5', '5/5']);
  assert.deepEqual(result, [
    { id: 'u0', speaker: 'Speaker', text: 'first words', t: 0 },
    { id: 'u1', speaker: 'Speaker', text: answers[1], t: 27_025 },
    { id: 'u4', speaker: 'Speaker', text: 'last words', t: 110_350 },
  ]);
});

test('transcribing: a cancel stops before the next piece; a failed piece ends the import', async () => {
  let cancelled = false;
  const sent = [];
  const result = await transcribeAudio(audio(65), {
    transcribe: async () => {
      sent.push(sent.length);
      cancelled = true;
      return 'words';
    },
    lang: 'th',
    speaker: 'ผู้พูด',
    cancelled: () => cancelled,
    progress: () => {},
  });
  assert.equal(result, null);
  assert.deepEqual(sent, [0]);
  await assert.rejects(
    transcribeAudio(audio(65), {
      transcribe: async () => {
        throw new Error('bad base64');
      },
      lang: 'th',
      speaker: 'ผู้พูด',
      cancelled: () => false,
      progress: () => {},
    }),
    /bad base64/,
  );
});

test('the meeting: id, fields, and the end after the longer of the audio and the last line', () => {
  const start = Date.UTC(2026, 11, 14, 8, 0);
  assert.match(importId(start), new RegExp(`^upload-${start.toString(36)}-[0-9a-z]{5}$`));
  assert.equal(importId(start, () => 0.999), `upload-${start.toString(36)}-zzzzz`);
  const line = (t) => ({ id: 'f0', speaker: 'Ann', text: 'hi', t });
  const base = { id: 'upload-x', title: 'T', startedAt: start, app: 'ไฟล์ที่อัปโหลด' };
  const transcript = buildMeeting({ ...base, audioMs: 0, lines: [line(0), line(600_000)], source: 'desktop' });
  assert.deepEqual(transcript, {
    id: 'upload-x',
    title: 'T',
    platform: 'other',
    app: 'ไฟล์ที่อัปโหลด',
    url: '',
    status: 'ended',
    startedAt: start,
    endedAt: start + 605_000,
    entries: [line(0), line(600_000)],
    source: 'desktop',
  });
  assert.equal(buildMeeting({ ...base, audioMs: 65_000, lines: [line(54_000)] }).endedAt, start + 65_000);
  assert.equal(buildMeeting({ ...base, audioMs: 61_000, lines: [line(57_000)] }).endedAt, start + 62_000);
  assert.equal('source' in buildMeeting({ ...base, audioMs: 0, lines: [line(0)] }), false);
});

test('duration label parts: minutes rounded, at least 1, hours from 60 minutes', () => {
  const cases = [
    [0, { minutes: 1 }],
    [89, { minutes: 1 }],
    [90, { minutes: 2 }],
    [3569, { minutes: 59 }],
    [3570, { hours: 1, minutes: 0 }],
    [5_400, { hours: 1, minutes: 30 }],
    [10_800, { hours: 3, minutes: 0 }],
  ];
  for (const [seconds, parts] of cases) assert.deepEqual(durationParts(seconds), parts, String(seconds));
});
