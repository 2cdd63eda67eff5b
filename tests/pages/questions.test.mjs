// Questions, AI actions, ask-all and share links in chromium with the fake bridge and a meeting store:
// answers stored in `qa` (never a failure), the action manager, ask-all filters and citations, and
// sharing signed out and signed in. Texts from outside (questions, answers, titles, links) stay text.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { contracts, startBrowser } from './support/browser.mjs';
import { DAYS, entries, sampleMeetings, storeScript } from './support/meetings.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

const NOW = new Date(2026, 11, 14, 15, 0).getTime();
const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
const settings = (summaryEngine) => ({ ...contracts.get_settings.result, summaryEngine });
const signedIn = { ...contracts.cloud_status.result, email: 'may@example.com' };
const golden = (name) => readFileSync(new URL(`./golden/${name}`, import.meta.url), 'utf8');
const BUILTIN_TITLES = ['อีเมลติดตามหลังประชุม', 'สรุปให้ผู้บริหาร 5 บรรทัด', 'คำถามที่ยังไม่มีคำตอบ', 'ข้อกังวลและข้อโต้แย้ง', 'ตารางงานต่อไป', 'คำพูดสำคัญ'];

async function openWorkspace({ meetings = sampleMeetings(NOW), engine = 'cloud', answers = {}, ...options } = {}) {
  const opened = await browser.open('index.html', {
    startAt: NOW,
    init: storeScript(meetings),
    answers: { list_models: models, get_settings: settings(engine), cloud_status: signedIn, ...answers },
    ...options,
  });
  await opened.page.waitForSelector('#main .qa-area');
  return opened;
}

const doc = (page, id) => page.evaluate((key) => window.__store.get(key), id);
const saveCount = (page) => page.evaluate(() => window.__store.saves.length);
const calls = (page, name) => page.evaluate((command) => window.__fake.calls.filter((call) => call.name === command).map((call) => call.args), name);
const clean = (text) => text.replace(/\s+/g, ' ').trim();
const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((node) => node.textContent.replace(/\s+/g, ' ').trim()));

// Waits for the pane of the meeting clicked, not the one it replaces (the pane is written after the list).
async function select(page, id) {
  const old = await page.evaluate((key) => document.querySelector(`#list .mitem[aria-current="page"]`)?.dataset.id !== key, id) ? await page.$('#main .qa-area') : null;
  await page.click(`#list .mitem[data-id="${id}"]`);
  await page.waitForFunction(([key, before]) => document.querySelector(`#list .mitem[aria-current="page"]`)?.dataset.id === key && document.querySelector('#main .qa-area') && !before?.isConnected, [id, old]);
}

async function ask(page, question) {
  await page.fill('#main .ask-form input[name="q"]', question);
  await page.press('#main .ask-form input[name="q"]', 'Enter');
}

test('a question being typed survives the redraws of change notices', async () => {
  const { page } = await openWorkspace();
  await page.click('#main .ask-form input[name="q"]');
  await page.keyboard.type('ใครต้อง');
  const pane = await page.$('#main .qa-area');
  await page.evaluate(() => window.__fake.emit('transcript', null));
  await page.waitForFunction((old) => !old.isConnected, pane);
  await page.keyboard.type('ส่งแผน');
  assert.equal(await page.inputValue('#main .ask-form input[name="q"]'), 'ใครต้องส่งแผน');
  // Another meeting has its own field; coming back finds the text again.
  await select(page, 'desktop-morning');
  assert.equal(await page.inputValue('#main .ask-form input[name="q"]'), '');
  await select(page, 'desktop-today');
  assert.equal(await page.inputValue('#main .ask-form input[name="q"]'), 'ใครต้องส่งแผน');
});

