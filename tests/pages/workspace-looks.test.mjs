// The meeting pane holds still under the person's hands: a look (the window's focus, the 10 s tick)
// that finds the meeting unchanged writes nothing in the pane, whatever the person did in it before;
// and a write the pane needs while one of its buttons is held down waits until it is let go, so the
// click lands on the button that was pressed.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { contracts, startBrowser } from './support/browser.mjs';
import { entries, storeScript } from './support/meetings.mjs';
import { lookChanges, settle } from './support/pane-changes.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

const NOW = new Date(2026, 11, 14, 15, 0).getTime();
const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
const count = (page, name) => page.evaluate((command) => window.__fake.names().filter((n) => n === command).length, name);

// An ended meeting of 400 lines (so rows far from the view go out of the layout), with a word to find
// and highlights near its start and its end.
function longMeeting() {
  const lines = entries(
    Array.from({ length: 400 }, (_, i) => [Math.floor(i / 3) % 2 ? 'คุณเมย์' : 'ฉัน', i % 25 === 7 ? `เรื่อง kiwi ข้อ ${i}` : `บรรทัดที่ ${i} ของการประชุม`]),
    4000,
  );
  const highlights = [10, 350].map((ix) => ({ id: `h${ix}`, t: lines[ix].t, quote: lines[ix].text, at: 1 }));
  return { id: 'desktop-long', title: 'ประชุมยาว', platform: 'zoom', startedAt: NOW - 7_200_000, endedAt: NOW - 3_600_000, status: 'ended', entries: lines, highlights };
}

async function openPane(meeting) {
  const opened = await browser.open('index.html', { startAt: NOW, init: storeScript([meeting]), answers: { list_models: models } });
  await opened.page.waitForFunction((n) => document.querySelectorAll('#main .tr-list .row').length === n, meeting.entries.length);
  return opened;
}

