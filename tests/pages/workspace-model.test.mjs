// The main window's meeting pane against the meetings as stored, in seeded random runs of what happens
// to a shown meeting: lines a recording stores with their notices (or with a notice lost), lines taken
// back, lines the browser extension's host stores without notices, speakers renamed by the sync, line
// edits, looks, a refine's news, the window hidden and shown, scrolls, finds, highlight jumps and
// another meeting chosen. After each step whose changes the pane has been told of (or a look since
// brought), its rows are those a whole draw of the stored meeting gives (text, speaker, time, order,
// continuation, lock), the row the person last asked for (by a scroll, a find or a jump) is in view, and
// a look then changes nothing in the pane (whatever the step did to it, the meeting is as drawn). The
// seeds reach the hard cases a few times each (edits, a refine that runs and ends with or without its
// news, writes while it runs, lines taken back and highlights jumped to out of the layout): the test
// says so when a change of the generator stops reaching one.
//
// A failing run prints its seed and steps; DUVUZAV_MODEL_SEED=<seed> runs that seed alone (with
// DUVUZAV_MODEL_STEPS=<n> steps).
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { isDeepStrictEqual } from 'node:util';
import { contracts, startBrowser } from './support/browser.mjs';
import { storeScript } from './support/meetings.mjs';
import { paneChanges, settle as settleDown } from './support/pane-changes.mjs';
import { uiModule } from './support/modules.mjs';
import { seeded } from './support/seeded.mjs';

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

const NOW = new Date(2026, 11, 14, 15, 0).getTime();
const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
// Seeds whose runs, together, reach each hard case a few times (the test checks that they do).
const SEEDS = process.env.DUVUZAV_MODEL_SEED ? [Number(process.env.DUVUZAV_MODEL_SEED)] : [10, 19, 33, 45, 52, 55];
const RUN = 30;
const STEPS = Number(process.env.DUVUZAV_MODEL_STEPS ?? RUN);
const SPEAKERS = ['ฉัน', 'คุณเมย์', 'Anna'];
const WORDS = ['งบประมาณ', 'ลูกค้า', 'แผนงาน', 'ส่งมอบ', 'ทดสอบ', 'roadmap', 'budget', 'ประชุม', 'สัปดาห์หน้า', 'kiwi'];
const FIND = 'kiwi';

function sayText(random) {
  const words = Array.from({ length: 2 + random.int(random.next() < 0.15 ? 40 : 7) }, () => random.pick(WORDS));
  return words.join(' ');
}

// `count` lines with ids `<prefix>-<n>`, in runs of one speaker.
function makeLines(random, prefix, count) {
  const lines = [];
  let speaker = SPEAKERS[0];
  let t = 0;
  for (let n = 1; n <= count; n++) {
    if (random.next() < 0.4) speaker = random.pick(SPEAKERS);
    t += 2000 + random.int(7000);
    lines.push({ id: `${prefix}-${n}`, speaker, text: sayText(random), t });
  }
  return lines;
}

function makeMeetings(random) {
  const done = makeLines(random, 'd', 260);
  // Two in each block of rows but the last, which is always laid out, and one in it.
  const highlights = [0, 0, 100, 100, 200].map((from, n) => {
    const line = done[from + random.int(from < 200 ? 100 : 60)];
    return { id: `h${n}`, t: line.t, quote: line.text.slice(0, 40), at: n };
  });
  return [
    { id: 'rec', title: 'กำลังบันทึก', platform: 'zoom', startedAt: NOW - 30 * 60_000, status: 'live', entries: makeLines(random, 'x', 240) },
    { id: 'ext', title: 'จากเบราว์เซอร์', platform: 'meet', source: 'extension', startedAt: NOW - 60 * 60_000, status: 'live', entries: makeLines(random, 'e', 90) },
    { id: 'done', title: 'ประชุมที่จบแล้ว', platform: 'teams', startedAt: NOW - 3 * 3_600_000, endedAt: NOW - 2 * 3_600_000, status: 'ended', entries: done, highlights },
  ];
}

