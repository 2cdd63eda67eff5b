// The Settings view in chromium with the fake bridge: loading the form, the model card with its
// download and progress, the theme saved on its own, the form saved whole, the system line and the
// English interface.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { contracts, startBrowser } from './support/browser.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

const SETTINGS = contracts.get_settings.result;
const TYPHOON = { id: 'typhoon-turbo-q5_0', file: 'ggml-typhoon-whisper-turbo-q5_0.bin', label: 'Typhoon Whisper ภาษาไทย (บีบอัด) — แนะนำ', sizeMb: 1548, downloaded: false, downloadable: true };
const SMALL = { id: 'small', file: 'ggml-small.bin', label: 'Small <b>fast</b> — เบา', sizeMb: 488, downloaded: false, downloadable: false };

const callsOf = (page, name) => page.evaluate((wanted) => window.__fake.calls.filter((call) => call.name === wanted).map((call) => call.args), name);
const count = async (page, name) => (await callsOf(page, name)).length;
const waitCalls = (page, name, n) => page.waitForFunction(([wanted, at]) => window.__fake.names().filter((x) => x === wanted).length >= at, [name, n]);

// Polls a condition of the test's own side (page messages, dialogs).
async function until(condition, timeout = 10_000) {
  for (const end = Date.now() + timeout; !condition(); ) {
    if (Date.now() > end) throw new Error('timed out');
    await new Promise((resolve) => setTimeout(resolve, 20));
  }
}

async function openSettings(page) {
  await page.waitForFunction(() => window.__fake.names().includes('list_models'));
  if (!(await page.isVisible('#settings'))) await page.click('#btnSettings');
  await page.waitForSelector('#models .model');
  await page.waitForFunction(() => document.getElementById('sysinfo').textContent !== '');
}

test('a missing model opens Settings with the warning; a download shows its progress and clears the warning', async () => {
  const { page, messages } = await browser.open('index.html', { answers: { list_models: [TYPHOON] } });
  await page.waitForSelector('#setupWarn:not([hidden])');
  await openSettings(page);
  assert.equal(await page.isVisible('#settings'), true);
  assert.equal(await page.getAttribute('#btnSettings', 'aria-pressed'), 'true');
  assert.match(await page.textContent('#setupWarn'), /ก่อนเริ่มใช้: ดาวน์โหลดโมเดลถอดเสียง ใน ตั้งค่า/);

  // The single-model card: its own name and description, the size with digit grouping, the button.
  assert.equal(await page.getAttribute('#models > .model', 'class'), 'model one');
  assert.equal(await page.textContent('#models .mname'), 'Typhoon Whisper');
  assert.equal(await page.textContent('#models .minfo .hint'), 'ภาษาไทย · แม่นกับเสียงคนคุยกันจริง · 1,548 MB · ยังไม่ได้ดาวน์โหลด');

  await page.evaluate(() => window.__fake.hold('download_model'));
  await page.click('[data-download="typhoon-turbo-q5_0"]');
  await page.waitForSelector('progress[data-progress="typhoon-turbo-q5_0"]');
  const value = () => page.$eval('progress[data-progress]', (bar) => bar.value);
  assert.equal(await value(), 0);
  await page.evaluate(() => {
    window.__fake.emit('model-progress', { id: 'typhoon-turbo-q5_0', received: 4194305, total: 16777220 });
    window.__fake.emit('model-progress', { id: 'small', received: 10, total: 10 });
  });
  assert.ok(Math.abs((await value()) - 25) < 0.01);
  // A download of unknown size moves nothing.
  await page.evaluate(() => window.__fake.emit('model-progress', { id: 'typhoon-turbo-q5_0', received: 9999999, total: 0 }));
  assert.ok(Math.abs((await value()) - 25) < 0.01);

  await page.evaluate((model) => {
    window.__fake.answer('list_models', [model]);
    window.__fake.release('download_model');
  }, { ...TYPHOON, downloaded: true });
  await page.waitForSelector('#setupWarn', { state: 'hidden' });
  assert.equal(await page.textContent('#models .badge.done'), 'พร้อมใช้');
  assert.equal(await page.isVisible('[data-download]'), false);
  assert.deepEqual(await callsOf(page, 'download_model'), [{ id: 'typhoon-turbo-q5_0' }]);
  // The chosen model is the one now downloaded: nothing to save.
  assert.equal(await count(page, 'save_settings'), 0);
  assert.deepEqual(messages.filter((text) => text.startsWith('dialog') || text.startsWith('pageerror')), []);
});

