// A meeting whose recording is transcribed again after it ends (its refine), in the main window with the
// fake bridge: while the refine runs or waits its turn the meeting's lines are read-only, with a note and
// the refine's progress; when it ends the pane shows the lines it stored and they are the user's again.
// The live state read at load, or again later, tells of refines whose events the page never heard.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { contracts, lastToast, startBrowser } from './support/browser.mjs';
import { entries, sampleMeetings, storeScript } from './support/meetings.mjs';
import { uiModule } from './support/modules.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

const NOW = new Date(2026, 11, 14, 15, 0).getTime();
const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
const RUNNING = 'กำลังถอดเสียงใหม่ให้แม่นขึ้น แก้บทสนทนาหรือลบการประชุมนี้ได้เมื่อเสร็จ';
const WAITING = 'รอคิวถอดเสียงใหม่ให้แม่นขึ้น แก้บทสนทนาหรือลบการประชุมนี้ได้เมื่อเสร็จ';

// The native side's list of refines, which get_live answers with; `tell` changes it and sends the event,
// as the native side does.
function liveScript(refining) {
  return `window.__refining = ${JSON.stringify(refining)};
    window.__fake.answer('get_live', () => ({ recording: null, prompt: null, refining: window.__refining }));`;
}

async function tell(page, event, payload) {
  await page.evaluate(
    ([name, news]) => {
      const list = window.__refining.filter((entry) => entry.id !== news.id);
      if (name === 'refine-waiting') list.push({ id: news.id, progress: null });
      if (name === 'refine-progress') list.push({ id: news.id, progress: news.progress });
      window.__refining = list;
      window.__fake.emit(name, news);
    },
    [event, payload],
  );
}

async function openWorkspace({ refining = [], meetings = sampleMeetings(NOW) } = {}) {
  const opened = await browser.open('index.html', {
    startAt: NOW,
    init: `${storeScript(meetings)};${liveScript(refining)}`,
    answers: { list_models: models },
  });
  await opened.page.waitForSelector('#main .m-head');
  return opened;
}

async function select(page, id) {
  await page.click(`#list .mitem[data-id="${id}"]`);
  await page.waitForFunction((key) => document.querySelector('#main h1.title')?.textContent === window.__store.get(key).title, id);
}

// What the pane lets the user do with the lines, and what its note above them says.
const paneState = (page) =>
  page.evaluate(() => {
    const above = document.querySelector('#main .tr-list')?.previousElementSibling;
    return {
      note: above?.classList.contains('callout') ? above.querySelector('p').textContent : null,
      progress: document.querySelector('#main .refine-progress')?.textContent ?? null,
      del: document.querySelector('#main [data-act="del"]').disabled,
      rename: [...document.querySelectorAll('#main .tr-list .who')].map((button) => button.disabled),
    };
  });

const waitForNote = (page, note) =>
  page.waitForFunction((text) => {
    const above = document.querySelector('#main .tr-list')?.previousElementSibling;
    return (above?.classList.contains('callout') ? above.querySelector('p').textContent : null) === text;
  }, note);

