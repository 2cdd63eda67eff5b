// The main window's meeting list over 1,000 stored hour-long meetings, measured from the page: the
// real dispatcher answers list_meetings, search_meetings and get_meeting (bench_list_answer, started
// fresh so the first list is a cold one), and the real page runs in chromium with the fake bridge
// fetching the answers' JSON texts from here over loopback and parsing them, as the shell's bridge
// hands them over.
//
//   scripts/dev exec node bench/workspace_list.mjs [COUNT]
//
// Prints: the list after start (from the refresh's list call to the painted list, the first native
// call included; and to its first screen painted), a later refresh of an emptied list, a refresh that
// finds nothing new, and search keystrokes (from the search's refresh to the list's first screen and
// the pane's head laid out for their paint, and to the whole pane painted; the page waits 250 ms
// after the last keystroke before it starts).
import { spawn, spawnSync } from 'node:child_process';
import { existsSync } from 'node:fs';
import { createServer } from 'node:http';
import { createInterface } from 'node:readline';
import { contracts, startBrowser } from '../tests/pages/support/browser.mjs';

const ROOT = new URL('..', import.meta.url).pathname;
const BUILD = process.env.DUVUZAV_BUILD ?? `${ROOT}build`;
const HELPER = `${BUILD}/bench/bench_list_answer`;
const COUNT = Number(process.argv[2] ?? 1000);
const DATA = `${BUILD}/bench-data/m${COUNT}`;
const ROUNDS = 5;

if (!existsSync(`${DATA}/meetings`)) {
  console.log(`making ${COUNT} hour-long meetings in ${DATA}…`);
  const made = spawnSync(HELPER, [DATA, 'make', String(COUNT)], { stdio: 'inherit' });
  if (made.status !== 0) process.exit(1);
}

// The native side: one command per line, answered in order.
const native = spawn(HELPER, [DATA, 'serve'], { stdio: ['pipe', 'pipe', 'pipe'] });
const waiting = [];
createInterface({ input: native.stdout }).on('line', (line) => {
  const tab = line.indexOf('\t');
  const kind = line.slice(0, tab);
  waiting.shift()?.(kind === 'ok' ? { ok: line.slice(tab + 1) } : { error: JSON.parse(line.slice(tab + 1)) });
});
const nativeTimes = [];
createInterface({ input: native.stderr }).on('line', (line) => {
  const time = /^\[bench\] (\S+) ([\d.]+) ms$/.exec(line);
  if (time) nativeTimes.push({ name: time[1], ms: Number(time[2]) });
});
function callNative(name, args) {
  return new Promise((resolve, reject) => {
    waiting.push((reply) => ('ok' in reply ? resolve(reply.ok) : reject(new Error(reply.error))));
    native.stdin.write(`${name}\t${JSON.stringify(args ?? {})}\n`);
  });
}

// The page asks for an answer with a POST of "name<TAB>arguments" and gets its JSON text.
const relay = createServer((request, response) => {
  let body = '';
  request.on('data', (chunk) => (body += chunk));
  request.on('end', () => {
    const tab = body.indexOf('\t');
    callNative(body.slice(0, tab), JSON.parse(body.slice(tab + 1))).then(
      (text) => response.writeHead(200, { 'access-control-allow-origin': '*' }).end(text),
      (error) => response.writeHead(500, { 'access-control-allow-origin': '*' }).end(error.message),
    );
  });
});
await new Promise((resolve) => relay.listen(0, '127.0.0.1', resolve));
const RELAY = `http://127.0.0.1:${relay.address().port}/`;

// In the page: the three commands go to the native side; the page parses their answers. (Chromium
// takes some 10–30 ms to fetch an hour-long meeting's text over loopback, the relay's own cost: the
// shell's bridge hands the text over in one message.)
function forward(relay) {
  window.__native = async (name, args) => {
    const response = await fetch(relay, { method: 'POST', body: `${name}\t${JSON.stringify(args ?? {})}` });
    const text = await response.text();
    if (!response.ok) throw new Error(text);
    return text;
  };
  // The start-up list waits at the gate until the measurement is watching.
  window.__bench = { calls: [] };
  window.__bench.gate = new Promise((resolve) => (window.__bench.open = resolve));
  for (const name of ['list_meetings', 'search_meetings', 'get_meeting']) {
    window.__fake.answer(name, async (args) => {
      // What the page does right after asking (before it waits for the answer) overlaps the native
      // work: `busy` is how long that took.
      const asked = performance.now();
      const busy = new Promise((resolve) => setTimeout(() => resolve(performance.now() - asked), 0));
      await window.__bench.gate;
      const call = { name, start: performance.now(), busy: await busy };
      window.__bench.calls.push(call);
      const text = await window.__native(name, args);
      call.answered = performance.now();
      const value = JSON.parse(text);
      call.parsed = performance.now();
      if (name === 'get_meeting') call.rows = value?.entries?.length;
      return value;
    });
  }
}

