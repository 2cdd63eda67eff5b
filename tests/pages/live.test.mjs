// The live window page in chromium with the fake bridge: prompt, recording panel, final and partial
// lines, removal, statuses, the timer and following the end of the list.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './support/browser.mjs';
import { liveRows, wrongStandIns } from './support/live-rows.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

const START = Date.UTC(2026, 11, 14, 2, 0, 0);
const info = (entries = []) => ({
  meetingId: 'desktop-x',
  startedAt: START,
  label: 'Zoom',
  entries,
  status: { state: 'loading', message: 'กำลังโหลดโมเดลถอดเสียง…' },
});
const line = (id, speaker, text, t) => ({ id, speaker, text, t });

async function ready(page) {
  await page.waitForFunction(() => window.__fake.names().includes('get_live'));
}

const rows = (page) =>
  page.$$eval('#list > :not(.live-lines, .far-spacer, .live-drafts), #list > .live-lines > *, #list > .far-spacer > .live-lines > *, #list > .live-drafts > *', (elements) =>
    elements.map((element) => ({
      cls: element.className,
      id: element.dataset.id ?? null,
      who: element.querySelector('.who')?.textContent ?? null,
      say: element.querySelector('.say')?.textContent ?? element.textContent.trim(),
    })),
  );

test('prompt, start, lines above drafts, removal, a transcript without payload ignored', async () => {
  const { page, messages } = await browser.open('live.html', { clock: START + 5_000 });
  await ready(page);
  assert.equal(await page.textContent('#stateText'), 'พร้อม');
  assert.equal(await page.isVisible('#prompt'), false);
  assert.equal(await page.isVisible('#rec'), false);

  await page.evaluate(() => window.__fake.emit('meeting-detected', 'Zoom <b>x</b>'));
  assert.equal(await page.textContent('#promptApp'), 'Zoom <b>x</b>');
  assert.equal(await page.textContent('#stateText'), 'พบการประชุม');
  assert.equal(await page.isVisible('#prompt'), true);

  await page.evaluate((answer) => window.__fake.answer('start_recording', answer), info());
  await page.click('#btnStart');
  await page.waitForSelector('body.recording');
  assert.equal(await page.isVisible('#rec'), true);
  assert.equal(await page.textContent('#stateText'), 'กำลังจด · ');
  assert.equal(await page.textContent('#timer'), '00:05');
  assert.match(await page.textContent('#list'), /กำลังฟัง Zoom/);
  assert.equal(await page.textContent('#status'), 'กำลังโหลดโมเดลถอดเสียง…');

  await page.evaluate(() => {
    const fake = window.__fake;
    fake.emit('transcript-partial', { speaker: 'A', t: 1000, text: 'hel' });
    fake.emit('transcript', { id: 'b-1', speaker: 'B', text: 'first', t: 500 });
    fake.emit('transcript', { id: 'b-2', speaker: 'B', text: 'second', t: 900 });
    fake.emit('transcript');
    fake.emit('transcript', null);
  });
  assert.deepEqual(await rows(page), [
    { cls: 'row', id: 'b-1', who: 'B', say: 'first' },
    { cls: 'row cont', id: 'b-2', who: 'B', say: 'second' },
    { cls: 'row draft', id: null, who: 'A', say: 'hel …' },
  ]);

  await page.evaluate(() => {
    const fake = window.__fake;
    fake.emit('transcript-partial', { speaker: 'B', text: 'go' });
    fake.emit('transcript-partial', { speaker: 'A', t: 1200, text: 'hello th' });
    fake.emit('transcript', { id: 'a-3', speaker: 'A', text: 'hello there', t: 1000 });
    fake.emit('transcript-remove', 'b-1');
    fake.emit('transcript-remove', 'nothing');
    fake.emit('transcript-partial', { speaker: 'C', text: '' });
  });
  assert.deepEqual(await rows(page), [
    { cls: 'row', id: 'b-2', who: 'B', say: 'second' },
    { cls: 'row', id: 'a-3', who: 'A', say: 'hello there' },
    { cls: 'row draft', id: null, who: 'B', say: 'go …' },
  ]);
  await page.evaluate(() => window.__fake.emit('transcript-partial', { speaker: 'B', text: '' }));
  assert.equal((await rows(page)).length, 2);

  await page.evaluate(() => window.__fake.emit('live-stopping'));
  assert.equal(await page.textContent('#status'), 'ถอดเสียงช่วงสุดท้ายอยู่…');
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a failed start shows the native text in a red status and leaves the list alone', async () => {
  const { page } = await browser.open('live.html', { answers: { get_live: { recording: null, prompt: 'Teams' } } });
  await ready(page);
  await page.waitForSelector('#prompt:not([hidden])');
  await page.evaluate(() => window.__fake.reject('start_recording', 'ยังไม่มีโมเดลถอดเสียง'));
  await page.click('#btnStart');
  await page.waitForSelector('#status.error');
  assert.equal(await page.textContent('#status'), 'ยังไม่มีโมเดลถอดเสียง');
  assert.equal(await page.isVisible('#prompt'), false);
  assert.equal(await page.isVisible('#rec'), true);
  assert.deepEqual(await rows(page), []);
  assert.equal(await page.textContent('#stateText'), 'พบการประชุม');
});