test('a look that finds the meeting unchanged changes nothing in the pane, whatever the person did in it before', async () => {
  const { page, messages } = await openPane(longMeeting());
  // Selects the first words of a row in view; what is selected.
  const selectWords = () =>
    page.evaluate(() => {
      const view = document.getElementById('main').getBoundingClientRect();
      const say = [...document.querySelectorAll('#main .tr-list .say')].find(
        (element) => element.checkVisibility() && element.getBoundingClientRect().top >= view.top && element.textContent.startsWith('บรรทัด'),
      );
      const range = document.createRange();
      range.setStart(say.firstChild, 0);
      range.setEnd(say.firstChild, 9);
      getSelection().removeAllRanges();
      getSelection().addRange(range);
      return getSelection().toString();
    });
  // [what the person did, how]
  const cases = [
    ['a find typed', async () => {
      await page.fill('#main .tr-find-in', 'kiwi');
      await page.waitForFunction(() => document.querySelector('#main .tr-find-n')?.textContent === '1/16');
      await page.press('#main .tr-find-in', 'Enter');
    }],
    ['the find cleared', async () => {
      await page.fill('#main .tr-find-in', '');
      await page.waitForFunction(() => document.querySelectorAll('#main .tr-list mark').length === 0);
    }],
    ['a jump to a highlight far down, its flash over', async () => {
      await page.click('#main [data-act="hl-jump"][data-hid="h350"]');
      await page.waitForSelector('#main .row.flash[data-ix="350"]');
      await page.waitForFunction(() => !document.querySelector('#main .row.flash'));
    }],
    ['the export menu opened and closed', async () => {
      await page.click('#main [data-act="export"]');
      await page.keyboard.press('ArrowDown');
      await page.keyboard.press('Escape');
    }],
    ['a tooltip held back after a click, the pointer still on it', () => page.click('#main h1.title')],
    ['words selected in a row', () => undefined],
    ['the focus on a row\'s button', () => page.focus('#main .row[data-ix="2"] .hl-btn')],
    ['the Settings view shown and the meetings again', async () => {
      await page.click('#btnSettings');
      await page.click('#btnMeetings');
    }],
    ['the transcript scrolled to its end, its first rows out of the layout', async () => {
      await page.$eval('#main', (pane) => (pane.scrollTop = pane.scrollHeight));
      await page.waitForFunction(() => document.querySelector('#main .tr-list [hidden] .row[data-ix="0"]'));
    }],
  ];
  for (const [what, act] of cases) {
    await act();
    await settle(page);
    await page.$eval('#main .tr-list .row[data-ix="0"]', (row) => (row.__kept = true));
    assert.equal(await selectWords(), 'บรรทัดที่');
    assert.deepEqual(await lookChanges(page), [], `the look after ${what}`);
    assert.equal(await page.$eval('#main .tr-list .row[data-ix="0"]', (row) => row.__kept), true, `the rows after ${what}`);
    assert.equal(await page.evaluate(() => getSelection().toString()), 'บรรทัดที่', `the selection after ${what}`);
  }
  // Back from Settings, the meeting shown chosen again in the list: nothing to write either (written
  // anew, a click on one of its buttons right after the choice was lost).
  await page.click('#btnSettings');
  await page.click('#btnMeetings');
  await settle(page);
  assert.deepEqual(await lookChanges(page, { trigger: () => page.click('#list .mitem[data-id="desktop-long"]') }), [], 'the meeting chosen again after Settings');
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('the find box stays the element the person types in, keystroke after keystroke', async () => {
  const { page, messages } = await openPane(longMeeting());
  await page.focus('#main .tr-find-in');
  await page.$eval('#main .tr-find-in', (box) => (box.__typedIn = true));
  const box = () =>
    page.$eval('#main .tr-find-in', (input) => ({ kept: input.__typedIn === true, text: input.value, focused: document.activeElement === input, caret: input.selectionStart }));
  // [key, the box's text after it]: a blank at its end finds the same, and is kept as typed.
  const keys = [['k', 'k'], ['i', 'ki'], ['w', 'kiw'], ['i', 'kiwi'], [' ', 'kiwi '], ['Backspace', 'kiwi'], ['Backspace', 'kiw'], ['Backspace', 'ki'], ['w', 'kiw'], ['i', 'kiwi']];
  for (const [key, text] of keys) {
    await page.keyboard.press(key === ' ' ? 'Space' : key);
    await settle(page);
    assert.deepEqual(await box(), { kept: true, text, focused: true, caret: text.length }, `after ${key} (${text})`);
  }
  assert.equal(await page.textContent('#main .tr-find-n'), '1/16');
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a write the pane needs while one of its buttons is held down waits for the release: the click lands on the button pressed', async () => {
  const meeting = { id: 'desktop-m', title: 'แผนงาน', platform: 'zoom', startedAt: NOW - 600_000, endedAt: NOW - 60_000, status: 'ended', entries: entries([['ฉัน', 'หนึ่ง'], ['คุณเมย์', 'สอง']]) };
  const { page, messages } = await openPane(meeting);
  const star = '#main [data-act="star"]';
  // [how the button is held down, how it is let go]
  const cases = [
    ['the pointer', async () => {
      const box = await page.$eval(star, (button) => JSON.parse(JSON.stringify(button.getBoundingClientRect())));
      await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
      await page.mouse.down();
    }, () => page.mouse.up()],
    ['the space bar', async () => {
      await page.focus(star);
      await page.keyboard.down(' ');
    }, () => page.keyboard.up(' ')],
  ];
  for (const [how, press, release] of cases) {
    const starred = Boolean((await page.evaluate(() => window.__store.get('desktop-m'))).starred);
    const title = `แผนงาน ${how}`;
    await page.$eval(star, (button) => (button.__pressed = true));
    await press();
    // Renamed by the sync meanwhile: the next look writes the pane's head anew.
    await page.evaluate((text) => (window.__store.docs.get('desktop-m').title = text), title);
    const lists = await count(page, 'list_meetings');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.clock.fastForward(900);
    await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length > n, lists);
    await page.waitForTimeout(300);
    assert.equal(await page.$eval(star, (button) => button.__pressed), true, `${how}: the button held down stays in place`);
    await release();
    await page.waitForFunction((want) => document.querySelector('#main h1.title')?.textContent === want, title);
    await page.waitForFunction((was) => Boolean(window.__store.get('desktop-m').starred) !== was, starred);
    await page.waitForFunction((was) => document.querySelector('#main [data-act="star"]').getAttribute('aria-pressed') === String(!was), starred);
  }
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a line that comes while a button is held shows once it is let go, also when a look came meanwhile', async () => {
  const meeting = { id: 'desktop-live', title: 'Live', platform: 'zoom', startedAt: NOW - 60_000, status: 'live', entries: entries([['ฉัน', 'หนึ่ง'], ['คุณเมย์', 'สอง']], 100) };
  const recording = { meetingId: 'desktop-live', startedAt: NOW - 60_000, label: 'Zoom', entries: [], status: { state: 'listening', message: '' } };
  const opened = await browser.open('index.html', { startAt: NOW, init: storeScript([meeting]), answers: { list_models: models, get_live: { recording, prompt: null } } });
  const { page, messages } = opened;
  await page.waitForFunction(() => window.__fake.names().includes('get_live') && document.querySelectorAll('#main .tr-list .row').length === 2);
  const lists = () => count(page, 'list_meetings');
  // The list read for a notice or a look, once its quiet time is over.
  const listed = async (before) => {
    await page.clock.fastForward(900);
    await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length > n, before);
    await page.waitForTimeout(200);
  };
  // A button whose click writes nothing (it opens the export menu): no read follows it.
  const box = await page.$eval('#main [data-act="export"]', (button) => JSON.parse(JSON.stringify(button.getBoundingClientRect())));
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  await page.mouse.down();
  // As the recorder does: the line stored, then its event; its draw waits for the release.
  let before = await lists();
  await page.evaluate(() => {
    const stored = window.__store.docs.get('desktop-live').entries;
    stored.push({ id: '3-3', speaker: 'ฉัน', text: 'สาม', t: stored.at(-1).t + 100 });
    window.__fake.emit('transcript', stored.at(-1));
  });
  await listed(before);
  assert.equal(await page.$$eval('#main .tr-list .row', (rows) => rows.length), 2);
  // A look meanwhile: its draw replaces the one that waits, and has no notice of its own.
  before = await lists();
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await listed(before);
  await page.mouse.up();
  // Shown from its notice, not at the next look.
  await page.waitForSelector('#main .say[data-eid="3-3"]', { timeout: 3000 });
  assert.equal(await page.textContent('#main .tr-head .count'), '3 ข้อความ');
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});
