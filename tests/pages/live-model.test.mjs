// The live window against a model of the events it was sent. Each run is a seeded random sequence of
// what reaches the window while a meeting records: lines (one, a burst after a pause, or one said before
// the last ones), partial texts, removals (one, or the last few lines redone), statuses, a new
// recording, the window hidden and shown, scrolls, and pauses in which the far blocks are taken out of
// the layout or put back. After every step the list shows the rows a fresh draw of the lines so far
// gives, in the order they were said (text, speaker, time, order,
// continuation, partial or not), the status shows the last one sent, every stand-in is as high as the
// rows it holds, and a view at the end of the list is still there. A failure names its seed and step;
// LIVE_SEED=<n> runs that seed alone and LIVE_STEPS=<n> sets a run's length, as in
//   scripts/dev exec env LIVE_SEED=37 scripts/test-services node --test tests/pages/live-model.test.mjs
import { after, before, test } from 'node:test';
import assert from 'node:assert/strict';
import { startBrowser } from './support/browser.mjs';
import { liveList } from './support/live-rows.mjs';
import { uiModule } from './support/modules.mjs';
import { seeded } from './support/seeded.mjs';

const { timeLabel } = await uiModule('kit/index.js');

const SEEDS = process.env.LIVE_SEED ? [Number(process.env.LIVE_SEED)] : [11, 23, 37, 58];
const RUN = 400;
const STEPS = Number(process.env.LIVE_STEPS ?? RUN);
// The microphone's speaker label of the settings the fake bridge answers with.
const ME = 'ฉัน';
const SPEAKERS = [ME, 'ผู้เข้าประชุม', 'B'];
const WORDS = ['สวัสดี', 'ครับ', 'ประชุม', 'วันนี้', 'hello', 'budget', 'Q3', '<b>bold</b>', 'a&b', 'ต่อ\nบรรทัดใหม่'];
const STATUSES = [
  { state: 'listening', message: 'กำลังฟัง · ไมค์ + เสียงลำโพง' },
  { state: 'loading', message: 'กำลังโหลดโมเดลถอดเสียง…' },
  { state: 'loading', message: 'พักถอดข้อความสดระหว่างเล่นเกม (ยังอัดเสียงอยู่)' },
  { state: 'error', message: 'ไมโครโฟนหลุด' },
  { state: 'listening', message: '' },
];

// What the window was sent, and what a fresh draw of it shows.
function newModel(label, entries, status) {
  return { label, finals: [...entries], partials: new Map(), empty: entries.length === 0, status, hidden: false };
}

function drawn(model) {
  const rows = model.empty ? [{ empty: `กำลังฟัง ${model.label}ข้อความจะขึ้นตรงนี้เมื่อมีคนพูด` }] : [];
  model.finals.forEach((line, n) =>
    rows.push({
      id: line.id,
      who: line.speaker,
      t: timeLabel(line.t),
      say: line.text,
      cont: n > 0 && model.finals[n - 1].speaker === line.speaker,
      draft: false,
      me: line.speaker === ME,
    }),
  );
  for (const [speaker, partial] of model.partials)
    rows.push({ id: null, who: speaker, t: partial.t === undefined ? '' : timeLabel(partial.t), say: `${partial.text} …`, cont: false, draft: true, me: speaker === ME });
  return rows;
}

