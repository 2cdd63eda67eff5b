// What the import tests share: a program with the tiny model in place, and the dialog with a file.
import fs from 'node:fs';
import path from 'node:path';
import { startProgram } from './harness.mjs';

const fixtures = process.env.DUVUZAV_FIXTURES ?? '/var/cache/duvuzav/fixtures';
export const DIALOG = 'dialog.import-modal';

export async function openDialog(app, file) {
  await app.click('#list [data-import]');
  // The driver hands files only to a file field it can see.
  await app.run(`document.querySelector('${DIALOG} input[name="file"]').hidden = false`);
  await app.type(`${DIALOG} input[name="file"]`, file);
}

export async function startImporting(name) {
  const app = await startProgram({ name });
  const models = path.join(app.folders.data, 'models');
  // The tiny model under the Thai and the English model's names: nothing is downloaded.
  for (const model of ['ggml-typhoon-whisper-turbo-q5_0.bin', 'ggml-large-v3-turbo-q5_0.bin'])
    fs.copyFileSync(path.join(fixtures, 'ggml-tiny-q8_0.bin'), path.join(models, model));
  fs.copyFileSync(path.join(fixtures, 'ggml-silero-v5.1.2.bin'), path.join(models, 'ggml-silero-v5.1.2.bin'));
  await app.window('main');
  return app;
}

