// Summaries and exports in chromium with the fake bridge: each engine through the summarize dialog,
// the status walk, failures, ticking action items, and a title holding markup in every view and export.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { contracts, lastToast, startBrowser } from './support/browser.mjs';
import { entries, sampleMeetings, storeScript } from './support/meetings.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

const NOW = new Date(2026, 11, 14, 15, 0).getTime();
const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
const settings = (summaryEngine) => ({ ...contracts.get_settings.result, summaryEngine });
const golden = (name) => readFileSync(new URL(`./golden/${name}`, import.meta.url), 'utf8');

async function openWorkspace({ meetings = sampleMeetings(NOW), engine = 'cloud', answers = {}, ...options } = {}) {
  const opened = await browser.open('index.html', {
    startAt: NOW,
    init: storeScript(meetings),
    answers: {
      list_models: models,
      get_settings: settings(engine),
      cloud_status: { ...contracts.cloud_status.result, email: 'may@example.com' },
      ...answers,
    },
    ...options,
  });
  await opened.page.waitForSelector('#main .m-head');
  return opened;
}

const doc = (page, id) => page.evaluate((key) => window.__store.get(key), id);
const saves = (page, id) => page.evaluate((key) => window.__store.saves.filter((meeting) => meeting.id === key), id);
const calls = (page, name) => page.evaluate((command) => window.__fake.calls.filter((call) => call.name === command).map((call) => call.args), name);
const clean = (text) => text.replace(/\s+/g, ' ').trim();

// Waits for the pane of the meeting clicked, not the one it replaces (the pane is written after the list).
async function select(page, id) {
  const old = await page.evaluate((key) => document.querySelector(`#list .mitem[aria-current="page"]`)?.dataset.id !== key, id) ? await page.$('#main .m-head') : null;
  await page.click(`#list .mitem[data-id="${id}"]`);
  await page.waitForFunction(([key, before]) => document.querySelector(`#list .mitem[aria-current="page"]`)?.dataset.id === key && document.querySelector('#main .m-head') && !before?.isConnected, [id, old]);
}

test('cloud: the chosen format arrives, the status walks, the spinner holds change notices back', async () => {
  const { page } = await openWorkspace();
  await page.evaluate(() => window.__fake.hold('cloud_summarize'));
  await page.click('#main .m-actions [data-act="sum"]');
  await page.waitForSelector('dialog.modal .sum-dialog');
  assert.equal(await page.textContent('dialog.modal h2'), 'สรุปการประชุมนี้ด้วย AI?');
  assert.equal(clean(await page.textContent('dialog.modal .sum-row')), 'ใช้ Duvuzav Cloud');
  assert.deepEqual(
    await page.$$eval('dialog.modal input[name="format"]', (radios) => radios.map((radio) => `${radio.value}${radio.checked ? '*' : ''}`)),
    ['general*', 'client_email', 'sales', 'interview', 'weekly', 'minutes'],
  );
  await page.check('dialog.modal input[value="sales"]');
  await page.click('dialog.modal button[value="ok"]');

  await page.waitForSelector('#main .sum-area .spin');
  assert.equal(clean(await page.textContent('#main .sum-area')), 'กำลังอ่าน 5 ข้อความแล้วสรุป ประชุมยาวอาจใช้ 1–2 นาที');
  assert.equal(clean(await page.textContent('#main .m-actions [data-act="sum"]')), 'กำลังสรุป…');
  assert.equal(await page.isDisabled('#main .m-actions [data-act="sum"]'), true);
  assert.equal((await doc(page, 'desktop-today')).status, 'summarizing');
  // A change notice meanwhile: the list is read again, the pane with its spinner waits.
  const spinner = await page.$('#main .sum-area .spin');
  const reads = (await calls(page, 'get_meeting')).length;
  const lists = (await calls(page, 'list_meetings')).length;
  await page.evaluate(() => window.__fake.emit('transcript', null));
  await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length > n, lists);
  await page.waitForTimeout(500);
  assert.equal((await calls(page, 'get_meeting')).length, reads);
  assert.equal(await spinner.evaluate((node) => node.isConnected), true);

  await page.evaluate(() => {
    window.__fake.answer('cloud_summarize', { text: '## ความต้องการ\n- งบ 2 ล้าน', model: 'Claude Sonnet' });
    window.__fake.release('cloud_summarize');
  });
  await page.waitForSelector('#main .summary[data-shown="sales"]');
  const [request] = await calls(page, 'cloud_summarize');
  assert.equal(request.format, 'sales');
  assert.match(request.meetingText, /^ชื่อการประชุม: ประชุมงบประมาณไตรมาส 3\n/);
  assert.match(request.meetingText, /\n<transcript>\n00:00 ฉัน: สวัสดีครับ/);
  const meeting = await doc(page, 'desktop-today');
  assert.equal(meeting.status, 'summarized');
  assert.equal(meeting.summaries.sales.text, '## ความต้องการ\n- งบ 2 ล้าน');
  assert.equal(meeting.summaries.sales.model, 'Claude Sonnet');
  assert.ok(!('summary' in meeting) && !('summaryError' in meeting) && !('orgAt' in meeting));
  assert.deepEqual((await saves(page, 'desktop-today')).map((saved) => saved.status), ['summarizing', 'summarized']);
  assert.equal(await page.getAttribute('#main .fmt-tabs [aria-selected="true"]', 'data-format'), 'sales');
  assert.equal(clean(await page.textContent('#main .summary-note')), 'สรุปโดย Claude Sonnet · ตรวจชื่อและตัวเลขก่อนส่งต่อ');
  assert.equal(clean(await page.textContent('#list .mitem[data-id="desktop-today"] .badge.done')), 'สรุปแล้ว');

  // Another format: the dialog offers the first one missing and says which are there already.
  await page.click('#main [data-act="sum-new"]');
  await page.waitForSelector('dialog.modal .sum-dialog');
  assert.equal(await page.$eval('dialog.modal input[name="format"]:checked', (radio) => radio.value), 'general');
  assert.equal(clean(await page.textContent('dialog.modal label:has(input[value="sales"])')), 'สรุปคุยกับลูกค้า มีแล้วความต้องการ งบ ข้อกังวล คนตัดสินใจ ขั้นถัดไป');
  assert.match(await page.textContent('dialog.modal'), /ถ้าเลือกรูปแบบที่มีแล้ว/);
  await page.click('dialog.modal button[value="cancel"]');
  assert.equal((await calls(page, 'cloud_summarize')).length, 1);
});