// What the pane's transcript shows, row by row, and how the rows stand in the view.
const paneRows = (page) =>
  page.evaluate(() => {
    const list = document.querySelector('#main .tr-list');
    if (!list) return null;
    let speaker = '';
    const rows = [...list.querySelectorAll('.row[data-ix]')].map((row) => {
      const who = row.querySelector('.who');
      if (who) speaker = who.textContent;
      return {
        ix: Number(row.dataset.ix),
        id: row.querySelector('.say').dataset.eid,
        t: Number(row.dataset.t),
        speaker,
        text: row.querySelector('.say').textContent,
        label: row.querySelector('.line .t')?.textContent ?? null,
        cont: row.classList.contains('cont'),
        locked: who ? who.disabled : null,
      };
    });
    return { rows, count: document.querySelector('#main .tr-head .count')?.textContent };
  });

// The stand-ins of the blocks out of the layout whose height is not that of the rows they hold.
const wrongStandIns = (page) =>
  page.$$eval('#main .tr-list > .far-spacer', (spacers) =>
    spacers.flatMap((spacer) => {
      const block = spacer.firstElementChild;
      block.hidden = false;
      const rows = block.getBoundingClientRect().height;
      block.hidden = true;
      const standIn = spacer.getBoundingClientRect().height;
      return Math.abs(standIn - rows) > 1 ? [`rows from ${block.firstElementChild.dataset.ix}: ${standIn} for ${rows}`] : [];
    }),
  );

// Where a row is: within the view of the pane it scrolls in, or not.
const inView = (page, asked) =>
  page.evaluate((want) => {
    const list = document.querySelector('#main .tr-list');
    if (!list) return true;
    const box = document.getElementById('main').getBoundingClientRect();
    if (want === 'end') {
      const last = [...list.querySelectorAll('.row[data-ix]')].at(-1);
      const at = last?.getBoundingClientRect();
      return !at || (at.height > 0 && at.bottom <= box.bottom + 1 && at.top >= box.top - 1);
    }
    const say = list.querySelector(`.say[data-eid="${CSS.escape(want)}"]`);
    if (!say) return true; // gone, or not drawn yet
    const at = say.closest('.row').getBoundingClientRect();
    return at.height > 0 && at.top >= box.top - 1 && at.bottom <= box.bottom + 1;
  }, asked);

// Six still frames are enough here: the runs wait for the pane to settle hundreds of times.
const settle = (page) => settleDown(page, { frames: 6 });

// How often the hard cases were reached, over all the seeds run.
const reached = {};
const reach = (what) => (reached[what] = (reached[what] ?? 0) + 1);