const browser = await startBrowser();
const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
const { page } = await browser.open('index.html', {
  init: `(${forward})(${JSON.stringify(RELAY)})`,
  answers: { list_models: models },
});

// The time from the last list call to the moment `ready` holds and a frame has been painted, and to
// the first painted frame showing meetings (a long list shows its first screen before the rest).
async function measure(ready) {
  return page.evaluate(async (condition) => {
    const check = new Function(`return (${condition})`);
    const painted = () => new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
    // A resize observer's first call comes in the frame that lays the element out, right before
    // that frame is painted (waiting for the frame after would also wait for the rest of the list).
    // Noticed by a mutation observer, so as soon as the page writes it (a poll could come a frame late).
    const shown = (selector) =>
      new Promise((resolve) => {
        const list = document.getElementById('list');
        const look = () => {
          const element = list.querySelector(selector);
          if (!element) return false;
          watcher.disconnect();
          resolve(laidOut(element));
          return true;
        };
        const watcher = new MutationObserver(look);
        if (!look()) watcher.observe(list, { childList: true, subtree: true });
      });
    const laidOut = (element) =>
      new Promise((resolve) => {
        const observer = new ResizeObserver(() => {
          observer.disconnect();
          resolve(performance.now());
        });
        observer.observe(element);
      });
    window.__bench = Object.assign(window.__bench, { laidOut, shown });
    window.__bench.open();
    const firstScreen = shown('#list .mitem');
    while (!check()) await new Promise((resolve) => setTimeout(resolve, 1));
    await painted();
    const done = performance.now();
    const lists = window.__bench.calls.filter((call) => call.name === 'list_meetings');
    const list = lists[lists.length - 1];
    return {
      total: done - list.start,
      firstScreen: (await firstScreen) - list.start,
      native: list.answered - list.start,
      parse: list.parsed - list.answered,
      busy: list.busy,
    };
  }, ready.toString());
}

const listed = `document.querySelectorAll('#list .mitem').length === ${COUNT}`;
const first = await measure(listed);
const refreshes = [];
for (let round = 0; round < ROUNDS; round++) {
  await page.evaluate(() => {
    window.__bench.calls.length = 0;
    document.getElementById('list').replaceChildren();
    window.__fake.emit('transcript', null);
  });
  refreshes.push(await measure(listed));
}

// A refresh that finds nothing new (the 10 s tick, a change notice for another meeting): from the
// list call to the painted frame after the pane's meeting has been read again.
const steady = [];
for (let round = 0; round < ROUNDS; round++) {
  steady.push(
    await page.evaluate(async () => {
      window.__bench.calls.length = 0;
      window.__fake.emit('transcript', null);
      const answered = (name) => window.__bench.calls.find((call) => call.name === name && call.parsed);
      while (!answered('get_meeting')) await new Promise((resolve) => setTimeout(resolve, 1));
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return performance.now() - answered('list_meetings').start;
    }),
  );
}

// Let the background build of the search texts finish, then type.
await new Promise((resolve) => setTimeout(resolve, 5000));
const settled = () =>
  page.waitForFunction(
    (n) => document.querySelectorAll('#list .mitem').length === n && window.__bench.calls.every((call) => call.parsed),
    COUNT,
  );
const searches = [];
// The first three find every meeting and show the newest (the pane's meeting before the search); the
// others show meetings the page has not read before.
const queries = ['งบประมาณ', 'budget', 'ลูกค้าถามเรื่องราคา', 'ประชุมทีม 12', 'ประชุมทีม 5', 'ประชุมทีม 7', 'ประชุมทีม 3', 'ประชุมทีม 88'];
for (const query of queries) {
  await settled();
  await new Promise((resolve) => setTimeout(resolve, 300));
  const result = await page.evaluate(async (text) => {
    window.__bench.calls.length = 0;
    const input = document.getElementById('search');
    const listedAt = window.__bench.shown('.badge.found');
    input.value = text;
    input.dispatchEvent(new Event('input'));
    const key = performance.now();
    const painted = async (condition) => {
      const deadline = performance.now() + 5000;
      while (!condition()) {
        if (performance.now() > deadline)
          throw new Error(`stuck at "${text}": ${document.querySelectorAll('#main .tr-list > .row').length} rows, calls ${JSON.stringify(window.__bench.calls)}`);
        await new Promise((resolve) => setTimeout(resolve, 1));
      }
      await new Promise((resolve) => requestAnimationFrame(() => requestAnimationFrame(resolve)));
      return performance.now();
    };
    const called = (name) => window.__bench.calls.find((call) => call.name === name && call.parsed);
    // The pane's new meeting: when it is written (a mutation observer runs right after the write) and
    // when its head is laid out for the paint (as the list's first screen is timed).
    let paneWritten;
    let paneLaidOut;
    const main = document.getElementById('main');
    const paneWatcher = new MutationObserver(() => {
      const head = main.querySelector('.m-head');
      if (called('get_meeting') && head) {
        paneWritten = performance.now();
        paneLaidOut = window.__bench.laidOut(head);
        paneWatcher.disconnect();
      }
    });
    paneWatcher.observe(main, { childList: true, subtree: true });
    const listed = await listedAt;
    // Every row of the pane's meeting written, and painted.
    const whole = await painted(() => {
      const get = called('get_meeting');
      const rows = document.querySelectorAll('#main .tr-list > .row').length;
      return get && paneLaidOut && rows > 0 && rows === get.rows;
    });
    paneWatcher.disconnect();
    const search = called('search_meetings');
    const get = called('get_meeting');
    const pane = await paneLaidOut;
    return {
      list: listed - search.start,
      pane: pane - search.start,
      whole: whole - search.start,
      fromKey: listed - key,
      search: search.answered - search.start,
      getStart: get.start - search.start,
      getNative: get.answered - get.start,
      getParse: get.parsed - get.answered,
      written: paneWritten - get.parsed,
      paint: pane - paneWritten,
      found: document.querySelectorAll('#list .mitem').length,
    };
  }, query);
  searches.push({ query, ...result });
  await page.evaluate(() => {
    const input = document.getElementById('search');
    input.value = '';
    input.dispatchEvent(new Event('input'));
  });
  // The redraw that clears the search (250 ms later) is over before the next keystroke.
  await page.waitForFunction(() => !document.querySelector('#list .badge.found') && !document.querySelector('#main mark'));
}