test('local tool: the general prompt whatever the format, the engine label as the model', async () => {
  const { page } = await openWorkspace({
    engine: 'claude-cli',
    answers: { summarize_cli: 'ชื่อเรื่อง: งบไตรมาส\n## ภาพรวม\n- [ ] **เมย์**: ส่งแผน' },
  });
  await select(page, 'desktop-morning');
  // The shown summary is "general"; asking for another format still makes a general summary.
  await page.click('#main [data-act="sum-new"]');
  await page.waitForSelector('dialog.modal .sum-dialog');
  assert.equal(clean(await page.textContent('dialog.modal .sum-row')), 'ใช้ Claude Code (ในเครื่อง)');
  assert.equal(await page.$$eval('dialog.modal input[name="format"]', (nodes) => nodes.length), 0);
  assert.equal(await page.textContent('dialog.modal h2'), 'สรุปการประชุมนี้ใหม่?');
  await page.click('dialog.modal button[value="ok"]');
  await page.waitForFunction(() => window.__store.get('desktop-morning').status === 'summarized' && window.__store.saves.length >= 2);
  const [request] = await calls(page, 'summarize_cli');
  assert.equal(request.engine, 'claude-cli');
  assert.equal(request.system, golden('summary-system-en.txt'));
  assert.match(request.user, /^Meeting: Weekly sync\nApp: Google Meet\n/);
  const meeting = await doc(page, 'desktop-morning');
  assert.deepEqual(meeting.summaries.general.text, 'ชื่อเรื่อง: งบไตรมาส\n## ภาพรวม\n- [ ] **เมย์**: ส่งแผน');
  assert.equal(meeting.summaries.general.model, 'Claude Code (ในเครื่อง)');
  assert.equal(meeting.summary, meeting.summaries.general.text);
  assert.equal(meeting.summaryModel, 'Claude Code (ในเครื่อง)');
  assert.deepEqual(Object.keys(meeting.summaries), ['general']);
});

test('blocked dialogs: a missing tool, nobody signed in, an answer that cannot be had', async () => {
  const { page } = await openWorkspace({ engine: 'codex-cli' });
  await page.click('#main .m-actions [data-act="sum"]');
  await page.waitForSelector('dialog.modal .sum-dialog');
  assert.equal(await page.isDisabled('dialog.modal button[value="ok"]'), true);
  assert.equal(await page.textContent('dialog.modal .sum-note.err'), 'ไม่พบ Codex ในเครื่อง เลือก AI อื่นในตั้งค่า');
  await page.click('dialog.modal button[value="cancel"]');

  await page.evaluate((value) => window.__fake.answer('get_settings', value), settings('cloud'));
  await page.evaluate((value) => window.__fake.answer('cloud_status', value), contracts.cloud_status.result);
  await page.click('#main .m-actions [data-act="sum"]');
  await page.waitForSelector('dialog.modal .sum-note.err a');
  assert.equal(clean(await page.textContent('dialog.modal .sum-note')), 'ยังไม่ได้เข้าสู่ระบบ Duvuzav เข้าสู่ระบบ');
  await page.click('dialog.modal .sum-note a');
  await page.waitForSelector('dialog.modal', { state: 'detached' });
  assert.equal(await page.isVisible('#settings'), true);
  await page.click('#btnMeetings');

  await page.evaluate(() => window.__fake.reject('cloud_status', 'เครือข่าย <b>ล่ม</b>'));
  await page.click('#main .m-actions [data-act="sum"]');
  await page.waitForSelector('dialog.modal .sum-note.err');
  assert.equal(await page.textContent('dialog.modal .sum-note.err'), 'เครือข่าย <b>ล่ม</b>');
  assert.equal(await page.$$eval('dialog.modal .sum-note b', (nodes) => nodes.length), 0);
  assert.equal(await page.isDisabled('dialog.modal button[value="ok"]'), true);
  // No engine row without an answer: only the meeting's.
  assert.deepEqual(await page.$$eval('dialog.modal .sum-row', (rows) => rows.map((row) => row.firstChild.textContent)), ['การประชุม']);
  await page.click('dialog.modal button[value="cancel"]');
  assert.equal((await saves(page, 'desktop-today')).length, 0);
});