test('English: statuses through the table, the listening prefix, no missing rows; buttons reach their commands', async () => {
  const { page, messages } = await browser.open('live.html', {
    locale: 'en-US',
    answers: { get_live: { recording: info([line('x-1', 'ผู้เข้าประชุม', 'hi', 0)]), prompt: null } },
    clock: START + 3_725_000,
  });
  await ready(page);
  await page.waitForSelector('body.recording');
  assert.equal(await page.getAttribute('html', 'lang'), 'en');
  assert.equal(await page.textContent('#stateText'), 'Recording · ');
  assert.equal(await page.textContent('#timer'), '1:02:05');
  assert.equal(await page.textContent('#status'), 'Loading the speech model…');
  assert.equal(await page.getAttribute('#btnHide', 'aria-label'), 'Hide window');
  await page.evaluate(() => window.__fake.emit('live-status', { state: 'listening', message: 'กำลังฟัง · ไมค์ + เสียงลำโพง' }));
  assert.equal(await page.textContent('#status'), 'Listening · ไมค์ + เสียงลำโพง');
  await page.evaluate(() => window.__fake.emit('live-status', { state: 'error', message: 'ข้อความที่ไม่มีในตาราง' }));
  assert.equal(await page.textContent('#status'), 'ข้อความที่ไม่มีในตาราง');
  assert.equal(await page.getAttribute('#status', 'class'), 'live-status error');
  await page.evaluate(() => window.__fake.emit('live-stopping'));
  assert.equal(await page.textContent('#status'), 'Transcribing the last few seconds…');
  await page.evaluate(() => window.__fake.emit('meeting-detected', 'Zoom'));
  assert.equal(await page.textContent('#prompt h2'), 'Zoom is using your microphone');

  // The timer keeps counting while the recording panel is shown, whatever the status.
  await page.evaluate((entries) => window.__fake.emit('live-started', { meetingId: 'm', startedAt: Date.now() - 59_000, label: 'Meet', entries, status: { state: 'error', message: 'ข้อความที่ไม่มีในตาราง' } }), []);
  // The dot follows the page's pulse level (no animation of its own), which steps every half second;
  // the timer moves on the same steps. A level fades the dot's colour: the dot itself stays fully
  // opaque, since a box below full opacity gets a layer of the web view's own at every step.
  const pulse = () =>
    page.evaluate(() => {
      const style = getComputedStyle(document.querySelector('.live-head .dot'));
      const alpha = Number(/\/\s*([\d.]+)\)$|rgba\([^)]*,\s*([\d.]+)\)$/.exec(style.backgroundColor)?.slice(1).find(Boolean) ?? 1);
      return [document.documentElement.dataset.pulse ?? null, style.animationName, style.opacity === '1' ? alpha.toFixed(3) : `opacity ${style.opacity}`, document.getElementById('timer').textContent];
    });
  assert.deepEqual(await pulse(), ['0', 'none', '1.000', '00:59']);
  await page.clock.runFor(500);
  assert.deepEqual(await pulse(), ['1', 'none', '0.675', '00:59']);
  await page.clock.runFor(500);
  assert.deepEqual(await pulse(), ['2', 'none', '0.350', '01:00']);
  await page.clock.runFor(1000);
  assert.equal(await page.textContent('#timer'), '01:01');
  // Hidden, the window draws nothing: the pulse and the timer rest, and are right again as soon as it shows.
  const shown = (visible) =>
    page.evaluate((on) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (on ? 'visible' : 'hidden') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, visible);
  await shown(false);
  await page.clock.runFor(3000);
  assert.deepEqual(await pulse(), [null, 'none', '1.000', '01:01']);
  await shown(true);
  assert.deepEqual(await pulse(), ['0', 'none', '1.000', '01:04']);
  // A step sets the level on the dots it knows of; it does not look through the page, which a live
  // transcript changes with every line (the web view would walk every row again).
  await page.evaluate(() => {
    for (let n = 1; n <= 30; n++) window.__fake.emit('transcript', { id: `p-${n}`, speaker: 'A', text: `line ${n}`, t: n * 1000 });
    window.__looks = [];
    window.__unspy = [];
    for (const proto of [Document.prototype, Element.prototype])
      for (const name of ['getElementsByClassName', 'getElementsByTagName', 'querySelectorAll', 'querySelector']) {
        const original = proto[name];
        proto[name] = function (...args) {
          window.__looks.push(`${name}(${args[0]})`);
          return original.apply(this, args);
        };
        window.__unspy.push(() => (proto[name] = original));
      }
  });
  await page.clock.runFor(1000);
  assert.deepEqual(await page.evaluate(() => (window.__unspy.forEach((undo) => undo()), window.__looks)), []);
  assert.deepEqual(await pulse(), ['2', 'none', '0.350', '01:05']);

  await page.click('#btnMain');
  await page.click('#btnStop');
  await page.click('#btnHide');
  await page.dispatchEvent('.live-head .spacer', 'mousedown', { button: 0 });
  await page.dispatchEvent('#btnHide', 'mousedown', { button: 0 });
  const calls = await page.evaluate(() => window.__fake.calls.filter((call) => !['get_settings', 'get_live'].includes(call.name)));
  assert.deepEqual(calls, [
    { name: 'show_main', args: { meetingId: null } },
    { name: 'stop_recording', args: {} },
    { name: 'window.hide', args: {} },
    { name: 'window.startDragging', args: {} },
  ]);
  const missing = messages.filter((text) => text.includes('[i18n] missing English'));
  assert.deepEqual(missing, ['[i18n] missing English for: ข้อความที่ไม่มีในตาราง']);
});

