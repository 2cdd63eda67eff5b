// The meetings workspace in chromium with the fake bridge and a meeting store: the list over several
// days, organising, search, edit mode, speaker renaming, highlights, the transcript find, long lists and
// transcripts, and deletion.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { lastToast, startBrowser } from './support/browser.mjs';
import { entries, sampleMeetings } from './support/meetings.mjs';
import { answerPrompt, count, doc, HOUR, listIds, NOW, openWorkspace as openIn, saves, select, texts } from './support/workspace.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

const openWorkspace = (options) => openIn(browser, options);

test('list: day groups, organise bar, tag filter, stars and search with marks and counts', async () => {
  const { page, messages } = await openWorkspace();
  assert.deepEqual(await listIds(page), ['desktop-today', 'desktop-morning', 'desktop-yesterday', 'desktop-older']);
  const days = await texts(page, '#list .day');
  assert.deepEqual(days.slice(0, 2), ['วันนี้', 'เมื่อวาน']);
  assert.equal(days.length, 3);
  assert.equal(await page.getAttribute('#list .mitem[aria-current="page"]', 'data-id'), 'desktop-today');
  assert.equal(await page.textContent('#main h1.title'), 'ประชุมงบประมาณไตรมาส 3');
  assert.deepEqual(await texts(page, '#list .org-chip'), [
    'ทั้งหมด',
    '★ ติดดาว 1',
    'ทีมขาย 1',
    'Projects 1',
    'ไม่มีโฟลเดอร์ 2',
    '#ด่วน 1',
    '#ลูกค้า 1',
    '#Urgent 2',
  ]);

  // A tag chip shows the meetings with that tag in any letter case.
  await page.click('#list .org-chip.tag[data-org-value="Urgent"]');
  await page.waitForFunction(() => document.querySelectorAll('#list .mitem').length === 2);
  assert.deepEqual(await listIds(page), ['desktop-morning', 'desktop-yesterday']);
  assert.equal(await page.getAttribute('#list .org-chip.tag[data-org-value="Urgent"]', 'aria-pressed'), 'true');
  // The selection was filtered away: the first shown meeting is selected.
  await page.waitForFunction(() => document.querySelector('#main h1.title')?.textContent === 'Weekly sync');
  await page.click('#list .org-chip[data-org="all"]');
  await page.waitForFunction(() => document.querySelectorAll('#list .mitem').length === 4);

  // A star in the list: saved with orgAt, counted in the bar.
  await page.click('#list .star-btn[data-star="desktop-yesterday"]');
  await page.waitForFunction(() => document.querySelector('#list .org-chip[data-org="starred"] .n')?.textContent === '2');
  const starred = await doc(page, 'desktop-yesterday');
  assert.equal(starred.starred, true);
  assert.equal(typeof starred.orgAt, 'number');
  assert.equal(starred.entries.length, 2);
  await page.click('#list .org-chip[data-org="starred"]');
  await page.waitForFunction(() => document.querySelectorAll('#list .mitem').length === 2);
  await page.click('#list .org-chip[data-org="all"]');

  // Search: matches in titles and lines, counted per meeting and marked.
  await page.fill('#search', 'งบ');
  await page.waitForFunction(() => document.querySelectorAll('#list .mitem').length === 1);
  assert.equal(await page.textContent('#list .badge.found'), 'พบ 3');
  assert.equal(await page.innerHTML('#list .mi-title'), 'ประชุม<mark>งบ</mark>ประมาณไตรมาส 3');
  await page.waitForFunction(() => document.querySelectorAll('#main .tr-list mark').length === 2);
  await page.fill('#search', 'BUDGET');
  await page.waitForFunction(() => document.querySelectorAll('#list .mitem').length === 2);
  assert.deepEqual(await texts(page, '#list .badge.found'), ['พบ 1', 'พบ 1']);
  // The matches are counted on the native side, which has the lines the list does not get.
  const searches = await page.evaluate(() => window.__fake.calls.filter((call) => call.name === 'search_meetings').map((call) => call.args.query));
  assert.equal(searches.at(-1), 'BUDGET');
  await page.waitForFunction(() => [...document.querySelectorAll('#main .tr-list mark')].map((mark) => mark.textContent).join('|') === 'budget');
  await page.fill('#search', 'ไม่มีคำนี้');
  await page.waitForSelector('#list .list-empty');
  assert.equal(await page.textContent('#list .list-empty'), 'ไม่พบ “ไม่มีคำนี้”');
  await page.waitForFunction(() => document.querySelector('#main .empty-state h2')?.textContent === 'ยังไม่มีบันทึกการประชุม');
  await page.fill('#search', '');
  await page.waitForFunction(() => document.querySelectorAll('#list .mitem').length === 4);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('organise row: folder, tags and stars normalised, orgAt on every change', async () => {
  const { page, context } = await openWorkspace();
  await select(page, 'desktop-older');
  await page.click('#main [data-act="folder"]');
  assert.equal(await page.inputValue('dialog.modal .ask-field'), 'Projects');
  assert.deepEqual(await page.$$eval('#askTextOptions option', (options) => options.map((option) => option.value)), ['ทีมขาย', 'Projects']);
  await answerPrompt(page, '   ');
  await page.waitForFunction(() => document.querySelector('#main .org-folder')?.textContent.trim() === 'ใส่โฟลเดอร์');
  let meeting = await doc(page, 'desktop-older');
  assert.ok(!('folder' in meeting));
  const firstChange = meeting.orgAt;
  assert.equal(typeof firstChange, 'number');

  await page.click('#main [data-act="folder"]');
  await answerPrompt(page, 'ก'.repeat(70));
  await page.waitForFunction(() => document.querySelector('#main .org-folder')?.textContent.trim().startsWith('ก'));
  assert.equal((await doc(page, 'desktop-older')).folder, 'ก'.repeat(60));

  await page.click('#main [data-act="tag"]');
  await answerPrompt(page, '#ลูกค้า, ด่วน ,ด่วน，ลูกค้า');
  await page.waitForSelector('#main .org-tag');
  assert.deepEqual((await doc(page, 'desktop-older')).tags, ['ลูกค้า', 'ด่วน']);
  await page.click('#main [data-act="untag"][data-tag="ด่วน"]');
  await page.waitForFunction(() => document.querySelectorAll('#main .org-tag').length === 1);
  assert.deepEqual((await doc(page, 'desktop-older')).tags, ['ลูกค้า']);
  assert.equal(await page.getAttribute('#main [data-act="untag"]', 'aria-label'), 'เอาแท็ก ลูกค้า ออก');

  // An hour later: the star's change carries the time it was made.
  await context.clock.setSystemTime(firstChange + HOUR);
  await page.click('#main [data-act="star"]');
  await page.waitForSelector('#main .org-star[aria-pressed="true"]');
  meeting = await doc(page, 'desktop-older');
  assert.equal(meeting.starred, true);
  assert.equal(meeting.entries.length, 1);
  assert.ok(meeting.orgAt >= firstChange + HOUR, `orgAt ${meeting.orgAt}`);

  // A cancelled prompt changes nothing.
  const before = (await saves(page)).length;
  await page.click('#main [data-act="tag"]');
  await page.click('dialog.modal button[value="cancel"]');
  assert.equal((await saves(page)).length, before);
});

test('edit mode: title and lines saved whole, one after another, without orgAt', async () => {
  const { page } = await openWorkspace();
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main h1.title[contenteditable]');
  assert.equal(await page.isVisible('#main .tr-find-in'), false);
  assert.equal(await page.$$eval('#main .hl-btn', (buttons) => buttons.length), 0);
  // No rows are collapsed in edit mode: every line has its speaker field.
  assert.equal(await page.$$eval('#main .tr-list .who[contenteditable]', (nodes) => nodes.length), 5);

  await page.fill('#main h1.title', '  งบ   ไตรมาส 3  ');
  await page.fill('#main .row[data-t="20000"] .say', 'ยอดขายโต 15%   ครับ');
  await page.fill('#main .row[data-t="0"] .who', 'สมชาย');
  await page.fill('#main .row[data-t="60000"] .say', '   ');
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main h1.title:not([contenteditable])');

  const meeting = await doc(page, 'desktop-today');
  assert.equal(meeting.title, 'งบ ไตรมาส 3');
  // The speaker changed on its one line; the emptied line is gone; ids and times stay.
  assert.deepEqual(
    meeting.entries.map((entry) => [entry.t, entry.speaker, entry.text]),
    [
      [0, 'สมชาย', 'สวัสดีครับ วันนี้คุยเรื่องงบประมาณ'],
      [20000, 'ฉัน', 'ยอดขายโต 15% ครับ'],
      [40000, 'คุณเมย์', 'ยอดขายโต 12% ครับ budget ยังเหลือ'],
      [80000, 'คุณเมย์', 'ได้ครับ ส่งแผนให้ภายในวันศุกร์'],
    ],
  );
  assert.deepEqual(meeting.entries.map((entry) => entry.id), ['0-1', 'ffk-2', 'uv4-3', '1pq8-5']);
  const written = await saves(page);
  assert.equal(written.length, 4);
  for (const saved of written) {
    assert.ok(!('orgAt' in saved));
    assert.equal(saved.folder, 'ทีมขาย');
    assert.deepEqual(saved.tags, ['ลูกค้า', 'ด่วน']);
  }
  assert.equal(await page.textContent('#list .mitem[data-id="desktop-today"] .mi-title'), 'งบ ไตรมาส 3');
});

test('the title from the keyboard: the edit button puts the caret in it, Enter saves it on one line, Escape puts it back', async () => {
  const { page, context } = await openWorkspace();
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  const focused = () =>
    page.evaluate(() => ({ field: document.activeElement?.dataset.field ?? document.activeElement?.dataset.act, selected: getSelection().toString() }));
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main h1.title[contenteditable]');
  assert.deepEqual(await focused(), { field: 'title', selected: 'ประชุมงบประมาณไตรมาส 3' });
  // What is typed replaces the title; lines pasted into it join into one.
  await page.keyboard.type('งบ Q3');
  await page.evaluate(() => navigator.clipboard.writeText(' รอบสอง\nกับ\r\n ฝ่ายขาย '));
  await page.keyboard.press('ControlOrMeta+V');
  assert.equal(await page.textContent('#main h1.title'), 'งบ Q3 รอบสอง กับ ฝ่ายขาย ');
  await page.keyboard.press('Enter');
  await page.waitForSelector('#main h1.title:not([contenteditable])');
  assert.equal((await doc(page, 'desktop-today')).title, 'งบ Q3 รอบสอง กับ ฝ่ายขาย');
  assert.equal(await page.textContent('#list .mitem[data-id="desktop-today"] .mi-title'), 'งบ Q3 รอบสอง กับ ฝ่ายขาย');
  assert.equal(await page.getAttribute('#main [data-act="edit"]', 'aria-pressed'), 'false');

  // Escape: the title as it was, nothing saved; edit mode stays until the button.
  const saved = (await saves(page)).length;
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main h1.title[contenteditable]');
  await page.keyboard.type('ไม่เอาชื่อนี้');
  await page.keyboard.press('Escape');
  assert.equal(await page.textContent('#main h1.title'), 'งบ Q3 รอบสอง กับ ฝ่ายขาย');
  assert.deepEqual(await focused(), { field: 'edit', selected: '' });
  await page.keyboard.press('Enter');
  await page.waitForSelector('#main h1.title:not([contenteditable])');
  assert.equal((await saves(page)).length, saved);
  assert.equal((await doc(page, 'desktop-today')).title, 'งบ Q3 รอบสอง กับ ฝ่ายขาย');
});

test('a title of 400 characters: two lines in the list and in the pane, whole as their tooltips, while edited and as stored', async () => {
  const { page } = await openWorkspace();
  const title = 'ทบทวนแผนการตลาดและงบโฆษณาของไตรมาส '.repeat(12).trim();
  assert.ok(title.length >= 400);
  await page.click('#main [data-act="edit"]');
  await page.fill('#main h1.title', title);
  const lines = (selector) =>
    page.$eval(selector, (element) => Math.round(element.getBoundingClientRect().height / parseFloat(getComputedStyle(element).lineHeight)));
  // While it is edited the whole of it shows.
  assert.ok((await lines('#main h1.title')) > 2);
  await page.click('#main [data-act="edit"]');
  await page.waitForFunction((whole) => document.querySelector('#list .mitem[data-id="desktop-today"]')?.title === whole, title);
  assert.equal((await doc(page, 'desktop-today')).title, title);
  const shown = await page.evaluate(() => {
    const item = document.querySelector('#list .mitem[data-id="desktop-today"]');
    const next = document.querySelector('#list .mitem[data-id="desktop-morning"]');
    const heading = document.querySelector('#main h1.title');
    const cut = (element) => element.scrollHeight > element.clientHeight;
    return {
      listCut: cut(item.querySelector('.mi-title')),
      // The meeting below follows right after the two lines and the item's own line of facts.
      gap: Math.round(next.getBoundingClientRect().top - item.getBoundingClientRect().bottom),
      pane: heading.textContent,
      paneTooltip: heading.title,
      paneCut: cut(heading),
      // The meta line comes right under the heading's two lines.
      metaGap: Math.round(document.querySelector('#main .m-meta').getBoundingClientRect().top - heading.getBoundingClientRect().bottom),
    };
  });
  assert.equal(await lines('#list .mitem[data-id="desktop-today"] .mi-title'), 2);
  assert.equal(shown.listCut, true);
  assert.ok(shown.gap < 10, `gap ${shown.gap}`);
  assert.equal(await lines('#main h1.title'), 2);
  assert.equal(shown.paneCut, true);
  assert.ok(shown.metaGap < 10, `meta gap ${shown.metaGap}`);
  assert.deepEqual([shown.pane, shown.paneTooltip], [title, title]);
});

test('speaker renaming, copying a line, highlights with notes', async () => {
  const { page, context, messages } = await openWorkspace();
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await page.click('#main .who[data-speaker="คุณเมย์"]');
  assert.equal(await page.textContent('dialog.modal .ask-lead'), 'เปลี่ยน “คุณเมย์” ทุกบรรทัดในการประชุมนี้');
  assert.equal(await page.inputValue('dialog.modal .ask-field'), 'คุณเมย์');
  await answerPrompt(page, '  เมย์   ศรี ');
  await page.waitForSelector('#main .who[data-speaker="เมย์ ศรี"]');
  assert.equal(await lastToast(page), 'เปลี่ยน “คุณเมย์” เป็น “เมย์ ศรี” ทั้งการประชุมแล้ว');
  let meeting = await doc(page, 'desktop-today');
  assert.deepEqual(meeting.entries.map((entry) => entry.speaker), ['ฉัน', 'ฉัน', 'เมย์ ศรี', 'ฉัน', 'เมย์ ศรี']);
  assert.ok(!('orgAt' in meeting));
  const before = (await saves(page)).length;
  await page.click('#main .who[data-speaker="ฉัน"]');
  await answerPrompt(page, ' ฉัน ');
  assert.equal((await saves(page)).length, before);

  await page.click('#main .row[data-t="40000"] [data-act="copy-line"]');
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'คัดลอกบรรทัดนี้แล้ว');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), '[00:40] เมย์ ศรี: ยอดขายโต 12% ครับ budget ยังเหลือ');

  // A few words selected in the row are the quote; otherwise the whole line.
  await page.evaluate(() => {
    const say = document.querySelector('#main .row[data-t="40000"] .say');
    const range = document.createRange();
    range.setStart(say.firstChild, 0);
    range.setEnd(say.firstChild, 12);
    getSelection().removeAllRanges();
    getSelection().addRange(range);
  });
  await page.click('#main .row[data-t="40000"] .hl-btn');
  assert.equal(await page.textContent('dialog.modal .ask-lead'), '“ยอดขายโต 12%”');
  // The box under the quote says that it takes a note.
  const noteBox = () =>
    page.evaluate(() => {
      const field = document.querySelector('dialog.modal .ask-field');
      const label = field.closest('label')?.querySelector('.lbl');
      return { label: label?.checkVisibility() ? label.textContent : null, placeholder: field.placeholder };
    });
  assert.deepEqual(await noteBox(), { label: 'โน้ต', placeholder: 'จดโน้ตสั้นๆ ไว้กับไฮไลต์นี้ (ไม่ใส่ก็ได้)' });
  await page.fill('dialog.modal .ask-field', '  ตัวเลขนี้สำคัญ\n');
  await page.click('dialog.modal button[value="ok"]');
  await page.waitForSelector('#main .hl-item');
  assert.equal(await lastToast(page), 'ไฮไลต์แล้ว');
  meeting = await doc(page, 'desktop-today');
  assert.equal(meeting.highlights.length, 1);
  const [highlight] = meeting.highlights;
  assert.deepEqual([highlight.t, highlight.quote, highlight.note], [40000, 'ยอดขายโต 12%', 'ตัวเลขนี้สำคัญ']);
  assert.match(highlight.id, /^[0-9a-z]{12}$/);
  assert.equal(typeof meeting.orgAt, 'number');
  assert.equal((await page.textContent('#main .hl-head')).trim(), 'ไฮไลต์ (1)');
  assert.ok(await page.$('#main .row.hl-line[data-t="40000"]'));

  await page.click('#main .row[data-t="0"] .hl-btn');
  await page.click('dialog.modal button[value="ok"]');
  await page.waitForFunction(() => document.querySelectorAll('#main .hl-item').length === 2);
  meeting = await doc(page, 'desktop-today');
  assert.deepEqual(meeting.highlights.map((h) => [h.t, h.quote, 'note' in h]), [
    [0, 'สวัสดีครับ วันนี้คุยเรื่องงบประมาณ', false],
    [40000, 'ยอดขายโต 12%', true],
  ]);

  // Editing the note an hour later moves the highlight's time on.
  await context.clock.setSystemTime(highlight.at + HOUR);
  await page.click(`#main [data-act="hl-note"][data-hid="${highlight.id}"]`);
  assert.equal(await page.inputValue('dialog.modal .ask-field'), 'ตัวเลขนี้สำคัญ');
  assert.deepEqual(await noteBox(), { label: 'โน้ต', placeholder: 'จดโน้ตสั้นๆ ไว้กับไฮไลต์นี้ (ไม่ใส่ก็ได้)' });
  await answerPrompt(page, '   ');
  await page.waitForFunction(() => document.querySelectorAll('#main .hl-note').length === 0);
  const noted = (await doc(page, 'desktop-today')).highlights.find((h) => h.id === highlight.id);
  assert.ok(!('note' in noted));
  assert.ok(noted.at >= highlight.at + HOUR, `at ${noted.at}`);

  await page.click(`#main [data-act="hl-jump"][data-hid="${highlight.id}"]`);
  await page.waitForSelector('#main .row.flash[data-t="40000"]');
  await page.click(`#main [data-act="hl-del"][data-hid="${highlight.id}"]`);
  await page.waitForFunction(() => document.querySelectorAll('#main .hl-item').length === 1);
  assert.equal((await doc(page, 'desktop-today')).highlights.length, 1);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a highlight\'s time glides its row to the middle and it stays there, upward and downward to rows out of the layout', async () => {
  const pairs = Array.from({ length: 500 }, (_, i) => [Math.floor(i / 3) % 2 ? 'คุณเมย์' : 'ฉัน', `บรรทัด ${i} ${i % 7 ? '' : 'ยาวพอจะขึ้นบรรทัดใหม่ในกล่องของบทสนทนาได้อีกหลายครั้ง '.repeat(4)}`]);
  const lines = entries(pairs, 4000);
  const highlights = [30, 380].map((ix) => ({ id: `h${ix}`, t: lines[ix].t, quote: lines[ix].text.trim(), at: 1 }));
  const meetings = [{ id: 'long', title: 'ยาว', platform: 'zoom', startedAt: NOW - 7_200_000, status: 'ended', entries: lines, highlights }];
  const { page, messages } = await openWorkspace({ meetings });
  await page.waitForFunction(() => document.querySelectorAll('#main .tr-list .row').length === 500);
  // Waits until the pane has not scrolled for a dozen frames.
  const rested = () =>
    page.evaluate(
      () =>
        new Promise((resolve) => {
          const main = document.getElementById('main');
          let last = '';
          let still = 0;
          const frame = () => {
            const now = `${main.scrollTop}`;
            still = now === last ? still + 1 : 0;
            last = now;
            if (still >= 12) resolve();
            else requestAnimationFrame(frame);
          };
          requestAnimationFrame(frame);
        }),
    );
  const where = (ix) =>
    page.$eval(`#main .tr-list .row[data-ix="${ix}"]`, (row) => {
      const pane = document.getElementById('main').getBoundingClientRect();
      const box = row.getBoundingClientRect();
      return { laidOut: !row.closest('[hidden]'), inView: box.height > 0 && box.top >= pane.top && box.bottom <= pane.bottom && box.top >= 0 && box.bottom <= innerHeight };
    });
  // [which way, where the pane is scrolled first, the highlighted line]
  for (const [way, top, ix] of [
    ['upward', (pane) => (pane.scrollTop = pane.scrollHeight), 30],
    ['downward', (pane) => (pane.scrollTop = 0), 380],
  ]) {
    await page.$eval('#main', top);
    await page.waitForFunction((row) => document.querySelector(`#main .tr-list .row[data-ix="${row}"]`).closest('[hidden]'), ix);
    await page.click(`#main [data-act="hl-jump"][data-hid="h${ix}"]`);
    await rested();
    assert.deepEqual(await where(ix), { laidOut: true, inView: true }, `${way}, when the scroll ends`);
    await page.waitForTimeout(2500);
    assert.deepEqual(await where(ix), { laidOut: true, inView: true }, `${way}, a while later`);
  }
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('transcript find: counter, cursor moving both ways and wrapping', async () => {
  const lines = entries([
    ['ฉัน', 'งบ หนึ่ง'],
    ['คุณเมย์', 'ไม่มี'],
    ['ฉัน', 'งบ สอง และ งบ สาม'],
  ]);
  const meetings = [{ id: 'desktop-find', title: 'Find', platform: 'zoom', startedAt: NOW - 60_000, status: 'ended', entries: lines }];
  const { page } = await openWorkspace({ meetings });
  const counter = () => page.textContent('#main .tr-find-n');
  const current = () => page.$$eval('#main .tr-list mark', (marks) => marks.findIndex((mark) => mark.classList.contains('cur')));
  assert.equal(await counter(), '');
  await page.fill('#main .tr-find-in', ' งบ ');
  await page.waitForFunction(() => document.querySelector('#main .tr-find-n').textContent === '1/3');
  assert.equal(await current(), 0);
  await page.press('#main .tr-find-in', 'Enter');
  assert.equal(await counter(), '2/3');
  assert.equal(await current(), 1);
  await page.press('#main .tr-find-in', 'Shift+Enter');
  await page.press('#main .tr-find-in', 'Shift+Enter');
  assert.equal(await counter(), '3/3');
  assert.equal(await current(), 2);
  await page.press('#main .tr-find-in', 'Enter');
  assert.equal(await counter(), '1/3');
  await page.fill('#main .tr-find-in', 'zzz');
  await page.waitForFunction(() => document.querySelector('#main .tr-find-n').textContent === 'ไม่พบ');
  await page.fill('#main .tr-find-in', '');
  await page.waitForFunction(() => document.querySelector('#main .tr-find-n').textContent === '');
});

test('store changes: collapsed, the pane held back in edit mode, a transcript at its end follows new lines', async () => {
  const many = entries(Array.from({ length: 80 }, (_, i) => [i % 2 ? 'คุณเมย์' : 'ฉัน', `บรรทัดที่ ${i + 1}`]));
  const meetings = [{ id: 'desktop-live', title: 'Live', platform: 'zoom', startedAt: NOW - 60_000, status: 'live', entries: many }];
  const { page } = await openWorkspace({ meetings });
  await page.$eval('#main', (pane) => (pane.scrollTop = pane.scrollHeight));
  const lists = await count(page, 'list_meetings');
  await page.evaluate(() => {
    const meeting = window.__store.docs.get('desktop-live');
    meeting.entries.push({ id: 'new-81', speaker: 'ฉัน', text: 'บรรทัดใหม่', t: 81 * 20000 });
    for (let i = 0; i < 3; i++) window.__fake.emit('transcript', meeting.entries.at(-1));
  });
  await page.waitForSelector('#main .say[data-eid="new-81"]');
  assert.equal(await count(page, 'list_meetings'), lists + 1);
  const atEnd = await page.$eval('#main', (pane) => pane.scrollHeight - pane.scrollTop - pane.clientHeight <= 40);
  assert.ok(atEnd);

  // Scrolled up, the list stays where it was.
  await page.$eval('#main', (pane) => (pane.scrollTop = 200));
  await page.evaluate(() => window.__fake.emit('transcript', null));
  await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length === n, lists + 2);
  await page.waitForTimeout(100);
  assert.equal(await page.$eval('#main', (pane) => pane.scrollTop), 200);

  // An open export menu stays open through a redraw.
  await page.click('#main [data-act="export"]');
  await page.evaluate(() => window.__fake.emit('transcript', null));
  await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length === n, lists + 3);
  await page.waitForTimeout(100);
  assert.equal(await page.isVisible('#main .exp-menu'), true);
  assert.equal(await page.getAttribute('#main [data-act="export"]', 'aria-expanded'), 'true');
  await page.keyboard.press('Escape');
  assert.equal(await page.isVisible('#main .exp-menu'), false);
  // Closed by the person while a redraw that began with it open runs: it stays closed.
  await page.click('#main [data-act="export"]');
  await page.evaluate(() => window.__fake.hold('list_meetings'));
  await page.evaluate(() => window.__fake.emit('transcript', null));
  await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length === n, lists + 4);
  await page.keyboard.press('Escape');
  await page.evaluate(() => window.__fake.release('list_meetings'));
  await page.waitForTimeout(300);
  assert.equal(await page.isVisible('#main .exp-menu'), false);
  assert.equal(await page.getAttribute('#main [data-act="export"]', 'aria-expanded'), 'false');
  // Opened by the person while a redraw that began with it closed runs: it stays open.
  await page.evaluate(() => window.__fake.hold('list_meetings'));
  await page.evaluate(() => window.__fake.emit('transcript', null));
  await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length === n, lists + 5);
  await page.click('#main [data-act="export"]');
  await page.evaluate(() => window.__fake.release('list_meetings'));
  await page.waitForTimeout(300);
  assert.equal(await page.isVisible('#main .exp-menu'), true);
  assert.equal(await page.getAttribute('#main [data-act="export"]', 'aria-expanded'), 'true');
  await page.keyboard.press('Escape');

  // In edit mode the list is read again; the pane is not written anew: its fields stay.
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main h1.title[contenteditable]');
  const field = await page.$('#main h1.title[contenteditable]');
  const during = await count(page, 'list_meetings');
  await page.evaluate(() => window.__fake.emit('transcript', null));
  await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length > n, during);
  await page.waitForTimeout(400);
  assert.equal(await field.evaluate((node) => node.isConnected), true);
});