test('model files put in place while Settings is open show as ready once the form is saved, in the card and the English hint', async () => {
  const { page } = await browser.open('index.html', { answers: { list_models: [TYPHOON], get_settings: { ...SETTINGS, language: 'en' } } });
  await openSettings(page);
  await page.waitForSelector('[data-download="typhoon-turbo-q5_0"]');
  assert.match(await page.textContent('#langHint'), /แอปดาวน์โหลดให้เอง/);
  await page.evaluate(([model, system]) => {
    window.__fake.answer('list_models', [model]);
    window.__fake.answer('system_info', system);
  }, [{ ...TYPHOON, downloaded: true }, { ...contracts.system_info.result, englishModel: true }]);
  await page.click('#form button[type="submit"]');
  await page.waitForSelector('#setupWarn', { state: 'hidden' });
  await page.waitForSelector('#models .badge.done');
  assert.equal(await page.textContent('#models .minfo .hint'), 'ภาษาไทย · แม่นกับเสียงคนคุยกันจริง · 1,548 MB');
  assert.equal(await page.isVisible('[data-download]'), false);
  const there = 'ประชุมภาษาอังกฤษใช้โมเดลหลายภาษา Large v3 Turbo ที่อยู่ในเครื่องแล้ว';
  await page.waitForFunction((text) => document.getElementById('langHint').textContent === text, there, { timeout: 10_000 });
});

test('model files put in place without a save: the sidebar warning goes with the card that turns ready, or at the window\'s next look', async () => {
  // [what brings the models folder in again, the view it is seen from]
  const cases = [
    ['Settings shown again', async (page) => {
      await page.click('#btnMeetings');
      await placed(page);
      await page.click('#btnSettings');
      await page.waitForSelector('#models .badge.done');
    }],
    ['a look at the meetings', async (page) => {
      await page.click('#btnMeetings');
      await placed(page);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    }],
    ['a look at Settings', async (page) => {
      await placed(page);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await page.waitForSelector('#models .badge.done');
    }],
  ];
  const placed = (page) => page.evaluate((model) => window.__fake.answer('list_models', [model]), { ...TYPHOON, downloaded: true });
  for (const [name, bringIn] of cases) {
    const { page } = await browser.open('index.html', { answers: { list_models: [TYPHOON] } });
    await page.waitForSelector('#setupWarn:not([hidden])');
    await openSettings(page);
    await bringIn(page);
    await page.waitForSelector('#setupWarn', { state: 'hidden', timeout: 5000 }).catch(() => assert.fail(`${name}: the warning stays`));
    assert.equal(await count(page, 'save_settings'), 0, name);
  }
});