test('a failed run stores summaryError and keeps earlier summaries; a live meeting stays live', async () => {
  const live = {
    id: 'desktop-live',
    title: 'Live now',
    platform: 'zoom',
    startedAt: NOW - 60_000,
    status: 'live',
    entries: entries([['ฉัน', 'ยังคุยอยู่']]),
  };
  const { page } = await openWorkspace({ meetings: [live, ...sampleMeetings(NOW)] });
  await page.evaluate(() => window.__fake.reject('cloud_summarize', 'บริการไม่ตอบ'));
  await select(page, 'desktop-yesterday');
  await page.click('#main .m-actions [data-act="sum"]');
  await page.click('dialog.modal button[value="ok"]');
  await page.waitForSelector('#main .sum-area .callout.err');
  assert.equal(clean(await page.textContent('#main .sum-area .callout.err')), 'บริการไม่ตอบ');
  let meeting = await doc(page, 'desktop-yesterday');
  assert.equal(meeting.status, 'error');
  assert.equal(meeting.summaryError, 'บริการไม่ตอบ');

  // With an earlier summary the failure is stored but the summary stays in view.
  await select(page, 'desktop-morning');
  await page.click('#main [data-act="sum-new"]');
  await page.click('dialog.modal button[value="ok"]');
  await page.waitForFunction(() => window.__store.get('desktop-morning').summaryError === 'บริการไม่ตอบ');
  await page.waitForSelector('#main .summary[data-shown="general"]');
  assert.ok(await page.$('#list .mitem[data-id="desktop-morning"] .badge.done'));

  // A success after a failure removes the error.
  await page.evaluate(() => window.__fake.answer('cloud_summarize', { text: 'ok', model: 'm' }));
  await select(page, 'desktop-yesterday');
  await page.click('#main .m-actions [data-act="sum"]');
  await page.click('dialog.modal button[value="ok"]');
  await page.waitForSelector('#main .summary[data-shown="general"]');
  meeting = await doc(page, 'desktop-yesterday');
  assert.ok(!('summaryError' in meeting));
  assert.equal(meeting.summary, 'ok');

  await select(page, 'desktop-live');
  assert.equal(clean(await page.textContent('#main .sum-empty h3')), 'ยังประชุมอยู่');
  await page.click('#main .m-actions [data-act="sum"]');
  await page.click('dialog.modal button[value="ok"]');
  await page.waitForSelector('#main .summary[data-shown="general"]');
  assert.deepEqual((await saves(page, 'desktop-live')).map((saved) => saved.status), ['live', 'live']);
});

test('a meeting deleted while its summary runs stays deleted, whether the run succeeds or fails', async () => {
  for (const outcome of ['answer', 'failure']) {
    const { page } = await openWorkspace();
    await select(page, 'desktop-yesterday');
    await page.waitForFunction(() => document.querySelector('#main h1.title')?.textContent === window.__store.get('desktop-yesterday').title);
    await page.evaluate(() => window.__fake.hold('cloud_summarize'));
    await page.click('#main .m-actions [data-act="sum"]');
    await page.click('dialog.modal button[value="ok"]');
    await page.waitForSelector('#main .sum-area .spin');
    await page.click('#main [data-act="del"]');
    await page.click('dialog.modal button[value="ok"]');
    await page.waitForFunction(() => !document.querySelector('#list .mitem[data-id="desktop-yesterday"]'));
    await page.evaluate((failing) => {
      if (failing) window.__fake.reject('cloud_summarize', 'บริการไม่ตอบ');
      else window.__fake.answer('cloud_summarize', { text: 'สรุปที่มาช้า', model: 'm' });
      window.__fake.release('cloud_summarize');
    }, outcome === 'failure');
    // The run is over when the summarize button is offered again.
    await page.waitForSelector('#main .m-actions [data-act="sum"]:not([disabled])');
    await page.waitForTimeout(300);
    assert.equal(await doc(page, 'desktop-yesterday'), undefined, outcome);
    assert.equal(await page.$('#list .mitem[data-id="desktop-yesterday"]'), null, outcome);
    assert.deepEqual((await saves(page, 'desktop-yesterday')).map((saved) => saved.status), ['summarizing'], outcome);
    if (outcome === 'answer') assert.equal(clean(await lastToast(page)), 'ลบ “{title}” ไปแล้ว จึงไม่ได้เก็บสรุป'.replace('{title}', 'Teams 13/12 10:00'));
  }
});

test('an "open-meeting" asking for a summary opens the dialog only for a meeting with lines and no summary', async () => {
  const empty = { id: 'desktop-empty', title: 'Empty', startedAt: NOW - 1000, status: 'live', entries: [] };
  const { page } = await openWorkspace({ meetings: [empty, ...sampleMeetings(NOW)] });
  await page.evaluate(() => window.__fake.emit('open-meeting', { id: 'desktop-morning', summarize: true }));
  await page.waitForFunction(() => document.querySelector('#main h1.title')?.textContent === 'Weekly sync');
  await page.evaluate(() => window.__fake.emit('open-meeting', { id: 'desktop-empty', summarize: true }));
  await page.waitForFunction(() => document.querySelector('#main h1.title')?.textContent === 'Empty');
  assert.equal(await page.isDisabled('#main .m-actions [data-act="sum"]'), true);
  assert.equal(await page.$$eval('dialog.modal', (nodes) => nodes.length), 0);
  await page.evaluate(() => window.__fake.emit('open-meeting', { id: 'desktop-yesterday', summarize: true }));
  await page.waitForSelector('dialog.modal .sum-dialog');
  assert.match(await page.textContent('dialog.modal .sum-dialog'), /Teams 13\/12 10:00 · 2 ข้อความ/);
});