// The events of one step and what they do to the model. A step is plain data, so that a failure can
// show it.
function stepper(random) {
  let number = 0;
  let t = 0;
  let meetings = 0;
  const text = () => Array.from({ length: 1 + random.int(5) }, () => random.pick(WORDS)).join(' ');
  const line = () => {
    t += random.chance(0.1) ? 0 : random.int(6000);
    number += 1;
    return { id: `${t.toString(36)}-${number}`, speaker: random.pick(SPEAKERS), text: text(), t };
  };
  const lines = (count) => Array.from({ length: count }, line);
  // A line decoded after later ones (a microphone line held for the speaker track): said up to 20 s
  // before the last.
  const late = () => {
    number += 1;
    const at = Math.max(0, t - random.int(20_000));
    return { id: `${at.toString(36)}-${number}`, speaker: random.pick(SPEAKERS), text: text(), t: at };
  };
  const partial = (model) => {
    const speaker = random.pick(SPEAKERS);
    if (random.chance(0.25)) return { speaker, text: '' };
    const at = random.chance(0.7) ? { t: t + random.int(4000) } : {};
    return { speaker, text: text(), ...at };
  };
  const someId = (model) => {
    const finals = model.finals;
    if (!finals.length || random.chance(0.05)) return 'zz-0';
    // Mostly recent lines (echoes and redone lines), at times any.
    return random.chance(0.7) ? finals[Math.max(0, finals.length - 1 - random.int(10))].id : random.pick(finals).id;
  };
  const choices = [
    [30, () => ({ events: [['transcript', line()]] })],
    [6, () => ({ events: [['transcript', late()]] })],
    [7, () => ({ events: lines(5 + random.int(40)).map((one) => ['transcript', one]) })],
    [20, (model) => ({ events: [['transcript-partial', partial(model)]] })],
    [12, (model) => ({ events: [['transcript-remove', someId(model)]] })],
    // The last lines taken away and sent again under new ids, as when the language changes.
    [4, (model) => {
      const gone = model.finals.slice(-1 - random.int(6));
      return { events: [...gone.map((one) => ['transcript-remove', one.id]), ...lines(gone.length).map((one) => ['transcript', one])] };
    }],
    [4, () => ({ events: [random.chance(0.2) ? ['live-stopping', null] : ['live-status', random.pick(STATUSES)]] })],
    [1, () => {
      meetings += 1;
      return { events: [['live-started', { meetingId: `m-${meetings}`, startedAt: 0, label: `App ${meetings}`, entries: lines(random.int(4)), status: random.pick(STATUSES) }]] };
    }],
    [4, (model) => ({ window: model.hidden ? 'show' : 'hide' })],
    [8, () => ({ scroll: random.pick(['top', 'end', random.next()]) })],
    [6, () => ({ pause: true })],
  ];
  const total = choices.reduce((sum, [weight]) => sum + weight, 0);
  return (model) => {
    let left = random.int(total);
    for (const [weight, make] of choices) {
      if (left < weight) return make(model);
      left -= weight;
    }
    throw new Error('no step');
  };
}

function apply(model, step) {
  for (const [name, payload] of step.events ?? []) {
    if (name === 'transcript') {
      model.empty = false;
      model.partials.delete(payload.speaker);
      // At its time's place, as the recorder stores it: after the last line not said later; at the same
      // time another speaker's line goes before the microphone's.
      const later = (other) => other.t > payload.t || (other.t === payload.t && payload.speaker !== ME && other.speaker === ME);
      let at = model.finals.length;
      while (at > 0 && later(model.finals[at - 1])) at--;
      model.finals.splice(at, 0, payload);
    } else if (name === 'transcript-partial') {
      model.partials.delete(payload.speaker);
      if (payload.text) {
        model.empty = false;
        model.partials.set(payload.speaker, payload);
      }
    } else if (name === 'transcript-remove') {
      model.finals = model.finals.filter((line) => line.id !== payload);
    } else if (name === 'live-status') {
      model.status = payload;
    } else if (name === 'live-stopping') {
      model.status = { state: 'loading', message: 'ถอดเสียงช่วงสุดท้ายอยู่…' };
    } else if (name === 'live-started') {
      Object.assign(model, newModel(payload.label, payload.entries, payload.status), { hidden: model.hidden });
    }
  }
  if (step.window === 'hide') model.hidden = true;
  if (step.window === 'show') {
    // Text still being spoken is not sent to a hidden window: what it had is gone once it shows.
    model.hidden = false;
    model.partials.clear();
  }
}

// The step in the page: the events through the fake bridge, the window hidden (out of the layout, as
// a hidden window lays nothing out) or shown, a scroll, or two frames' pause.
const perform = (page, step) =>
  page.evaluate(async ({ events = [], window: shown, scroll, pause }) => {
    for (const [name, payload] of events) window.__fake.emit(name, payload);
    // The page is told it is hidden before it stops laying out, and laid out before it is told it shows.
    const told = (on) => {
      Object.defineProperty(document, 'visibilityState', { configurable: true, get: () => (on ? 'visible' : 'hidden') });
      document.dispatchEvent(new Event('visibilitychange'));
    };
    if (shown === 'hide') {
      told(false);
      document.body.style.display = 'none';
    } else if (shown === 'show') {
      document.body.style.display = '';
      told(true);
    }
    const list = document.getElementById('list');
    if (scroll !== undefined) list.scrollTop = scroll === 'top' ? 0 : scroll === 'end' ? list.scrollHeight : scroll * (list.scrollHeight - list.clientHeight);
    if (pause) await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
  }, step);

