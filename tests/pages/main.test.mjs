// The main window's frame in chromium with the fake bridge: start-up order, the record button, the
// setup warning, the theme before the first paint and after a "theme" event, the English interface.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { contracts, startBrowser } from './support/browser.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

const settled = (page, name) => page.waitForFunction((last) => window.__fake.names().filter((n) => n === last).length >= 1, name);
const models = (downloaded) => contracts.list_models.result.map((model) => ({ ...model, downloaded }));

test('start-up order, record button states and the missing-model warning', async () => {
  const { page, messages } = await browser.open('index.html', { answers: { list_models: models(false) } });
  await page.waitForSelector('#setupWarn:not([hidden])');
  await settled(page, 'system_info');
  const startup = await page.evaluate(() => window.__fake.names());
  assert.deepEqual(startup, [
    // the workspace loads the user's AI actions as it is created
    'cloud_status',
    // the Settings view's wiring: the version and update card, the account card
    'app_version',
    'cloud_auth_options',
    // then the start-up proper
    'get_live',
    'get_settings',
    'list_meetings',
    'get_meeting',
    'get_settings',
    'list_models',
    // the missing model opens the Settings view, which loads
    'get_settings',
    'cloud_status',
    'detect_cli',
    'list_models',
    'system_info',
  ]);
  // A missing model opens the Settings view, with the warning and its link in the sidebar.
  assert.equal(await page.isVisible('#settings'), true);
  assert.equal(await page.isVisible('#main'), false);
  assert.equal(await page.getAttribute('#btnSettings', 'aria-pressed'), 'true');
  assert.match(await page.textContent('#setupWarn'), /ก่อนเริ่มใช้: ดาวน์โหลดโมเดลถอดเสียง ใน ตั้งค่า/);
  await page.click('#btnMeetings');
  assert.equal(await page.isVisible('#main'), true);
  await page.click('#goSettings');
  assert.equal(await page.isVisible('#settings'), true);

  assert.equal((await page.textContent('#btnRec')).trim(), 'เริ่มจด');
  assert.equal(await page.isVisible('#btnShowLive'), false);
  await page.click('#btnRec');
  await page.waitForSelector('#btnRec.recording');
  assert.equal((await page.textContent('#btnRec')).trim(), 'หยุดจด');
  assert.equal(await page.isVisible('#btnShowLive'), true);

  // Stopping changes nothing until "live-ended"; a rejected stop leaves the button recording.
  await page.evaluate(() => window.__fake.reject('stop_recording', 'หยุดไม่ได้'));
  await page.click('#btnRec');
  await page.waitForFunction(() => !document.getElementById('btnRec').disabled);
  assert.equal(await page.getAttribute('#btnRec', 'class'), 'primary rec recording');
  assert.ok(messages.includes('dialog: หยุดไม่ได้'));
  await page.evaluate(() => window.__fake.emit('live-ended', 'desktop-x'));
  assert.equal((await page.textContent('#btnRec')).trim(), 'เริ่มจด');
  assert.equal(await page.isVisible('#btnShowLive'), false);

  // A refused start shows the native text and leaves the button usable.
  await page.evaluate(() => window.__fake.reject('start_recording', 'ยังไม่มีโมเดล'));
  await page.click('#btnRec');
  await page.waitForFunction(() => !document.getElementById('btnRec').disabled);
  assert.ok(messages.includes('dialog: ยังไม่มีโมเดล'));
  assert.equal(await page.getAttribute('#btnRec', 'class'), 'primary rec');

  await page.evaluate(() => window.__fake.emit('open-meeting', { id: 'desktop-x', summarize: false }));
  assert.equal(await page.isVisible('#main'), true);
});