test('the summary offer after a recording waits until edit mode is closed and no recording runs, and steps aside for a recording that starts', async () => {
  const { page } = await openWorkspace();
  const offered = () => page.$$eval('dialog.modal .sum-dialog', (nodes) => nodes.map((node) => node.textContent.includes('Teams 13/12 10:00')));
  const stillWaiting = async (what) => {
    await page.waitForTimeout(1500);
    assert.deepEqual(await offered(), [], what);
    assert.equal(await page.getAttribute('#list .mitem[aria-current="page"]', 'data-id'), 'desktop-today', what);
  };

  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main [data-act="edit"][aria-pressed="true"]');
  await page.evaluate(() => window.__fake.emit('open-meeting', { id: 'desktop-yesterday', summarize: true }));
  await stillWaiting('in edit mode');
  assert.equal(await page.getAttribute('#main [data-act="edit"]', 'aria-pressed'), 'true');
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('dialog.modal .sum-dialog');
  assert.deepEqual(await offered(), [true]);
  await page.click('dialog.modal button[value="cancel"]');
  await select(page, 'desktop-today');

  // The previous meeting's offer while the next one records; two offers come one after the other.
  await page.evaluate(() => window.__fake.emit('live-started', { meetingId: 'desktop-next' }));
  await page.waitForSelector('#btnRec.recording');
  await page.evaluate(() => window.__fake.emit('open-meeting', { id: 'desktop-yesterday', summarize: true }));
  await page.evaluate(() => window.__fake.emit('open-meeting', { id: 'desktop-older', summarize: true }));
  await stillWaiting('while recording');
  await page.evaluate(() => window.__fake.emit('live-ended', null));
  await page.waitForSelector('dialog.modal .sum-dialog');
  assert.deepEqual(await offered(), [true]);
  await page.click('dialog.modal button[value="cancel"]');
  await page.waitForFunction(() => document.querySelector('dialog.modal .sum-dialog')?.textContent.includes('Kick-off'));
  assert.equal(await page.$$eval('dialog.modal', (nodes) => nodes.length), 1);

  // An offer on screen when a recording starts steps aside and comes back once the recording is over.
  await page.evaluate(() => window.__fake.emit('live-started', { meetingId: 'desktop-third' }));
  await page.waitForSelector('dialog.modal', { state: 'detached', timeout: 10_000 });
  await page.waitForTimeout(1500);
  assert.equal(await page.$$eval('dialog.modal', (nodes) => nodes.length), 0);
  await page.evaluate(() => window.__fake.emit('live-ended', null));
  await page.waitForFunction(() => document.querySelector('dialog.modal .sum-dialog')?.textContent.includes('Kick-off'));
  await page.click('dialog.modal button[value="cancel"]');
  await page.waitForTimeout(1500);
  assert.equal(await page.$$eval('dialog.modal', (nodes) => nodes.length), 0);
});

test('an offer taken back for a recording comes back over the meeting the recording opens at its end, and opens its own meeting once accepted', async () => {
  const shown = (page) => page.evaluate(() => [document.querySelector('#list .mitem[aria-current="page"]')?.dataset.id, document.querySelector('#main h1.title')?.textContent]);
  const RECORDED = ['desktop-new', 'Stand-up'];
  // [the answer to the offer that comes back, the meeting shown after it]
  const cases = [
    ['cancel', RECORDED],
    ['ok', ['desktop-yesterday', 'Teams 13/12 10:00']],
  ];
  for (const [answer, after] of cases) {
    const { page } = await openWorkspace();
    await page.evaluate(() => window.__fake.emit('open-meeting', { id: 'desktop-yesterday', summarize: true }));
    await page.waitForSelector('dialog.modal .sum-dialog');
    // A recording starts: the offer steps aside.
    await page.evaluate((now) => {
      window.__store.docs.set('desktop-new', { id: 'desktop-new', title: 'Stand-up', platform: 'zoom', startedAt: now, status: 'live', entries: [{ id: 'a-1', speaker: 'ฉัน', text: 'เริ่มกันเลย', t: 0 }] });
      window.__fake.emit('live-started', { meetingId: 'desktop-new' });
    }, NOW + 60_000);
    await page.waitForSelector('dialog.modal', { state: 'detached', timeout: 10_000 });
    // It ends, and the program opens the meeting it recorded, right after telling that it ended.
    await page.evaluate(() => {
      window.__store.docs.get('desktop-new').status = 'ended';
      window.__fake.emit('live-ended', 'desktop-new');
      window.__fake.emit('open-meeting', { id: 'desktop-new', summarize: false });
    });
    await page.waitForFunction(() => document.querySelector('dialog.modal .sum-dialog')?.textContent.includes('Teams 13/12 10:00'));
    await page.waitForTimeout(1500);
    assert.deepEqual(await shown(page), RECORDED, answer);
    await page.click(`dialog.modal button[value="${answer}"]`);
    await page.waitForSelector('dialog.modal', { state: 'detached' });
    await page.waitForFunction((id) => document.querySelector('#list .mitem[aria-current="page"]')?.dataset.id === id, after[0]);
    if (answer === 'ok') await page.waitForFunction(() => window.__store.get('desktop-yesterday').status === 'summarized');
    await page.waitForTimeout(1000);
    assert.deepEqual(await shown(page), after, answer);
    assert.equal(await page.$$eval('dialog.modal', (nodes) => nodes.length), 0, answer);
    assert.equal((await calls(page, 'cloud_summarize')).length, answer === 'ok' ? 1 : 0, answer);
  }
});