test('the sidebar warning follows the model at each look: it comes back when the model file goes, and goes once it is back', async () => {
  const { page, messages } = await browser.open('index.html', { answers: { list_models: [{ ...TYPHOON, downloaded: true }] } });
  await page.waitForFunction(() => window.__fake.names().includes('list_models') && document.getElementById('setupWarn').hidden);
  // [the model in place, the view looked from]
  for (const [there, view] of [[false, '#btnMeetings'], [true, '#btnMeetings'], [false, '#btnSettings'], [true, '#btnSettings']]) {
    await page.click(view);
    await page.evaluate((model) => window.__fake.answer('list_models', [model]), { ...TYPHOON, downloaded: there });
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForSelector(there ? '#setupWarn[hidden]' : '#setupWarn:not([hidden])', { state: 'attached', timeout: 5000 }).catch(() => assert.fail(`${view}: the warning with the model ${there ? 'back' : 'gone'}`));
    if (view === '#btnSettings') await page.waitForSelector(there ? '#models .badge.done' : '#models [data-download]');
  }
  assert.equal(await count(page, 'save_settings'), 0);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a model ticked but not saved stays ticked through what draws the card again, and a save stores it', async () => {
  // The chosen model is missing, "small" is in place: the person ticks "small".
  const stored = { ...SETTINGS, whisperModel: TYPHOON.id };
  const BASE = { id: 'base', file: 'ggml-base.bin', label: 'Base — เร็ว', sizeMb: 142, downloaded: false, downloadable: true };
  const here = (model) => ({ ...model, downloaded: true });
  const baseCame = (page) => page.evaluate((models) => window.__fake.answer('list_models', models), [TYPHOON, here(SMALL), here(BASE)]);
  // [what comes before the save]
  const cases = [
    ['a look', async (page) => {
      const looks = await count(page, 'list_models');
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await waitCalls(page, 'list_models', looks + 1);
    }],
    ['a look after another model came', async (page) => {
      await baseCame(page);
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await page.waitForSelector('#models input[value="base"]:not([disabled])');
    }],
    ['a download of another model', async (page) => {
      await baseCame(page);
      await page.click('[data-download="base"]');
      await page.waitForSelector('#models input[value="base"]:not([disabled])');
    }],
  ];
  for (const [name, before] of cases) {
    const { page } = await browser.open('index.html', { answers: { list_models: [TYPHOON, here(SMALL), BASE], get_settings: stored } });
    await page.waitForSelector('#setupWarn:not([hidden])');
    await openSettings(page);
    await page.click('label:has(> input[name="whisperModel"][value="small"])');
    await before(page);
    assert.equal(await page.isChecked('#models input[value="small"]'), true, name);
    const saves = await count(page, 'save_settings');
    await page.click('.savebar button[type="submit"]');
    await waitCalls(page, 'save_settings', saves + 1);
    assert.equal((await callsOf(page, 'save_settings')).at(-1).settings.whisperModel, 'small', name);
  }
});

test('a download while the chosen model is missing makes it the chosen one and saves the whole record', async () => {
  const stored = { ...SETTINGS, whisperModel: 'small', vocabulary: 'SKU' };
  const { page, messages } = await browser.open('index.html', { answers: { list_models: [TYPHOON, SMALL], get_settings: stored } });
  await openSettings(page);
  // A list of tiles: radios, disabled while missing; the label and a convert-it-yourself note escaped.
  assert.equal(await page.$$eval('#models input[name="whisperModel"]', (radios) => radios.map((radio) => [radio.value, radio.checked, radio.disabled]).join()), 'typhoon-turbo-q5_0,false,true,small,true,true');
  assert.equal(await page.textContent('#models label.model:nth-child(2) .mname'), 'Small <b>fast</b> — เบา');
  assert.equal(await page.textContent('#models label.model:nth-child(2) .mact'), 'ต้องแปลงไฟล์เอง (ดู README)');

  // A failed download says why and leaves the card usable again.
  await page.evaluate(() => window.__fake.reject('download_model', 'ดาวน์โหลดไม่สำเร็จ: HTTP 404 Not Found'));
  await page.click('[data-download="typhoon-turbo-q5_0"]');
  await until(() => messages.includes('dialog: ดาวน์โหลดไม่สำเร็จ: HTTP 404 Not Found'));
  await page.waitForSelector('[data-download="typhoon-turbo-q5_0"]');
  assert.equal(await count(page, 'save_settings'), 0);

  // Half-edited form: the download's save sends the loaded record, not the edits.
  await page.fill('#meLabel', 'edited');
  await page.evaluate((models) => {
    window.__fake.answer('download_model', null);
    window.__fake.answer('list_models', models);
  }, [{ ...TYPHOON, downloaded: true }, SMALL]);
  await page.click('[data-download="typhoon-turbo-q5_0"]');
  await waitCalls(page, 'save_settings', 1);
  assert.deepEqual(await callsOf(page, 'save_settings'), [{ settings: { ...stored, whisperModel: 'typhoon-turbo-q5_0' } }]);
  await page.waitForSelector('#models input[value="typhoon-turbo-q5_0"]:checked:not([disabled])');
  assert.equal(await page.inputValue('#meLabel'), 'edited');
});