test('a question is answered and stored in qa; a failure is shown, not stored, and the question comes back', async () => {
  const { page, messages } = await openWorkspace();
  await page.evaluate(() => window.__fake.hold('cloud_ask'));
  await ask(page, '  ใครส่งแผน <img src=x onerror="window.__hacked=1">?  ');
  await page.waitForSelector('#main .qa-item.pending .spin');
  assert.equal(await page.textContent('#main .qa-item.pending .qa-q'), 'ใครส่งแผน <img src=x onerror="window.__hacked=1">?');
  assert.equal(await page.textContent('#main .qa-item.pending .thinking'), 'กำลังหาคำตอบจากการประชุม…');
  assert.equal(await page.isDisabled('#main .ask-form .send'), true);
  assert.equal(await page.isDisabled('#main .ai-action[data-aid="b-key-quotes"]'), true);
  // A change notice while a question runs: the list is read again, the pane waits.
  const pending = await page.$('#main .qa-item.pending');
  const lists = (await calls(page, 'list_meetings')).length;
  const reads = (await calls(page, 'get_meeting')).length;
  await page.evaluate(() => window.__fake.emit('transcript', null));
  await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'list_meetings').length > n, lists);
  await page.waitForTimeout(400);
  assert.equal((await calls(page, 'get_meeting')).length, reads);
  assert.equal(await pending.evaluate((node) => node.isConnected), true);
  // A live recording adds a line meanwhile: the answer is stored beside it.
  await page.evaluate(() => {
    const meeting = window.__store.get('desktop-today');
    window.__store.docs.set('desktop-today', { ...meeting, entries: [...meeting.entries, { id: 'late-6', speaker: 'ฉัน', text: 'เพิ่มทีหลัง', t: 100000 }] });
    window.__fake.answer('cloud_ask', { text: '- **คุณเมย์** ส่ง <script>window.__hacked=2</script>', model: 'Claude Sonnet' });
    window.__fake.release('cloud_ask');
  });
  await page.waitForSelector('#main .qa-item:not(.pending)');

  const [request] = await calls(page, 'cloud_ask');
  assert.deepEqual(Object.keys(request).sort(), ['context', 'lang', 'question']);
  assert.equal(request.lang, 'th');
  assert.equal(request.question, 'ใครส่งแผน <img src=x onerror="window.__hacked=1">?');
  assert.match(request.context, /^ชื่อการประชุม: ประชุมงบประมาณไตรมาส 3\n\n<transcript>\n00:00 ฉัน: สวัสดีครับ/);
  let meeting = await doc(page, 'desktop-today');
  assert.equal(meeting.entries.length, 6);
  assert.equal(meeting.qa.length, 1);
  const [item] = meeting.qa;
  assert.deepEqual([item.q, item.a, item.model, 'action' in item], [request.question, '- **คุณเมย์** ส่ง <script>window.__hacked=2</script>', 'Claude Sonnet', false]);
  assert.ok(Math.abs(item.at - Date.now()) < 60_000 || item.at >= NOW);
  assert.equal(await page.textContent('#main .qa-item .qa-q'), request.question);
  assert.equal(await page.textContent('#main .qa-item .summary strong'), 'คุณเมย์');
  assert.equal(clean(await page.textContent('#main .qa-item .qa-note')), 'Claude Sonnet');
  assert.equal(await page.$$eval('#main .qa img, #main .qa script', (nodes) => nodes.length), 0);
  assert.equal(await page.evaluate(() => window.__hacked), undefined);
  assert.equal(await page.inputValue('#main .ask-form input[name="q"]'), '');

  const before = await saveCount(page);
  await page.evaluate(() => window.__fake.reject('cloud_ask', 'ยังไม่ได้เข้าสู่ระบบ <b>Duvuzav</b>'));
  await ask(page, 'อีกข้อ');
  await page.waitForSelector('#main .qa-error');
  assert.equal(clean(await page.textContent('#main .qa-error')), 'ถามไม่สำเร็จ: ยังไม่ได้เข้าสู่ระบบ <b>Duvuzav</b>');
  assert.equal(await page.inputValue('#main .ask-form input[name="q"]'), 'อีกข้อ');
  assert.equal(await page.isDisabled('#main .ask-form .send'), false);
  meeting = await doc(page, 'desktop-today');
  assert.equal(meeting.qa.length, 1);
  assert.equal(await saveCount(page), before);
  // Asked again: the error is gone.
  await page.evaluate(() => window.__fake.answer('cloud_ask', { text: 'ok', model: 'm' }));
  await ask(page, 'ข้อสาม');
  await page.waitForFunction(() => document.querySelectorAll('#main .qa-item').length === 2);
  assert.equal(await page.$('#main .qa-error'), null);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a question that fails after another meeting was chosen keeps its error and its text for its meeting', async () => {
  const { page } = await openWorkspace();
  await page.evaluate(() => window.__fake.hold('cloud_ask'));
  await ask(page, 'ใครส่งแผน');
  await page.waitForSelector('#main .qa-item.pending');
  // The list marks the chosen meeting before its pane is written: wait for the pane itself.
  const shown = async (id) => {
    await select(page, id);
    await page.waitForFunction((key) => document.querySelector('#main h1.title')?.textContent === window.__store.get(key).title, id);
  };
  await shown('desktop-morning');
  await page.evaluate(() => {
    window.__fake.reject('cloud_ask', 'บริการไม่ตอบ');
    window.__fake.release('cloud_ask');
  });
  // The question is over once this meeting's pane offers asking again.
  await page.waitForSelector('#main .ask-form .send:not([disabled])');
  assert.equal(await page.$('#main .qa-error'), null);
  assert.equal(await page.inputValue('#main .ask-form input[name="q"]'), '');

  await shown('desktop-today');
  await page.waitForSelector('#main .qa-error');
  assert.equal(clean(await page.textContent('#main .qa-error')), 'ถามไม่สำเร็จ: บริการไม่ตอบ');
  assert.equal(await page.inputValue('#main .ask-form input[name="q"]'), 'ใครส่งแผน');
  // Left once it was shown: gone; the question stays in its field.
  await shown('desktop-morning');
  await shown('desktop-today');
  assert.equal(await page.$('#main .qa-error'), null);
  assert.equal(await page.inputValue('#main .ask-form input[name="q"]'), 'ใครส่งแผน');
  assert.equal((await doc(page, 'desktop-today')).qa, undefined);
});