test('new rows follow the end of the list only while it is within 60 px of it', async () => {
  const { page } = await browser.open('live.html', { answers: { get_live: { recording: info(), prompt: null } } });
  await ready(page);
  await page.setViewportSize({ width: 380, height: 300 });
  await page.waitForSelector('body.recording');
  await page.evaluate(() => {
    for (let i = 0; i < 30; i++) window.__fake.emit('transcript', { id: `l-${i}`, speaker: i % 2 ? 'A' : 'B', text: `line ${i}`, t: i * 1000 });
  });
  const gap = () => page.$eval('#list', (list) => list.scrollHeight - list.scrollTop - list.clientHeight);
  assert.ok((await gap()) < 1, 'follows at the bottom');
  // The status bar coming back takes height from the list: the end stays in view. (Chromium's own
  // scroll anchoring, which not every web view has, is turned off: the page keeps the end itself.)
  await page.addStyleTag({ content: '#list { overflow-anchor: none }' });
  await page.evaluate(() => window.__fake.emit('live-status', { state: 'listening', message: '' }));
  assert.ok((await gap()) <= 1, 'at the end without the status bar');
  await page.evaluate(() => window.__fake.emit('live-status', { state: 'error', message: 'ไมโครโฟนหลุด' }));
  assert.ok((await gap()) <= 1, 'at the end under the status bar');
  await page.$eval('#list', (list) => (list.scrollTop = list.scrollHeight - list.clientHeight - 59));
  await page.evaluate(() => window.__fake.emit('transcript', { id: 'l-a', speaker: 'A', text: 'more', t: 40_000 }));
  assert.ok((await gap()) < 1, 'within 60 px still follows');
  await page.$eval('#list', (list) => (list.scrollTop = list.scrollHeight - list.clientHeight - 60));
  const before = await page.$eval('#list', (list) => list.scrollTop);
  await page.evaluate(() => window.__fake.emit('transcript-partial', { speaker: 'B', text: 'typing' }));
  assert.equal(await page.$eval('#list', (list) => list.scrollTop), before);

  // Lines that come while the window is hidden are at the end it shows, when it was hidden at the end.
  // A hidden window lays nothing out: the page stands out of layout meanwhile, so the list has no size
  // to scroll by until it shows again.
  await page.$eval('#list', (list) => (list.scrollTop = list.scrollHeight));
  await page.evaluate(() => {
    const shown = (on) => {
      document.body.style.display = on ? '' : 'none';
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (on ? 'visible' : 'hidden') });
      document.dispatchEvent(new Event('visibilitychange'));
    };
    shown(false);
    for (let i = 0; i < 20; i++) window.__fake.emit('transcript', { id: `h-${i}`, speaker: 'A', text: `hidden ${i}`, t: 50_000 + i });
    shown(true);
  });
  assert.ok((await gap()) < 1, 'at the end once shown');
  // Text still being spoken is not sent to a hidden window: the words it had when hidden are gone once it shows.
  assert.equal(await page.$$eval('#list .row.draft', (drafts) => drafts.length), 0);
});