test('a recording already running at load; background sync at most once a minute', async () => {
  const live = contracts.start_recording.result;
  const listed = [{ ...contracts.list_meetings.result[0], status: 'live' }];
  const { page } = await browser.open('index.html', { answers: { get_live: { recording: live, prompt: null }, list_meetings: listed }, clock: Date.UTC(2026, 11, 14) });
  await page.waitForSelector('#btnRec.recording');
  await page.waitForSelector('#list .badge.live');
  assert.equal(await page.isVisible('#setupWarn'), false);
  // Every recording dot follows the page's one pulse level, a step every half second, so they all
  // change in the same repaint (dots animated apart would change apart); none while nothing records.
  // A level fades the dot's colour; the dot stays fully opaque (below that, it would get a layer of
  // the web view's own at every step).
  const dots = () =>
    page.evaluate(() => {
      const badge = document.querySelector('#list .badge.live');
      const button = document.querySelector('#btnRec .dot');
      const alpha = (color) => Number(/\/\s*([\d.]+)\)$|rgba\([^)]*,\s*([\d.]+)\)$/.exec(color)?.slice(1).find(Boolean) ?? 1).toFixed(3);
      return [button && getComputedStyle(button), getComputedStyle(badge, '::before')].map(
        (style) => style && `${style.animationName} ${style.opacity === '1' ? alpha(style.backgroundColor) : `opacity ${style.opacity}`}`,
      );
    });
  assert.deepEqual(await dots(), ['none 1.000', 'none 1.000']);
  await page.clock.runFor(500);
  assert.deepEqual(await dots(), ['none 0.675', 'none 0.675']);
  await page.clock.runFor(500);
  assert.deepEqual(await dots(), ['none 0.350', 'none 0.350']);
  await page.evaluate(() => window.__fake.emit('live-ended'));
  await page.waitForSelector('#btnRec:not(.recording)');
  assert.deepEqual(await dots(), [null, 'none 1.000']);
  assert.equal(await page.getAttribute('html', 'data-pulse'), null);
  await page.evaluate(() => {
    window.dispatchEvent(new Event('focus'));
    window.dispatchEvent(new Event('focus'));
  });
  const syncs = () => page.evaluate(() => window.__fake.names().filter((name) => name === 'cloud_sync_now').length);
  assert.equal(await syncs(), 1);
  await page.clock.runFor(61_000);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  assert.equal(await syncs(), 2);
  // Focus and the 10 s timer both refresh the list (after the quiet wait).
  const lists = () => page.evaluate(() => window.__fake.names().filter((name) => name === 'list_meetings').length);
  const before = await lists();
  await page.clock.runFor(10_900);
  assert.ok((await lists()) > before);
});

test('theme: before the first paint from storage, then the setting, then "theme" events, in both pages', async () => {
  for (const name of ['index.html', 'live.html']) {
    const { page, context } = await browser.open(name, {
      storage: { 'duvuzav.theme': 'dark' },
      answers: { get_settings: { ...contracts.get_settings.result, theme: 'light' } },
    });
    await settled(page, 'get_live');
    assert.equal(await page.getAttribute('html', 'data-theme'), 'light', name);
    await page.evaluate(() => window.__fake.emit('theme', 'dark'));
    assert.equal(await page.getAttribute('html', 'data-theme'), 'dark');
    assert.equal(await page.evaluate(() => getComputedStyle(document.documentElement).getPropertyValue('--bg').trim()), '#161513');
    await page.evaluate(() => window.__fake.emit('theme', 'auto'));
    assert.equal(await page.getAttribute('html', 'data-theme'), null);
    assert.equal(await page.evaluate(() => localStorage.getItem('duvuzav.theme')), 'auto');

    // The boot script alone, before any module runs: a second page whose scripts are held.
    const early = await context.newPage();
    await early.evaluate(() => localStorage.setItem('duvuzav.theme', 'dark')).catch(() => undefined);
    await early.route('**/*.js', (route) => (route.request().url().endsWith('theme-boot.js') ? route.continue() : route.abort()));
    await early.goto(page.url());
    assert.equal(await early.getAttribute('html', 'data-theme'), 'dark', `${name} first paint`);
  }
});

test('English interface: frame texts translated, no missing row on any view shown', async () => {
  const { page, messages } = await browser.open('index.html', { locale: 'en-GB', answers: { list_models: models(false) } });
  await page.waitForSelector('#setupWarn:not([hidden])');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.getAttribute('#search', 'placeholder'), 'Search all meetings');
  assert.equal(await page.getAttribute('.side', 'aria-label'), 'Meetings');
  assert.match(await page.textContent('#setupWarn'), /Before you start: download a speech model in Settings/);
  assert.equal((await page.textContent('#btnRec')).trim(), 'Start recording');
  await page.click('#btnMeetings');
  await page.click('#btnSettings');
  assert.deepEqual(messages.filter((text) => text.includes('[i18n]')), []);
});