test('a failed question keeps its error through the redraws of a live meeting until it is dismissed, asked again or left', async () => {
  const live = { id: 'desktop-live', title: 'Live', platform: 'zoom', startedAt: NOW - 60_000, status: 'live', entries: entries([['ฉัน', 'หนึ่ง']]) };
  const { page } = await openWorkspace({ meetings: [live, ...sampleMeetings(NOW)] });
  const addLine = (n) =>
    page.evaluate((index) => {
      const meeting = window.__store.docs.get('desktop-live');
      meeting.entries.push({ id: `new-${index}`, speaker: 'คุณเมย์', text: `บรรทัด ${index}`, t: index * 1000 });
      window.__fake.emit('transcript', meeting.entries.at(-1));
    }, n);
  const failedWith = async (message) => {
    await page.evaluate((text) => window.__fake.reject('cloud_ask', text), message);
    await ask(page, 'ใครส่งแผน');
    await page.waitForSelector('#main .qa-error');
  };
  const error = () => page.evaluate(() => document.querySelector('#main .qa-error')?.textContent.replace(/\s+/g, ' ').trim() ?? null);
  await failedWith('บริการไม่ตอบ');
  // Every live line redraws the pane: the error stays with the question in its field.
  for (const n of [2, 3]) {
    await addLine(n);
    await page.waitForSelector(`#main .say[data-eid="new-${n}"]`);
    assert.equal(await error(), 'ถามไม่สำเร็จ: บริการไม่ตอบ');
  }
  assert.equal(await page.inputValue('#main .ask-form input[name="q"]'), 'ใครส่งแผน');

  // Dismissed: gone, the question still in its field.
  assert.equal(await page.getAttribute('#main .qa-error [data-act="qa-dismiss"]', 'aria-label'), 'ปิด');
  await page.click('#main .qa-error [data-act="qa-dismiss"]');
  await page.waitForSelector('#main .qa-error', { state: 'detached' });
  assert.equal(await page.inputValue('#main .ask-form input[name="q"]'), 'ใครส่งแผน');
  await addLine(4);
  await page.waitForSelector('#main .say[data-eid="new-4"]');
  assert.equal(await error(), null);

  // Asked again: the old error goes when the question is sent, the new one comes when it fails.
  await failedWith('ยังไม่ได้เข้าสู่ระบบ');
  await page.evaluate(() => window.__fake.hold('cloud_ask'));
  await ask(page, 'อีกครั้ง');
  await page.waitForSelector('#main .qa-item.pending');
  assert.equal(await error(), null);
  await page.evaluate(() => {
    window.__fake.reject('cloud_ask', 'ช้าเกินไป');
    window.__fake.release('cloud_ask');
  });
  await page.waitForFunction(() => document.querySelector('#main .qa-error')?.textContent.includes('ช้าเกินไป'));

  // Left after it was read: gone when the meeting is shown again.
  await select(page, 'desktop-today');
  await select(page, 'desktop-live');
  assert.equal(await error(), null);
});

test('a change told while the window was hidden is drawn once a question that held it back ends', async () => {
  // The clock stands still: no 10 s tick redraws the list meanwhile.
  const { page } = await openWorkspace({ clock: NOW });
  const shown = (visible) =>
    page.evaluate((on) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (on ? 'visible' : 'hidden') });
      document.dispatchEvent(new Event('visibilitychange'));
    }, visible);
  await page.evaluate(() => window.__fake.hold('cloud_ask'));
  await ask(page, 'ใครส่งแผน');
  await page.waitForSelector('#main .qa-item.pending');
  // Hidden to the tray while the question runs; a workspace sync renames a meeting meanwhile.
  await shown(false);
  await page.evaluate(() => {
    window.__store.docs.get('desktop-morning').title = 'ชื่อใหม่จากเว็บ';
    window.__fake.emit('transcript', null);
  });
  await shown(true);
  const lists = (await calls(page, 'list_meetings')).length;
  await page.evaluate(() => {
    window.__fake.answer('cloud_ask', { text: 'คุณเมย์', model: 'm' });
    window.__fake.release('cloud_ask');
  });
  await page.waitForSelector('#main .qa-item:not(.pending)');
  await page.waitForFunction(() => document.querySelector('#list .mitem[data-id="desktop-morning"] .mi-title')?.textContent === 'ชื่อใหม่จากเว็บ');
  assert.equal((await calls(page, 'list_meetings')).length, lists + 1);
});

