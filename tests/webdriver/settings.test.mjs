// The Settings view in the real program: sign-in by an e-mailed code against the fake cloud service,
// a model download from a loopback model host with the meter moving and the settings file naming the
// model, and an update offered by a loopback feed (installing is not run). It needs the fake cloud
// service as a process (DUVUZAV_FAKE_CLOUD: the fake_cloud_server executable) and the program's
// model-host test hook (DUVUZAV_TEST_MODEL_HOST). Last, the interface language is switched, which
// reloads the page where it was chosen.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import fs from 'node:fs';
import path from 'node:path';
import readline from 'node:readline';
import { after, before, describe, test } from 'node:test';

import { executable, missing, startProgram } from './harness.mjs';
import { serveLoopback } from '../pages/support/loopback.mjs';

// Without the model-host hook the program would fetch the model from the real host.
const skip =
  missing() ??
  (!process.env.DUVUZAV_FAKE_CLOUD
    ? 'no fake cloud service (DUVUZAV_FAKE_CLOUD)'
    : !fs.readFileSync(executable).includes('DUVUZAV_TEST_MODEL_HOST')
      ? 'the program has no model-host test hook (DUVUZAV_TEST_MODEL_HOST)'
      : false);

const MODEL_FILE = 'ggml-typhoon-whisper-turbo-q5_0.bin';
const MODEL_SIZE = 12 * 1024 * 1024 + 1; // progress is reported after every 4 MiB and at the end

// The fake cloud service of the C++ tests, as a process: its address on its first output line.
async function startFakeCloud() {
  const child = spawn(process.env.DUVUZAV_FAKE_CLOUD, [], { stdio: ['pipe', 'pipe', 'inherit'] });
  const lines = readline.createInterface({ input: child.stdout })[Symbol.asyncIterator]();
  const url = (await lines.next()).value;
  return {
    url,
    async requests() {
      child.stdin.write('requests\n');
      return JSON.parse((await lines.next()).value);
    },
    close: () =>
      new Promise((resolve) => {
        child.once('exit', resolve);
        child.stdin.end();
      }),
  };
}