test('a long list: whole and in order after a redraw, written again only when something changed', async () => {
  // 120 meetings, three a day: the first screen ends inside a day, which must not be labelled twice.
  const meetings = Array.from({ length: 120 }, (_, i) => ({
    id: `m${i}`,
    title: `ประชุม ${i}`,
    platform: 'zoom',
    startedAt: NOW - Math.floor(i / 3) * 86_400_000 - (i % 3) * 3_600_000,
    entries: entries([['ฉัน', `บรรทัด ${i}`]]),
  }));
  const { page } = await openWorkspace({ meetings });
  await page.waitForFunction(() => document.querySelectorAll('#list .mitem').length === 120);
  assert.deepEqual(await listIds(page), meetings.map((meeting) => meeting.id));
  const days = await texts(page, '#list .day');
  assert.equal(days.length, 40);
  assert.equal(new Set(days).size, 40);

  // Scrolled down, a redraw writes the list whole in one go: the same markup, so nothing is replaced
  // and the scroll stays.
  const redraw = async () => {
    const lists = await count(page, 'list_meetings');
    await page.evaluate(() => window.__fake.emit('transcript', null));
    await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length === n, lists + 1);
    await page.waitForFunction(() => window.__fake.names().at(-1) === 'get_meeting');
    await page.waitForTimeout(150);
  };
  await page.$eval('#list', (list) => (list.scrollTop = 1500));
  await page.$eval('#list .mitem[data-id="m0"]', (link) => (link.__kept = true));
  await page.$eval('#main .m-head', (head) => (head.__kept = true));
  await redraw();
  assert.equal(await page.$eval('#list .mitem[data-id="m0"]', (link) => link.__kept), true);
  assert.equal(await page.$eval('#main .m-head', (head) => head.__kept), true);
  assert.equal(await page.$eval('#list', (list) => list.scrollTop), 1500);

  // Something changed (a star saved elsewhere): the list and the pane are written anew.
  await page.evaluate(() => (window.__store.docs.get('m0').starred = true));
  await redraw();
  assert.equal(await page.$eval('#list .mitem[data-id="m0"]', (link) => link.__kept), undefined);
  assert.equal(await page.getAttribute('#list .star-btn[data-star="m0"]', 'aria-pressed'), 'true');
  assert.equal(await page.getAttribute('#main .org-star', 'aria-pressed'), 'true');
  assert.equal(await page.$$eval('#list .mitem', (links) => links.length), 120);

  // A change made in the page itself (the find cursor here) is not taken for what was written.
  await page.$eval('#main .m-head', (head) => (head.__kept = true));
  await page.$eval('#main .tr-list', (list) => list.classList.add('touched'));
  await redraw();
  assert.equal(await page.$eval('#main .m-head', (head) => head.__kept), undefined);
  assert.equal(await page.$eval('#main .tr-list', (list) => list.classList.contains('touched')), false);
});