test('AI actions: built-in ones first, then the own ones; the answer keeps the prompt and the title; a local tool answers', async () => {
  const own = { id: 'u1', title: 'สรุป <b>ส่ง</b> "หัวหน้า"', prompt: 'ทำ 3 ข้อ' };
  const noLines = { id: 'desktop-empty', title: 'ยังไม่คุย', platform: 'zoom', startedAt: NOW - 60_000, status: 'ended', summary: 'มีแต่สรุป', entries: [] };
  const { page } = await openWorkspace({
    engine: 'claude-cli',
    meetings: [...sampleMeetings(NOW), noLines],
    answers: { cloud_actions: { actions: [own, { title: 'no prompt' }] }, summarize_cli: '## คำตอบ\n- ข้อแรก' },
  });
  await select(page, 'desktop-today');
  await page.waitForSelector('#main .ai-action[data-aid="u1"]');
  assert.deepEqual(await texts(page, '#main .ai-actions button'), [...BUILTIN_TITLES, own.title, 'จัดการ action']);
  assert.equal(
    await page.getAttribute('#main .ai-action[data-aid="b-followup-email"]', 'title'),
    'เขียนอีเมลติดตามงานหลังการประชุมนี้ถึงผู้เข้าร่วม ขึ้นต้นด้วยหัวเรื่อง สรุปสิ่งที่ตกลงกัน งานที่แต่ละคนรับไปพร้อมกำหนดส่ง (ถ้ามี) และขั้นตอนถัดไป สุภาพ กระชับ พร้อมส่ง',
  );

  await page.click('#main .ai-action[data-aid="b-exec-brief"]');
  await page.waitForFunction(() => window.__store.get('desktop-today').qa?.length === 1);
  const brief = 'สรุปการประชุมนี้ให้ผู้บริหารอ่านใน 30 วินาที ไม่เกิน 5 bullet: ผลลัพธ์ การตัดสินใจ ความเสี่ยง และสิ่งที่ต้องการจากผู้บริหาร (ถ้ามี)';
  const [request] = await calls(page, 'summarize_cli');
  assert.equal(request.engine, 'claude-cli');
  assert.equal(request.system, golden('question-system-th.txt'));
  assert.ok(request.user.startsWith('ชื่อการประชุม: ประชุมงบประมาณไตรมาส 3\n\n<transcript>\n'));
  assert.ok(request.user.endsWith(`\n</transcript>\n\nคำถาม: ${brief}`));
  await page.click('#main .ai-action[data-aid="u1"]');
  await page.waitForFunction(() => window.__store.get('desktop-today').qa?.length === 2);
  const { qa } = await doc(page, 'desktop-today');
  assert.deepEqual(
    qa.map((item) => [item.q, item.action, item.model, item.a]),
    [
      [brief, 'สรุปให้ผู้บริหาร 5 บรรทัด', 'Claude Code (ในเครื่อง)', '## คำตอบ\n- ข้อแรก'],
      ['ทำ 3 ข้อ', own.title, 'Claude Code (ในเครื่อง)', '## คำตอบ\n- ข้อแรก'],
    ],
  );
  await page.waitForFunction(() => document.querySelectorAll('#main .qa-item.is-action').length === 2);
  assert.deepEqual(await texts(page, '#main .qa-item .qa-action'), ['สรุปให้ผู้บริหาร 5 บรรทัด', own.title]);
  assert.equal(await page.$$eval('#main .qa-item .qa-q', (nodes) => nodes.length), 0);

  // A meeting without lines cannot be asked about.
  await select(page, 'desktop-empty');
  assert.equal(await page.isDisabled('#main .ask-form input[name="q"]'), true);
  assert.equal(await page.isDisabled('#main .ask-form .send'), true);
  assert.equal(await page.$('#main .ai-actions'), null);
});