test('a long meeting: every line in order, the rows far from the view out of the layout and back when scrolled to', async () => {
  const { page, messages } = await browser.open('live.html', { answers: { get_live: { recording: info(), prompt: null } } });
  await ready(page);
  await page.setViewportSize({ width: 380, height: 400 });
  await page.waitForSelector('body.recording');
  await page.evaluate(() => {
    for (let i = 0; i < 400; i++) window.__fake.emit('transcript', { id: `l-${i}`, speaker: i % 3 ? 'A' : 'B', text: `line ${i}`, t: i * 1000 });
    window.__fake.emit('transcript-partial', { speaker: 'B', text: 'typing' });
  });
  const laidOut = () => page.$$eval('#list .row', (all) => all.filter((row) => !row.closest('[hidden]')).length);
  await page.waitForFunction(() => document.querySelector('#list [hidden] .row') !== null, null, { timeout: 10_000 });
  const all = await rows(page);
  assert.deepEqual(all.map((row) => row.id), [...Array.from({ length: 400 }, (_, i) => `l-${i}`), null]);
  assert.ok((await laidOut()) <= 200, `${await laidOut()} rows laid out`);
  // A hidden block waits inside its stand-in, never among the list's own children, which the web view
  // looks at (and into) each time a line or a partial text changes the list.
  assert.deepEqual(
    await page.$$eval('#list [hidden]', (hidden) => hidden.map((block) => block.parentElement.classList.contains('far-spacer') && block.parentElement.parentElement.id)),
    await page.$$eval('#list [hidden]', (hidden) => hidden.map(() => 'list')),
  );
  const end = await page.$eval('#list', (list) => [list.scrollHeight, list.scrollHeight - list.scrollTop - list.clientHeight]);
  assert.ok(end[1] < 1, 'follows the end');

  // Scrolled to the top: its rows are shown where they were, the list as long as before.
  await page.$eval('#list', (list) => (list.scrollTop = 0));
  await page.waitForFunction(() => {
    const list = document.querySelector('#list');
    const first = list.querySelector('.row[data-id="l-0"]');
    return !first.closest('[hidden]') && first.getBoundingClientRect().height > 0 && list.querySelector('.row[data-id="l-399"]').closest('[hidden]');
  }, null, { timeout: 10_000 });
  assert.ok(Math.abs((await page.$eval('#list', (list) => list.scrollHeight)) - end[0]) < 2);
  // The next line after a full block out of the layout: a block of its own, and a row that goes on
  // from the same speaker's last one.
  await page.evaluate(() => window.__fake.emit('transcript', { id: 'l-400', speaker: 'B', text: 'line 400', t: 400_000 }));
  assert.deepEqual((await rows(page)).slice(-2).map((row) => [row.id, row.cls]), [['l-399', 'row'], ['l-400', 'row cont']]);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('partial rows are written, moved and taken away without changing the list\'s own children', async () => {
  const { page } = await browser.open('live.html', { clock: START + 5_000 });
  await ready(page);
  await page.evaluate((started) => window.__fake.emit('live-started', started), info([line('a-1', 'A', 'one', 1000)]));
  await page.evaluate(() => window.__fake.emit('transcript-partial', { speaker: 'A', t: 2000, text: 'tw' }));
  // From here on, a line only goes into the block there is: the list's children stay (the web view
  // would look at every block and row again for each change of them).
  await page.evaluate(() => {
    window.__listChanges = 0;
    new MutationObserver((records) => (window.__listChanges += records.length)).observe(document.getElementById('list'), { childList: true });
    const fake = window.__fake;
    fake.emit('transcript-partial', { speaker: 'B', t: 2100, text: 'ot' });
    fake.emit('transcript-partial', { speaker: 'A', t: 2000, text: 'two th' });
    fake.emit('transcript', { id: 'a-2', speaker: 'A', text: 'two three', t: 2000 });
    fake.emit('transcript-partial', { speaker: 'B', t: 2100, text: 'other' });
    fake.emit('transcript-partial', { speaker: 'A', t: 3000, text: 'fo' });
    fake.emit('transcript-partial', { speaker: 'B', t: 2100, text: '' });
  });
  assert.deepEqual(await rows(page), [
    { cls: 'row', id: 'a-1', who: 'A', say: 'one' },
    { cls: 'row cont', id: 'a-2', who: 'A', say: 'two three' },
    { cls: 'row draft', id: null, who: 'A', say: 'fo …' },
  ]);
  assert.equal(await page.evaluate(() => window.__listChanges), 0);
  // The speaker whose row is already last speaks on: the row's text changes, the row stays in place.
  const draftChanges = await page.evaluate(() => {
    let changes = 0;
    const watch = new MutationObserver((records) => (changes += records.length));
    watch.observe(document.querySelector('#list .live-drafts'), { childList: true });
    window.__fake.emit('transcript-partial', { speaker: 'A', t: 3000, text: 'fou' });
    window.__fake.emit('transcript-partial', { speaker: 'A', t: 3000, text: 'four' });
    changes += watch.takeRecords().length;
    return changes;
  });
  assert.equal(draftChanges, 0);
  assert.deepEqual((await rows(page)).at(-1), { cls: 'row draft', id: null, who: 'A', say: 'four …' });
});

test('the hide button comes back at rest, though the page was never told that the pointer left it', async () => {
  const { page } = await browser.open('live.html', { answers: { get_live: { recording: info(), prompt: null } } });
  await ready(page);
  await page.waitForSelector('body.recording');
  const look = () =>
    page.$eval('#btnHide', async (button) => {
      await Promise.all(button.getAnimations().map((animation) => animation.finished));
      return getComputedStyle(button).backgroundColor;
    });
  const atRest = await look();
  await page.hover('#btnHide');
  const hovered = await look();
  assert.notEqual(hovered, atRest);
  await page.click('#btnHide');
  assert.ok((await page.evaluate(() => window.__fake.names())).includes('window.hide'));
  // Hidden and shown again elsewhere: the pointer is where the page last saw it, on the button.
  await page.evaluate(() => {
    for (const on of [false, true]) {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (on ? 'visible' : 'hidden') });
      document.dispatchEvent(new Event('visibilitychange'));
    }
  });
  assert.equal(await look(), atRest);
  assert.equal(await page.evaluate(() => document.activeElement === document.getElementById('btnHide')), false);
  // Once the pointer moves over the window, the button answers it as any other.
  await page.mouse.move(5, 120);
  await page.hover('#btnHide');
  assert.equal(await look(), hovered);
});