test('a long transcript of a chosen meeting: whole and in order, kept on a redraw, never added to another meeting', async () => {
  // 300 lines, the speaker changing every third line, so the first screen ends inside one speaker's
  // run (that row continues the run); one line alone holds the searched word.
  const pairs = Array.from({ length: 300 }, (_, i) => [Math.floor(i / 3) % 2 ? 'คุณเมย์' : 'ฉัน', i === 150 ? 'คำที่หาได้ที่เดียว' : `บรรทัด ${i}`]);
  const meetings = [
    { id: 'long', title: 'ยาว', platform: 'zoom', startedAt: NOW - 7_200_000, entries: entries(pairs) },
    { id: 'short', title: 'สั้น', platform: 'meet', startedAt: NOW - 3_600_000, entries: entries([['ฉัน', 'หนึ่ง'], ['ฉัน', 'สอง']]) },
  ];
  const { page, messages } = await openWorkspace({ meetings });
  const rows = () =>
    page.$$eval('#main .tr-list .row', (nodes) => nodes.map((row) => `${row.dataset.ix}:${row.classList.contains('cont') ? 'cont' : ''}`));
  const expected = pairs.map(([speaker], i) => `${i}:${i > 0 && pairs[i - 1][0] === speaker ? 'cont' : ''}`);
  // Every row in order, added to the pane as written (not by a later redraw, such as the 10 s tick).
  const wholeShown = async () => {
    await page.$eval('#main .m-head', (head) => (head.__first = true));
    await page.waitForFunction(() => document.querySelectorAll('#main .tr-list .row').length === 300);
    assert.equal(await page.$eval('#main .m-head', (head) => head.__first), true);
    assert.deepEqual(await rows(), expected);
  };

  await select(page, 'long');
  await wholeShown();

  // Nothing new: the pane is not written again, so the transcript keeps its scroll.
  await page.$eval('#main .m-head', (head) => (head.__kept = true));
  await page.$eval('#main', (pane) => (pane.scrollTop = 900));
  const lists = await count(page, 'list_meetings');
  await page.evaluate(() => window.__fake.emit('transcript', null));
  await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length === n, lists + 1);
  await page.waitForFunction(() => window.__fake.names().at(-1) === 'get_meeting');
  await page.waitForTimeout(150);
  assert.equal(await page.$eval('#main .m-head', (head) => head.__kept), true);
  assert.equal(await page.$eval('#main', (pane) => pane.scrollTop), 900);

  // A search shows the meeting scrolled to its first mark, far below the first screen.
  await page.fill('#search', 'หาได้ที่เดียว');
  await page.waitForSelector('#main .tr-list mark');
  await wholeShown();
  const seen = await page.$eval('#main', (pane) => {
    const mark = pane.querySelector('.tr-list mark').getBoundingClientRect();
    const box = pane.getBoundingClientRect();
    return mark.top >= box.top && mark.bottom <= box.bottom;
  });
  assert.equal(seen, true);
  await page.fill('#search', '');
  await page.waitForFunction(() => document.querySelectorAll('#list .mitem').length === 2);

  // Another meeting chosen as soon as the first part of the long one is written: the long one's
  // rest never lands in it.
  await select(page, 'short');
  await page.evaluate(() => {
    const main = document.getElementById('main');
    const watcher = new MutationObserver(() => {
      if (main.querySelector('h1.title')?.textContent !== 'ยาว') return;
      watcher.disconnect();
      window.__switched = true;
      document.querySelector('#list .mitem[data-id="short"]').click();
    });
    watcher.observe(main, { childList: true, subtree: true });
    document.querySelector('#list .mitem[data-id="long"]').click();
  });
  // The short one as chosen after the long one began to show (it shows already before the click on
  // the long one has been answered).
  await page.waitForFunction(() => window.__switched && document.querySelector('#main h1.title')?.textContent === 'สั้น');
  await page.waitForTimeout(300);
  assert.equal(await page.$$eval('#main .tr-list .row', (nodes) => nodes.length), 2);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('the stand-in of a block of rows out of the layout is as high as the rows it holds, after a transcript written in two goes and its redraws', async () => {
  // Rows of many heights: runs of three lines per speaker, every seventh line long enough to wrap.
  const pairs = Array.from({ length: 300 }, (_, i) => [Math.floor(i / 3) % 2 ? 'คุณเมย์' : 'ฉัน', `บรรทัด ${i} ${i % 7 ? '' : 'ยาวพอจะขึ้นบรรทัดใหม่ในกล่องของบทสนทนาได้อีกหลายครั้ง '.repeat(4)}`]);
  const meetings = [
    { id: 'long', title: 'ยาว', platform: 'zoom', startedAt: NOW - 7_200_000, entries: entries(pairs) },
    { id: 'short', title: 'สั้น', platform: 'meet', startedAt: NOW - 3_600_000, entries: entries([['ฉัน', 'หนึ่ง']]) },
  ];
  const { page, messages } = await openWorkspace({ meetings });
  await select(page, 'long');
  await page.waitForFunction(() => document.querySelectorAll('#main .tr-list .row').length === 300);
  // Each stand-in's height, and the height of its block laid out in it.
  const standIns = () =>
    page.$$eval('#main .tr-list > .far-spacer', (spacers) =>
      spacers.map((spacer) => {
        const block = spacer.firstElementChild;
        block.hidden = false;
        const rows = block.getBoundingClientRect().height;
        block.hidden = true;
        return { first: Number(block.firstElementChild.dataset.ix), standIn: Math.round(spacer.getBoundingClientRect().height), rows: Math.round(rows) };
      }),
    );
  const redraw = async (change) => {
    const reads = await count(page, 'get_meeting');
    await page.evaluate(change);
    await page.evaluate(() => window.__fake.emit('transcript', null));
    await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'get_meeting').length > n, reads);
    await page.waitForTimeout(300);
  };
  // Scrolled to the end, the blocks far above go out of the layout; then the pane is written anew:
  // for a line changed near the end, and for a line changed in a block out of the layout.
  await page.$eval('#main', (pane) => (pane.scrollTop = pane.scrollHeight));
  await page.waitForSelector('#main .tr-list > .far-spacer');
  const changes = [
    ['the last line', () => (window.__store.docs.get('long').entries.at(-1).text += ' แก้')],
    ['a line out of the layout', () => (window.__store.docs.get('long').entries[4].text += ' ยาวขึ้นอีกมาก'.repeat(20))],
  ];
  for (const [what, change] of changes) {
    await redraw(change);
    await page.$eval('#main', (pane) => (pane.scrollTop = pane.scrollHeight));
    await page.waitForSelector('#main .tr-list > .far-spacer');
    const blocks = await standIns();
    assert.ok(blocks.length > 0, what);
    for (const block of blocks) assert.ok(Math.abs(block.standIn - block.rows) <= 1, `${what}: ${JSON.stringify(blocks)}`);
  }
  // The end of the scroll is the end of the transcript.
  const last = await page.$eval('#main', (pane) => {
    const row = pane.querySelector('.tr-list .row[data-ix="299"]').getBoundingClientRect();
    return row.bottom <= pane.getBoundingClientRect().bottom + 1 && row.top >= pane.getBoundingClientRect().top;
  });
  assert.equal(last, true);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a redraw keeps the row in the middle of the view where it was, with lines removed above it; at its end, the transcript stays there', async () => {
  const pairs = Array.from({ length: 300 }, (_, i) => [Math.floor(i / 3) % 2 ? 'คุณเมย์' : 'ฉัน', `บรรทัด ${i} ${i % 7 ? '' : 'ยาวพอจะขึ้นบรรทัดใหม่ในกล่องของบทสนทนาได้อีกหลายครั้ง '.repeat(4)}`]);
  const meetings = [{ id: 'long', title: 'ยาว', platform: 'zoom', startedAt: NOW - 7_200_000, status: 'ended', entries: entries(pairs) }];
  const { page, messages } = await openWorkspace({ meetings });
  await page.waitForFunction(() => document.querySelectorAll('#main .tr-list .row').length === 300);
  // The line in the middle of the pane's view, and where it is.
  const middle = () =>
    page.$eval('#main', (pane) => {
      const box = pane.getBoundingClientRect();
      const row = [...pane.querySelectorAll('.tr-list > .tr-block > .row')].find((item) => item.getBoundingClientRect().bottom > box.top + box.height / 2);
      return { id: row.querySelector('.say').dataset.eid, offset: Math.round(row.getBoundingClientRect().top - box.top) };
    });
  const at = (id) =>
    page.$eval('#main', (pane, key) => Math.round(pane.querySelector(`.say[data-eid="${key}"]`).closest('.row').getBoundingClientRect().top - pane.getBoundingClientRect().top), id);
  // Another writer's change, read at the next look, after which the rows stop moving.
  const redrawn = async (change) => {
    await page.evaluate(change);
    await page.$eval('#main .tr-list', (list) => (list.dataset.old = 'yes'));
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForFunction(() => document.querySelector('#main .tr-list').dataset.old === undefined);
    await page.waitForTimeout(600);
  };
  await page.$eval('#main', (pane) => (pane.scrollTop = 4000));
  await page.waitForTimeout(300);
  const before = await middle();
  await redrawn(() => {
    const stored = window.__store.docs.get('long').entries;
    const seen = stored.findIndex((line) => line.id === document.querySelector('#main .tr-list .row:not(.cont) .say').dataset.eid);
    stored.splice(Math.max(0, seen - 2), 2);
  });
  assert.equal(await at(before.id), before.offset);

  // At its end, a redraw leaves it at its end, however high its last rows turn out.
  await page.$eval('#main', (pane) => (pane.scrollTop = pane.scrollHeight));
  await page.waitForTimeout(300);
  await page.$eval('#main', (pane) => (pane.scrollTop = pane.scrollHeight));
  await redrawn(() => {
    for (const line of window.__store.docs.get('long').entries.slice(-12)) line.text += ' ยาวขึ้นจนขึ้นบรรทัดใหม่ได้อีกหลายบรรทัดในกล่องของบทสนทนา'.repeat(3);
  });
  assert.ok(await page.$eval('#main', (pane) => pane.scrollHeight - pane.scrollTop - pane.clientHeight < 1));
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('deleting asks in the page: the title quoted short, a "ลบ" button, cancel by default; then the newest one left is selected', async () => {
  const long = 'สรุปผลการทดลองตลาดและแผนงบโฆษณาของทีมขายภาคเหนือ '.repeat(9).trim();
  assert.ok(long.length > 400);
  const meetings = sampleMeetings(NOW).map((meeting) => (meeting.id === 'desktop-morning' ? { ...meeting, title: long } : meeting));
  const { page, messages } = await openWorkspace({ meetings });
  await select(page, 'desktop-morning');
  const ask = async () => {
    await page.click('#main [data-act="del"]');
    await page.waitForSelector('dialog.modal[open]');
    return page.evaluate(() => {
      const dialog = document.querySelector('dialog.modal');
      const body = dialog.querySelector('.modal-body');
      return {
        title: dialog.querySelector('h2').textContent,
        body: body.textContent,
        bodyLines: Math.round(body.getBoundingClientRect().height / parseFloat(getComputedStyle(body).lineHeight)),
        buttons: [...dialog.querySelectorAll('.modal-actions button')].map((button) => [button.textContent, button.className]),
        focused: document.activeElement.value,
      };
    });
  };
  const asked = await ask();
  const quoted = /^ลบ “(.+)…” \? ลบแล้วกู้คืนไม่ได้$/.exec(asked.body)?.[1];
  assert.ok(quoted && long.startsWith(quoted) && [...quoted].length <= 80, asked.body);
  // Cut where a word ends, not inside one.
  const wordEnds = await page.evaluate((text) => [...new Intl.Segmenter('th', { granularity: 'word' }).segment(text)].map((part) => part.index), long);
  assert.ok(wordEnds.includes(quoted.length), quoted);
  assert.ok(asked.bodyLines <= 3, `${asked.bodyLines} lines`);
  assert.equal(asked.title, 'ลบการประชุม');
  assert.deepEqual(asked.buttons, [['ยกเลิก', 'ghost'], ['ลบ', 'danger']]);
  // A stray Enter keeps the meeting.
  assert.equal(asked.focused, 'cancel');
  await page.keyboard.press('Enter');
  await page.waitForSelector('dialog.modal', { state: 'detached' });
  assert.equal(await count(page, 'delete_meeting'), 0);

  await ask();
  await page.click('dialog.modal button[value="ok"]');
  await page.waitForFunction(() => document.querySelectorAll('#list .mitem').length === 3);
  assert.equal(await doc(page, 'desktop-morning'), undefined);
  assert.equal(await page.getAttribute('#list .mitem[aria-current="page"]', 'data-id'), 'desktop-today');
  assert.deepEqual(messages.filter((text) => text.startsWith('dialog:')), []);
});

test('a live meeting: its lines read-only and no deletion until the recording ends; title and organise stay', async () => {
  const live = { id: 'desktop-live', title: 'Live now', platform: 'zoom', startedAt: NOW - 60_000, status: 'live', entries: entries([['ฉัน', 'หนึ่ง'], ['คุณเมย์', 'สอง']]) };
  const { page, messages } = await openWorkspace({ meetings: [live, ...sampleMeetings(NOW)] });
  const LOCKED = 'กำลังบันทึกอยู่ แก้บทสนทนาหรือลบการประชุมนี้ได้เมื่อบันทึกจบ';
  assert.equal(await page.getAttribute('#list .mitem[aria-current="page"]', 'data-id'), 'desktop-live');
  assert.equal((await page.textContent('#main .live-note')).trim(), LOCKED);
  assert.equal(await page.isDisabled('#main [data-act="del"]'), true);
  assert.equal(await page.getAttribute('#main [data-act="del"]', 'title'), LOCKED);
  assert.deepEqual(await page.$$eval('#main .tr-list .who', (buttons) => buttons.map((button) => button.disabled)), [true, true]);

  // Clicks that get past the disabled tools change nothing: no confirmation, no prompt, no delete.
  await page.$$eval('#main [data-act="del"], #main .tr-list .who', (buttons) => buttons.forEach((button) => (button.disabled = false)));
  await page.click('#main [data-act="del"]');
  await page.waitForFunction((text) => document.querySelector('.toast')?.textContent === text, LOCKED);
  await page.click('#main .who[data-speaker="คุณเมย์"]');
  await page.waitForTimeout(300);
  assert.equal(await page.$('dialog.modal'), null);
  assert.equal(await count(page, 'delete_meeting'), 0);
  assert.deepEqual(messages.filter((text) => text.startsWith('dialog:')), []);

  // Edit mode edits the title only; the star is saved as always.
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main h1.title[contenteditable]');
  assert.equal(await page.$$eval('#main .tr-list [contenteditable]', (nodes) => nodes.length), 0);
  await page.fill('#main h1.title', 'ยังประชุมอยู่');
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main h1.title:not([contenteditable])');
  await page.click('#main [data-act="star"]');
  await page.waitForSelector('#main .org-star[aria-pressed="true"]');
  const meeting = await doc(page, 'desktop-live');
  assert.deepEqual([meeting.title, meeting.starred, meeting.status], ['ยังประชุมอยู่', true, 'live']);
  assert.deepEqual(meeting.entries, live.entries);

  // The recording ends: the lines are the user's, and the meeting can go.
  await page.evaluate(() => {
    Object.assign(window.__store.docs.get('desktop-live'), { status: 'ended', endedAt: Date.now() });
    window.__fake.emit('live-ended', 'desktop-live');
    window.__fake.emit('transcript', null);
  });
  await page.waitForSelector('#main [data-act="del"]:not([disabled])');
  assert.equal(await page.$('#main .live-note'), null);
  assert.deepEqual(await page.$$eval('#main .tr-list .who', (buttons) => buttons.map((button) => button.disabled)), [false, false]);
});

test('a filter whose chip is gone falls back to all meetings, so new ones show', async () => {
  const plain = (id, extra) => ({ id, title: id, platform: 'zoom', startedAt: NOW - 3_600_000, status: 'ended', entries: entries([['ฉัน', id]]), ...extra });
  // [the chip, what the only organised meeting has, how the user takes it away]
  const cases = [
    ['[data-org="starred"]', { starred: true }, (page) => page.click('#list .star-btn[data-star="organised"]')],
    ['[data-org="folder"]', { folder: 'ทีมขาย' }, (page) => page.click('#main [data-act="folder"]').then(() => answerPrompt(page, ' '))],
    ['[data-org="tag"]', { tags: ['ด่วน'] }, (page) => page.click('#main [data-act="untag"]')],
  ];
  for (const [chip, organised, takeAway] of cases) {
    const { page } = await openWorkspace({ meetings: [plain('organised', organised), plain('other', { startedAt: NOW - 7_200_000 })] });
    await page.click(`#list .org-chip${chip}`);
    await page.waitForFunction(() => document.querySelectorAll('#list .mitem').length === 1);
    await takeAway(page);
    await page.waitForFunction(() => document.querySelectorAll('#list .mitem').length === 2);
    assert.equal(await page.$('#list .org-bar'), null, chip);
    assert.equal(await page.$('#list .list-empty'), null, chip);
    // A recording that starts now is listed.
    await page.evaluate(() => {
      window.__store.docs.set('new', { id: 'new', title: 'new', platform: 'zoom', startedAt: Date.now(), status: 'live', entries: [] });
      window.__fake.emit('transcript', null);
    });
    await page.waitForSelector('#list .mitem[data-id="new"]');
  }
});

test('an organise change finishing after its meeting went is dropped; one whose read fails is saved from its copy', async () => {
  const cases = [
    ['gone', () => window.__store.docs.delete('desktop-older'), undefined],
    ['read failed', () => window.__fake.reject('get_meeting', 'busy'), 'ทีมขาย'],
  ];
  for (const [name, meanwhile, folder] of cases) {
    const { page } = await openWorkspace();
    await select(page, 'desktop-older');
    await page.waitForFunction(() => document.querySelector('#main h1.title')?.textContent === window.__store.get('desktop-older').title);
    await page.click('#main [data-act="folder"]');
    await page.waitForSelector('dialog.modal .ask-field');
    await page.evaluate(meanwhile);
    const lists = await count(page, 'list_meetings');
    await answerPrompt(page, 'ทีมขาย');
    // The change is over once the list is read again.
    await page.waitForFunction((n) => window.__fake.names().filter((command) => command === 'list_meetings').length > n, lists);
    assert.equal((await doc(page, 'desktop-older'))?.folder, folder, name);
    assert.equal((await saves(page)).length, folder === undefined ? 0 : 1, name);
  }
});

test('English interface: the workspace shows no Thai text without a row', async () => {
  const { page, messages } = await openWorkspace({ locale: 'en-GB' });
  await select(page, 'desktop-morning');
  assert.equal(await page.textContent('#main .task-count'), 'To-dos 1/3');
  await page.click('#main [data-act="export"]');
  await page.click('#main [data-act="edit"]');
  await page.click('#main [data-act="edit"]');
  await page.click('#main [data-act="folder"]');
  await page.click('dialog.modal button[value="cancel"]');
  await page.click('#main [data-act="del"]');
  assert.deepEqual(await texts(page, 'dialog.modal h2, dialog.modal .modal-body, dialog.modal .modal-actions button'), [
    'Delete meeting',
    'Delete “Weekly sync”? This cannot be undone',
    'Cancel',
    'Delete',
  ]);
  await page.click('dialog.modal button[value="cancel"]');
  await page.click('#main .row[data-t="0"] .hl-btn');
  assert.equal(await page.textContent('dialog.modal .ask-label .lbl'), 'Note');
  assert.equal(await page.getAttribute('dialog.modal .ask-field', 'placeholder'), 'A short note for this highlight (optional)');
  await page.click('dialog.modal button[value="cancel"]');
  await page.fill('#search', 'zzz');
  await page.waitForSelector('#list .list-empty');
  assert.equal(await page.textContent('#list .list-empty'), 'No results for “zzz”');
  assert.deepEqual(messages.filter((text) => text.includes('[i18n]')), []);
});
