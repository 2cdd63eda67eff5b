// Scrolling the meeting pane in chromium with the fake bridge. The pane is the one box that scrolls,
// from its title over the notes to the transcript's last line. In a transcript of three thousand lines
// the rows a glide or a find brings into the layout leave it again once the view has left them, and a
// glide cut short by the window hiding lands once the window shows again; a pane that showed all of
// itself follows the lines added to it (also when a row first overflows it only once laid out), not
// the notes that grow above them; what the person reads, in the notes or the rows, stays where it is
// through writes of the pane.
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { contracts, startBrowser } from './support/browser.mjs';
import { entries, storeScript } from './support/meetings.mjs';
import { openWorkspace } from './support/workspace.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

const NOW = new Date(2026, 11, 14, 15, 0).getTime();

// Waits until the pane has not scrolled, nor a block gone in or out of the layout, for a dozen frames.
const rested = (page) =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const main = document.getElementById('main');
        let last = '';
        let still = 0;
        const frame = () => {
          const now = `${main.scrollTop} ${main.querySelectorAll('.tr-list > .tr-block').length}`;
          still = now === last ? still + 1 : 0;
          last = now;
          if (still >= 12) resolve();
          else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }),
  );

test('on a small window the pane is the one scroll: the wheel over the rows moves it, and at its end the rows fill it to the last line', async () => {
  const lines = entries(Array.from({ length: 120 }, (_, i) => [i % 3 ? 'คุณเมย์' : 'ฉัน', `บรรทัด ${i}`]), 2000);
  const summary = ['## ภาพรวม', ...Array.from({ length: 8 }, (_, i) => `- เรื่องที่ ${i + 1} ของการประชุม`), '## งานที่ต้องทำ', '- [ ] ส่งแผนภายในวันศุกร์'].join('\n');
  const highlights = [10, 90].map((i) => ({ id: `h${i}`, t: lines[i].t, quote: lines[i].text, at: i }));
  const meeting = { id: 'notes', title: 'สรุปยาวกว่าจอ', platform: 'zoom', startedAt: NOW - 600_000, status: 'ended', entries: lines, highlights, summary, summaries: { general: { text: summary, model: 'm', at: 1 } } };
  const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
  const { page, messages } = await browser.open('index.html', { startAt: NOW, init: storeScript([meeting]), answers: { list_models: models } });
  await page.setViewportSize({ width: 1024, height: 600 });
  await page.waitForFunction(() => document.querySelectorAll('#main .tr-list .row').length === 120 && document.querySelector('#main .hl-list'));
  const scrolls = () => page.$eval('#main', (pane) => [pane.scrollTop, pane.querySelector('.tr-list').scrollTop]);

  // The pointer over the rows, the pane scrolled so that they fill it.
  await page.$eval('#main .tr-list .row[data-ix="20"]', (row) => row.scrollIntoView({ block: 'center' }));
  const box = await page.$eval('#main .tr-list .row[data-ix="20"]', (row) => row.getBoundingClientRect().toJSON());
  await page.mouse.move(box.x + box.width / 2, box.y + box.height / 2);
  const [pane] = await scrolls();
  await page.mouse.wheel(0, 300);
  await page.waitForFunction((before) => document.getElementById('main').scrollTop > before || document.querySelector('#main .tr-list').scrollTop > 0, pane);
  await rested(page);
  const [moved, rows] = await scrolls();
  assert.ok(moved > pane && rows === 0, `the wheel moved the pane from ${pane} to ${moved}, the rows' own scroll to ${rows}`);

  // At the pane's end the last line is whole in the window, and the rows fill the pane above it.
  await page.$eval('#main', (main) => (main.scrollTop = main.scrollHeight));
  await rested(page);
  const end = await page.$eval('#main', (main) => {
    const view = main.getBoundingClientRect();
    const list = main.querySelector('.tr-list').getBoundingClientRect();
    const last = main.querySelector('.tr-list .row[data-ix="119"]').getBoundingClientRect();
    return { last: last.top >= view.top && last.bottom <= Math.min(view.bottom, innerHeight), rows: Math.round(list.bottom - Math.max(list.top, view.top)), view: Math.round(view.height) };
  });
  assert.ok(end.last && end.rows >= end.view - 60, JSON.stringify(end));
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a pane that showed all of itself keeps its head in view as its notes grow, and follows the lines added to it', async () => {
  const lines = entries([
    ['ฉัน', 'เริ่มกันเลย'],
    ['คุณเมย์', 'ได้เลย'],
  ]);
  const meeting = { id: 'short', title: 'สั้น', platform: 'zoom', startedAt: NOW - 600_000, status: 'ended', entries: lines };
  const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
  const { page, messages } = await browser.open('index.html', { startAt: NOW, init: storeScript([meeting]), answers: { list_models: models } });
  // A window tall enough for all of it.
  await page.setViewportSize({ width: 1120, height: 1100 });
  await page.waitForSelector('#main .tr-list .row');
  const pane = () => page.$eval('#main', (main) => ({ top: main.scrollTop, fits: main.scrollHeight <= main.clientHeight, end: main.scrollHeight - main.scrollTop - main.clientHeight < 1 }));
  assert.deepEqual(await pane(), { top: 0, fits: true, end: true });
  // Another writer's change, drawn at the next look.
  const changed = async (change, drawn, value) => {
    await page.evaluate(change, value);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForFunction(drawn);
    await page.waitForTimeout(300);
  };
  const summary = ['## ภาพรวม', ...Array.from({ length: 30 }, (_, i) => `- เรื่องที่ ${i + 1}`)].join('\n');
  await changed(
    (text) => Object.assign(window.__store.docs.get('short'), { summary: text, summaries: { general: { text, model: 'm', at: 1 } } }),
    () => document.querySelector('#main .summary li'),
    summary,
  );
  assert.deepEqual(await pane(), { top: 0, fits: false, end: false }, 'the notes grew below the head, which stays in view');

  // Scrolled to its end, the pane follows a line added there.
  await page.$eval('#main', (main) => (main.scrollTop = main.scrollHeight));
  await changed(
    () => window.__store.docs.get('short').entries.push({ id: 'new-3', speaker: 'ฉัน', text: 'บรรทัดใหม่', t: 60_000 }),
    () => document.querySelector('#main .say[data-eid="new-3"]'),
  );
  assert.equal((await pane()).end, true);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

// A recording's lines as the recorder gives them: stored, then told of.
const recorded = (page, line) =>
  page.evaluate((entry) => {
    const stored = window.__store.docs.get('desktop-live').entries;
    stored.push({ ...entry, t: stored.at(-1).t + 1000 });
    window.__fake.emit('transcript', stored.at(-1));
  }, line);

// Where the pane's view is: how far its end is below the view, and whether a line's row is whole in it.
const paneAt = (page, id) =>
  page.$eval('#main', (pane, key) => {
    const view = pane.getBoundingClientRect();
    const row = pane.querySelector(`.say[data-eid="${key}"]`)?.closest('.row').getBoundingClientRect();
    return { top: pane.scrollTop, below: Math.round(pane.scrollHeight - pane.scrollTop - pane.clientHeight), whole: Boolean(row && row.top >= view.top - 1 && row.bottom <= view.bottom + 1) };
  }, id);

test('a recording shown whole follows its lines from the first that overflows the pane, a row taller than it stood in for; scrolled away, the view stays', async () => {
  const started = NOW - 60_000;
  const meetings = [{ id: 'desktop-live', title: 'Live', platform: 'zoom', startedAt: started, status: 'live', entries: entries([['ฉัน', 'หนึ่ง']], 100) }];
  const recording = { meetingId: 'desktop-live', startedAt: started, label: 'Zoom', entries: [], status: { state: 'listening', message: '' } };
  const { page, messages } = await openWorkspace(browser, { meetings, answers: { get_live: { recording, prompt: null } } });
  await page.waitForFunction(() => window.__fake.names().includes('get_live') && document.querySelector('#main .tr-list .row'));
  // A window that leaves 100 px of the pane below its last row: room for a row at the size it stands in
  // with before it is laid out, not for the long line's.
  await page.setViewportSize({ width: 1024, height: 400 });
  await rested(page);
  const over = await page.$eval('#main', (pane) => pane.scrollHeight - pane.clientHeight);
  await page.setViewportSize({ width: 1024, height: 400 + over + 100 });
  await rested(page);
  assert.deepEqual(await paneAt(page, '0-1'), { top: 0, below: 0, whole: true });

  const long = 'ยาวพอจะขึ้นบรรทัดใหม่ในกล่องของบทสนทนาได้อีกหลายครั้ง '.repeat(8);
  const said = [
    ['long-2', 'คุณเมย์', long],
    ['short-3', 'ฉัน', 'สั้น'],
    ['long-4', 'คุณเมย์', long],
    ['short-5', 'คุณเมย์', 'สั้นอีก'],
  ];
  for (const [id, speaker, text] of said) {
    await recorded(page, { id, speaker, text });
    await page.waitForSelector(`#main .say[data-eid="${id}"]`);
    await rested(page);
    const at = await paneAt(page, id);
    assert.ok(at.whole && at.below <= 1 && at.top > 0, `${id}: ${JSON.stringify(at)}`);
  }
  const tall = await page.$eval('#main .say[data-eid="long-2"]', (say) => say.closest('.row').getBoundingClientRect().height);
  assert.ok(tall > 156, `the long line's row is ${tall} px high`);

  // Scrolled up, the person stays where they are as lines come.
  await page.$eval('#main', (pane) => (pane.scrollTop = 0));
  for (const [id, speaker, text] of [['long-6', 'ฉัน', long], ['short-7', 'คุณเมย์', 'สั้น']]) {
    await recorded(page, { id, speaker, text });
    await page.waitForSelector(`#main .say[data-eid="${id}"]`);
    await rested(page);
    assert.equal((await paneAt(page, id)).top, 0, id);
  }
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

// Where each piece of the pane that shows in its view is, from the view's top: the title, the summary's
// items, the highlights and the transcript's rows, by a key that finds them again in a pane written anew.
const seen = (page) =>
  page.$eval('#main', (pane) => {
    const view = pane.getBoundingClientRect();
    const pieces = [
      ...[...pane.querySelectorAll('h1.title')].map((element) => ['title', element]),
      ...[...pane.querySelectorAll('.summary li')].map((element) => [`item ${element.textContent.trim()}`, element]),
      ...[...pane.querySelectorAll('.hl-item')].map((element) => [`highlight ${element.querySelector('[data-hid]').dataset.hid}`, element]),
      ...[...pane.querySelectorAll('.tr-list .say[data-eid]')].map((element) => [`line ${element.dataset.eid}`, element.closest('.row')]),
    ];
    const shown = {};
    for (const [key, element] of pieces) {
      const at = element.getBoundingClientRect();
      if (at.height > 0 && at.bottom > view.top && at.top < view.bottom) shown[key] = Math.round(at.top - view.top) + 0;
    }
    return shown;
  });

// The pieces both views show, where each of them is in both (within a pixel: the pane scrolls by whole
// pixels, its pieces lie at fractions).
function common(before, after) {
  const keys = Object.keys(before).filter((key) => key in after);
  const now = (key) => (Math.abs(after[key] - before[key]) <= 1 ? before[key] : after[key]);
  return [Object.fromEntries(keys.map((key) => [key, before[key]])), Object.fromEntries(keys.map((key) => [key, now(key)]))];
}

test('what the person reads in the notes or the transcript stays where it is through writes of the pane: a deleted highlight\'s neighbours close up', async () => {
  const lines = entries(Array.from({ length: 60 }, (_, i) => [i % 3 ? 'คุณเมย์' : 'ฉัน', `บรรทัด ${i}`]), 2000);
  const summary = ['## ภาพรวม', ...Array.from({ length: 10 }, (_, i) => `- เรื่องที่ ${i + 1} ของการประชุม`), '## งานที่ต้องทำ', '- [ ] ส่งแผนภายในวันศุกร์'].join('\n');
  const highlights = [5, 10, 15, 20, 25, 30].map((i) => ({ id: `h${i}`, t: lines[i].t, quote: lines[i].text, at: i }));
  const meeting = { id: 'notes', title: 'สรุปยาวกว่าจอ', platform: 'zoom', startedAt: NOW - 600_000, status: 'ended', entries: lines, highlights, summary, summaries: { general: { text: summary, model: 'm', at: 1 } } };
  const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
  const { page, messages } = await browser.open('index.html', { startAt: NOW, init: storeScript([meeting]), answers: { list_models: models } });
  await page.setViewportSize({ width: 1024, height: 600 });
  await page.waitForFunction(() => document.querySelectorAll('#main .tr-list .row').length === 60 && document.querySelectorAll('#main .hl-item').length === 6);
  await rested(page);
  // A change stored by another writer, drawn at the next look; `drawn` tells when it is.
  const elsewhere = async (change, drawn) => {
    await page.evaluate(change);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForFunction(drawn);
    await rested(page);
  };
  const stays = async (what, before) => {
    const [was, now] = common(before, await seen(page));
    assert.ok(Object.keys(was).length > 0, `${what}: nothing seen before is seen after`);
    assert.deepEqual(now, was, what);
  };

  // Reading the title: three highlights stored elsewhere grow the notes below it.
  let before = await seen(page);
  assert.equal(before.title !== undefined && (await page.$eval('#main', (pane) => pane.scrollTop)), 0);
  await elsewhere(
    () => {
      const doc = window.__store.docs.get('notes');
      for (const i of [40, 41, 42]) doc.highlights.push({ id: `h${i}`, t: doc.entries[i].t, quote: doc.entries[i].text, at: i });
    },
    () => document.querySelectorAll('#main .hl-item').length === 9,
  );
  await stays('the title, three highlights added below it', before);

  // Reading the summary: a highlight removed and a line edited elsewhere.
  await page.$eval('#main', (pane) => (pane.scrollTop = 120));
  await rested(page);
  before = await seen(page);
  assert.ok(Object.keys(before).some((key) => key.startsWith('item ')), JSON.stringify(before));
  await elsewhere(
    () => {
      const doc = window.__store.docs.get('notes');
      doc.highlights = doc.highlights.filter((highlight) => highlight.id !== 'h40');
      doc.entries[50].text = 'แก้จากที่อื่น';
    },
    () => document.querySelectorAll('#main .hl-item').length === 8 && document.querySelector('#main .tr-list .row[data-ix="50"] .say').textContent === 'แก้จากที่อื่น',
  );
  await stays('the summary, a highlight removed and a line edited below it', before);

  // Reading the highlights, the person deletes them one after another: those above stay, the next one
  // comes up into the place of the one deleted; at last the one at the view's top.
  await page.$eval('#main .hl-item:nth-child(3)', (item) => item.scrollIntoView({ block: 'start' }));
  await rested(page);
  const hids = () => page.$$eval('#main .hl-item [data-act="hl-del"]', (buttons) => buttons.map((button) => button.dataset.hid));
  for (const at of [3, 3, 3, 1]) {
    const all = await hids();
    before = await seen(page);
    const [gone, next] = [all[at], all[at + 1]];
    await page.click(`#main [data-act="hl-del"][data-hid="${gone}"]`);
    await page.waitForFunction((hid) => !document.querySelector(`#main [data-hid="${hid}"]`), gone);
    await rested(page);
    const after = await seen(page);
    // The highlights after the one deleted move up by its place, the rest stay.
    const closing = before[`highlight ${next}`] - before[`highlight ${gone}`];
    const moved = (key) => key.startsWith('highlight ') && all.indexOf(key.slice(10)) > at;
    const expected = Object.fromEntries(Object.entries(before).flatMap(([key, top]) => (key === `highlight ${gone}` ? [] : [[key, moved(key) ? top - closing : top]])));
    const [was, now] = common(expected, after);
    const notes = (view) => Object.fromEntries(Object.entries(view).filter(([key]) => !key.startsWith('line ')));
    assert.deepEqual(notes(now), notes(was), `highlight ${gone} deleted: ${JSON.stringify(before)} then ${JSON.stringify(after)}`);
    assert.ok(`highlight ${next}` in now, `the next highlight in view, in the place of the one deleted`);
  }

  // Reading the transcript: the summary written anew above it, longer.
  await page.$eval('#main .tr-list .row[data-ix="30"]', (row) => row.scrollIntoView({ block: 'start' }));
  await rested(page);
  before = await seen(page);
  await elsewhere(
    () => {
      const doc = window.__store.docs.get('notes');
      const text = `${doc.summary}\n${Array.from({ length: 6 }, (_, i) => `- เพิ่มอีกเรื่อง ${i + 1}`).join('\n')}`;
      Object.assign(doc, { summary: text, summaries: { general: { text, model: 'm', at: 2 } } });
    },
    () => document.querySelectorAll('#main .summary li').length === 17,
  );
  await stays('the transcript, the summary grown above it', before);

  // Reading a highlight at the view's top: the summary above it grows by several items.
  await page.$eval('#main .hl-item:nth-child(3)', (item) => item.scrollIntoView({ block: 'start' }));
  await rested(page);
  before = await seen(page);
  assert.ok(Object.keys(before).some((key) => key.startsWith('highlight ')) && !Object.keys(before).some((key) => key.startsWith('item ')), JSON.stringify(before));
  await elsewhere(
    () => {
      const doc = window.__store.docs.get('notes');
      const text = `${doc.summary}\n${Array.from({ length: 6 }, (_, i) => `- อีกเรื่องหนึ่ง ${i + 1}`).join('\n')}`;
      Object.assign(doc, { summary: text, summaries: { general: { text, model: 'm', at: 3 } } });
    },
    () => document.querySelectorAll('#main .summary li').length === 23,
  );
  await stays('a highlight, the summary grown above it', before);
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

// A meeting of `count` lines under a summary of `items` items, started `ago` ms before NOW.
function summarisedMeeting(id, title, count, ago, items = 8) {
  const lines = entries(Array.from({ length: count }, (_, i) => [i % 3 ? 'คุณเมย์' : 'ฉัน', `${title} บรรทัด ${i}`]), 2000);
  const summary = ['## ภาพรวม', ...Array.from({ length: items }, (_, i) => `- เรื่องที่ ${i + 1} ของ${title}`)].join('\n');
  return { id, title, platform: 'zoom', startedAt: NOW - ago, status: 'ended', entries: lines, summary, summaries: { general: { text: summary, model: 'm', at: 1 } } };
}

test('a meeting opened without a place asked for shows its top, never the place read in the one before', async () => {
  const meetings = [
    summarisedMeeting('read', 'อ่านจนถึงท้าย', 120, 600_000),
    // Long enough to be written in two goes, and short enough to be written at once.
    summarisedMeeting('long', 'ยาวอีกเรื่อง', 120, 1_200_000),
    summarisedMeeting('short', 'สั้นกว่า', 30, 1_800_000, 3),
  ];
  const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
  const { page, messages } = await browser.open('index.html', { startAt: NOW, init: storeScript(meetings), answers: { list_models: models } });
  await page.setViewportSize({ width: 1024, height: 600 });
  await page.waitForFunction(() => document.querySelectorAll('#main .tr-list .row').length === 120);
  const titled = (title) => page.waitForFunction((text) => document.querySelector('#main h1.title')?.textContent === text && document.querySelector('#main .tr-list .row'), title);
  // How the pane shows the meeting opened: its scroll, and whether its title is whole in its view.
  const opened = () =>
    page.$eval('#main', (pane) => {
      const view = pane.getBoundingClientRect();
      const title = pane.querySelector('h1.title').getBoundingClientRect();
      return { top: pane.scrollTop, title: title.top >= view.top && title.bottom <= view.bottom };
    });
  // [how the meeting is opened, the meeting, its title]
  const ways = [
    ['a click in the list', 'long', 'ยาวอีกเรื่อง', () => page.click('#list .mitem[data-id="long"]')],
    ['a click in the list', 'short', 'สั้นกว่า', () => page.click('#list .mitem[data-id="short"]')],
    ['the program', 'long', 'ยาวอีกเรื่อง', () => page.evaluate(() => window.__fake.emit('open-meeting', { id: 'long', summarize: false }))],
    ['the program', 'short', 'สั้นกว่า', () => page.evaluate(() => window.__fake.emit('open-meeting', { id: 'short', summarize: false }))],
  ];
  for (const [how, id, title, open] of ways) {
    // Reading the meeting before it down at its transcript's last lines.
    await page.click('#list .mitem[data-id="read"]');
    await titled('อ่านจนถึงท้าย');
    await page.$eval('#main', (pane) => (pane.scrollTop = pane.scrollHeight));
    await rested(page);
    assert.ok((await page.$eval('#main', (pane) => pane.scrollTop)) > 1000, 'read far down');
    await open();
    await titled(title);
    await rested(page);
    assert.deepEqual(await opened(), { top: 0, title: true }, `${id} opened by ${how}`);
  }
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a meeting chosen while the Settings view is shown opens at its top, or at its match, once the meetings view shows; one only left comes back where it was read', async () => {
  const meetings = [
    summarisedMeeting('read', 'อ่านจนถึงท้าย', 120, 600_000),
    summarisedMeeting('long', 'ยาวอีกเรื่อง', 120, 1_200_000),
    summarisedMeeting('other', 'อีกเรื่อง', 120, 1_800_000),
  ];
  // A word only one meeting holds, far down its transcript.
  meetings[2].entries[90].text += ' ม้าลาย';
  const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
  const { page, messages } = await browser.open('index.html', { startAt: NOW, init: storeScript(meetings), answers: { list_models: models } });
  await page.setViewportSize({ width: 1024, height: 600 });
  await page.waitForFunction(() => document.querySelectorAll('#main .tr-list .row').length === 120);
  const titled = (title) => page.waitForFunction((text) => document.querySelector('#main h1.title')?.textContent === text && document.querySelector('#main .tr-list .row'), title);
  // How the pane shows the meeting: its title, its scroll, whether its title is whole in its view, and
  // how far the first mark is from the middle of the view (none without one).
  const shown = () =>
    page.$eval('#main', (pane) => {
      const view = pane.getBoundingClientRect();
      const title = pane.querySelector('h1.title');
      const mark = pane.querySelector('.tr-list mark')?.getBoundingClientRect();
      return {
        title: title.textContent,
        top: pane.scrollTop,
        titleInView: title.getBoundingClientRect().top >= view.top && title.getBoundingClientRect().bottom <= view.bottom,
        fromMiddle: mark ? Math.round(mark.top + mark.height / 2 - (view.top + view.height / 2)) : null,
      };
    });
  // [what chooses a meeting while Settings shows, the meeting then shown, where it opens]
  const ways = [
    ['a search typed in the sidebar', 'อีกเรื่อง', () => page.fill('#search', 'ม้าลาย'), (at) => at.fromMiddle !== null && Math.abs(at.fromMiddle) <= 40],
    ['the meeting shown deleted elsewhere', 'ยาวอีกเรื่อง', () =>
      page.evaluate(() => {
        window.__store.docs.delete('read');
        window.__fake.emit('transcript', null);
      }), (at) => at.top === 0 && at.titleInView],
  ];
  for (const [how, title, choose, opened] of ways) {
    // Reading the meeting shown down at its transcript's last lines.
    await page.fill('#search', '');
    await page.waitForSelector('#list .mitem[data-id="read"]');
    await page.click('#list .mitem[data-id="read"]');
    await titled('อ่านจนถึงท้าย');
    await page.$eval('#main', (pane) => (pane.scrollTop = pane.scrollHeight));
    await rested(page);
    assert.ok((await page.$eval('#main', (pane) => pane.scrollTop)) > 1000, 'read far down');
    await page.click('#btnSettings');
    await page.waitForSelector('#main', { state: 'hidden' });
    await choose();
    await titled(title);
    await page.waitForTimeout(300);
    await page.click('#btnMeetings');
    await rested(page);
    const at = await shown();
    assert.ok(at.title === title && opened(at), `${how}: ${JSON.stringify(at)}`);
  }
  // Nothing chosen meanwhile: the meeting comes back where it was read.
  await page.$eval('#main', (pane) => (pane.scrollTop = 3000));
  await rested(page);
  const read = await page.$eval('#main', (pane) => [pane.scrollTop, pane.scrollHeight]);
  await page.click('#btnSettings');
  await page.waitForSelector('#main', { state: 'hidden' });
  await page.waitForTimeout(300);
  await page.click('#btnMeetings');
  await rested(page);
  assert.deepEqual(await page.$eval('#main', (pane) => [pane.scrollTop, pane.scrollHeight]), read, 'a visit to Settings');
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

// Where the current find mark is, from the top of the pane's view, and the find's counter.
const cursor = (page) =>
  page.$eval('#main', (pane) => {
    const mark = pane.querySelector('.tr-list mark.cur');
    return { row: mark && Number(mark.closest('.row').dataset.ix), top: mark && Math.round(mark.getBoundingClientRect().top - pane.getBoundingClientRect().top), counter: pane.querySelector('.tr-find-n').textContent };
  });

test('with a find shown, a write of the pane keeps the current mark where it is: a line above it grown elsewhere, the lines a refine wrote anew with a mark more, a mark come before it; Enter goes on from it', async () => {
  const lines = entries(Array.from({ length: 60 }, (_, i) => [i % 3 ? 'คุณเมย์' : 'ฉัน', `บรรทัด ${i}${i === 20 || i === 40 ? ' ม้าลาย' : ''}`]), 2000);
  const meeting = { id: 'found', title: 'หาคำ', platform: 'zoom', startedAt: NOW - 600_000, status: 'ended', entries: lines };
  const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
  const { page, messages } = await browser.open('index.html', { startAt: NOW, init: storeScript([meeting]), answers: { list_models: models } });
  await page.setViewportSize({ width: 1024, height: 600 });
  await page.waitForFunction(() => document.querySelectorAll('#main .tr-list .row').length === 60);
  await page.fill('#main .tr-find-in', 'ม้าลาย');
  await page.waitForFunction(() => document.querySelector('#main .tr-find-n')?.textContent === '1/2');
  await page.press('#main .tr-find-in', 'Enter');
  await page.waitForFunction(() => document.querySelector('#main .tr-find-n')?.textContent === '2/2');
  await rested(page);
  const long = ' ยาวพอจะขึ้นบรรทัดใหม่ในกล่องของบทสนทนาได้อีกหลายครั้ง'.repeat(6);
  // [what another writer stores, what then shows, the counter then, where Enter goes next: row and counter]
  const changes = [
    ['a line above it grown', (text) => (window.__store.docs.get('found').entries[30].text += text), () => document.querySelector('#main .row[data-ix="30"] .say').textContent.length > 100, '2/2', [20, '1/2']],
    ['the lines written anew by a refine, one of them near the top with a mark more', () => {
      const doc = window.__store.docs.get('found');
      doc.entries = doc.entries.map((line) => ({ ...line, id: `r-${line.id}` }));
      doc.entries[5].text += ' ม้าลาย';
    }, () => document.querySelector('#main .say[data-eid^="r-"]'), '3/3', [5, '1/3']],
    ['a mark come before it', () => (window.__store.docs.get('found').entries[35].text += ' ม้าลาย'), () => document.querySelectorAll('#main .tr-list mark').length === 4, '4/4', [5, '1/4']],
  ];
  for (const [what, change, drawn, counter, [nextRow, nextCounter]] of changes) {
    const before = await cursor(page);
    assert.equal(before.row, 40, what);
    await page.evaluate(change, long);
    await page.evaluate(() => window.dispatchEvent(new Event('focus')));
    await page.waitForFunction(drawn);
    await rested(page);
    const after = await cursor(page);
    assert.ok(after.row === 40 && Math.abs(after.top - before.top) <= 1 && after.counter === counter, `${what}: ${JSON.stringify(before)} then ${JSON.stringify(after)}`);
    // Enter goes on from the mark where it is, and Shift+Enter comes back to it.
    await page.press('#main .tr-find-in', 'Enter');
    const next = await cursor(page);
    assert.deepEqual([next.row, next.counter], [nextRow, nextCounter], `${what}: Enter`);
    await page.press('#main .tr-find-in', 'Shift+Enter');
    assert.deepEqual(await cursor(page).then(({ row, counter: shown }) => [row, shown]), [40, counter], `${what}: Shift+Enter`);
    await rested(page);
  }
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

const LINES = 3000;
const FAR = 2500;
const FIND = 'ม้าลาย';
// The find's marks: one line in a hundred, across the whole transcript.
const FOUND = Array.from({ length: LINES / 100 }, (_, i) => i * 100 + 50);

// Runs of three lines per speaker, every seventh line long enough to wrap: rows of many heights.
function longMeeting() {
  const pairs = Array.from({ length: LINES }, (_, i) => [
    Math.floor(i / 3) % 2 ? 'คุณเมย์' : 'ฉัน',
    `บรรทัด ${i}${FOUND.includes(i) ? ` ${FIND}` : ''}${i % 7 ? '' : ' ยาวพอจะขึ้นบรรทัดใหม่ในกล่องของบทสนทนาได้อีกหลายครั้ง'.repeat(3)}`,
  ]);
  const lines = entries(pairs, 2000);
  const highlights = [{ id: 'far', t: lines[FAR].t, quote: lines[FAR].text, at: 1 }];
  return { id: 'long', title: 'ยาว', platform: 'zoom', startedAt: NOW - 7_200_000, status: 'ended', entries: lines, highlights };
}

async function openLong() {
  const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
  const opened = await browser.open('index.html', { startAt: NOW, init: storeScript([longMeeting()]), answers: { list_models: models } });
  await opened.page.waitForFunction((n) => document.querySelectorAll('#main .tr-list .row').length === n, LINES);
  return opened;
}

// The first line of each block of rows laid out.
const laidOut = (page) => page.$$eval('#main .tr-list > .tr-block:not([hidden])', (blocks) => blocks.map((block) => Number(block.firstElementChild.dataset.ix)));

// Whether a row is laid out and whole in the pane's view.
const shown = (page, ix) =>
  page.$eval(`#main .tr-list .row[data-ix="${ix}"]`, (row) => {
    const pane = document.getElementById('main').getBoundingClientRect();
    const box = row.getBoundingClientRect();
    return !row.closest('[hidden]') && box.height > 0 && box.top >= pane.top && box.bottom <= pane.bottom;
  });

const setVisible = (page, on) =>
  page.evaluate((visible) => {
    Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (visible ? 'visible' : 'hidden') });
    document.dispatchEvent(new Event('visibilitychange'));
  }, on);

test('rows a glide or a find brought into the layout go out of it again once the view has left them', async () => {
  const { page, messages } = await openLong();
  const last = Math.floor((LINES - 1) / 100) * 100;
  // A glide to a far row, then back to the top: the far block goes back out.
  await page.click('#main [data-act="hl-jump"][data-hid="far"]');
  await rested(page);
  assert.ok(await shown(page, FAR), 'the highlighted row glided into view');
  // (the first block, or its stand-in)
  await page.$eval('#main .tr-list', (list) => list.firstElementChild.scrollIntoView({ block: 'start' }));
  await rested(page);
  const afterGlide = await laidOut(page);
  assert.ok(!afterGlide.includes(FAR) && afterGlide.length <= 3 && afterGlide.includes(0), `laid out after the glide and the scroll up: ${afterGlide}`);

  // A find stepping through marks all over the transcript: each mark is brought into view, and no
  // more blocks stay laid out than the view's and the one lines go into.
  await page.fill('#main .tr-find-in', FIND);
  await page.waitForFunction((n) => document.querySelector('#main .tr-find-n')?.textContent === `1/${n}`, FOUND.length);
  let most = [];
  for (let step = 1; step <= FOUND.length; step++) {
    if (step > 1) await page.press('#main .tr-find-in', 'Enter');
    await rested(page);
    assert.ok(await shown(page, FOUND[step - 1]), `mark ${step} in view`);
    const now = await laidOut(page);
    if (now.length > most.length) most = now;
  }
  assert.ok(most.length <= 4, `most blocks laid out during the find: ${most}`);
  assert.ok((await laidOut(page)).includes(last), 'the last block, which lines go into, stays laid out');
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});

test('a glide cut short by the window hiding lands once the window shows again', async () => {
  const { page, messages } = await openLong();
  await page.click('#main [data-act="hl-jump"][data-hid="far"]');
  // Hidden a few frames into the glide, for longer than the glide takes.
  await page.waitForFunction(() => document.getElementById('main').scrollTop > 0);
  await setVisible(page, false);
  await page.waitForTimeout(600);
  await setVisible(page, true);
  await rested(page);
  assert.ok(await shown(page, FAR), 'the highlighted row in view once the window shows');
  await page.waitForTimeout(1000);
  assert.ok(await shown(page, FAR), 'and still there a while later');
  assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
});