test('an offer that waited behind another comes over the meeting the one before opened, and opens its own once accepted', async () => {
  const { page } = await openWorkspace();
  const shown = () => page.evaluate(() => [document.querySelector('#list .mitem[aria-current="page"]')?.dataset.id, document.querySelector('#main h1.title')?.textContent]);
  const offered = (title) => page.waitForFunction((text) => document.querySelector('dialog.modal .sum-dialog')?.textContent.includes(text), title);
  await page.evaluate(() => {
    window.__fake.emit('open-meeting', { id: 'desktop-yesterday', summarize: true });
    window.__fake.emit('open-meeting', { id: 'desktop-older', summarize: true });
  });
  await offered('Teams 13/12 10:00');
  assert.deepEqual(await shown(), ['desktop-yesterday', 'Teams 13/12 10:00']);
  // Accepted: its summary runs, and the person reads it when the next offer comes.
  await page.click('dialog.modal button[value="ok"]');
  await page.waitForFunction(() => window.__store.get('desktop-yesterday').status === 'summarized');
  await offered('Kick-off');
  await page.waitForTimeout(1500);
  assert.deepEqual(await shown(), ['desktop-yesterday', 'Teams 13/12 10:00']);
  await page.click('dialog.modal button[value="ok"]');
  await page.waitForFunction(() => window.__store.get('desktop-older').status === 'summarized');
  assert.deepEqual(await shown(), ['desktop-older', 'Kick-off']);
});

test('an offer accepted for a meeting deleted meanwhile says it is gone, summarises nothing and leaves the person where they are', async () => {
  // [how the offer came, the meeting the person is on when accepting it]
  const cases = [
    ['at once', 'desktop-today'],
    ['after a recording', 'desktop-morning'],
  ];
  for (const [how, reading] of cases) {
    const { page } = await openWorkspace();
    if (how === 'after a recording') {
      await select(page, reading);
      await page.evaluate(() => window.__fake.emit('live-started', { meetingId: 'desktop-next' }));
      await page.waitForSelector('#btnRec.recording');
      await page.evaluate(() => window.__fake.emit('open-meeting', { id: 'desktop-yesterday', summarize: true }));
      await page.waitForTimeout(500);
      await page.evaluate(() => window.__fake.emit('live-ended', null));
    } else {
      await page.evaluate(() => window.__fake.emit('open-meeting', { id: 'desktop-yesterday', summarize: true }));
    }
    await page.waitForFunction(() => document.querySelector('dialog.modal .sum-dialog')?.textContent.includes('Teams 13/12 10:00'));
    // Deleted by the sync while the offer is on screen: the list drops it.
    await page.evaluate(() => {
      window.__store.docs.delete('desktop-yesterday');
      window.__fake.emit('transcript', null);
    });
    // (a pane that showed it shows the list's first meeting)
    await page.waitForSelector('#list .mitem[data-id="desktop-yesterday"]', { state: 'detached' });
    await page.waitForFunction((key) => document.querySelector('#list .mitem[aria-current="page"]')?.dataset.id === key, reading);
    await page.click('dialog.modal button[value="ok"]');
    assert.equal(await lastToast(page), '“Teams 13/12 10:00” ถูกลบไปแล้ว จึงไม่ได้สรุป', how);
    await page.waitForTimeout(1000);
    assert.equal(await page.getAttribute('#list .mitem[aria-current="page"]', 'data-id'), reading, how);
    assert.deepEqual(await calls(page, 'cloud_summarize'), [], how);
    assert.equal(await page.$$eval('dialog.modal', (nodes) => nodes.length), 0, how);
  }
});

test('a recording ends while edit mode is open on another meeting: the list shows it ended at once; leaving edit mode opens it with a note, then its offer', async () => {
  const live = { id: 'desktop-new', title: 'Stand-up', platform: 'zoom', startedAt: NOW - 60_000, status: 'live', entries: entries([['ฉัน', 'เริ่มกันเลย'], ['คุณเมย์', 'โอเค']]) };
  const { page } = await openWorkspace({ meetings: [live, ...sampleMeetings(NOW)] });
  await page.waitForSelector('#list .mitem[data-id="desktop-new"] .badge.live');
  await select(page, 'desktop-today');
  await page.click('#main [data-act="edit"]');
  await page.waitForSelector('#main h1.title[contenteditable]');
  const field = await page.$('#main h1.title[contenteditable]');

  // It ends, is opened and refined, and its offer comes: the list says so, the pane stays in edit mode.
  await page.evaluate(() => {
    window.__store.docs.get('desktop-new').status = 'ended';
    window.__fake.emit('live-ended', 'desktop-new');
    window.__fake.emit('open-meeting', { id: 'desktop-new', summarize: false });
    window.__fake.emit('transcript', null);
  });
  await page.waitForSelector('#list .mitem[data-id="desktop-new"] .badge.live', { state: 'detached', timeout: 5000 });
  await page.evaluate(() => window.__fake.emit('open-meeting', { id: 'desktop-new', summarize: true }));
  await page.waitForTimeout(1500);
  assert.equal(await field.evaluate((node) => node.isConnected), true);
  assert.equal(await page.getAttribute('#list .mitem[aria-current="page"]', 'data-id'), 'desktop-today');
  assert.equal(await page.$$eval('dialog.modal', (nodes) => nodes.length), 0);
  assert.deepEqual(await page.evaluate(() => window.__toasts), []);

  // Leaving edit mode: the ended meeting with a note that says why it is shown, then its offer.
  await page.click('#main [data-act="edit"]');
  await page.waitForFunction(() => document.querySelector('dialog.modal .sum-dialog')?.textContent.includes('Stand-up'));
  assert.equal(await lastToast(page), 'จด “Stand-up” เสร็จแล้ว');
  assert.equal(await page.getAttribute('#list .mitem[aria-current="page"]', 'data-id'), 'desktop-new');
  assert.equal(await page.textContent('#main h1.title'), 'Stand-up');
});

