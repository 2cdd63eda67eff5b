// A look at the meeting pane (the window's focus, the 10 s tick) on an ended meeting of 3,000 lines
// that has not changed, in chromium with the fake bridge: after nothing, after a find typed, after a
// find typed and cleared, and after a jump to a highlight. For each: the longest task of the page
// while the look runs (tasks under 50 ms are not reported by the browser: "none" then) and whether the
// look changed the pane, and wrote the transcript's rows anew.
//
//   scripts/dev exec node bench/workspace_look.mjs [LINES] [ROUNDS]
import { contracts, startBrowser } from '../tests/pages/support/browser.mjs';
import { entries, storeScript } from '../tests/pages/support/meetings.mjs';
import { lookChanges, settle as settleDown } from '../tests/pages/support/pane-changes.mjs';

const LINES = Number(process.argv[2] ?? 3000);
const ROUNDS = Number(process.argv[3] ?? 5);
const NOW = Date.now();

const lines = entries(
  Array.from({ length: LINES }, (_, i) => [Math.floor(i / 4) % 3 === 0 ? 'ฉัน' : 'คุณเมย์', `บรรทัดที่ ${i} เรื่องงบประมาณ${i % 40 === 5 ? ' kiwi' : ''} ของไตรมาสหน้า`]),
  3000,
);
const meeting = {
  id: 'bench-long',
  title: 'ประชุมยาว',
  platform: 'zoom',
  startedAt: NOW - 4 * 3_600_000,
  endedAt: NOW - 3_600_000,
  status: 'ended',
  entries: lines,
  highlights: [{ id: 'far', t: lines[Math.floor(LINES * 0.8)].t, quote: 'บรรทัด', at: 1 }],
};

const browser = await startBrowser();
const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));
const { page } = await browser.open('index.html', { init: storeScript([meeting]), answers: { list_models: models } });
await page.waitForFunction((n) => document.querySelectorAll('#main .tr-list .row').length === n, LINES, { timeout: 120_000 });

const settle = () => settleDown(page, { frames: 12 });

// One look: the longest task while it ran (0: none of 50 ms or more), the changes it made to the pane
// and whether they wrote the rows anew.
async function look() {
  await page.evaluate(() => {
    window.__tasks = [];
    window.__taskWatch = new PerformanceObserver((list) => window.__tasks.push(...list.getEntries().map((entry) => entry.duration)));
    window.__taskWatch.observe({ type: 'longtask' });
    document.querySelector('#main .tr-list .row').__kept = true;
  });
  const changes = await lookChanges(page, { movedClock: false, settled: { frames: 12 } });
  return page.evaluate((changed) => {
    window.__taskWatch.takeRecords().forEach((entry) => window.__tasks.push(entry.duration));
    window.__taskWatch.disconnect();
    return { longest: Math.max(0, ...window.__tasks), changed, rewritten: !document.querySelector('#main .tr-list .row').__kept };
  }, changes.length);
}

const before = {
  'nothing': async () => {},
  'a find typed': async () => {
    await page.fill('#main .tr-find-in', 'kiwi');
    await page.waitForFunction(() => document.querySelector('#main .tr-find-n')?.textContent.startsWith('1/'));
  },
  'a find typed and cleared': async () => {
    await page.fill('#main .tr-find-in', 'kiwi');
    await page.waitForFunction(() => document.querySelector('#main .tr-find-n')?.textContent.startsWith('1/'));
    await page.fill('#main .tr-find-in', '');
    await page.waitForFunction(() => document.querySelectorAll('#main .tr-list mark').length === 0);
  },
  'a jump to a highlight': async () => {
    await page.click('#main [data-act="hl-jump"]');
    await page.waitForSelector('#main .row.flash');
    await page.waitForFunction(() => !document.querySelector('#main .row.flash'), null, { timeout: 10_000 });
  },
};

console.log(`a look at an unchanged meeting of ${LINES} lines, ${ROUNDS} rounds each`);
for (const [what, act] of Object.entries(before)) {
  const longest = [];
  let rewritten = 0;
  let changed = 0;
  for (let round = 0; round < ROUNDS; round++) {
    await act();
    await settle();
    const result = await look();
    longest.push(result.longest);
    if (result.rewritten) rewritten++;
    if (result.changed) changed++;
    await settle();
  }
  longest.sort((a, b) => a - b);
  const shown = (ms) => (ms === 0 ? 'none' : `${ms.toFixed(0)} ms`);
  console.log(`after ${what}: longest task median ${shown(longest[Math.floor(ROUNDS / 2)])}, worst ${shown(longest.at(-1))}; pane changed by ${changed} of ${ROUNDS} looks, its rows written anew by ${rewritten}`);
  if (what !== 'nothing') {
    // Back to a plain pane for the next case.
    await page.fill('#main .tr-find-in', '');
    await settle();
  }
}
await browser.close();
