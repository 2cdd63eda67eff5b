// The workspace's pane under the store's change notices and the looks of a window that gets the focus:
// a recording's lines from their events, looks that find something changed or nothing, the fields and
// menus a person holds through them, and a hidden window.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './support/browser.mjs';
import { entries } from './support/meetings.mjs';
import { count, lookDone, NOW, openWorkspace as openIn, select } from './support/workspace.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

const openWorkspace = (options) => openIn(browser, options);

test('a live line: one row appended, the other rows and the find box kept, marks and the count on the new line', async () => {
  const many = entries(Array.from({ length: 80 }, (_, i) => [i % 2 ? 'คุณเมย์' : 'ฉัน', `บรรทัดที่ ${i + 1}`]));
  const meetings = [{ id: 'desktop-live', title: 'Live', platform: 'zoom', startedAt: NOW - 60_000, status: 'live', entries: many }];
  const { page, messages } = await openWorkspace({ meetings });
  const rowCount = () => page.$$eval('#main .tr-list .row', (rows) => rows.length);
  await page.waitForFunction(() => document.querySelectorAll('#main .tr-list .row').length === 80);
  // Every node the pane holds now, but the line count's, is tagged: an append leaves them in place.
  const tag = () =>
    page.$$eval('#main .tr-list .row, #main .tr-find, #main .tr-find-in, #main .m-head, #main .notes', (nodes) => nodes.forEach((node) => (node.__kept = true)));
  const untagged = () =>
    page.$$eval('#main .tr-list .row, #main .tr-find, #main .tr-find-in, #main .m-head, #main .notes', (nodes) =>
      nodes.filter((node) => !node.__kept).map((node) => node.dataset.ix ?? node.className),
    );
  const add = (id, speaker, text) =>
    page.evaluate(
      ([key, who, said]) => {
        const meeting = window.__store.docs.get('desktop-live');
        // Said within the minute the meeting has lasted so far: the head's minutes stay.
        meeting.entries.push({ id: key, speaker: who, text: said, t: meeting.entries.at(-1).t + 100 });
        window.__fake.emit('transcript', meeting.entries.at(-1));
      },
      [id, speaker, text],
    );
  const counted = () => page.textContent('#main .tr-head .count');

  // Followed at the end: the new line is one row more, continuing its speaker's run.
  await page.$eval('#main', (pane) => (pane.scrollTop = pane.scrollHeight));
  await tag();
  await add('new-81', 'คุณเมย์', 'บรรทัดใหม่');
  await page.waitForSelector('#main .say[data-eid="new-81"]');
  assert.equal(await rowCount(), 81);
  assert.deepEqual(await untagged(), ['80']);
  assert.equal(await page.$eval('#main .tr-list .row:last-child', (row) => row.className), 'row cont');
  assert.equal(await counted(), '81 ข้อความ');
  assert.ok(await page.$eval('#main', (pane) => pane.scrollHeight - pane.scrollTop - pane.clientHeight <= 40));

  // Scrolled up, several lines at once: the view stays, the rows before them stay.
  await page.$eval('#main', (pane) => (pane.scrollTop = 200));
  await tag();
  const reads = await count(page, 'get_meeting');
  await add('new-82', 'ฉัน', 'สาม');
  await add('new-83', 'คุณเมย์', 'สี่');
  await page.waitForSelector('#main .say[data-eid="new-83"]');
  assert.equal(await count(page, 'get_meeting'), reads + 1);
  assert.deepEqual(await untagged(), ['81', '82']);
  assert.equal(await page.$eval('#main', (pane) => pane.scrollTop), 200);
  assert.equal(await counted(), '83 ข้อความ');

  // With a find typed: the new line's match is marked and counted, the box keeps its focus and text.
  await page.fill('#main .tr-find-in', 'ใหม่');
  await page.waitForFunction(() => document.querySelector('#main .tr-find-n')?.textContent === '1/1');
  await add('new-84', 'ฉัน', 'อีกบรรทัดใหม่');
  await page.waitForSelector('#main .say[data-eid="new-84"] mark');
  await page.waitForFunction(() => document.querySelector('#main .tr-find-n')?.textContent === '1/2');
  assert.equal(await page.$eval('#main .tr-find-in', (input) => document.activeElement === input && input.value), 'ใหม่');

  // A line changed in place (not only added): the transcript is written anew, in order.
  await page.evaluate(() => {
    window.__store.docs.get('desktop-live').entries[0].text = 'แก้แล้ว';
    window.__fake.emit('transcript', null);
  });
  await page.waitForFunction(() => document.querySelector('#main .say[data-eid]')?.textContent === 'แก้แล้ว');
  assert.equal(await rowCount(), 84);
  assert.equal((await untagged()).length > 80, true);
  // A highlight on an earlier line (its row changes, no line does) comes with the next line: its row is marked.
  await page.evaluate(() => {
    const meeting = window.__store.docs.get('desktop-live');
    meeting.highlights = [{ id: 'h-1', quote: 'บรรทัดที่ 2', t: meeting.entries[1].t, at: 1 }];
  });
  await add('new-85', 'ฉัน', 'ต่อ');
  await page.waitForSelector('#main .say[data-eid="new-85"]');
  assert.deepEqual(await page.$$eval('#main .tr-list .row.hl-line', (rows) => rows.map((row) => row.dataset.ix)), ['1']);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('the recording meeting shown: a line from its event is added (and taken back) without reading the meeting; a line it cannot place reads it', async () => {
  const meetings = [{ id: 'desktop-live', title: 'Live', platform: 'zoom', startedAt: NOW - 60_000, status: 'live', entries: entries([['ฉัน', 'หนึ่ง'], ['คุณเมย์', 'สอง']], 100) }];
  const recording = { meetingId: 'desktop-live', startedAt: NOW - 60_000, label: 'Zoom', entries: [], status: { state: 'listening', message: '' } };
  const { page, messages } = await openWorkspace({ meetings, answers: { get_live: { recording, prompt: null } } });
  await page.waitForFunction(() => window.__fake.names().includes('get_live'));
  const shownIds = () => page.$$eval('#main .tr-list .say[data-eid]', (says) => says.map((say) => say.dataset.eid));
  const shows = (ids) => page.waitForFunction((want) => [...document.querySelectorAll('#main .tr-list .say[data-eid]')].map((say) => say.dataset.eid).join() === want.join(), ids);
  // As the recorder does: the line stored, then its event (or no payload at all).
  const send = (line) =>
    page.evaluate((entry) => {
      const stored = window.__store.docs.get('desktop-live').entries;
      if (entry.t === undefined) entry.t = stored.at(-1).t + 100;
      stored.push(entry);
      window.__fake.emit('transcript', entry);
    }, line);
  const takeBack = (id) =>
    page.evaluate((key) => {
      const meeting = window.__store.docs.get('desktop-live');
      meeting.entries = meeting.entries.filter((entry) => entry.id !== key);
      window.__fake.emit('transcript-remove', key);
    }, id);
  const reads = () => count(page, 'get_meeting');
  const lists = () => count(page, 'list_meetings');
  // Each notice is drawn after the wait for quiet; the list is read for it either way.
  const drawn = async (listsBefore) => {
    await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length > n, listsBefore);
    await page.waitForTimeout(150);
  };

  const start = await reads();
  let before = await lists();
  await send({ id: '3-3', speaker: 'คุณเมย์', text: 'สาม' });
  await send({ id: '4-4', speaker: 'Anna', text: 'สี่' });
  await shows(['0-1', '2s-2', '3-3', '4-4']);
  await drawn(before);
  assert.equal(await reads(), start);
  assert.equal(await page.textContent('#main .tr-head .count'), '4 ข้อความ');
  // The new speaker joins the faces; the line continuing a speaker's run shows as such.
  assert.equal(await page.$$eval('#main .m-actions .faces .avatar', (faces) => faces.length), 3);
  assert.equal(await page.$eval('#main .say[data-eid="3-3"]', (say) => say.closest('.row').classList.contains('cont')), true);

  before = await lists();
  await takeBack('4-4');
  await shows(['0-1', '2s-2', '3-3']);
  await drawn(before);
  assert.equal(await reads(), start);
  assert.equal(await page.textContent('#main .tr-head .count'), '3 ข้อความ');

  // A list read between a line's store and its event sees the line first: its event is waited for, not
  // the meeting read; a line whose event never comes is read at the next look after that.
  const storeOnly = (entry) =>
    page.evaluate((line) => {
      const stored = window.__store.docs.get('desktop-live').entries;
      stored.push({ ...line, t: stored.at(-1).t + 100 });
    }, entry);
  const look = async () => {
    const listsBefore = await lists();
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await drawn(listsBefore);
  };
  await storeOnly({ id: '5-5', speaker: 'ฉัน', text: 'ห้า' });
  await look();
  assert.deepEqual(await shownIds(), ['0-1', '2s-2', '3-3']);
  before = await lists();
  await page.evaluate(() => window.__fake.emit('transcript', window.__store.docs.get('desktop-live').entries.at(-1)));
  await shows(['0-1', '2s-2', '3-3', '5-5']);
  before = await lists();
  await send({ id: '6-6', speaker: 'ฉัน', text: 'หก' });
  await storeOnly({ id: '7-7', speaker: 'Anna', text: 'เจ็ด' });
  await shows(['0-1', '2s-2', '3-3', '5-5', '6-6']);
  await drawn(before);
  await page.evaluate(() => window.__fake.emit('transcript', window.__store.docs.get('desktop-live').entries.at(-1)));
  await shows(['0-1', '2s-2', '3-3', '5-5', '6-6', '7-7']);
  assert.equal(await reads(), start);
  await storeOnly({ id: '8-8', speaker: 'ฉัน', text: 'แปด' });
  await look();
  assert.equal(await reads(), start);
  await look();
  await shows(['0-1', '2s-2', '3-3', '5-5', '6-6', '7-7', '8-8']);
  assert.equal(await reads(), start + 1);

  // Lines the pane cannot place from their events alone: the meeting is read and shown as stored.
  for (const line of [
    { id: '10-10', speaker: 'ฉัน', text: 'ข้ามเลข' }, // a gap in the numbers
    { id: 'other', speaker: 'ฉัน', text: 'ไม่มีเลข' }, // no number
  ]) {
    const read = await reads();
    await send(line);
    await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'get_meeting').length > n, read);
    await shows(await page.evaluate(() => window.__store.docs.get('desktop-live').entries.map((entry) => entry.id)));
  }
  // A notice without a line reads the meeting too.
  const read = await reads();
  await page.evaluate(() => {
    window.__store.docs.get('desktop-live').entries[0].text = 'แก้แล้ว';
    window.__fake.emit('transcript', null);
  });
  await page.waitForFunction(() => document.querySelector('#main .say[data-eid="0-1"]')?.textContent === 'แก้แล้ว');
  assert.equal(await reads(), read + 1);
  assert.deepEqual(await shownIds(), ['0-1', '2s-2', '3-3', '5-5', '6-6', '7-7', '8-8', '10-10', 'other']);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('the recording meeting shown: a line decoded late goes to its time\'s place from its event, the row read staying where it is', async () => {
  const pairs = Array.from({ length: 250 }, (_, i) => [i % 3 ? 'คุณเมย์' : 'ฉัน', `บรรทัด ${i}`]);
  const meetings = [{ id: 'desktop-live', title: 'Live', platform: 'zoom', startedAt: NOW - 600_000, status: 'live', entries: entries(pairs, 1000) }];
  const recording = { meetingId: 'desktop-live', startedAt: NOW - 600_000, label: 'Zoom', entries: [], status: { state: 'listening', message: '' } };
  const { page, messages } = await openWorkspace({ meetings, answers: { get_live: { recording, prompt: null } } });
  await page.waitForFunction(() => document.querySelectorAll('#main .tr-list .row').length === 250);
  // Chromium's own scroll anchoring, which not every web view has, is off: the page keeps its view.
  await page.addStyleTag({ content: '#main { overflow-anchor: none }' });
  const ids = () => page.$$eval('#main .tr-list .say[data-eid]', (says) => says.map((say) => say.dataset.eid));
  const stored = () => page.evaluate(() => window.__store.docs.get('desktop-live').entries.map((entry) => entry.id));
  // As the recorder does: the line stored at its time's place, then its event.
  let number = 250;
  const send = async (speaker, t) => {
    const lists = await count(page, 'list_meetings');
    const line = { id: `${t.toString(36)}-${++number}`, speaker, text: `ช้า ${number}`, t };
    await page.evaluate((entry) => {
      const stored = window.__store.docs.get('desktop-live').entries;
      let at = stored.length;
      while (at > 0 && stored[at - 1].t > entry.t) at--;
      stored.splice(at, 0, entry);
      window.__fake.emit('transcript', entry);
    }, line);
    await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length > n, lists);
    await page.waitForFunction((id) => document.querySelector(`#main .say[data-eid="${id}"]`), line.id);
    await page.waitForTimeout(300);
    return line.id;
  };
  const reads = await count(page, 'get_meeting');
  // Not written anew: the first row stays the element it was.
  await page.evaluate(() => (window.__firstRow = document.querySelector('#main .tr-list .row')));

  // At its end, the transcript stays there.
  await page.$eval('#main', (pane) => (pane.scrollTop = pane.scrollHeight));
  await page.waitForTimeout(300);
  await send('ฉัน', 248_500);
  assert.deepEqual(await ids(), await stored());
  assert.ok(await page.$eval('#main', (pane) => pane.scrollHeight - pane.scrollTop - pane.clientHeight <= 40), 'at the end');

  // The row of line 200 in the middle of the view: the row read.
  const read = `${(200_000).toString(36)}-201`;
  const place = () =>
    page.$eval('#main', (pane, id) => pane.querySelector(`.say[data-eid="${id}"]`).closest('.row').getBoundingClientRect().top - pane.getBoundingClientRect().top, read);
  // Centred again at each frame until it stays, as the rows that come into view are laid out.
  await page.$eval(
    '#main',
    async (pane, id) => {
      for (let quiet = 0; quiet < 3; ) {
        const at = pane.querySelector(`.say[data-eid="${id}"]`).closest('.row').getBoundingClientRect();
        const box = pane.getBoundingClientRect();
        const offset = at.top + at.height / 2 - (box.top + box.height / 2);
        quiet = Math.abs(offset) < 1 ? quiet + 1 : 0;
        pane.scrollTop += offset;
        await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
      }
    },
    read,
  );
  await page.waitForTimeout(300);
  const reading = await place();
  // Said just before the row read (in view), just after it, and far above it.
  for (const [what, t] of [['in view above', 199_500], ['below', 203_500], ['far above', 20_500]]) {
    await send('คุณเมย์', t);
    assert.deepEqual(await ids(), await stored(), what);
    assert.ok(Math.abs((await place()) - reading) < 1, `${what}: the row read moved from ${reading} to ${await place()}`);
  }
  assert.equal(await count(page, 'get_meeting'), reads);
  assert.equal(await page.evaluate(() => window.__firstRow.isConnected), true);
  assert.equal(await page.textContent('#main .tr-head .count'), '254 ข้อความ');
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a look brings the pane to what is stored: a meeting written without notices, also while another one records, and the recorded one when its notices are lost', async () => {
  const started = NOW - 600_000;
  const recording = { meetingId: 'desktop-live', startedAt: started, label: 'Zoom', entries: [], status: { state: 'listening', message: '' } };
  const meetings = [
    { id: 'desktop-live', title: 'Live', platform: 'zoom', startedAt: started, status: 'live', entries: entries([['ฉัน', 'หนึ่ง']], 100) },
    { id: 'desktop-ext', title: 'From the browser', platform: 'meet', source: 'extension', startedAt: started - 60_000, status: 'live', entries: entries([['Anna', 'one']], 100) },
  ];
  const { page, messages } = await openWorkspace({ meetings, answers: { get_live: { recording, prompt: null } } });
  // A line stored as the recorder numbers them; its event sent or not.
  const store = (id, told) =>
    page.evaluate(
      ([key, tell]) => {
        const stored = window.__store.docs.get(key).entries;
        const line = { id: `x-${stored.length + 1}`, speaker: stored.length % 3 ? 'Anna' : 'ฉัน', text: `line ${stored.length + 1}`, t: stored.at(-1).t + 100 };
        stored.push(line);
        if (tell) window.__fake.emit('transcript', line);
      },
      [id, told],
    );
  const changeLast = (id) => page.evaluate((key) => (window.__store.docs.get(key).entries.at(-1).text += ' (edited)'), id);
  const look = () => lookDone(page, 'list_meetings');
  const shown = () => page.$$eval('#main .tr-list .say[data-eid]', (says) => says.map((say) => `${say.dataset.eid} ${say.textContent}`));
  const stored = (id) => page.evaluate((key) => window.__store.get(key).entries.map((line) => `${line.id} ${line.text}`), id);

  // [what, the meeting shown, what happens before each look, how many looks a stored line may wait]
  const cases = [
    ['written without notices', 'desktop-ext', () => store('desktop-ext', false), 0],
    ['changed in place without notices', 'desktop-ext', () => changeLast('desktop-ext'), 0],
    ['written without notices while another meeting records', 'desktop-ext', async () => {
      await store('desktop-live', true);
      await store('desktop-ext', false);
    }, 0],
    ['recorded here, its notices lost', 'desktop-live', () => store('desktop-live', false), 1],
  ];
  for (const [what, id, change, lag] of cases) {
    await select(page, id);
    for (let n = 1; n <= 5; n++) {
      await change();
      await look();
      const want = await stored(id);
      const have = await shown();
      assert.deepEqual(have, want.slice(0, have.length), `${what}, look ${n}`);
      assert.ok(have.length >= want.length - lag, `${what}, look ${n}: ${have.length} of ${want.length} lines shown`);
    }
  }
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('an export menu opened or closed is left as it is by a look that finds the meeting unchanged, so a click on it or beside it is not lost to a rewrite', async () => {
  const meetings = [{ id: 'desktop-m', title: 'Plan', platform: 'zoom', startedAt: NOW - 600_000, endedAt: NOW - 60_000, status: 'ended', entries: entries([['ฉัน', 'หนึ่ง']], 100) }];
  const { page, messages } = await openWorkspace({ meetings });
  await page.click('#main [data-act="export"]');
  await page.keyboard.press('ArrowDown');
  const tag = () => page.$eval('#main .exp-menu', (menu) => (menu.__kept = document.activeElement.textContent));
  const kept = () =>
    page.$eval('#main .exp-menu', (menu) => ({ same: menu.__kept === document.activeElement.textContent, open: !menu.hidden, focused: menu.contains(document.activeElement) }));
  const look = () => lookDone(page, 'get_meeting');
  await tag();
  await page.$eval('#main [data-act="edit"]', (button) => (button.__kept = true));
  await look();
  assert.deepEqual(await kept(), { same: true, open: true, focused: true });
  // Closed again: the next look leaves the buttons in place too (a click on one in the middle of a
  // rewrite, pressed on the old button and let go on the new, was lost).
  await page.keyboard.press('Escape');
  await look();
  assert.equal(await page.$eval('#main [data-act="edit"]', (button) => button.__kept), true);
  // Changed meanwhile (a rename by the sync): the pane is written anew and the menu opens again with
  // the focus on the same item.
  await page.click('#main [data-act="export"]');
  await page.evaluate(() => (window.__store.docs.get('desktop-m').title = 'Plan B'));
  await look();
  await page.waitForSelector('#main h1.title:has-text("Plan B")');
  assert.deepEqual(
    await page.$eval('#main .exp-menu', (menu) => ({ replaced: menu.__kept === undefined, open: !menu.hidden, focused: menu.contains(document.activeElement) })),
    { replaced: true, open: true, focused: true },
  );
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a long recording shown: rows far from the view out of the layout, lines added and taken back across blocks, a find reaches a far row', async () => {
  const pairs = Array.from({ length: 390 }, (_, i) => [i % 3 ? 'คุณเมย์' : 'ฉัน', i === 2 ? 'คำหายาก ต้น' : i === 350 ? 'คำหายาก ปลาย' : `บรรทัด ${i}`]);
  const meetings = [{ id: 'desktop-live', title: 'Live', platform: 'zoom', startedAt: NOW - 600_000, status: 'live', entries: entries(pairs, 100) }];
  const recording = { meetingId: 'desktop-live', startedAt: NOW - 600_000, label: 'Zoom', entries: [], status: { state: 'listening', message: '' } };
  const { page, messages } = await openWorkspace({ meetings, answers: { get_live: { recording, prompt: null } } });
  await page.waitForFunction(() => document.querySelectorAll('#main .tr-list .row').length === 390);
  const laidOut = () => page.$$eval('#main .tr-list .row', (rows) => rows.filter((row) => !row.closest('[hidden]')).length);
  const ids = () => page.$$eval('#main .tr-list .say[data-eid]', (says) => says.map((say) => say.dataset.eid));
  const stored = () => page.evaluate(() => window.__store.docs.get('desktop-live').entries.map((entry) => entry.id));
  await page.$eval('#main', (pane) => (pane.scrollTop = pane.scrollHeight));
  await page.waitForFunction(() => document.querySelector('#main .tr-list [hidden] .row') !== null, null, { timeout: 10_000 });
  assert.ok((await laidOut()) <= 200, `${await laidOut()} rows laid out`);

  // Lines past the end of a block, one taken back: shown in order from their events alone, the end followed.
  const reads = await count(page, 'get_meeting');
  await page.evaluate(() => {
    const meeting = window.__store.docs.get('desktop-live');
    for (let n = 391; n <= 415; n++) {
      const line = { id: `x-${n}`, speaker: 'ฉัน', text: `ใหม่ ${n}`, t: meeting.entries.at(-1).t + 100 };
      meeting.entries.push(line);
      window.__fake.emit('transcript', line);
    }
    meeting.entries = meeting.entries.filter((entry) => entry.id !== 'x-415');
    window.__fake.emit('transcript-remove', 'x-415');
  });
  await page.waitForFunction(() => document.querySelector('#main .tr-head .count')?.textContent === '414 ข้อความ');
  assert.deepEqual(await ids(), await stored());
  assert.equal(await count(page, 'get_meeting'), reads);
  assert.ok(await page.$eval('#main', (pane) => pane.scrollHeight - pane.scrollTop - pane.clientHeight <= 40));
  assert.ok((await laidOut()) <= 200, `${await laidOut()} rows laid out`);

  // A find whose next match is in a block out of the layout: the row is brought into the middle.
  await page.fill('#main .tr-find-in', 'คำหายาก');
  await page.waitForFunction(() => document.querySelector('#main .tr-find-n')?.textContent === '1/2');
  await page.waitForFunction(() => document.querySelector('#main .say[data-eid="r08-351"]').closest('[hidden]'), null, { timeout: 10_000 });
  await page.press('#main .tr-find-in', 'Enter');
  await page.waitForFunction(() => {
    const mark = document.querySelector('#main mark.cur');
    const pane = document.getElementById('main').getBoundingClientRect();
    const at = mark?.getBoundingClientRect();
    return mark?.closest('.say').dataset.eid === 'r08-351' && at.height > 0 && at.top >= pane.top && at.bottom <= pane.bottom;
  });
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('the question and find fields keep their text as typed, caret and selection through looks, notices and rewrites of the pane', async () => {
  const { page, messages } = await openWorkspace();
  const redrawn = async (change) => {
    const lists = await count(page, 'list_meetings');
    await page.evaluate(change);
    await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length > n, lists);
    await page.waitForTimeout(300);
  };
  // What the pane does meanwhile: checks it against the list (a look), rewrites the notes around the
  // field (a highlight stored elsewhere), or writes the whole pane anew (a line changed elsewhere).
  const changes = [
    ['a look', () => window.dispatchEvent(new Event('focus'))],
    ['new notes', () => {
      window.__store.docs.get('desktop-today').highlights = [{ id: 'h-else', t: 0, quote: 'สวัสดีครับ', at: 1 }];
      window.__fake.emit('transcript', null);
    }],
    ['a changed line', () => {
      window.__store.docs.get('desktop-today').entries[1].text += ' อีกนิด';
      window.__fake.emit('transcript', null);
    }],
  ];
  // [the field, what is typed in it, its selection, the changes that write it anew]
  for (const [selector, text, selection, writtenBy] of [
    // The notes around the question field are written anew with what it holds, then with a highlight.
    ['.ask-form input[name="q"]', 'ใครต้องส่งแผนภายในวันศุกร์', [3, 8, 'backward'], ['a look', 'new notes']],
    // The find box stays the element typed in through every write.
    ['.tr-find-in', 'งบประมาณ', [1, 1, 'forward'], []],
    // Blanks typed around a find stay in the box (it finds the text without them).
    ['.tr-find-in', ' สวัสดี ', [8, 8, 'forward'], []],
  ]) {
    await page.fill(`#main ${selector}`, text);
    await page.$eval(`#main ${selector}`, (input, [start, end, direction]) => input.setSelectionRange(start, end, direction), selection);
    const written = [];
    for (const [what, change] of changes) {
      await page.$eval(`#main ${selector}`, (input) => (input.__before = true));
      await redrawn(change);
      const field = await page.$eval(`#main ${selector}`, (input) => [document.activeElement === input, input.value, input.selectionStart, input.selectionEnd, input.selectionDirection]);
      assert.deepEqual(field, [true, text, ...selection], `${selector} after ${what}`);
      if (await page.$eval(`#main ${selector}`, (input) => input.__before === undefined)) written.push(what);
    }
    assert.deepEqual(written, writtenBy, selector);
  }
  // Typing on after the blanks; then a field without the focus is written with its text as typed too.
  await page.keyboard.type('ครับ');
  assert.equal(await page.inputValue('#main .tr-find-in'), ' สวัสดี ครับ');
  await page.waitForFunction(() => document.querySelector('#main .tr-find-n')?.textContent === 'ไม่พบ');
  await page.click('#main .tr-head h2');
  await redrawn(changes[2][1]);
  assert.equal(await page.inputValue('#main .tr-find-in'), ' สวัสดี ครับ');
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a key typed in the find box while a look reads the meeting: the box stays the element typed in; the Enter that ends a composition leaves the cursor', async () => {
  const { page, messages } = await openWorkspace();
  await page.fill('#main .tr-find-in', 'งบ');
  await page.waitForFunction(() => document.querySelector('#main .tr-find-n')?.textContent === '1/2');
  const counter = () => page.textContent('#main .tr-find-n');
  // An input method's Enter that commits what it composed, then a plain one.
  for (const [composing, after] of [[true, '1/2'], [false, '2/2']]) {
    await page.$eval('#main .tr-find-in', (input, isComposing) => input.dispatchEvent(new KeyboardEvent('keydown', { key: 'Enter', isComposing, bubbles: true, cancelable: true })), composing);
    await page.waitForTimeout(300);
    assert.equal(await counter(), after, composing ? 'composing' : 'plain');
  }
  await page.$eval('#main .tr-find-in', (input) => (input.__typedIn = true));
  // [what the look finds, what another writer stored before it, the key typed while it reads]
  const looks = [
    ['the meeting unchanged', () => undefined, 'ป', () => true],
    ['a line changed elsewhere', () => (window.__store.docs.get('desktop-today').entries[1].text += ' อีกนิด'), 'ร', () => document.querySelector('#main .tr-list .row[data-ix="1"] .say').textContent.endsWith('อีกนิด')],
  ];
  let typed = 'งบ';
  for (const [what, change, key, drawn] of looks) {
    await page.evaluate(change);
    await page.evaluate(() => window.__fake.hold('get_meeting'));
    const reads = await count(page, 'get_meeting');
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'get_meeting').length > n, reads);
    await page.keyboard.type(key);
    typed += key;
    await page.evaluate(() => window.__fake.release('get_meeting'));
    await page.waitForFunction(() => document.querySelector('#main .tr-find-n')?.textContent === '1/1');
    await page.waitForFunction(drawn);
    await page.waitForTimeout(300);
    const box = await page.$eval('#main .tr-find-in', (input) => [input.__typedIn, document.activeElement === input, input.value, input.selectionStart]);
    assert.deepEqual(box, [true, true, typed, typed.length], what);
  }
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a hidden main window reads and draws nothing on change notices, and draws them once it shows', async () => {
  const live = { id: 'desktop-live', title: 'Live', platform: 'zoom', startedAt: NOW - 60_000, status: 'live', entries: entries([['ฉัน', 'หนึ่ง']]) };
  const { page } = await openWorkspace({ meetings: [live] });
  const shown = (visible) =>
    page.evaluate((on) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (on ? 'visible' : 'hidden') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, visible);
  await page.waitForTimeout(200);
  await shown(false);
  const calls = await page.evaluate(() => window.__fake.names().length);
  await page.evaluate(() => {
    const meeting = window.__store.docs.get('desktop-live');
    meeting.entries.push({ id: 'new-2', speaker: 'คุณเมย์', text: 'สอง', t: 20000 });
    for (let i = 0; i < 3; i++) window.__fake.emit('transcript', meeting.entries.at(-1));
  });
  await page.waitForTimeout(1200);
  assert.deepEqual(await page.evaluate((n) => window.__fake.names().slice(n), calls), []);
  assert.equal(await page.$('#main .say[data-eid="new-2"]'), null);

  await shown(true);
  await page.waitForSelector('#main .say[data-eid="new-2"]');
  // Drawn once for the three notices: the list and the meeting read again, one time each.
  const read = await page.evaluate((n) => window.__fake.names().slice(n), calls);
  assert.deepEqual(
    ['list_meetings', 'get_meeting'].map((name) => read.filter((called) => called === name).length),
    [1, 1],
    read.join(', '),
  );
});

test('the pane\'s buttons stand in one place through a recording: before its first line, as lines come, once it ended', async () => {
  const meetings = [{ id: 'desktop-live', title: 'Live', platform: 'zoom', startedAt: NOW - 60_000, status: 'live', entries: [] }];
  const { page } = await openWorkspace({ meetings });
  // Where the edit button stands from the pane's right edge.
  const place = () => page.$eval('#main [data-act="edit"]', (button) => Math.round(document.getElementById('main').getBoundingClientRect().right - button.getBoundingClientRect().right));
  const places = [await place()];
  await page.evaluate(() => {
    const meeting = window.__store.docs.get('desktop-live');
    meeting.entries.push({ id: 'a-1', speaker: 'ฉัน', text: 'เริ่มกันเลย', t: 0 });
    window.__fake.emit('transcript', meeting.entries.at(-1));
  });
  await page.waitForSelector('#main .say[data-eid="a-1"]');
  places.push(await place());
  await page.evaluate(() => {
    window.__store.docs.get('desktop-live').status = 'ended';
    window.__fake.emit('transcript', null);
  });
  await page.waitForSelector('#main .m-head .faces');
  places.push(await place());
  assert.deepEqual(places, [places[2], places[2], places[2]]);
});