test('the summary offer of a long title: one line, the title ending in "…" (whole as its tooltip), the line count whole', async () => {
  const title = 'ทบทวนแผนการตลาดและงบโฆษณาของไตรมาส '.repeat(8).trim();
  const meetings = sampleMeetings(NOW).map((meeting) => (meeting.id === 'desktop-yesterday' ? { ...meeting, title } : meeting));
  const { page } = await openWorkspace({ meetings });
  await select(page, 'desktop-yesterday');
  await page.click('#main .m-actions [data-act="sum"]');
  await page.waitForSelector('dialog.modal .sum-dialog');
  const row = await page.evaluate(() => {
    const row = [...document.querySelectorAll('dialog.modal .sum-row')].find((item) => item.textContent.includes('ข้อความ'));
    const tops = (range) => new Set([...range.getClientRects()].map((rect) => Math.round(rect.top))).size;
    // The text from the "·" on, wherever the row keeps it.
    const walker = document.createTreeWalker(row, NodeFilter.SHOW_TEXT);
    let count;
    while (walker.nextNode()) if (walker.currentNode.textContent.includes('·')) count = walker.currentNode;
    const range = document.createRange();
    range.setStart(count, count.textContent.indexOf('·'));
    range.setEnd(count, count.textContent.length);
    const name = row.querySelector('b');
    return {
      lines: Math.round(row.getBoundingClientRect().height / parseFloat(getComputedStyle(row).lineHeight)),
      count: range.toString().trim(),
      countLines: tops(range),
      cut: name.scrollWidth > name.clientWidth && getComputedStyle(name).textOverflow === 'ellipsis',
      tooltip: name.title,
    };
  });
  assert.deepEqual(row, { lines: 1, count: '· 2 ข้อความ', countLines: 1, cut: true, tooltip: title });
});

test('ticking the second box rewrites only that line; boxes outside the shown summary are inert', async () => {
  const { page } = await openWorkspace();
  await select(page, 'desktop-morning');
  const before = await doc(page, 'desktop-morning');
  assert.equal(clean(await page.textContent('#main .task-count')), 'งานที่ต้องทำ 1/3');
  await page.click('#main .summary input[data-task="1"]');
  await page.waitForFunction(() => window.__store.saves.length === 1);
  assert.equal(clean(await page.textContent('#main .task-count')), 'งานที่ต้องทำ 0/3');
  const after = await doc(page, 'desktop-morning');
  assert.equal(after.summaries.general.text, before.summaries.general.text.replace('- [x] **Me**', '- [ ] **Me**'));
  assert.equal(after.summary, after.summaries.general.text);
  assert.equal(after.summaries.general.model, 'Claude Sonnet');
  assert.ok(after.summaries.general.at > before.summaries.general.at);
  assert.equal(after.status, before.status);
  assert.ok(!('orgAt' in after));

  // A box in an answer (any box outside the shown summary) changes nothing.
  await page.evaluate(() => {
    const meeting = window.__store.get('desktop-morning');
    window.__store.docs.set('desktop-morning', { ...meeting, qa: [{ q: 'tasks?', a: '- [ ] an answer task', model: 'm', at: 1 }] });
  });
  await select(page, 'desktop-today');
  await select(page, 'desktop-morning');
  await page.click('#main .qa input[data-task="0"]');
  assert.equal(await page.isChecked('#main .qa input[data-task="0"]'), false);
  await page.waitForTimeout(300);
  assert.equal(await page.evaluate(() => window.__store.saves.length), 1);
});

test('a tick keeps the stored answer whole: the general entry keeps its title line, `summary` stays without it', async () => {
  const answer = 'ชื่อเรื่อง: แผนงบเดิม\n\n## ภาพรวม\n- [ ] **เมย์**: ส่งแผน';
  const meetings = sampleMeetings(NOW).map((meeting) =>
    meeting.id === 'desktop-today' ? { ...meeting, summaries: { general: { text: answer, model: 'm', at: 1 } }, summary: '## ภาพรวม\n- [ ] **เมย์**: ส่งแผน' } : meeting,
  );
  const { page } = await openWorkspace({ meetings });
  await page.click('#main .summary input[data-task="0"]');
  await page.waitForFunction(() => window.__store.saves.length === 1);
  const after = await doc(page, 'desktop-today');
  assert.deepEqual([after.summaries.general.text, after.summary], [answer.replace('[ ]', '[x]'), '## ภาพรวม\n- [x] **เมย์**: ส่งแผน']);
  assert.equal(after.summaries.general.model, 'm');
});

