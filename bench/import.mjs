// Importing a 10-minute recording through the real main window (decoded by the web view, sent piece by
// piece to transcribe_pcm) against the native --upload on the same file: wall time, time per piece and
// the peak memory of the web process. The tiny Whisper model stands in for the speech model.
//   scripts/dev exec scripts/test-services node bench/import.mjs [seconds] [wav|m4a|mp3]
import { execFileSync, spawnSync } from 'node:child_process';
import fs from 'node:fs';
import os from 'node:os';
import path from 'node:path';
import { executable, startProgram, waitFor } from '../tests/webdriver/harness.mjs';

const seconds = Number(process.argv[2] ?? 600);
const format = process.argv[3] ?? 'wav';
const fixtures = process.env.DUVUZAV_FIXTURES ?? '/var/cache/duvuzav/fixtures';
const THAI_MODEL = 'ggml-typhoon-whisper-turbo-q5_0.bin';
const ENGLISH_MODEL = 'ggml-large-v3-turbo-q5_0.bin';
const work = fs.mkdtempSync(path.join(os.tmpdir(), 'duvuzav-bench-import-'));

function installModels(data) {
  const models = path.join(data, 'models');
  fs.mkdirSync(models, { recursive: true });
  // Under the English model's name too, so an English import finds its model and downloads nothing.
  for (const name of [THAI_MODEL, ENGLISH_MODEL]) fs.copyFileSync(path.join(fixtures, 'ggml-tiny-q8_0.bin'), path.join(models, name));
  fs.copyFileSync(path.join(fixtures, 'ggml-silero-v5.1.2.bin'), path.join(models, 'ggml-silero-v5.1.2.bin'));
}

// English speech repeated to the length asked for, 16 kHz mono; encoded when asked.
const wav = path.join(work, 'meeting.wav');
execFileSync('sox', [path.join(fixtures, 'en-passage.wav'), path.join(fixtures, 'en-passage.wav'), path.join(fixtures, 'en-passage.wav'), wav, 'trim', '0', String(seconds)]);
let file = wav;
if (format !== 'wav') {
  file = path.join(work, `meeting.${format}`);
  const encoder = format === 'mp3' ? ['lamemp3enc'] : ['avenc_aac', '!', 'mp4mux'];
  execFileSync('gst-launch-1.0', ['-q', 'filesrc', `location=${wav}`, '!', 'wavparse', '!', 'audioconvert', '!', ...encoder, '!', 'filesink', `location=${file}`]);
}
console.log(`file: ${path.basename(file)}, ${seconds} s, ${(fs.statSync(file).size / 1e6).toFixed(1)} MB`);

// ---- native: --upload, 30 s pieces straight from the WAV ----
const nativeData = path.join(work, 'native');
installModels(nativeData);
const started = Date.now();
const native = spawnSync(executable, ['--upload', wav, 'en'], { env: { ...process.env, DUVUZAV_DATA: nativeData }, encoding: 'utf8' });
const nativeWall = (Date.now() - started) / 1000;
const nativePieces = [...native.stdout.matchAll(/^\[\s*\d+s\] \((\d+\.\d)s\)/gm)].map((match) => Number(match[1]));
const mean = (values) => values.reduce((sum, value) => sum + value, 0) / Math.max(1, values.length);
console.log(`native --upload: ${nativeWall.toFixed(1)} s wall (model load included), ${nativePieces.length} pieces, ` +
  `${mean(nativePieces).toFixed(2)} s per piece (min ${Math.min(...nativePieces).toFixed(1)}, max ${Math.max(...nativePieces).toFixed(1)})`);

// ---- the page: the import dialog of the real program ----
function webProcessPeakKb(data) {
  let peak = 0;
  for (const entry of fs.readdirSync('/proc')) {
    if (!/^\d+$/.test(entry)) continue;
    try {
      if (!fs.readFileSync(`/proc/${entry}/comm`, 'utf8').startsWith('WebKitWebProces')) continue;
      if (!fs.readFileSync(`/proc/${entry}/environ`, 'latin1').split('\0').includes(`DUVUZAV_DATA=${data}`)) continue;
      const status = fs.readFileSync(`/proc/${entry}/status`, 'utf8');
      peak = Math.max(peak, Number(/VmHWM:\s+(\d+)/.exec(status)?.[1] ?? 0));
    } catch {
      // gone, or not ours
    }
  }
  return peak;
}

const app = await startProgram({ name: 'bench-import' });
try {
  installModels(app.folders.data);
  await app.window('main');
  const before = webProcessPeakKb(app.folders.data);
  await app.click('#list [data-import]');
  // The driver hands files only to a file field it can see.
  await app.run(`document.querySelector('dialog.import-modal input[name="file"]').hidden = false`);
  await app.type('dialog.import-modal input[name="file"]', file);
  await app.waitFor(async () => app.run("return !document.querySelector('dialog.import-modal [data-imp=\"go\"]').disabled"), { timeout: 30_000 });
  await app.run("document.querySelector('#impLang').value = 'en'");
  const clicked = Date.now();
  await app.click('dialog.import-modal [data-imp="go"]');
  // The progress text is read every 100 ms: when each piece's count first shows.
  const seen = new Map();
  await waitFor(
    async () => {
      const state = await app.run(`const text = document.querySelector('dialog.import-modal .imp-progress-text')?.textContent ?? '';
        return { text, done: !document.querySelector('dialog.import-modal') || Boolean(document.querySelector('.sum-dialog')),
          error: document.querySelector('dialog.import-modal .imp-error:not([hidden])')?.textContent ?? '' };`);
      if (state.error) throw new Error(state.error);
      const count = /(\d+)\/(\d+)/.exec(state.text);
      if (count && !seen.has(count[1])) seen.set(count[1], Date.now());
      return state.done;
    },
    { timeout: 60 * 60_000, interval: 100, what: 'the import' },
  );
  const wall = (Date.now() - clicked) / 1000;
  const marks = [...seen.entries()].map(([done, at]) => [Number(done), at]).sort((a, b) => a[0] - b[0]);
  const decode = marks.length > 0 ? (marks[0][1] - clicked) / 1000 : NaN;
  const pieces = marks.slice(1).map(([, at], index) => (at - marks[index][1]) / 1000);
  console.log(`page import: ${wall.toFixed(1)} s wall, decoding ${decode.toFixed(1)} s, ${pieces.length} pieces, ` +
    `${mean(pieces).toFixed(2)} s per piece (min ${Math.min(...pieces).toFixed(1)}, max ${Math.max(...pieces).toFixed(1)}; the first loads the model)`);
  console.log(`web process peak memory: ${(webProcessPeakKb(app.folders.data) / 1024).toFixed(0)} MB (before the import ${(before / 1024).toFixed(0)} MB)`);
  // The page cuts at quiet moments, so its pieces are not the native 30 s ones: the time per minute of
  // audio compares the two as well as the time per piece.
  const perMinute = (total) => (total / (seconds / 60)).toFixed(2);
  console.log(`page against native: wall ${(wall / nativeWall).toFixed(2)}x (${perMinute(wall)} against ${perMinute(nativeWall)} s per minute of audio), ` +
    `per piece ${(mean(pieces) / mean(nativePieces)).toFixed(2)}x`);
} finally {
  await app.close();
  fs.rmSync(work, { recursive: true, force: true });
}