test('a download without a network says so in the interface language; other failures as the app gave them', async () => {
  const offline = 'ดาวน์โหลดไม่สำเร็จ: ต่อเซิร์ฟเวอร์ดาวน์โหลดไม่ได้ ตรวจอินเทอร์เน็ตแล้วลองใหม่';
  const cases = [
    { locale: 'th-TH', reason: offline, shown: offline },
    { locale: 'en-US', reason: offline, shown: 'Download failed: cannot reach the download server. Check your internet connection and try again.' },
    { locale: 'en-US', reason: 'ดาวน์โหลดไม่สำเร็จ: HTTP 404 Not Found', shown: 'ดาวน์โหลดไม่สำเร็จ: HTTP 404 Not Found' },
  ];
  for (const { locale, reason, shown } of cases) {
    const { page, messages } = await browser.open('index.html', { locale, answers: { list_models: [TYPHOON] } });
    await openSettings(page);
    await page.evaluate((text) => window.__fake.reject('download_model', text), reason);
    await page.click('[data-download="typhoon-turbo-q5_0"]');
    await until(() => messages.some((text) => text.startsWith('dialog: ')));
    assert.deepEqual(messages.filter((text) => text.startsWith('dialog: ')), [`dialog: ${shown}`], `${locale}: ${reason}`);
    await page.waitForSelector('[data-download="typhoon-turbo-q5_0"]');
  }
});

test('loading fills the form; the theme is saved on its own; the form is saved whole and trimmed', async () => {
  const stored = { ...SETTINGS, summaryEngine: 'codex-cli', language: 'en', meLabel: 'ฉัน', autoStart: false, keepAudio: true, theme: 'light' };
  const { page, messages } = await browser.open('index.html', {
    answers: { get_settings: stored, system_info: { dataDir: '/home/u/<b>data</b>', gpu: false, whisper: '' } },
  });
  await openSettings(page);
  assert.equal(await page.getAttribute('html', 'data-theme'), 'light');
  assert.equal(await page.isChecked('input[name="theme"][value="light"]'), true);
  assert.equal(await page.isChecked('input[name="summaryEngine"][value="codex-cli"]'), true);
  assert.equal(await page.$eval('#advancedEngines', (details) => details.open), true);
  assert.equal(await page.isChecked('#autoStart'), false);
  assert.equal(await page.isChecked('#keepAudio'), true);
  assert.equal(await page.inputValue('#language'), 'en');
  // The English model is not downloaded yet (the system line says nothing of it).
  assert.equal(
    await page.textContent('#langHint'),
    'ประชุมภาษาอังกฤษใช้โมเดลหลายภาษา Large v3 Turbo (574 MB) แอปดาวน์โหลดให้เองตอนเริ่มประชุมภาษาอังกฤษครั้งแรก',
  );
  await page.selectOption('#language', 'th');
  assert.equal(await page.isVisible('#langHint'), false);
  await page.selectOption('#language', 'auto');
  assert.match(await page.textContent('#langHint'), /^Typhoon แม่นกับภาษาไทยเป็นหลัก/);
  // The tools found on this computer (claude yes, codex no in the contract's example).
  assert.deepEqual(await page.$$eval('[data-cli]', (badges) => badges.map((badge) => `${badge.className}:${badge.textContent}`)), [
    'badge done:พร้อมใช้',
    'badge missing:ไม่พบในเครื่อง',
  ]);
  // No graphics card: the advice, then the data folder as text.
  assert.equal(await page.textContent('#sysinfo'), 'ประมวลผลด้วย CPU · ใช้การ์ดจอได้เร็วขึ้นมาก (ต้อง build รุ่น GPU)ที่เก็บข้อมูล /home/u/<b>data</b>');
  assert.equal(await page.textContent('#sysinfo b'), 'CPU');

  // Choosing a theme applies it and saves only it, over the record as stored now.
  await page.fill('#meLabel', '  Nok  ');
  await page.click('label:has(> input[name="theme"][value="dark"])');
  await waitCalls(page, 'save_settings', 1);
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.deepEqual(await callsOf(page, 'save_settings'), [{ settings: { ...stored, theme: 'dark' } }]);
  await page.evaluate((saved) => window.__fake.answer('get_settings', saved), { ...stored, theme: 'dark' });

  // Leaving and coming back drops the unsaved edit.
  await page.click('#btnMeetings');
  await page.click('#btnSettings');
  await page.waitForFunction(() => document.getElementById('meLabel').value === 'ฉัน');
  assert.equal(await page.inputValue('#language'), 'en');

  // The form goes whole, its texts trimmed, with the theme chosen meanwhile and the only model.
  await page.fill('#meLabel', '  Nok  ');
  await page.fill('#othersLabel', ' ทีม ');
  await page.fill('#vocabulary', '\n SKU, วิตามินดี \n');
  await page.uncheck('#keepAudio');
  await page.click('label:has(> input[name="summaryEngine"][value="cloud"])');
  const checksBefore = await count(page, 'list_models');
  await page.click('.savebar button[type="submit"]');
  await waitCalls(page, 'save_settings', 2);
  assert.deepEqual((await callsOf(page, 'save_settings'))[1], {
    settings: { ...stored, theme: 'dark', summaryEngine: 'cloud', meLabel: 'Nok', othersLabel: 'ทีม', vocabulary: 'SKU, วิตามินดี', keepAudio: false },
  });
  await page.waitForSelector('#saved:not([hidden])');
  await waitCalls(page, 'list_models', checksBefore + 1); // the setup check runs after a save
  await page.waitForSelector('#saved', { state: 'hidden', timeout: 20_000 });

  // A refused save says so, and the badge does not show.
  await page.evaluate(() => window.__fake.reject('save_settings', 'Permission denied'));
  await page.click('.savebar button[type="submit"]');
  await until(() => messages.includes('dialog: Permission denied'));
  assert.equal(await page.isVisible('#saved'), false);
});