test('the title line that named the meeting: not in the pane, the exports or the copies', async () => {
  // As the native store keeps it after a rename: `summary` without the line, the general entry whole.
  const meetings = sampleMeetings(NOW).map((meeting) =>
    meeting.id === 'desktop-today'
      ? {
          ...meeting,
          summaries: { general: { text: 'ชื่อเรื่อง: แผนงบเดิม\n\n## ภาพรวม\nเพิ่มงบโฆษณา', model: 'm', at: 1 } },
          summary: '## ภาพรวม\nเพิ่มงบโฆษณา',
        }
      : meeting,
  );
  const { page, context } = await openWorkspace({ meetings });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  assert.equal(clean(await page.textContent('#main .summary')), 'ภาพรวม เพิ่มงบโฆษณา');

  await page.click('#main [data-act="export"]');
  const [download] = await Promise.all([page.waitForEvent('download'), page.click('#main [data-act="exp-md"]')]);
  const markdown = readFileSync(await download.path(), 'utf8');
  await page.click('#main [data-act="export"]');
  await page.click('#main [data-act="copy"]');
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'คัดลอกบันทึกการประชุมแล้ว');
  const plain = await page.evaluate(() => navigator.clipboard.readText());
  await page.click('#main [data-act="export"]');
  await page.click('#main [data-act="exp-rich"]');
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'คัดลอกแล้ว วางใน Google Docs หรือ Notion ได้เลย');
  const rich = await page.evaluate(async () => (await (await navigator.clipboard.read())[0].getType('text/html')).text());
  for (const [name, text] of [['markdown', markdown], ['plain copy', plain], ['rich copy', rich]]) {
    assert.ok(text.includes('เพิ่มงบโฆษณา'), name);
    assert.ok(!text.includes('แผนงบเดิม'), `${name}: ${text}`);
  }
});

test('a title holding markup stays text: list, pane, dialogs, exports and the print frame', async () => {
  const title = '<img src=x onerror="window.__pwned=1">Q3/Q4: "งบ" & <b>แผน</b>';
  const meeting = {
    id: 'desktop-markup',
    title,
    platform: 'zoom',
    startedAt: NOW - 60_000,
    status: 'ended',
    entries: entries([
      ['<i>เมย์</i>', 'ราคา <100 & "ดี"'],
      ['ฉัน', 'ตกลง'],
    ]),
    summaries: { general: { text: '## <u>สรุป</u>\n- [x] **A**: done\n- [ ] B', model: '<b>m</b>', at: 1 } },
    summary: '## <u>สรุป</u>\n- [x] **A**: done\n- [ ] B',
    tags: ['<b>t</b>'],
    folder: '<i>f</i>',
  };
  const { page, context } = await openWorkspace({ meetings: [meeting] });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  assert.equal(await page.textContent('#list .mi-title'), title);
  assert.equal(await page.textContent('#main h1.title'), title);
  assert.deepEqual(await page.$$eval('#list .org-chip', (chips) => chips.map((chip) => chip.textContent.trim())), [
    'ทั้งหมด',
    '<i>f</i> 1',
    'ไม่มีโฟลเดอร์',
    '#<b>t</b> 1',
  ]);
  assert.equal(await page.getAttribute('#list .org-chip.tag', 'data-org-value'), '<b>t</b>');
  assert.equal((await page.textContent('#main .org-folder')).trim(), '<i>f</i>');
  assert.equal(await page.$$eval('#list b, #list i, #main .org-row b, #main .org-row i', (nodes) => nodes.length), 0);
  assert.equal(await page.getAttribute('#main .who[data-speaker]', 'data-speaker'), '<i>เมย์</i>');
  assert.equal(clean(await page.textContent('#main .summary-note')), 'สรุปโดย <b>m</b> · ตรวจชื่อและตัวเลขก่อนส่งต่อ งานที่ต้องทำ 1/2');

  await page.click('#main .who[data-speaker="<i>เมย์</i>"]');
  assert.equal(await page.textContent('dialog.modal .ask-lead'), 'เปลี่ยน “<i>เมย์</i>” ทุกบรรทัดในการประชุมนี้');
  await page.click('dialog.modal button[value="cancel"]');
  await page.click('#main .m-actions [data-act="sum"]');
  await page.waitForSelector('dialog.modal .sum-dialog');
  assert.match(await page.textContent('dialog.modal .sum-dialog'), /Q3\/Q4: "งบ" & <b>แผน<\/b> · 2 ข้อความ/);
  await page.click('dialog.modal button[value="cancel"]');

  // Markdown and Word files under a file name without the characters file names cannot hold.
  await page.click('#main [data-act="export"]');
  assert.equal(await page.getAttribute('#main [data-act="export"]', 'aria-expanded'), 'true');
  let [download] = await Promise.all([page.waitForEvent('download'), page.click('#main [data-act="exp-md"]')]);
  assert.equal(download.suggestedFilename(), '_img src=x onerror=_window.__pwned=1_Q3_Q4_ _งบ_ & _b_แผน_b_.md');
  const markdown = readFileSync(await download.path(), 'utf8');
  assert.ok(markdown.startsWith('# \\<img src=x onerror="window.\\_\\_pwned=1">Q3/Q4: "งบ" & \\<b>แผน\\</b>\n\nโปรแกรม: Zoom\n'), markdown);
  assert.ok(markdown.endsWith('00:00 <i>เมย์</i>: ราคา <100 & "ดี"\n00:20 ฉัน: ตกลง'));
  assert.equal(await page.isHidden('#main .exp-menu'), true);
  await page.click('#main [data-act="export"]');
  [download] = await Promise.all([page.waitForEvent('download'), page.click('#main [data-act="exp-doc"]')]);
  assert.ok(download.suggestedFilename().endsWith('.doc'));
  const word = readFileSync(await download.path(), 'utf8');
  assert.match(word, /xmlns:w="urn:schemas-microsoft-com:office:word"/);
  assert.ok(word.includes('<h1>&lt;img src=x onerror=&quot;window.__pwned=1&quot;&gt;Q3/Q4: &quot;งบ&quot; &amp; &lt;b&gt;แผน&lt;/b&gt;</h1>'));

  // Plain and rich copies.
  await page.click('#main [data-act="export"]');
  await page.click('#main [data-act="copy"]');
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'คัดลอกบันทึกการประชุมแล้ว');
  assert.equal(await page.evaluate(() => navigator.clipboard.readText()), markdown);
  await page.click('#main [data-act="export"]');
  await page.click('#main [data-act="exp-rich"]');
  await page.waitForFunction(() => document.querySelector('.toast')?.textContent === 'คัดลอกแล้ว วางใน Google Docs หรือ Notion ได้เลย');
  const rich = await page.evaluate(async () => {
    const [item] = await navigator.clipboard.read();
    return { types: item.types, html: await (await item.getType('text/html')).text() };
  });
  assert.ok(rich.types.includes('text/html') && rich.types.includes('text/plain'));
  assert.ok(rich.html.includes('&lt;img src=x'));
  assert.ok(rich.html.includes('\u2611 '));

  // The print frame holds the document as text and stays until printing has returned: the frame's
  // print is replaced, once its document is there, to stand for a print dialog that is still open.
  await page.evaluate(() => {
    window.__prints = 0;
    new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes)
          if (node instanceof HTMLIFrameElement)
            node.addEventListener('load', () => (node.contentWindow.print = () => window.__prints++));
    }).observe(document.body, { childList: true });
  });
  await page.click('#main [data-act="export"]');
  await page.click('#main [data-act="exp-pdf"]');
  await page.waitForFunction(() => window.__prints === 1);
  const printed = await page.$eval('iframe.print-frame', (frame) => ({
    title: frame.contentDocument.title,
    heading: frame.contentDocument.querySelector('h1').textContent,
    images: frame.contentDocument.querySelectorAll('img').length,
    lang: frame.contentDocument.documentElement.lang,
    style: frame.contentDocument.querySelector('style').textContent.includes('@page { margin: 16mm; }'),
    size: [frame.offsetWidth, frame.offsetHeight],
    // A document without its doctype is laid out in quirks mode, where table cells lose the body's
    // font size and line height.
    mode: frame.contentDocument.compatMode,
    cells: [...frame.contentDocument.querySelectorAll('table.tr td')].every((cell) => {
      const [inCell, inBody] = [cell, frame.contentDocument.body].map((element) => frame.contentWindow.getComputedStyle(element));
      return inCell.fontSize === inBody.fontSize && inCell.lineHeight === inBody.lineHeight;
    }),
  }));
  assert.deepEqual(printed, { title, heading: title, images: 0, lang: 'th', style: true, size: [0, 0], mode: 'CSS1Compat', cells: true });
  await page.waitForTimeout(1500);
  assert.equal(await page.$$eval('iframe.print-frame', (frames) => frames.length), 1);
  await page.$eval('iframe.print-frame', (frame) => frame.contentWindow.dispatchEvent(new Event('afterprint')));
  assert.equal(await page.$$eval('iframe.print-frame', (frames) => frames.length), 0);
  assert.equal(await page.evaluate(() => window.__pwned), undefined);
  assert.equal(await page.$$eval('img', (nodes) => nodes.length), 0);
});