describe('the Settings view of the real program', { skip }, () => {
  // The text of an element wherever it is scrolled to (the driver reads only what is in view).
  const textOf = (selector) => app.run('return document.querySelector(arguments[0]).textContent', selector);
  // A picture of a card of the view, kept with the test's artifacts.
  const picture = async (name, selector) => {
    await app.run(
      `document.querySelector(arguments[0]).scrollIntoView({ block: 'start', behavior: 'instant' });
      return new Promise((painted) => requestAnimationFrame(() => requestAnimationFrame(() => painted(true))));`,
      selector,
    );
    await app.screenshot(name);
  };

  let app;
  let cloud;
  let host;
  before(async () => {
    cloud = await startFakeCloud();
    const feed = {
      version: '0.2.6',
      notes: 'เร็วขึ้น\nแก้บั๊ก <b>x</b>',
      pub_date: '2026-12-01T00:00:00Z',
      platforms: { 'linux-x86_64': { url: 'http://127.0.0.1:9/Duvuzav-Setup-0.2.6', signature: 'bm90IHVzZWQ=' } },
    };
    host = await serveLoopback({
      [`/Tamrix/duvuzav-whisper-th/resolve/main/${MODEL_FILE}`]: { body: Buffer.alloc(MODEL_SIZE, 7), piece: 1 << 20, pause: 150 },
      '/latest.json': { body: JSON.stringify(feed), type: 'application/json' },
    });
    app = await startProgram({
      name: 'settings',
      env: {
        DUVUZAV_CLOUD_URL: cloud.url,
        DUVUZAV_TEST_MODEL_HOST: host.url,
        DUVUZAV_UPDATE_FEED: `${host.url}/latest.json`,
        // A Thai user: the pages follow the language of the locale's messages.
        LC_MESSAGES: 'th_TH.UTF-8',
      },
    });
    await app.window('main');
  });
  after(async () => {
    await app?.close();
    await host?.close();
    await cloud?.close();
  });

  test('a missing model opens Settings; the download moves the meter; the saved settings name the model', async () => {
    await app.waitFor(() => app.run("return !document.getElementById('settings').hidden && !document.getElementById('setupWarn').hidden"), {
      what: 'the Settings view with the setup warning',
    });
    assert.match(await app.text('#setupWarn'), /ก่อนเริ่มใช้: ดาวน์โหลดโมเดลถอดเสียง ใน ตั้งค่า/);
    assert.match(await textOf('#models'), /Typhoon Whisper/);
    // The page records every value its meter takes.
    await app.run(`window.__meter = [];
      new MutationObserver(() => {
        const bar = document.querySelector('progress[data-progress]');
        if (bar) window.__meter.push(bar.value);
      }).observe(document.getElementById('models'), { subtree: true, childList: true, attributes: true, attributeFilter: ['value'] });`);
    await app.click('[data-download="typhoon-turbo-q5_0"]');
    await app.waitFor(() => app.run("return document.getElementById('setupWarn').hidden"), { what: 'the download to end' });
    const seen = await app.run('return window.__meter');
    assert.ok(seen.some((value) => value > 0 && value < 100), `the meter moved: ${JSON.stringify(seen)}`);
    assert.match(await textOf('#models'), /พร้อมใช้/);
    assert.ok(host.requests.includes(`GET /Tamrix/duvuzav-whisper-th/resolve/main/${MODEL_FILE}`), host.requests.join(', '));
    assert.equal(fs.statSync(path.join(app.folders.data, 'models', MODEL_FILE)).size, MODEL_SIZE);
    await picture('model', '#models');
    assert.deepEqual(fs.readdirSync(path.join(app.folders.data, 'models')).filter((name) => name.endsWith('.part')), []);

    await app.click('.savebar button[type="submit"]');
    await app.waitFor(() => fs.existsSync(path.join(app.folders.data, 'settings.json')), { what: 'settings.json' });
    const settings = JSON.parse(fs.readFileSync(path.join(app.folders.data, 'settings.json'), 'utf8'));
    assert.equal(settings.whisperModel, 'typhoon-turbo-q5_0');
  });

  test('sign in with an e-mailed code and see the account card', async () => {
    await app.waitFor(() => app.run("return !document.getElementById('settings').hidden && !document.getElementById('emailSignIn').hidden"), {
      what: 'the e-mail sign-in in the Settings view',
    });
    // Keys reach the window once it has been clicked.
    await app.click('#acctEmail');
    await app.type('#acctEmail', 'User@Example.com');
    await app.click('#btnSendCode');
    await app.waitFor(() => app.run("return !document.getElementById('acctCodeRow').hidden"), { what: 'the code row' }).catch(async (error) => {
      throw new Error(`${error.message}; the card says: ${await textOf('#acctMsg')}`);
    });
    assert.match(await textOf('#acctMsg'), /ส่งรหัสไปที่ User@Example\.com แล้ว/);
    await app.type('#acctCode', '482910');
    await app.click('#btnVerify');
    await app.waitFor(() => app.run("return !document.getElementById('acctIn').hidden"), { what: 'the signed-in account card' });
    // The service spells the address its own way; the blank name shows the address.
    await app.waitFor(async () => (await textOf('#acctEmailShown')) === 'user@example.com', { what: 'the address as the name' });
    assert.equal(await textOf('#acctAv'), 'U');
    await app.waitFor(() => app.run("return !document.getElementById('acctSyncBox').hidden"), { what: 'the sync box' });
    assert.equal(await app.run("return document.getElementById('acctSync').checked"), false);
    await picture('account', '#accountCard');
    const session = JSON.parse(fs.readFileSync(path.join(app.folders.data, 'cloud-session.json'), 'utf8'));
    assert.equal(session.email, 'user@example.com');
    const asked = await cloud.requests();
    assert.ok(asked.includes('POST /auth/send-code') && asked.includes('POST /auth/verify') && asked.includes('GET /me'), asked.join(', '));
  });

  test('an update feed offering a newer version shows the offer', async () => {
    await app.waitFor(() => app.run("return !document.getElementById('updateCard').hidden"), { what: 'the update card' });
    assert.equal(await textOf('#appVersion'), 'Duvuzav! เวอร์ชัน 0.2.5');
    await app.click('#btnUpdateCheck');
    await app.waitFor(() => app.run("return !document.getElementById('btnUpdateInstall').hidden"), { what: 'the offer' });
    assert.equal(await textOf('#updateStatus'), 'มีเวอร์ชันใหม่ 0.2.6');
    assert.equal(await textOf('#updateNotes'), 'เร็วขึ้น\nแก้บั๊ก <b>x</b>');
    assert.equal(await app.run("return document.getElementById('btnUpdateInstall').disabled"), false);
    assert.match(await app.text('#updateBar'), /มีเวอร์ชันใหม่ 0\.2\.6/);
    await picture('update', '#updateCard');
    assert.ok(host.requests.includes('GET /latest.json'));
  });

  test('a new interface language reloads the page on Settings, where it was chosen', async () => {
    await app.run("window.__before = true; document.getElementById('uiLang').scrollIntoView({ block: 'center', behavior: 'instant' }); return true;");
    await app.click('#uiLang option[value="en"]');
    await app.waitFor(() => app.run("return !window.__before && document.getElementById('btnSettings').textContent.includes('Settings')"), {
      what: 'the page again, in English',
    });
    assert.deepEqual(
      await app.run("return [document.getElementById('settings').hidden, document.getElementById('main').hidden, document.getElementById('btnSettings').getAttribute('aria-pressed')]"),
      [false, true, 'true'],
    );
    assert.equal(await app.text('#settings h1'), 'Settings');
    await app.screenshot('language-switched');
  });
});