test('a graphics card, the English model in place, the interface language choice, and a "theme" event from a save elsewhere', async () => {
  const { page } = await browser.open('index.html', { answers: { system_info: { dataDir: '/d', gpu: true, whisper: '', englishModel: true } } });
  await openSettings(page);
  assert.equal(await page.textContent('#sysinfo'), 'ประมวลผลด้วย การ์ดจอ (Vulkan)ที่เก็บข้อมูล /d');
  await page.selectOption('#language', 'en');
  assert.equal(await page.textContent('#langHint'), 'ประชุมภาษาอังกฤษใช้โมเดลหลายภาษา Large v3 Turbo ที่อยู่ในเครื่องแล้ว');
  await page.selectOption('#language', SETTINGS.language);
  assert.equal(await page.isChecked('input[name="theme"][value="auto"]'), true);
  await page.evaluate(() => window.__fake.emit('theme', 'dark'));
  assert.equal(await page.isChecked('input[name="theme"][value="dark"]'), true);
  assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
  assert.equal(await count(page, 'save_settings'), 0);

  assert.equal(await page.inputValue('#uiLang'), 'th');
  await Promise.all([page.waitForEvent('load'), page.selectOption('#uiLang', 'en')]);
  assert.equal(await page.evaluate(() => localStorage.getItem('duvuzav.lang')), 'en');
  await page.waitForFunction(() => document.getElementById('btnSettings').textContent.includes('Settings'));
  assert.equal(await page.inputValue('#uiLang'), 'en');
  // The page comes back on Settings, where the person was; a later load starts on the meetings again.
  await page.waitForFunction(() => window.__fake.names().includes('list_models'));
  assert.deepEqual([await page.isVisible('#settings'), await page.isVisible('#main'), await page.getAttribute('#btnSettings', 'aria-pressed')], [true, false, 'true']);
  await page.reload();
  await page.waitForFunction(() => window.__fake.names().includes('list_models'));
  assert.deepEqual([await page.isVisible('#settings'), await page.isVisible('#main')], [false, true]);
});

test('a new interface language asks first while the form holds unsaved edits', async () => {
  const { page } = await browser.open('index.html', { answers: { get_settings: { ...SETTINGS, summaryEngine: 'codex-cli', autoStart: true } } });
  await openSettings(page);
  const edits = [
    ['a text', () => page.fill('#vocabulary', 'SKU'), () => page.fill('#vocabulary', SETTINGS.vocabulary)],
    ['a check box', () => page.uncheck('#autoStart'), () => page.check('#autoStart')],
    ['the engine', () => page.click('label:has(> input[name="summaryEngine"][value="cloud"])'), () => page.click('label:has(> input[name="summaryEngine"][value="codex-cli"])')],
  ];
  for (const [what, edit, undo] of edits) {
    await edit();
    await page.selectOption('#uiLang', 'en');
    await page.waitForSelector('dialog.modal[open]');
    assert.equal(await page.textContent('dialog.modal h2'), 'ยังไม่ได้บันทึกการตั้งค่า', what);
    await page.click('dialog.modal button[value="cancel"]');
    // Kept: the page, its language and the edit.
    await page.waitForFunction(() => document.getElementById('uiLang').value === 'th');
    assert.equal(await page.evaluate(() => localStorage.getItem('duvuzav.lang')), null, what);
    await undo();
  }
  await page.uncheck('#autoStart');
  await page.selectOption('#uiLang', 'en');
  await page.waitForSelector('dialog.modal[open]');
  await Promise.all([page.waitForEvent('load'), page.click('dialog.modal button[value="ok"]')]);
  assert.equal(await page.evaluate(() => localStorage.getItem('duvuzav.lang')), 'en');

  // Blanks around a text are no edit (the form saves it trimmed): back to Thai without a question.
  await openSettings(page);
  await page.fill('#meLabel', ` ${SETTINGS.meLabel} `);
  await Promise.all([page.waitForEvent('load'), page.selectOption('#uiLang', 'th')]);
  assert.equal(await page.evaluate(() => localStorage.getItem('duvuzav.lang')), 'th');
});