// What the benchmark's own relay (page → loopback HTTP → helper → back) adds to an answer.
const relayTimes = await page.evaluate(async (id) => {
  const times = [];
  for (let round = 0; round < 5; round++) {
    const start = performance.now();
    JSON.parse(await window.__native('get_meeting', { id }));
    times.push(performance.now() - start);
  }
  return times;
}, `desktop-${String(COUNT - 1).padStart(6, '0')}`);

const ms = (value) => `${value.toFixed(1).padStart(7)} ms`;
const median = (values) => [...values].sort((a, b) => a - b)[Math.floor(values.length / 2)];
console.log(`${COUNT} stored hour-long meetings`);
console.log(`list after start:   ${ms(first.total)} to the painted list (native answer ${ms(first.native)}, page parse ${ms(first.parse)})`);
console.log(`  page work while the first answer is awaited: ${ms(first.busy)} (in parallel with the native answer, not counted above)`);
console.log(`  first screen of the list laid out for its paint: ${ms(first.firstScreen)}`);
console.log(
  `later refresh:      ${ms(median(refreshes.map((r) => r.total)))} median of ${ROUNDS} (native answer ${ms(median(refreshes.map((r) => r.native)))}, first screen ${ms(median(refreshes.map((r) => r.firstScreen)))})`,
);
console.log(`refresh, nothing new: ${ms(median(steady))} median of ${ROUNDS}, to the painted frame after the pane's read`);
for (const search of searches)
  console.log(
    `search "${search.query}": ${search.found} meetings; from the search call: list (first screen) laid out ${ms(search.list)}, pane laid out ${ms(search.pane)}, whole pane painted ${ms(search.whole)} (native search ${ms(search.search)}); from the keystroke ${ms(search.fromKey)}`,
  );
for (const search of searches)
  console.log(
    `  pane of "${search.query}": get_meeting asked at ${ms(search.getStart)}, its answer ${ms(search.getNative)}, page parse ${ms(search.getParse)}, markup built and written ${ms(search.written)}, then laid out ${ms(search.paint)}`,
  );
console.log(
  `search keystroke, median of ${searches.length}: list laid out ${ms(median(searches.map((s) => s.list)))}, pane laid out ${ms(median(searches.map((s) => s.pane)))}, whole pane painted ${ms(median(searches.map((s) => s.whole)))}; the pane's get_meeting answer as the page sees it ${ms(median(searches.map((s) => s.getNative)))}`,
);
console.log(
  `the relay alone: get_meeting of the newest meeting from an idle page ${relayTimes.map((t) => t.toFixed(1)).join(', ')} ms (native time included)`,
);
const getTimes = nativeTimes.filter((time) => time.name === 'get_meeting').map((time) => time.ms);
console.log(`native get_meeting: ${getTimes.map((t) => t.toFixed(1)).join(', ')} ms`);
const listTimes = nativeTimes.filter((time) => time.name === 'list_meetings').map((time) => time.ms);
console.log(`native list_meetings (the dispatcher alone): ${listTimes.map((t) => t.toFixed(1)).join(', ')} ms`);
const searchTimes = nativeTimes.filter((time) => time.name === 'search_meetings').map((time) => time.ms);
console.log(`native search_meetings: ${searchTimes.map((t) => t.toFixed(1)).join(', ')} ms`);

await browser.close();
relay.close();
native.stdin.end();