test('a refine that runs after the stop: read-only lines with its note and progress, then the stored lines, editable', async () => {
  const { page, messages } = await openWorkspace();
  const id = 'desktop-today';
  assert.deepEqual(await paneState(page), { note: null, progress: null, del: false, rename: [false, false, false, false] });

  await tell(page, 'refine-waiting', { id });
  await page.waitForSelector('#main .refine-note.waiting');
  assert.deepEqual(await paneState(page), { note: WAITING, progress: null, del: true, rename: [true, true, true, true] });
  assert.equal(await page.getAttribute('#main [data-act="del"]', 'title'), WAITING);

  await tell(page, 'refine-progress', { id, progress: 0 });
  await page.waitForSelector('#main .refine-note:not(.waiting)');
  assert.deepEqual(await paneState(page), { note: RUNNING, progress: '0%', del: true, rename: [true, true, true, true] });

  // Progress is written into the note: the rest of the pane stays as it is, and a later redraw with
  // nothing new writes nothing.
  await page.$eval('#main .m-head', (head) => (head.__kept = true));
  await page.$eval('#main .tr-list', (list) => (list.__kept = true));
  await tell(page, 'refine-progress', { id, progress: 0.427 });
  await page.waitForFunction(() => document.querySelector('#main .refine-progress')?.textContent === '42%');
  assert.equal(await page.getAttribute('#main .refine-progress progress', 'value'), '42');
  const lists = await page.evaluate(() => window.__fake.names().filter((name) => name === 'list_meetings').length);
  await page.evaluate(() => window.__fake.emit('transcript', null));
  await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length > n, lists);
  await page.waitForFunction(() => window.__fake.names().at(-1) === 'get_meeting');
  await page.waitForTimeout(150);
  assert.deepEqual(await page.evaluate(() => [document.querySelector('#main .m-head').__kept, document.querySelector('#main .tr-list').__kept]), [true, true]);
  assert.equal(await page.textContent('#main .refine-progress'), '42%');

  // Edit mode edits the title only; organise stays.
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main h1.title[contenteditable]');
  assert.equal(await page.$$eval('#main .tr-list [contenteditable]', (nodes) => nodes.length), 0);
  await page.fill('#main h1.title', 'ตั้งชื่อระหว่างถอดเสียงใหม่');
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main h1.title:not([contenteditable])');
  await page.click('#main [data-act="star"]');
  await page.waitForSelector('#main .org-star[aria-pressed="true"]');
  const kept = await page.evaluate((key) => window.__store.get(key), id);
  assert.deepEqual([kept.title, kept.starred], ['ตั้งชื่อระหว่างถอดเสียงใหม่', true]);

  // The refine stores its lines and ends: the pane shows them, and they are the user's.
  await page.evaluate((key) => {
    const meeting = window.__store.docs.get(key);
    meeting.entries = [{ id: 'r1', speaker: 'ฉัน', text: 'บรรทัดที่ถอดใหม่', t: 0 }];
    meeting.refined = true;
  }, id);
  await tell(page, 'refine-done', { id, refined: true });
  await waitForNote(page, null);
  assert.deepEqual(await paneState(page), { note: null, progress: null, del: false, rename: [false] });
  assert.deepEqual(await page.$$eval('#main .tr-list .say', (nodes) => nodes.map((node) => node.textContent)), ['บรรทัดที่ถอดใหม่']);
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main .tr-list .say[contenteditable]');
  await page.fill('#main .tr-list .say', 'แก้หลังถอดเสียงใหม่');
  await page.click('#main [data-act="edit"]');
  await page.waitForFunction((key) => window.__store.get(key).entries[0].text === 'แก้หลังถอดเสียงใหม่', id);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror') || text.includes('[i18n]')), []);
});