test('managing own actions: create, edit, a failed save, delete', async () => {
  const { page } = await openWorkspace();
  // The account's actions, kept in the page.
  await page.evaluate(() => {
    window.__acts = [];
    window.__fake.answer('cloud_actions', () => ({ actions: window.__acts }));
    window.__fake.answer('cloud_action_save', ({ action }) => {
      const saved = { ...action, id: action.id ?? `a${window.__acts.length + 1}` };
      window.__acts = action.id ? window.__acts.map((one) => (one.id === action.id ? saved : one)) : [...window.__acts, saved];
      return { action: saved };
    });
    window.__fake.answer('cloud_action_delete', ({ id }) => {
      window.__acts = window.__acts.filter((one) => one.id !== id);
      return null;
    });
  });
  page.removeAllListeners('dialog');
  const asked = [];
  page.on('dialog', (dialog) => {
    asked.push(dialog.message());
    void dialog.accept();
  });
  await page.click('#main [data-act="manage-actions"]');
  await page.waitForSelector('dialog.actions-modal');
  assert.equal(await page.textContent('dialog.actions-modal .act-list'), 'ยังไม่มี action ของคุณเอง');
  assert.equal(await page.textContent('dialog.actions-modal .act-mode'), 'สร้าง action ใหม่');
  assert.equal(await page.textContent('dialog.actions-modal button[type="submit"]'), 'สร้าง action');
  assert.equal(await page.isVisible('dialog.actions-modal [data-cancel-edit]'), false);

  // Blank fields save nothing.
  await page.fill('dialog.actions-modal [name="title"]', '   ');
  await page.fill('dialog.actions-modal [name="prompt"]', 'p');
  await page.click('dialog.actions-modal button[type="submit"]');
  await page.fill('dialog.actions-modal [name="title"]', '  สรุป   ส่ง\tหัวหน้า ');
  await page.fill('dialog.actions-modal [name="prompt"]', '  ทำ <u>3</u> ข้อ\n');
  await page.click('dialog.actions-modal button[type="submit"]');
  await page.waitForSelector('dialog.actions-modal .act-item');
  assert.deepEqual(await calls(page, 'cloud_action_save'), [{ action: { title: 'สรุป ส่ง หัวหน้า', prompt: 'ทำ <u>3</u> ข้อ' } }]);
  assert.deepEqual(await texts(page, 'dialog.actions-modal .act-text'), ['สรุป ส่ง หัวหน้าทำ <u>3</u> ข้อ']);
  assert.equal(await page.inputValue('dialog.actions-modal [name="title"]'), '');

  await page.click('dialog.actions-modal [data-edit="0"]');
  assert.equal(await page.textContent('dialog.actions-modal .act-mode'), 'แก้ action');
  assert.equal(await page.textContent('dialog.actions-modal button[type="submit"]'), 'บันทึก');
  assert.equal(await page.inputValue('dialog.actions-modal [name="prompt"]'), 'ทำ <u>3</u> ข้อ');
  await page.fill('dialog.actions-modal [name="prompt"]', 'x'.repeat(150));
  await page.evaluate(() => window.__fake.reject('cloud_action_save', 'บันทึกไม่ได้ <i>ลองใหม่</i>'));
  await page.click('dialog.actions-modal button[type="submit"]');
  await page.waitForSelector('dialog.actions-modal .form-err:not([hidden])');
  assert.equal(await page.textContent('dialog.actions-modal .form-err'), 'บันทึกไม่ได้ <i>ลองใหม่</i>');
  assert.equal(await page.isDisabled('dialog.actions-modal button[type="submit"]'), false);
  await page.evaluate(() => window.__fake.answer('cloud_action_save', ({ action }) => ((window.__acts = [action]), { action })));
  await page.click('dialog.actions-modal button[type="submit"]');
  await page.waitForFunction(() => document.querySelector('dialog.actions-modal .act-mode')?.textContent === 'สร้าง action ใหม่');
  assert.deepEqual((await calls(page, 'cloud_action_save')).at(-1), { action: { id: 'a1', title: 'สรุป ส่ง หัวหน้า', prompt: 'x'.repeat(150) } });
  assert.equal(await page.textContent('dialog.actions-modal .act-text span'), `${'x'.repeat(140)}…`);

  // Closing brings the action into the pane.
  await page.click('dialog.actions-modal [data-close]');
  await page.waitForSelector('#main .ai-action[data-aid="a1"]');

  await page.click('#main [data-act="manage-actions"]');
  await page.click('dialog.actions-modal [data-delete="0"]');
  await page.waitForSelector('dialog.actions-modal .act-none');
  assert.deepEqual(asked, ['ลบ action “สรุป ส่ง หัวหน้า”?']);
  assert.deepEqual(await calls(page, 'cloud_action_delete'), [{ id: 'a1' }]);
  await page.keyboard.press('Escape');
  await page.waitForFunction(() => !document.querySelector('#main .ai-action[data-aid="a1"]') && document.querySelector('#main .ai-actions'));
});