async function run(seed, timeLabel) {
  const random = seeded(seed);
  const meetings = makeMeetings(random);
  const recording = { meetingId: 'rec', startedAt: NOW - 30 * 60_000, label: 'Zoom', entries: [], status: { state: 'listening', message: '' } };
  const { page, messages } = await browser.open('index.html', {
    startAt: NOW,
    init: `${storeScript(meetings)};
      window.__refining = [];
      window.__fake.answer('get_live', () => ({ recording: ${JSON.stringify(recording)}, prompt: null, refining: window.__refining }));`,
    answers: { list_models: models },
  });
  await page.waitForSelector('#main .tr-list .row');
  await settle(page);

  // The model: the meeting shown, how many looks the pane may still need before it shows what is
  // stored (for changes it was not told of), the row asked for, the window hidden, the refine's phase.
  // `unheard`: a refine ended without its news, which the page learns at the next look (or when the
  // window shows, or the meetings are said to have changed).
  const model = { shown: 'rec', debt: 0, asked: null, hidden: false, refine: 'none', unheard: false };
  const heard = () => (model.unheard = false);
  const owed = (id, looks) => {
    if (model.shown === id) model.debt = Math.max(model.debt, looks);
  };
  // Lets the redraws the step asked for happen (they wait for 800 ms of quiet), until time moving on
  // brings no more (the 10 s look may come meanwhile, and its redraw after it).
  const drawn = async () => {
    for (;;) {
      const calls = await page.evaluate(() => window.__fake.calls.length);
      await page.clock.fastForward(900);
      await settle(page);
      if ((await page.evaluate(() => window.__fake.calls.length)) === calls) return;
    }
  };
  const stored = (id) => page.evaluate((key) => window.__store.get(key), id);
  const storeLines = (id, entries) =>
    page.evaluate(([key, lines]) => {
      window.__store.docs.get(key).entries = lines;
    }, [id, entries]);
  const emit = (event, payload) => page.evaluate(([name, value]) => window.__fake.emit(name, value), [event, payload]);
  const nextLine = (lines, prefix) => {
    const last = lines.at(-1);
    const number = Math.max(0, ...lines.map((line) => Number(line.id.split('-')[1]) || 0)) + 1;
    return { id: `${prefix}-${number}`, speaker: random.next() < 0.5 ? last?.speaker ?? SPEAKERS[0] : random.pick(SPEAKERS), text: sayText(random), t: (last?.t ?? 0) + 2000 + random.int(5000) };
  };
  const viewRowId = () =>
    page.evaluate(() => {
      const list = document.querySelector('#main .tr-list');
      const view = document.getElementById('main').getBoundingClientRect();
      const top = Math.max(view.top, list.getBoundingClientRect().top);
      const middle = (top + Math.min(view.bottom, list.getBoundingClientRect().bottom)) / 2;
      for (const row of list.querySelectorAll(':scope > .tr-block > .row[data-ix]')) {
        const at = row.getBoundingClientRect();
        // A row the pane shows only part of is no row asked for.
        if (at.bottom >= middle) return at.top >= view.top && at.bottom <= view.bottom ? row.querySelector('.say').dataset.eid : null;
      }
      return null;
    });
  // Rows come into view at sizes of their own: a person scrolls on until the end stays.
  const scrollToEnd = async () => {
    for (let tries = 0; tries < 6; tries++) {
      await page.$eval('#main', (pane) => (pane.scrollTop = pane.scrollHeight));
      await settle(page);
      if (await page.$eval('#main', (pane) => pane.scrollHeight - pane.scrollTop - pane.clientHeight < 1)) return;
    }
  };
  const lockOf = (id) => (id === 'rec' || id === 'ext' ? 'live' : model.refine === 'none' || model.refine === 'lost' ? null : 'refine');

  const steps = {
    // The recorder stores a line and tells of it, or its notice is lost. Now and then the line was said
    // before the last ones (decoded late): it is stored at its time's place, as the recorder does.
    async recorded() {
      const entries = (await stored('rec')).entries;
      const line = nextLine(entries, 'x');
      const late = entries.length > 0 && random.next() < 0.25;
      if (late) line.t = Math.max(0, entries.at(-1).t - random.int(15_000));
      const later = (other) => other.t > line.t || (other.t === line.t && line.speaker !== 'ฉัน' && other.speaker === 'ฉัน');
      let at = entries.length;
      while (at > 0 && later(entries[at - 1])) at--;
      await storeLines('rec', entries.toSpliced(at, 0, line));
      const told = random.next() < 0.8;
      if (told) await emit('transcript', line);
      else owed('rec', 2);
      await drawn();
      return `a recorded line${late ? ' said before the last' : ''}${told ? '' : ', its notice lost'}`;
    },
    // The recorder takes a line back: its last, or an earlier one (an echo of the other track).
    async takenBack() {
      const entries = (await stored('rec')).entries;
      if (entries.length < 2) return 'nothing to take back';
      const gone = entries.at(random.next() < 0.4 ? -1 : -1 - random.int(entries.length - 1));
      // A person who follows the recording keeps its transcript at the end.
      if (model.shown === 'rec' && !model.hidden && random.next() < 0.5) {
        await scrollToEnd();
        model.asked = 'end';
      }
      const far = model.shown === 'rec' && !model.hidden && (await page.evaluate((id) => Boolean(document.querySelector(`#main .say[data-eid="${id}"]`)?.closest('[hidden]')), gone.id));
      if (far) reach('a line taken back out of the layout');
      await storeLines('rec', entries.filter((line) => line.id !== gone.id));
      await emit('transcript-remove', gone.id);
      await drawn();
      return `a recorded line taken back (${gone.id}${far ? ', out of the layout' : ''})`;
    },
    // The extension's host stores its meeting: a line more, now and then an earlier one corrected.
    async extension() {
      const entries = (await stored('ext')).entries.map((line) => ({ ...line }));
      entries.push(nextLine(entries, 'e'));
      if (random.next() < 0.4) entries[random.int(entries.length)].text = sayText(random);
      await storeLines('ext', entries);
      owed('ext', 1);
      await drawn();
      return 'the extension stores its meeting';
    },
    // The sync renames a speaker in a meeting, and tells the windows or not.
    async renamed() {
      const id = random.pick(['ext', 'done']);
      const entries = (await stored(id)).entries;
      const from = random.pick(SPEAKERS);
      const to = from === 'Anna' ? 'Anna B.' : from === 'Anna B.' ? 'Anna' : from;
      await storeLines(id, entries.map((line) => (line.speaker === from ? { ...line, speaker: to === from ? `${from}*` : to } : line)));
      if (id === 'done' && model.refine !== 'none' && model.refine !== 'lost') reach('a write while the refine runs or waits');
      const told = random.next() < 0.5;
      if (told) {
        await emit('transcript', null);
        heard();
      } else owed(id, 1);
      await drawn();
      return `the sync renames ${from} in ${id}${told ? '' : ', untold'}`;
    },
    async look() {
      await page.evaluate(() => window.dispatchEvent(new Event('focus')));
      await drawn();
      if (!model.hidden) {
        model.debt = Math.max(0, model.debt - 1);
        heard();
      }
      return 'a look';
    },
    // A line of the ended meeting edited in place.
    async edit() {
      // A refine's end not heard of yet keeps the lines locked in the page until the next look.
      if (model.shown !== 'done' || lockOf('done') || model.unheard || model.hidden) return 'no edit here';
      await page.click('#main [data-act="edit"]');
      await page.waitForSelector('#main .tr-list .say[contenteditable]', { state: 'attached' });
      // The button is at the pane's top: the pane scrolled there to press it, and the person reads on
      // from what is in view now.
      model.asked = await viewRowId();
      const id = await page.evaluate(() => {
        const list = document.querySelector('#main .tr-list');
        const box = document.getElementById('main').getBoundingClientRect();
        const says = [...list.querySelectorAll(':scope > .tr-block > .row .say[contenteditable]')];
        return says.find((say) => say.getBoundingClientRect().top >= box.top)?.dataset.eid ?? null;
      });
      const text = sayText(random);
      if (id) {
        await page.$eval(`#main .say[data-eid="${id}"]`, (say, value) => {
          say.focus();
          say.textContent = value;
          say.blur();
        }, text);
      }
      await page.click('#main [data-act="edit"]');
      await page.waitForSelector('#main .tr-list .say:not([contenteditable])', { state: 'attached' });
      await page.waitForFunction(([key, value]) => !key || window.__store.get('done').entries.find((line) => line.id === key)?.text === value, [id, text]);
      await drawn();
      reach('an edit');
      return `a line of done edited (${id})`;
    },
    // The refine of the ended meeting moves on a phase; its end comes with its news, or unannounced.
    async refine() {
      const phase = model.refine;
      if (phase === 'none' || phase === 'lost') {
        model.refine = 'waiting';
        await page.evaluate(() => {
          window.__refining = [{ id: 'done', progress: null }];
          window.__fake.emit('refine-waiting', { id: 'done' });
        });
      } else if (phase === 'waiting') {
        model.refine = 'running';
        reach('a refine that runs');
        const progress = Math.round(random.next() * 100) / 100;
        await page.evaluate((value) => {
          window.__refining = [{ id: 'done', progress: value }];
          window.__fake.emit('refine-progress', { id: 'done', progress: value });
        }, progress);
      } else {
        // The refined lines replace the stored ones.
        const refined = (await stored('done')).entries.map((line, n) => ({ ...line, id: `r${n + 1}-${n + 1}`, text: random.next() < 0.3 ? sayText(random) : line.text }));
        await page.evaluate((lines) => {
          const meeting = window.__store.docs.get('done');
          meeting.entries = lines;
          meeting.refined = true;
          window.__refining = [];
        }, refined);
        const told = random.next() < 0.7;
        model.refine = told ? 'none' : 'lost';
        reach(told ? 'a refine that ends' : 'a refine that ends unannounced');
        if (told) {
          await emit('refine-done', { id: 'done', refined: true });
          await emit('transcript', null);
          heard();
        } else {
          model.unheard = true;
          owed('done', 1);
        }
      }
      await drawn();
      return `refine of done: ${model.refine}`;
    },
    async hideOrShow() {
      model.hidden = !model.hidden;
      if (!model.hidden) heard();
      await page.evaluate((hidden) => {
        Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (hidden ? 'hidden' : 'visible') });
        document.dispatchEvent(new Event('visibilitychange'));
      }, model.hidden);
      await drawn();
      return model.hidden ? 'the window hidden' : 'the window shown';
    },
    async scroll() {
      if (model.hidden) return 'no scroll while hidden';
      const end = random.next() < 0.25;
      const share = random.next();
      if (end) await scrollToEnd();
      else {
        await page.$eval('#main', (pane, part) => (pane.scrollTop = part * (pane.scrollHeight - pane.clientHeight)), share);
        await settle(page);
      }
      model.asked = end ? 'end' : await viewRowId();
      return end ? 'scrolled to the end' : `scrolled to ${model.asked}`;
    },
    async find() {
      if (model.hidden || !(await page.$('#main .tr-find-in'))) return 'no find here';
      const has = (await page.inputValue('#main .tr-find-in')) !== '';
      const what = !has ? 'type' : random.pick(['next', 'next', 'clear']);
      if (what === 'type') await page.fill('#main .tr-find-in', FIND);
      else if (what === 'next') await page.press('#main .tr-find-in', 'Enter');
      else await page.fill('#main .tr-find-in', '');
      await settle(page);
      if (what !== 'clear') model.asked = await page.evaluate(() => document.querySelector('#main mark.cur')?.closest('.row').querySelector('.say').dataset.eid ?? null);
      return `find: ${what} (${model.asked})`;
    },
    async jump() {
      if (model.hidden || model.shown !== 'done') return 'no highlight here';
      // Each highlight whose row is there, and whether that row is out of the layout.
      const targets = await page.evaluate(() => {
        const meeting = window.__store.get('done');
        const ids = [...document.querySelectorAll('#main [data-act="hl-jump"]')].map((button) => button.dataset.hid);
        return ids.flatMap((hid) => {
          const t = meeting.highlights.find((item) => item.id === hid)?.t;
          const row = document.querySelector(`#main .tr-list .row[data-t="${t}"]`);
          return row ? [{ hid, far: Boolean(row.closest('[hidden]')) }] : [];
        });
      });
      if (targets.length === 0) return 'no highlight to jump to';
      // Mostly to a row out of the layout, when there is one: the hard way there.
      const far = targets.filter((target) => target.far);
      const preferFar = random.next() < 0.7;
      const target = far.length > 0 && preferFar ? random.pick(far) : random.pick(targets);
      if (target.far) reach('a jump to a row out of the layout');
      const hid = target.hid;
      await page.click(`#main [data-act="hl-jump"][data-hid="${hid}"]`);
      await settle(page);
      // The row's flash is over before the next step.
      await page.clock.fastForward(2000);
      await page.waitForFunction(() => !document.querySelector('#main .row.flash'));
      await settle(page);
      model.asked = await page.evaluate((key) => {
        const t = window.__store.get('done').highlights.find((item) => item.id === key).t;
        return document.querySelector(`#main .tr-list .row[data-t="${t}"] .say`).dataset.eid;
      }, hid);
      return `jump to ${hid} (${model.asked}${target.far ? ', out of the layout' : ''})`;
    },
    async choose() {
      if (model.hidden) return 'no choice while hidden';
      // The ended meeting, where most is done, is chosen most often.
      const id = random.pick(['rec', 'ext', 'done', 'done'].filter((key) => key !== model.shown));
      await page.click(`#list .mitem[data-id="${id}"]`);
      await page.waitForFunction((key) => document.querySelector('#main h1.title')?.textContent === window.__store.get(key).title, id);
      await drawn();
      model.shown = id;
      // The lines are read anew; a refine's end not heard of yet still locks them until a look.
      model.debt = id === 'done' && model.unheard ? 1 : 0;
      model.asked = null;
      return `${id} chosen`;
    },
  };
  const weights = { recorded: 5, takenBack: 2, extension: 3, renamed: 2, look: 3, edit: 2, refine: 3, hideOrShow: 1, scroll: 3, find: 2, jump: 3, choose: 3 };
  const deck = Object.entries(weights).flatMap(([name, weight]) => Array(weight).fill(name));

  const done = [];
  try {
    for (let step = 1; step <= STEPS; step++) {
      // A hidden window is shown again within a few steps.
      const name = model.hidden && random.next() < 0.4 ? 'hideOrShow' : random.pick(deck);
      done.push(`${step}. ${await steps[name]()}`);
      if (model.hidden) continue;
      if (model.debt === 0) {
        const meeting = await stored(model.shown);
        const lock = lockOf(model.shown);
        let previous;
        const want = meeting.entries.map((line, ix) => {
          const cont = ix > 0 && previous === line.speaker;
          previous = line.speaker;
          return { ix, id: line.id, t: line.t, speaker: line.speaker, text: line.text, label: cont ? null : timeLabel(line.t), cont, locked: cont ? null : lock !== null };
        });
        const have = await paneRows(page);
        const wrong = want.findIndex((row, ix) => !isDeepStrictEqual(row, have?.rows[ix]));
        if (wrong >= 0 || have.rows.length !== want.length)
          assert.fail(`the rows are not those of the stored meeting ${model.shown} (${have.rows.length} shown, ${want.length} stored), first at ${wrong}:\n  shown  ${JSON.stringify(have.rows[wrong])}\n  stored ${JSON.stringify(want[wrong])}`);
        assert.equal(have.count, `${want.length} ข้อความ`);
      }
      assert.deepEqual(await wrongStandIns(page), [], 'every stand-in is as high as its rows');
      if (model.asked !== null) assert.ok(await inView(page, model.asked), `the row asked for (${model.asked}) is in view`);
      // The pane holds what it was drawn with: a look now finds nothing to change in it.
      if (model.debt === 0 && !model.unheard) {
        const changes = await paneChanges(page, async () => {
          await page.evaluate(() => window.dispatchEvent(new Event('focus')));
          await drawn();
        }, { frames: 6 });
        assert.deepEqual(changes, [], 'a look on the unchanged meeting changes nothing in the pane');
        reach('a look on the unchanged meeting');
      }
    }
    assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
  } catch (error) {
    throw new Error(`seed ${seed} failed at step ${done.length} (replay: DUVUZAV_MODEL_SEED=${seed} DUVUZAV_MODEL_STEPS=${done.length}):\n${done.join('\n')}\n${error.message}`);
  } finally {
    await page.context().close();
  }
}

test('the pane shows the stored meeting and keeps the row asked for in view, through seeded runs of what happens to it', async () => {
  const { timeLabel } = await uiModule('kit/index.js');
  for (const seed of SEEDS) await run(seed, timeLabel);
  if (process.env.DUVUZAV_MODEL_SEED || STEPS < RUN) return;
  const hard = ['an edit', 'a refine that runs', 'a refine that ends', 'a refine that ends unannounced', 'a write while the refine runs or waits', 'a line taken back out of the layout', 'a jump to a row out of the layout'];
  for (const what of hard) assert.ok((reached[what] ?? 0) >= 2, `the seeds reach ${what} ${reached[what] ?? 0} times: ${JSON.stringify(reached)}`);
});