const describe = (step) =>
  step.events
    ? step.events.map(([name, payload]) => `${name} ${JSON.stringify(payload)}`).join('; ').slice(0, 400)
    : JSON.stringify(step);

function sameRows(shown, expected) {
  const at = shown.findIndex((row, n) => JSON.stringify(row) !== JSON.stringify(expected[n]));
  if (at < 0 && shown.length === expected.length) return;
  const n = at < 0 ? shown.length : at;
  assert.fail(`row ${n} of ${shown.length} shown, ${expected.length} drawn:\n  shown ${JSON.stringify(shown[n])}\n  drawn ${JSON.stringify(expected[n])}`);
}

let browser;
before(async () => (browser = await startBrowser()));
after(async () => browser?.close());

for (const seed of SEEDS) {
  test(`seed ${seed}: after each of ${STEPS} random steps the live list is a fresh draw of what it was sent`, async () => {
    const status = { state: 'loading', message: 'กำลังโหลดโมเดลถอดเสียง…' };
    const start = { meetingId: 'm-0', startedAt: 0, label: 'Zoom', entries: [], status };
    const { page, messages } = await browser.open('live.html', { answers: { get_live: { recording: start, prompt: null } } });
    await page.setViewportSize({ width: 380, height: 400 });
    await page.waitForSelector('body.recording');
    // Chromium's own scroll anchoring, which not every web view has, is off: the page keeps its view.
    await page.addStyleTag({ content: '#list { overflow-anchor: none }' });
    await page.waitForFunction(() => window.__fake.names().includes('get_live'));
    const random = seeded(seed);
    const next = stepper(random);
    const model = newModel(start.label, [], status);
    const done = [];
    let standIns = 0;
    // Where the view was after the step before, and whether the list followed its end when the window hid.
    let was = { gap: 0, visible: true };
    let followOnShow = true;
    for (let n = 1; n <= STEPS; n++) {
      const step = next(model);
      done.push(step);
      apply(model, step);
      await perform(page, step);
      try {
        const list = await liveList(page);
        sameRows(list.rows, drawn(model));
        assert.deepEqual(list.status, { text: model.status.message, error: model.status.state === 'error' }, 'the status bar');
        assert.deepEqual(list.wrongStandIns, [], 'stand-ins as high as their rows');
        standIns = Math.max(standIns, list.standIns);
        // A view at the end of the list stays there, and one within 60 px of it follows new rows (the
        // end is where the scroll can go: a pixel short of the rows' height, which has fractions).
        const visible = !model.hidden;
        if (step.window === 'hide') followOnShow = was.gap < 60;
        else if (step.window === 'show') assert.ok(!followOnShow || list.gap <= 1, `shown at the end, as when it hid (${list.gap} px from it)`);
        else if (visible && was.visible && step.scroll === undefined) {
          const rows = (step.events ?? []).some(([name, payload]) => ['transcript', 'live-started'].includes(name) || (name === 'transcript-partial' && payload.text));
          if (rows && was.gap < 60) assert.ok(list.gap <= 1, `follows new rows (${was.gap} then ${list.gap} px from the end)`);
          else if (was.gap <= 1) assert.ok(list.gap <= 1, `stays at the end (${list.gap} px from it)`);
        }
        was = { gap: list.gap, visible };
        assert.deepEqual(messages.filter((text) => text.startsWith('pageerror')), []);
      } catch (error) {
        const earlier = done.slice(-6, -1);
        const lines = earlier.map((one, k) => `  step ${n - earlier.length + k}: ${describe(one)}`);
        error.message = `seed ${seed}, step ${n}: ${describe(step)}\nthe steps before:\n${lines.join('\n')}\nreplay with LIVE_SEED=${seed}${STEPS === RUN ? '' : ` LIVE_STEPS=${STEPS}`}\n${error.message}`;
        // The reporter prints the stack, made with the first message.
        error.stack = error.message;
        throw error;
      }
    }
    // A whole run is long enough to take blocks out of the layout.
    if (STEPS >= RUN) assert.ok(standIns > 0, 'no block was ever out of the layout');
  });
}