test('ask-all: period, folder and tag filters, the context, citations that open their meeting, a failure', async () => {
  const extra = [
    { id: 'desktop-live', title: 'Live now', platform: 'zoom', startedAt: NOW - 60_000, status: 'live', entries: entries([['ฉัน', 'ยังคุย']]) },
    { id: 'desktop-31', title: 'Old <i>review</i>', platform: 'zoom', startedAt: NOW - 31 * DAYS, status: 'summarized', summary: 'ตกลงราคา 5 ล้าน', entries: entries([['ฉัน', 'x']]) },
    { id: 'desktop-400', title: 'Ancient', platform: 'zoom', startedAt: NOW - 400 * DAYS, status: 'ended', entries: entries([['ฉัน', 'long ago']]) },
  ];
  const { page } = await openWorkspace({ meetings: [...sampleMeetings(NOW), ...extra] });
  // The native list leaves the lines out: a meeting without a summary is read whole for its excerpt.
  await page.evaluate(() => {
    const kept = (m) => (Array.isArray(m.entries) && m.entries.length > 0) || m.status === 'live' || 'summary' in m;
    window.__fake.answer('list_meetings', () =>
      [...window.__store.docs.values()].filter(kept).sort((a, b) => b.startedAt - a.startedAt).map(({ entries, ...rest }) => rest),
    );
  });
  await page.click('#list [data-ask-all]');
  await page.waitForSelector('dialog.askall-modal');
  const usage = () => page.textContent('dialog.askall-modal .askall-usage');
  await page.waitForFunction(() => document.querySelector('dialog.askall-modal .askall-usage').textContent !== '');
  assert.equal(await usage(), 'ใช้ 5 การประชุม');
  assert.deepEqual(await texts(page, 'dialog.askall-modal select[name="period"] option'), ['30 วันล่าสุด', '90 วันล่าสุด', '1 ปีล่าสุด', 'ทั้งหมด']);
  assert.deepEqual(await texts(page, 'dialog.askall-modal select[name="tag"] option'), ['ทุกแท็ก', '#ด่วน', '#ลูกค้า', '#Urgent']);

  const cases = [
    [{ period: '30' }, 'ใช้ 4 การประชุม'],
    [{ period: 'all' }, 'ใช้ 6 การประชุม'],
    [{ period: '90', folder: 'ทีมขาย' }, 'ใช้ 1 การประชุม'],
    [{ folder: '', tag: 'Urgent' }, 'ใช้ 2 การประชุม'],
    [{ folder: 'Projects' }, 'ไม่มีการประชุมในช่วงนี้'],
  ];
  for (const [choice, expected] of cases) {
    for (const [name, value] of Object.entries(choice)) await page.selectOption(`dialog.askall-modal select[name="${name}"]`, value);
    await page.waitForFunction((text) => document.querySelector('dialog.askall-modal .askall-usage').textContent === text, expected);
  }
  assert.equal(await page.isDisabled('dialog.askall-modal button[type="submit"]'), true);
  await page.selectOption('dialog.askall-modal select[name="folder"]', '');
  await page.selectOption('dialog.askall-modal select[name="tag"]', '');
  await page.waitForFunction(() => document.querySelector('dialog.askall-modal .askall-usage').textContent === 'ใช้ 5 การประชุม');

  await page.evaluate(() => window.__fake.hold('cloud_ask'));
  await page.fill('dialog.askall-modal textarea[name="q"]', '  ตกลงอะไรไว้บ้าง  ');
  await page.click('dialog.askall-modal button[type="submit"]');
  await page.waitForSelector('dialog.askall-modal .askall-answer .spin');
  assert.equal(clean(await page.textContent('dialog.askall-modal .askall-answer')), 'กำลังอ่าน 5 การประชุม…');
  await page.evaluate(() => {
    window.__fake.answer('cloud_ask', { text: '- ตกลงใน (Weekly sync, 14 ธ.ค.)\n- (Old <i>review</i>) และ (Kick-off) และ (weekly sync)\n- (Ancient)', model: 'Claude Sonnet' });
    window.__fake.release('cloud_ask');
  });
  await page.waitForSelector('dialog.askall-modal .cites');
  const [request] = await calls(page, 'cloud_ask');
  assert.equal(request.mode, 'all');
  assert.equal(request.lang, 'th');
  assert.equal(request.question, 'ตกลงอะไรไว้บ้าง');
  const blocks = request.context.split('\n\n<meeting>\n');
  assert.equal(blocks.length, 5);
  assert.match(blocks[0], /^<meeting>\n### ประชุมงบประมาณไตรมาส 3\nวันที่: .+\nโฟลเดอร์: ทีมขาย\nแท็ก: ลูกค้า, ด่วน\n<transcript excerpt>\n00:00 ฉัน: สวัสดีครับ/);
  // The general entry of `summaries`, not the older `summary`.
  assert.match(blocks[1], /^### Weekly sync\nวันที่: .+\nแท็ก: Urgent\n<summary>\n## Overview\nRoadmap review\.\n\n## Action items\n/);
  assert.ok(!request.context.includes('Live now'));
  assert.ok(!request.context.includes('Ancient'));
  assert.ok(request.context.endsWith('<summary>\nตกลงราคา 5 ล้าน\n</summary>\n</meeting>'));
  assert.match(blocks[2], /^### Teams 13\/12 10:00\n.*\n.*\n<transcript excerpt>\n00:00 ฉัน: ทดสอบเสียง\n00:20 ลูกค้า: ได้ยินชัดครับ\n/);
  const read = new Set((await calls(page, 'get_meeting')).map((args) => args.id));
  assert.ok(read.has('desktop-yesterday') && read.has('desktop-older'));
  assert.ok(!read.has('desktop-31'));
  assert.equal(clean(await page.textContent('dialog.askall-modal .qa-note')), 'Claude Sonnet');
  // Cited: the meetings of the context whose title the answer holds, case and all, in context order.
  assert.deepEqual(
    await page.$$eval('dialog.askall-modal .cites button', (buttons) => buttons.map((button) => `${button.dataset.cite}: ${button.querySelector('span').textContent}`)),
    ['desktop-morning: Weekly sync', 'desktop-older: Kick-off', 'desktop-31: Old <i>review</i>'],
  );
  assert.equal(await page.isDisabled('dialog.askall-modal button[type="submit"]'), false);

  await page.click('dialog.askall-modal .cites [data-cite="desktop-older"]');
  await page.waitForSelector('dialog.askall-modal', { state: 'detached' });
  await page.waitForFunction(() => document.querySelector('#list .mitem[aria-current="page"]')?.dataset.id === 'desktop-older');
  await page.waitForFunction(() => document.querySelector('#main h1.title')?.textContent === 'Kick-off');

  await page.click('#list [data-ask-all]');
  await page.waitForFunction(() => document.querySelector('dialog.askall-modal .askall-usage')?.textContent === 'ใช้ 5 การประชุม');
  await page.evaluate(() => window.__fake.reject('cloud_ask', 'เครือข่าย <b>ล่ม</b>'));
  await page.fill('dialog.askall-modal textarea[name="q"]', 'อีกที');
  await page.click('dialog.askall-modal button[type="submit"]');
  await page.waitForSelector('dialog.askall-modal .askall-answer .callout.err');
  assert.equal(clean(await page.textContent('dialog.askall-modal .askall-answer')), 'เครือข่าย <b>ล่ม</b>');
  assert.equal(await page.isDisabled('dialog.askall-modal button[type="submit"]'), false);
});

test('sharing: signed out offers the sign-in; signed in makes a link with its lifetime, copies and opens it', async () => {
  const { page, context } = await openWorkspace({ answers: { cloud_status: contracts.cloud_status.result } });
  await context.grantPermissions(['clipboard-read', 'clipboard-write']);
  await select(page, 'desktop-morning');
  await page.click('#main [data-act="share"]');
  await page.waitForSelector('dialog.share-modal [data-sign-in]');
  assert.deepEqual(await texts(page, 'dialog.share-modal :is(h2, p, button)'), [
    'แชร์สรุปเป็นลิงก์',
    'เข้าสู่ระบบ Duvuzav เพื่อแชร์สรุป',
    'ลิงก์ที่แชร์อยู่ในบัญชีของคุณ หยุดแชร์ได้ทุกเมื่อ',
    'ปิด',
    'เข้าสู่ระบบ',
  ]);
  await page.click('dialog.share-modal [data-sign-in]');
  await page.waitForSelector('dialog.share-modal', { state: 'detached' });
  assert.equal(await page.isVisible('#settings'), true);
  assert.equal(await calls(page, 'cloud_share').then((list) => list.length), 0);

  await page.evaluate((status) => window.__fake.answer('cloud_status', status), signedIn);
  await page.click('#btnMeetings');
  const made = [];
  const cases = [
    // lifetime, transcript box, the service's expiry, the line under the link
    ['never', false, null, 'ไม่หมดอายุ จนกว่าจะหยุดแชร์ · มีแค่สรุป'],
    ['30', true, new Date(2027, 0, 13, 12).getTime(), `ใช้ได้ถึง ${new Intl.DateTimeFormat('th-TH', { day: 'numeric', month: 'short', year: 'numeric' }).format(new Date(2027, 0, 13, 12))} · มีสรุปและบทสนทนา`],
  ];
  for (const [lifetime, transcript, expiresAt, line] of cases) {
    const url = `https://cloud.duvuzav.example/s/abc?x="<b>${lifetime}`;
    await page.click('#main [data-act="share"]');
    await page.waitForSelector('dialog.share-modal input[name="days"]');
    assert.deepEqual(await texts(page, 'dialog.share-modal .share-days label'), ['1 วัน', '7 วัน', '30 วัน', 'ไม่หมดอายุ']);
    assert.equal(await page.$eval('dialog.share-modal input[name="days"]:checked', (radio) => radio.value), '7');
    assert.equal(await page.isChecked('dialog.share-modal input[name="transcript"]'), false);
    await page.check(`dialog.share-modal input[name="days"][value="${lifetime}"]`);
    if (transcript) await page.check('dialog.share-modal input[name="transcript"]');

    if (made.length === 0) {
      await page.evaluate(() => {
        window.__fake.hold('cloud_share');
        window.__fake.reject('cloud_share', 'แชร์ไม่ได้ <b>ตอนนี้</b>');
      });
      await page.click('dialog.share-modal button[type="submit"]');
      assert.equal(await page.textContent('dialog.share-modal button[type="submit"]'), 'กำลังสร้างลิงก์…');
      assert.equal(await page.isDisabled('dialog.share-modal button[type="submit"]'), true);
      await page.evaluate(() => window.__fake.release('cloud_share'));
      await page.waitForSelector('dialog.share-modal .form-err:not([hidden])');
      assert.equal(await page.textContent('dialog.share-modal .form-err'), 'แชร์ไม่ได้ <b>ตอนนี้</b>');
      assert.equal(await page.textContent('dialog.share-modal button[type="submit"]'), 'สร้างลิงก์');
    }
    await page.evaluate((answer) => window.__fake.answer('cloud_share', answer), { url, expiresAt });
    await page.click('dialog.share-modal button[type="submit"]');
    await page.waitForSelector('dialog.share-modal .share-link');
    assert.equal(await page.textContent('dialog.share-modal h2'), 'ลิงก์พร้อมแชร์');
    assert.equal(await page.inputValue('dialog.share-modal .share-link input'), url);
    assert.equal(await page.textContent('dialog.share-modal .share-life'), line);
    assert.equal(await page.evaluate(() => document.activeElement?.hasAttribute('data-copy')), true);
    const share = (await calls(page, 'cloud_share')).at(-1).share;
    made.push(share);
    assert.equal(share.expiresInDays, lifetime === 'never' ? null : Number(lifetime));
    assert.equal('transcript' in share, transcript);

    await page.click('dialog.share-modal [data-copy]');
    await page.waitForFunction(() => document.querySelector('dialog.share-modal [data-copy]').textContent === 'คัดลอกแล้ว');
    assert.equal(await page.evaluate(() => navigator.clipboard.readText()), url);
    await page.click('dialog.share-modal [data-open-link]');
    await page.click('dialog.share-modal [data-manage]');
    await page.waitForFunction(() => window.__fake.names().filter((name) => name === 'open_url').length % 2 === 0);
    assert.deepEqual((await calls(page, 'open_url')).slice(-2), [{ url }, { url: signedIn.accountUrl }]);
    await page.click('dialog.share-modal [data-close]');
    await page.waitForSelector('dialog.share-modal', { state: 'detached' });
  }
  const meeting = await doc(page, 'desktop-morning');
  assert.deepEqual(made[0], {
    meetingId: 'desktop-morning',
    title: 'Weekly sync',
    summary: meeting.summaries.general.text,
    startedAt: meeting.startedAt,
    durationMin: 15,
    platform: 'meet',
    lang: 'en',
    expiresInDays: null,
  });
  assert.equal(made[1].transcript, '00:00 Me: Let us go through the roadmap and the budget.\n00:20 Anna: The release slips by one week.\n00:40 Me: Fine, tell the client on Monday.');
});

test('English interface: every text translated; an action sends its English prompt and keeps its Thai title', async () => {
  const { page, messages } = await openWorkspace({ locale: 'en-GB' });
  const thai = (selector) => page.$$eval(selector, (nodes) => nodes.flatMap((node) => (/[\u0E00-\u0E7F]/.test(node.textContent) ? [node.textContent] : [])));
  await select(page, 'desktop-morning');
  assert.equal(await page.textContent('#main .qa-head h3'), 'Ask AI about this meeting');
  assert.equal(await page.getAttribute('#main .ask-form input[name="q"]', 'placeholder'), 'For example: who does what next, or what price did we agree on');
  await page.click('#main .ai-action[data-aid="b-key-quotes"]');
  await page.waitForFunction(() => window.__store.get('desktop-morning').qa?.length === 1);
  const [request] = await calls(page, 'cloud_ask');
  assert.equal(request.lang, 'en');
  assert.equal(request.question, 'Quote the 5–8 most important sentences of this meeting with their time [mm:ss], the speaker and a short reason why each matters');
  const [item] = (await doc(page, 'desktop-morning')).qa;
  assert.deepEqual([item.q, item.action], [request.question, 'คำพูดสำคัญ']);
  await page.waitForSelector('#main .qa-item.is-action:not(.pending)');
  assert.equal(await page.textContent('#main .qa-item .qa-action span'), 'Key quotes');
  assert.deepEqual(await thai('#main .qa-area, #main .ai-actions button'), []);

  await page.click('#main [data-act="manage-actions"]');
  await page.waitForSelector('dialog.actions-modal .act-none');
  assert.deepEqual(await thai('dialog.actions-modal'), []);
  await page.keyboard.press('Escape');
  await page.click('#list [data-ask-all]');
  await page.waitForFunction(() => document.querySelector('dialog.askall-modal .askall-usage')?.textContent === 'Using 4 meetings');
  assert.deepEqual(await thai('dialog.askall-modal :is(h2, p, button, select[name="period"] option, option[value=""])'), []);
  await page.keyboard.press('Escape');
  await page.click('#main [data-act="share"]');
  await page.waitForSelector('dialog.share-modal input[name="days"]');
  assert.equal(await page.textContent('dialog.share-modal legend'), 'Link works for');
  assert.deepEqual(await thai('dialog.share-modal'), []);
  assert.deepEqual(messages.filter((text) => text.includes('[i18n]')), []);
});