test('the save bar covers the page down to the window edge wherever the view is scrolled', async () => {
  const { page } = await browser.open('index.html');
  await openSettings(page);
  for (const at of ['middle', 'end']) {
    const seen = await page.evaluate((where) => {
      const view = document.getElementById('settings');
      view.scrollTop = where === 'end' ? view.scrollHeight : (view.scrollHeight - view.clientHeight) / 2;
      const bar = document.querySelector('.savebar').getBoundingClientRect();
      const bottom = view.getBoundingClientRect().bottom;
      // What shows in the last pixels of the window, under the bar's buttons.
      const under = document.elementFromPoint(bar.left + 4, bottom - 2);
      return { barBottom: Math.round(bar.bottom), bottom: Math.round(bottom), under: under?.closest('.savebar') ? 'savebar' : under?.className };
    }, at);
    if (at === 'middle') assert.deepEqual(seen, { barBottom: seen.bottom, bottom: seen.bottom, under: 'savebar' });
    // At the end the bar sits where the form ends, above the view's own margin.
    else assert.ok(seen.barBottom <= seen.bottom && seen.under !== 'card', JSON.stringify(seen));
  }
});

test('English interface: the whole view translated, no missing row', async () => {
  const { page, messages } = await browser.open('index.html', {
    locale: 'en-GB',
    answers: {
      list_models: [TYPHOON],
      cloud_status: { ...contracts.cloud_status.result, email: 'nok@example.com' },
      cloud_account: { name: 'Nok', workspaceSync: true },
      get_live: { recording: contracts.start_recording.result, prompt: null },
    },
  });
  await openSettings(page);
  await page.waitForSelector('#acctSyncBox:not([hidden])');
  await page.evaluate(() => window.__fake.emit('update-available', { version: '0.2.6', notes: 'Faster' }));
  await page.waitForSelector('#updateCard:not([hidden])');
  assert.equal(await page.textContent('#settings h1'), 'Settings');
  assert.equal(await page.textContent('#appVersion'), 'Duvuzav! version 0.2.5');
  assert.equal(await page.textContent('#updateStatus'), 'Version 0.2.6 is available. You can update after the meeting.');
  assert.equal(await page.getAttribute('#acctNameEdit', 'aria-label'), 'Edit name');
  assert.match(await page.textContent('#models'), /Thai · accurate with real conversations · 1,548 MB · Not downloaded yet/);
  // Every state of the view that holds text: signed out with the code sign-in, the choice when
  // sync is switched off, the name form, the language hints, a busy download.
  await page.click('#acctSync');
  await page.click('#acctNameEdit');
  await page.selectOption('#language', 'en');
  await page.selectOption('#language', 'auto');
  await page.evaluate(() => window.__fake.hold('download_model'));
  await page.click('[data-download]');
  await page.evaluate(() => window.__fake.answer('cloud_status', { email: null, accountUrl: 'https://x/account', workspaceUrl: 'https://x/workspace' }));
  await page.click('#btnSignOut');
  await page.waitForSelector('#acctOut:not([hidden])');
  const english = await page.textContent('#settings');
  assert.doesNotMatch(english, /[\u0E00-\u0E7F]/);
  assert.deepEqual(messages.filter((text) => text.includes('[i18n]')), []);
});