test('final rows are written, never handled: the page holds no object per row, and the run of a speaker follows removals', async () => {
  const { page, messages } = await browser.open('live.html', { answers: { get_live: { recording: info(), prompt: null } } });
  await ready(page);
  await page.waitForSelector('body.recording');
  // The script objects standing for the page's div elements, after a collection: an element the script
  // has touched keeps one for as long as it is in the page.
  const cdp = await page.context().newCDPSession(page);
  const divObjects = async () => {
    await cdp.send('HeapProfiler.collectGarbage');
    const { result: prototype } = await cdp.send('Runtime.evaluate', { expression: 'HTMLDivElement.prototype' });
    const { objects } = await cdp.send('Runtime.queryObjects', { prototypeObjectId: prototype.objectId });
    const { result } = await cdp.send('Runtime.callFunctionOn', { objectId: objects.objectId, functionDeclaration: 'function () { return this.length; }', returnByValue: true });
    return result.value;
  };
  await page.evaluate(() => window.__fake.emit('transcript', { id: 'l-0', speaker: 'A', text: 'first', t: 0 }));
  const first = await divObjects();
  await page.evaluate(() => {
    for (let i = 1; i < 300; i++) window.__fake.emit('transcript', { id: `l-${i}`, speaker: i % 3 ? 'A' : 'B', text: `line ${i}`, t: i * 1000 });
  });
  const held = (await divObjects()) - first;
  assert.ok(held < 20, `${held} objects held for 299 rows`);

  // A removed last row: the next line goes on from the row now last, not from the one taken away.
  await page.evaluate(() => {
    window.__fake.emit('transcript', { id: 'x-1', speaker: 'B', text: 'b', t: 400_000 });
    window.__fake.emit('transcript-remove', 'x-1');
    window.__fake.emit('transcript', { id: 'x-2', speaker: 'B', text: 'b again', t: 401_000 });
    window.__fake.emit('transcript', { id: 'x-3', speaker: 'B', text: 'b more', t: 402_000 });
  });
  assert.deepEqual((await rows(page)).slice(-3).map((row) => [row.id, row.cls]), [['l-299', 'row cont'], ['x-2', 'row'], ['x-3', 'row cont']]);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('after a removal, each row goes on from the row now before it, within a block and across blocks', async () => {
  const { page } = await browser.open('live.html', { answers: { get_live: { recording: null, prompt: null } } });
  await ready(page);
  // The speakers of the lines in order, the line removed, and the last rows left ("+": going on from
  // the row before).
  const cases = [
    { speakers: 'ABA', remove: 1, left: ['A0', '+A2'] },
    { speakers: 'ABAB', remove: 2, left: ['A0', 'B1', '+B3'] },
    { speakers: 'AAB', remove: 0, left: ['A1', 'B2'] },
    { speakers: 'BAA', remove: 1, left: ['B0', 'A2'] },
    { speakers: 'AAA', remove: 1, left: ['A0', '+A2'] },
    { speakers: 'ABB', remove: 2, left: ['A0', 'B1'] },
    // The last row of a full block taken away: the first row of the next block goes on from the row
    // now last in the block before.
    { speakers: `${'A'.repeat(99)}BA`, remove: 99, left: ['+A98', '+A100'] },
  ];
  for (const { speakers, remove, left } of cases) {
    const entries = [...speakers].map((speaker, n) => line(`${speaker}${n}`, speaker, `line ${n}`, n * 1000));
    await page.evaluate(
      ([started, id]) => {
        window.__fake.emit('live-started', started);
        window.__fake.emit('transcript-remove', id);
      },
      [info(entries), entries[remove].id],
    );
    const shown = (await liveRows(page)).map((row) => `${row.cont ? '+' : ''}${row.id}`);
    assert.deepEqual(shown.slice(-left.length), left, `${speakers} without ${entries[remove].id}`);
  }
});

test('a removal in a block out of the layout leaves its stand-in as high as the rows it holds', async () => {
  const { page, messages } = await browser.open('live.html', { answers: { get_live: { recording: info(), prompt: null } } });
  await ready(page);
  await page.setViewportSize({ width: 380, height: 400 });
  await page.waitForSelector('body.recording');
  await page.evaluate(() => {
    for (let i = 0; i < 400; i++) window.__fake.emit('transcript', { id: `l-${i}`, speaker: i % 3 ? 'A' : 'B', text: `line ${i}`, t: i * 1000 });
  });
  await page.waitForFunction(() => document.querySelector('#list [hidden] .row[data-id="l-3"]') !== null, null, { timeout: 10_000 });
  const before = await page.$eval('#list', (list) => list.scrollHeight);
  // l-3 (B) goes, and l-4 (A) now goes on from l-2 (A): two rows' heights less in the first block.
  await page.evaluate(() => window.__fake.emit('transcript-remove', 'l-3'));
  assert.deepEqual(await wrongStandIns(page), []);
  assert.ok((await page.$eval('#list', (list) => list.scrollHeight)) < before - 20);
  assert.ok(await page.$('#list [hidden] .row[data-id="l-4"]'), 'the block is out of the layout again');
  // What is on screen stays: the view is still at the end.
  assert.ok((await page.$eval('#list', (list) => list.scrollHeight - list.scrollTop - list.clientHeight)) <= 1, 'at the end');
  assert.deepEqual((await liveRows(page)).slice(2, 4).map((row) => [row.id, row.cont]), [['l-2', true], ['l-4', true]]);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a line after the last block was emptied is laid out at once in the block before, and the end is followed', async () => {
  const { page } = await browser.open('live.html', { answers: { get_live: { recording: info(), prompt: null } } });
  await ready(page);
  await page.setViewportSize({ width: 380, height: 400 });
  await page.waitForSelector('body.recording');
  await page.evaluate(() => {
    for (let i = 0; i < 150; i++) window.__fake.emit('transcript', { id: `l-${i}`, speaker: i % 3 ? 'A' : 'B', text: `line ${i}`, t: i * 1000 });
  });
  await page.waitForFunction(() => document.querySelector('#list [hidden] .row[data-id="l-5"]') !== null, null, { timeout: 10_000 });
  // The first block, out of the layout, has room again; then the lines of the last block are redone.
  const hidden = await page.evaluate(() => {
    window.__fake.emit('transcript-remove', 'l-5');
    for (let i = 100; i < 150; i++) window.__fake.emit('transcript-remove', `l-${i}`);
    window.__fake.emit('transcript', { id: 'n-1', speaker: 'A', text: 'again', t: 100_000 });
    return document.querySelector('#list .row[data-id="n-1"]').closest('[hidden]') !== null;
  });
  assert.equal(hidden, false);
  await page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  assert.ok((await page.$eval('#list', (list) => list.scrollHeight - list.scrollTop - list.clientHeight)) < 1, 'at the end');
  assert.deepEqual(await wrongStandIns(page), []);
});

test('lines that came while the window was hidden: once it shows, stand-ins as high as their rows and the far ones out of the layout', async () => {
  const { page } = await browser.open('live.html', { answers: { get_live: { recording: info(), prompt: null } } });
  await ready(page);
  await page.setViewportSize({ width: 380, height: 400 });
  await page.waitForSelector('body.recording');
  const frames = () => page.evaluate(() => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve))));
  const shown = (on) =>
    page.evaluate((visible) => {
      document.body.style.display = visible ? '' : 'none';
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (visible ? 'visible' : 'hidden') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, on);
  await page.evaluate(() => {
    for (let i = 0; i < 150; i++) window.__fake.emit('transcript', { id: `l-${i}`, speaker: i % 3 ? 'A' : 'B', text: `line ${i}`, t: i * 1000 });
  });
  await page.waitForFunction(() => document.querySelector('#list [hidden] .row[data-id="l-5"]') !== null, null, { timeout: 10_000 });
  // Hidden, the window lays nothing out: nothing there has a height to measure, a removal's neither.
  await shown(false);
  await page.evaluate(() => {
    window.__fake.emit('transcript-remove', 'l-5');
    for (let i = 150; i < 450; i++) window.__fake.emit('transcript', { id: `l-${i}`, speaker: i % 3 ? 'A' : 'B', text: `line ${i}`, t: i * 1000 });
  });
  await frames();
  await shown(true);
  await frames();
  assert.deepEqual(await wrongStandIns(page), []);
  await page.waitForFunction(() => [...document.querySelectorAll('#list .row')].filter((row) => !row.closest('[hidden]')).length <= 200, null, { timeout: 10_000 });
  assert.deepEqual(await wrongStandIns(page), []);
  assert.ok((await page.$eval('#list', (list) => list.scrollHeight - list.scrollTop - list.clientHeight)) < 1, 'at the end');
});