test('every text of the printed document is set in the print fonts: headings, bold, code spans, the transcript', async () => {
  const summary = '## ภาพรวม\n- ใช้คำสั่ง `ปิดงบไตรมาส` ก่อนส่ง *ด่วน*\n- [ ] **ฉัน**: ส่ง `แผน.xlsx`';
  const meeting = {
    id: 'desktop-code',
    title: 'โค้ดในสรุป',
    platform: 'zoom',
    startedAt: NOW - 60_000,
    status: 'ended',
    entries: entries([['ฉัน', 'ตกลงตามนี้']]),
    summaries: { general: { text: summary, model: 'm', at: 1 } },
    summary,
  };
  const { page } = await openWorkspace({ meetings: [meeting] });
  await page.evaluate(() => {
    window.__printed = false;
    new MutationObserver((changes) => {
      for (const change of changes)
        for (const node of change.addedNodes)
          if (node instanceof HTMLIFrameElement) node.addEventListener('load', () => (node.contentWindow.print = () => (window.__printed = true)));
    }).observe(document.body, { childList: true });
  });
  await page.click('#main [data-act="export"]');
  await page.click('#main [data-act="exp-pdf"]');
  await page.waitForFunction(() => window.__printed);
  // Each element holding text of its own, with the font family it is set in, where it is not the body's.
  const apart = await page.$eval('iframe.print-frame', (frame) => {
    const view = frame.contentWindow;
    const body = frame.contentDocument.body;
    const family = view.getComputedStyle(body).fontFamily;
    const holders = [...body.querySelectorAll('*')].filter((element) => [...element.childNodes].some((node) => node.nodeType === 3 && node.textContent.trim()));
    return {
      family,
      code: holders.filter((element) => element.localName === 'code').map((element) => element.textContent),
      apart: holders.filter((element) => view.getComputedStyle(element).fontFamily !== family).map((element) => `${element.localName}: ${view.getComputedStyle(element).fontFamily}`),
    };
  });
  assert.match(apart.family, /^"Duvuzav Print Thai"/);
  assert.deepEqual(apart.code, ['ปิดงบไตรมาส', 'แผน.xlsx']);
  assert.deepEqual(apart.apart, []);
});