test('a meeting opened at the end of a recording waits while edit mode is open on another: the line being typed is saved, then the new one shows its stored lines', async () => {
  const { page, messages } = await openWorkspace();
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main .tr-list .say[contenteditable]');
  await page.click('#main .tr-list .row[data-ix="1"] .say');
  await page.keyboard.press('End');
  await page.keyboard.type(' อีกนิด');

  // The recording of another meeting stops: its refine waits, the program opens it, the refine runs
  // and stores its lines.
  const id = 'desktop-yesterday';
  await tell(page, 'refine-waiting', { id });
  await page.evaluate((key) => window.__fake.emit('open-meeting', { id: key, summarize: false }), id);
  await tell(page, 'refine-progress', { id, progress: 1 });
  await page.waitForTimeout(1500);
  const typing = () =>
    page.evaluate(() => ({
      title: document.querySelector('#main h1.title').textContent,
      typing: document.activeElement.closest('#main .tr-list .row')?.dataset.ix ?? null,
      text: document.activeElement.matches('#main .tr-list .say') ? document.activeElement.textContent : null,
    }));
  assert.deepEqual(await typing(), { title: 'ประชุมงบประมาณไตรมาส 3', typing: '1', text: 'เริ่มจากยอดขายเดือนที่แล้ว อีกนิด' });

  await page.evaluate((key) => {
    window.__store.docs.get(key).entries = [{ id: 'r1', speaker: 'ฉัน', text: 'บรรทัดที่ถอดใหม่', t: 0 }];
  }, id);
  await tell(page, 'refine-done', { id, refined: true });
  await page.evaluate(() => window.__fake.emit('transcript', null));
  await page.waitForTimeout(1500);
  assert.equal((await typing()).title, 'ประชุมงบประมาณไตรมาส 3');

  // Leaving edit mode saves the line, then the meeting opens as stored, its lines the person's.
  await page.click('#main [data-act="edit"]');
  await page.waitForFunction((key) => document.querySelector('#main h1.title')?.textContent === window.__store.get(key).title, id);
  await waitForNote(page, null);
  assert.equal(await page.evaluate(() => window.__store.get('desktop-today').entries[1].text), 'เริ่มจากยอดขายเดือนที่แล้ว อีกนิด');
  assert.deepEqual(await paneState(page), { note: null, progress: null, del: false, rename: [false] });
  assert.deepEqual(await page.$$eval('#main .tr-list .say', (nodes) => nodes.map((node) => node.textContent)), ['บรรทัดที่ถอดใหม่']);
  assert.equal(await page.getAttribute('#main [data-act="edit"]', 'aria-pressed'), 'false');
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('edit mode through a recording\'s end: the pane\'s status, its cards and the refine\'s progress follow what is stored; the title stays as typed', async () => {
  const started = NOW - 600_000;
  const live = { id: 'desktop-live', title: 'ประชุมสด', platform: 'zoom', startedAt: started, status: 'live', entries: entries([['ฉัน', 'เริ่มกันเลย'], ['คุณเมย์', 'ได้เลยครับ']]) };
  const { page, messages } = await openWorkspace({ meetings: [live, ...sampleMeetings(NOW)] });
  await select(page, 'desktop-live');
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main h1.title[contenteditable]');
  await page.click('#main h1.title');
  await page.keyboard.press('End');
  await page.keyboard.type(' ตอนบ่าย');
  const title = await page.$('#main h1.title');
  // What the pane says of the meeting, and what the person is typing.
  const shown = () =>
    page.evaluate(() => ({
      live: document.querySelector('#main .m-meta .badge.live') !== null,
      card: document.querySelector('#main .sum-empty h3')?.textContent ?? null,
      ...(() => {
        const above = document.querySelector('#main .tr-list')?.previousElementSibling;
        return { note: above?.classList.contains('callout') ? above.querySelector('p').textContent : null, progress: document.querySelector('#main .refine-progress')?.textContent ?? null };
      })(),
      editable: document.querySelectorAll('#main .tr-list .say[contenteditable]').length,
      lines: [...document.querySelectorAll('#main .tr-list .say')].map((say) => say.textContent),
    }));
  const typing = () => title.evaluate((field) => [field.isConnected, document.activeElement === field, field.textContent]);
  const TYPED = [true, true, 'ประชุมสด ตอนบ่าย'];
  assert.deepEqual(await shown(), { live: true, card: 'ยังประชุมอยู่', note: 'กำลังบันทึกอยู่ แก้บทสนทนาหรือลบการประชุมนี้ได้เมื่อบันทึกจบ', progress: null, editable: 0, lines: ['เริ่มกันเลย', 'ได้เลยครับ'] });

  // The recording stops: the meeting as stored has ended, and its refine waits.
  await page.evaluate(() => {
    window.__store.docs.get('desktop-live').status = 'ended';
    window.__fake.emit('live-ended', 'desktop-live');
  });
  await tell(page, 'refine-waiting', { id: 'desktop-live' });
  await page.waitForSelector('#list .mitem[data-id="desktop-live"] .badge.live', { state: 'detached' });
  await waitForNote(page, WAITING);
  assert.deepEqual(await shown(), { live: false, card: 'ยังไม่ได้สรุป', note: WAITING, progress: null, editable: 0, lines: ['เริ่มกันเลย', 'ได้เลยครับ'] });
  assert.deepEqual(await typing(), TYPED);

  // It runs, then stores its lines and ends: they are the person's to edit.
  await tell(page, 'refine-progress', { id: 'desktop-live', progress: 0.25 });
  await page.waitForFunction(() => document.querySelector('#main .refine-progress')?.textContent === '25%');
  assert.deepEqual(await typing(), TYPED);
  await page.evaluate(() => {
    window.__store.docs.get('desktop-live').entries = [{ id: 'r1', speaker: 'ฉัน', text: 'เริ่มกันเลยครับ', t: 0 }];
  });
  await tell(page, 'refine-done', { id: 'desktop-live', refined: true });
  await page.evaluate(() => window.__fake.emit('transcript', null));
  await page.waitForSelector('#main .tr-list .say[contenteditable]');
  assert.deepEqual(await shown(), { live: false, card: 'ยังไม่ได้สรุป', note: 'แก้ชื่อคนพูดหรือข้อความได้เลย คลิกออกจากช่องแล้วบันทึกเอง', progress: null, editable: 1, lines: ['เริ่มกันเลยครับ'] });
  assert.deepEqual(await typing(), TYPED);

  // Leaving edit mode stores the title as typed.
  await page.click('#main [data-act="edit"]');
  await page.waitForFunction(() => window.__store.get('desktop-live').title === 'ประชุมสด ตอนบ่าย');
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('edit mode while a refine replaces the lines: the stored lines show, the line being typed stays in its field with a word; a write that keeps its line stores it there', async () => {
  const { page, messages } = await openWorkspace();
  const id = 'desktop-today';
  const REPLACED = 'บรรทัดที่กำลังแก้ถูกแทนที่แล้ว สิ่งที่พิมพ์ในช่องนี้ไม่ได้บันทึก';
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main .tr-list .say[contenteditable]');
  await page.click('#main .tr-list .row[data-ix="1"] .say');
  await page.keyboard.press('End');
  await page.keyboard.type(' อีกนิด');
  // The rows shown (a row left of a line replaced marked so), and the field typed in.
  const shown = () =>
    page.evaluate(() => ({
      rows: [...document.querySelectorAll('#main .tr-list .row')].map((row) => `${row.dataset.ix ?? 'replaced'} ${row.querySelector('.say').textContent}`),
      editable: document.querySelectorAll('#main .tr-list .row[data-ix] .say[contenteditable]').length,
      typing: document.activeElement.matches('#main .tr-list .say') ? document.activeElement.textContent : null,
    }));

  // The refine (the start-up's, after a crash) waits its turn, then stores its lines with ids of its own.
  await tell(page, 'refine-waiting', { id });
  await waitForNote(page, WAITING);
  await page.evaluate((key) => {
    window.__store.docs.get(key).entries = [
      { id: 'r1', speaker: 'ฉัน', text: 'สวัสดีครับ วันนี้คุยเรื่องงบประมาณ เริ่มจากยอดขาย', t: 0 },
      { id: 'r2', speaker: 'คุณเมย์', text: 'ยอดขายโต 12% ครับ', t: 40_000 },
    ];
  }, id);
  await tell(page, 'refine-done', { id, refined: true });
  await page.evaluate(() => window.__fake.emit('transcript', null));
  await page.waitForSelector('#main .tr-list .say[data-eid="r1"]');
  assert.deepEqual(await shown(), {
    rows: ['0 สวัสดีครับ วันนี้คุยเรื่องงบประมาณ เริ่มจากยอดขาย', 'replaced เริ่มจากยอดขายเดือนที่แล้ว อีกนิด', '1 ยอดขายโต 12% ครับ'],
    editable: 2,
    typing: 'เริ่มจากยอดขายเดือนที่แล้ว อีกนิด',
  });
  assert.equal(await lastToast(page), REPLACED);
  // Typing goes on where it was; leaving the field says again that it is not stored.
  await page.keyboard.type(' ครับ');
  await page.evaluate(() => window.__toasts.splice(0));
  await page.click('#main h1.title');
  assert.equal(await lastToast(page), REPLACED);
  assert.equal(await page.$eval('#main .row.replaced .say', (say) => say.textContent), 'เริ่มจากยอดขายเดือนที่แล้ว อีกนิด ครับ');

  // A line of the refine is being typed when a sync stores another line's new text: it shows, and the
  // line typed is stored as typed when it is left.
  await page.click('#main .tr-list .say[data-eid="r2"]');
  await page.keyboard.press('End');
  await page.keyboard.type(' ต่อ');
  await page.evaluate((key) => {
    window.__store.docs.get(key).entries[0].text = 'สวัสดีครับ แก้จากเว็บ';
    window.__fake.emit('transcript', null);
  }, id);
  await page.waitForFunction(() => document.querySelector('#main .tr-list .say[data-eid="r1"]').textContent === 'สวัสดีครับ แก้จากเว็บ');
  assert.deepEqual(await shown(), {
    rows: ['0 สวัสดีครับ แก้จากเว็บ', 'replaced เริ่มจากยอดขายเดือนที่แล้ว อีกนิด ครับ', '1 ยอดขายโต 12% ครับ ต่อ'],
    editable: 2,
    typing: 'ยอดขายโต 12% ครับ ต่อ',
  });
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main h1.title:not([contenteditable])');
  assert.deepEqual(await page.evaluate((key) => window.__store.get(key).entries.map((line) => line.text), id), ['สวัสดีครับ แก้จากเว็บ', 'ยอดขายโต 12% ครับ ต่อ']);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror') || text.includes('[i18n]')), []);
});

test('a page that loads while refines run or wait: locked from the live state, and released when it says they ended', async () => {
  const { page } = await openWorkspace({
    refining: [
      { id: 'desktop-today', progress: 0.3 },
      { id: 'desktop-morning', progress: null },
    ],
  });
  await page.waitForSelector('#main .refine-note');
  assert.deepEqual(await paneState(page), { note: RUNNING, progress: '30%', del: true, rename: [true, true, true, true] });
  await select(page, 'desktop-morning');
  assert.deepEqual(await paneState(page), { note: WAITING, progress: null, del: true, rename: [true, true, true] });
  await select(page, 'desktop-yesterday');
  assert.deepEqual(await paneState(page), { note: null, progress: null, del: false, rename: [false, false] });

  // Ends that are never heard: the live state is read again when the meetings change, and at the
  // next 10 s look.
  await select(page, 'desktop-morning');
  const unheard = [
    ['a notice without a line', () => page.evaluate(() => window.__fake.emit('transcript', null))],
    ['the 10 s look', () => page.clock.fastForward(10_000)],
  ];
  for (const [how, look] of unheard) {
    await tell(page, 'refine-waiting', { id: 'desktop-morning' });
    await waitForNote(page, WAITING);
    await page.evaluate(() => (window.__refining = []));
    await look();
    await waitForNote(page, null);
    assert.deepEqual(await paneState(page), { note: null, progress: null, del: false, rename: [false, false, false] }, how);
  }
});

test('while the lines are locked, rename, delete and line edits refuse with the reason; nothing is stored', async () => {
  const live = { id: 'desktop-live', title: 'Live now', platform: 'zoom', startedAt: NOW - 60_000, status: 'live', entries: entries([['ฉัน', 'หนึ่ง']]) };
  const { page, messages } = await openWorkspace({ meetings: [live, ...sampleMeetings(NOW)] });
  await select(page, 'desktop-today');
  // Edit mode is on when the refine is queued: the fields drawn editable save nothing.
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main .tr-list .say[contenteditable]');
  await tell(page, 'refine-waiting', { id: 'desktop-today' });
  await page.fill('#main .tr-list .say', 'แก้ระหว่างรอคิว');
  await page.click('#main h1.title');
  await page.waitForFunction((text) => document.querySelector('.toast')?.textContent === text, WAITING);
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main .refine-note.waiting');

  // Clicks that get past the disabled buttons: the reason, no question, no change.
  await tell(page, 'refine-progress', { id: 'desktop-today', progress: 0.5 });
  await page.waitForSelector('#main .refine-note:not(.waiting)');
  const cases = [
    ['desktop-today', RUNNING],
    ['desktop-live', 'กำลังบันทึกอยู่ แก้บทสนทนาหรือลบการประชุมนี้ได้เมื่อบันทึกจบ'],
  ];
  for (const [id, reason] of cases) {
    if (id !== 'desktop-today') await select(page, id);
    for (const button of ['.tr-list .who', '[data-act="del"]']) {
      await page.evaluate(() => document.querySelector('.toast')?.remove());
      await page.$eval(`#main ${button}`, (element) => {
        element.disabled = false;
        element.click();
      });
      await page.waitForFunction((text) => document.querySelector('.toast')?.textContent === text, reason);
      assert.equal(await page.$('dialog.modal'), null, `${id} ${button}`);
    }
  }
  // A refine that is queued while the delete question is open: the answer is refused too.
  await select(page, 'desktop-yesterday');
  await page.click('#main [data-act="del"]');
  await page.waitForSelector('dialog.modal[open]');
  await tell(page, 'refine-waiting', { id: 'desktop-yesterday' });
  await page.evaluate(() => document.querySelector('.toast')?.remove());
  await page.click('dialog.modal button[value="ok"]');
  await page.waitForFunction((text) => document.querySelector('.toast')?.textContent === text, WAITING);
  assert.equal(await page.evaluate(() => window.__store.get('desktop-yesterday')?.id), 'desktop-yesterday');

  assert.deepEqual(await page.evaluate(() => window.__store.saves.filter((meeting) => meeting.id === 'desktop-today' || meeting.id === 'desktop-live')), []);
  assert.equal(await page.evaluate(() => window.__fake.names().includes('delete_meeting')), false);
  assert.deepEqual(messages.filter((text) => text.startsWith('dialog:')), []);
});

test('refine news: a live state read while news is on its way does not undo the news', async () => {
  const { createRefines } = await uiModule('main/store.js');
  // [what is heard before the read is asked for, what is heard while it is answered, its answer, after]
  const cases = [
    [[], [], [{ id: 'a', progress: 0.5 }, { id: 'b', progress: null }], { a: 0.5, b: null }],
    [[['running', 'a', 0.2]], [], [], {}],
    [[], [['done', 'a']], [{ id: 'a', progress: 0.9 }], {}],
    [[], [['waiting', 'b']], [], { b: null }],
    [[['waiting', 'a']], [['running', 'a', 0.1]], [{ id: 'a', progress: null }], { a: 0.1 }],
    [[], [], [{ id: 'a', progress: 7 }, { id: 'b', progress: 'x' }, { id: 3 }, null], { a: 1, b: null }],
  ];
  for (const [earlier, meanwhile, answer, expected] of cases) {
    const refines = createRefines();
    const apply = ([name, id, progress]) => refines[name](id, progress);
    earlier.forEach(apply);
    const asked = refines.mark();
    meanwhile.forEach(apply);
    refines.listed(answer, asked);
    const state = Object.fromEntries(['a', 'b'].filter((id) => refines.get(id)).map((id) => [id, refines.get(id).progress]));
    assert.deepEqual(state, expected, JSON.stringify([earlier, meanwhile, answer]));
  }
});

test('the lines a refine stores replace those shown: the row read (a highlight jumped to) stays where it was', async () => {
  const lines = entries(Array.from({ length: 400 }, (_, i) => [Math.floor(i / 3) % 2 ? 'คุณเมย์' : 'ฉัน', `บรรทัดที่ ${i} ${'ของการประชุม '.repeat((i % 7) * 3)}`]), 4000);
  const id = 'desktop-long';
  // The lines merged two by two after the first: the highlight's line is the second half of a line said
  // from the moment of the one before it.
  const pairs = Array.from({ length: 200 }, (_, n) => lines.slice(2 * n + 1, 2 * n + 3)).filter((pair) => pair.length > 0);
  // [what the refine made of the lines, its lines, the id of the one that holds the highlight's moment]
  const cases = [
    ['new ids, some words otherwise', lines.map((line, n) => ({ ...line, id: `r${n}`, text: n % 3 ? line.text : `${line.text} แก้` })), 'r150'],
    ['lines merged in pairs', [{ ...lines[0], id: 'r0' }, ...pairs.map((pair, n) => ({ ...pair[0], id: `r${n + 1}`, text: pair.map((line) => line.text).join(' ') }))], 'r75'],
  ];
  for (const [what, refined, holder] of cases) {
    const meeting = { id, title: 'ประชุมยาว', platform: 'zoom', startedAt: NOW - 7_200_000, endedAt: NOW - 3_600_000, status: 'ended', entries: lines, highlights: [{ id: 'h', t: lines[150].t, quote: lines[150].text, at: 1 }] };
    const { page, messages } = await openWorkspace({ meetings: [meeting], refining: [{ id, progress: 0.9 }] });
    await page.waitForFunction(() => document.querySelectorAll('#main .tr-list .row').length === 400);
    await page.click('#main [data-act="hl-jump"][data-hid="h"]');
    await page.waitForSelector('#main .row.flash[data-ix="150"]');
    await page.waitForFunction(() => !document.querySelector('#main .row.flash'));
    // Where a row is, from the top of the pane's view.
    const place = (row) => page.$eval('#main', (pane, selector) => Math.round(pane.querySelector(selector).closest('.row').getBoundingClientRect().top - pane.getBoundingClientRect().top), row);
    const before = await place('.tr-list .row[data-ix="150"]');

    await page.evaluate(([key, entries]) => {
      const stored = window.__store.docs.get(key);
      stored.entries = entries;
      stored.refined = true;
    }, [id, refined]);
    await tell(page, 'refine-done', { id, refined: true });
    const row = `.tr-list .say[data-eid="${holder}"]`;
    await page.waitForSelector(`#main ${row}`);
    await page.waitForTimeout(500);
    const now = await place(row);
    assert.ok(Math.abs(now - before) <= 2, `${what}: the row of the highlight's moment at ${now} px, ${before} px before`);
    assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
    await page.context().close();
  }
});