test('a removal far above the view while the window is hidden leaves the rows on screen where they were once it shows', async () => {
  const { page } = await browser.open('live.html', { answers: { get_live: { recording: info(), prompt: null } } });
  await ready(page);
  await page.setViewportSize({ width: 380, height: 400 });
  await page.waitForSelector('body.recording');
  // Chromium's own scroll anchoring, which not every web view has, is off: the page keeps its view.
  await page.addStyleTag({ content: '#list { overflow-anchor: none }' });
  await page.evaluate(() => {
    for (let i = 0; i < 300; i++) window.__fake.emit('transcript', { id: `l-${i}`, speaker: i % 3 ? 'A' : 'B', text: `line ${i}`, t: i * 1000 });
  });
  await page.$eval('#list', (list) => list.querySelector('.row[data-id="l-250"]').scrollIntoView());
  await page.waitForFunction(() => document.querySelector('#list [hidden] .row[data-id="l-3"]') !== null, null, { timeout: 10_000 });
  const place = () => page.$eval('#list', (list) => list.querySelector('.row[data-id="l-250"]').getBoundingClientRect().top - list.getBoundingClientRect().top);
  const before = await place();
  await page.evaluate(() => {
    const shown = (on) => {
      if (on) document.body.style.display = '';
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (on ? 'visible' : 'hidden') });
      document.dispatchEvent(new Event('visibilitychange'));
      if (!on) document.body.style.display = 'none';
    };
    shown(false);
    window.__fake.emit('transcript-remove', 'l-3');
    shown(true);
  });
  assert.ok(Math.abs((await place()) - before) < 1, `l-250 moved from ${before} to ${await place()}`);
  assert.deepEqual(await wrongStandIns(page), []);
});

test('a line decoded late goes to its time\'s place; the row read stays where it is, and a list at its end follows it', async () => {
  const { page, messages } = await browser.open('live.html', { answers: { get_live: { recording: info(), prompt: null } } });
  await ready(page);
  await page.setViewportSize({ width: 380, height: 400 });
  await page.waitForSelector('body.recording');
  // Chromium's own scroll anchoring, which not every web view has, is off: the page keeps its view.
  await page.addStyleTag({ content: '#list { overflow-anchor: none }' });
  const speakerOf = (i) => (i % 3 ? 'A' : 'ฉัน');
  await page.evaluate(
    (speakers) => {
      for (let i = 0; i < 150; i++) window.__fake.emit('transcript', { id: `l-${i}`, speaker: speakers[i], text: `line ${i}`, t: i * 1000 });
    },
    Array.from({ length: 150 }, (_, i) => speakerOf(i)),
  );
  const send = (id, speaker, t) => page.evaluate((line) => window.__fake.emit('transcript', line), { id, speaker, text: id, t });
  // The rows beside a row, with "+" for a row that goes on from the one before.
  const around = async (id) => {
    const rows = (await liveRows(page)).map((row) => `${row.cont ? '+' : ''}${row.id}`);
    const at = rows.findIndex((row) => row.replace('+', '') === id);
    return rows.slice(at - 1, at + 2);
  };
  const gap = () => page.$eval('#list', (list) => list.scrollHeight - list.scrollTop - list.clientHeight);

  // At the end, the list stays there.
  await send('late-end', 'B', 148_500);
  assert.deepEqual(await around('late-end'), ['l-148', 'late-end', 'l-149']);
  assert.ok((await gap()) < 1, 'follows the end');

  await page.$eval('#list', (list) => list.querySelector('.row[data-id="l-120"]').scrollIntoView({ block: 'center' }));
  await page.waitForFunction(() => document.querySelector('#list [hidden] .row[data-id="l-3"]') !== null, null, { timeout: 10_000 });
  const place = () => page.$eval('#list', (list) => list.querySelector('.row[data-id="l-120"]').getBoundingClientRect().top - list.getBoundingClientRect().top);
  const reading = await place();
  // [line, speaker, said at, its row and the rows beside it then]
  const cases = [
    ['far-above', 'A', 3_500, ['l-3', 'far-above', '+l-4']], // into a block out of the layout
    ['just-above', 'ฉัน', 119_500, ['+l-119', 'just-above', '+l-120']], // in view, above the row read
    ['below', 'B', 125_500, ['+l-125', 'below', 'l-126']],
    // Said at the same time as a line of the microphone's speaker: before it, as the recorder puts it.
    ['same-time', 'B', 129_000, ['+l-128', 'same-time', 'l-129']],
  ];
  for (const [id, speaker, t, rows] of cases) {
    await send(id, speaker, t);
    assert.deepEqual(await around(id), rows, id);
    assert.ok(Math.abs((await place()) - reading) < 1, `${id}: l-120 moved from ${reading} to ${await place()}`);
    assert.deepEqual(await wrongStandIns(page), [], id);
  }
  // Taken back again (an echo, a redo), then the rows go on as before.
  await page.evaluate(() => window.__fake.emit('transcript-remove', 'just-above'));
  assert.deepEqual(await around('l-120'), ['+l-119', 'l-120', 'l-121']);
  await send('after-removal', 'A', 119_700);
  assert.deepEqual(await around('after-removal'), ['+l-119', '+after-removal', 'l-120']);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});
