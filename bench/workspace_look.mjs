// A look at the meeting pane (the window's focus, the 10 s tick) on an ended meeting of 3,000 lines
// that has not changed, in chromium with the fake bridge: after nothing, after a find typed, after a
// find typed and cleared, and after a jump to a highlight. For each: the longest task of the page
// while the look runs (tasks under 50 ms are not reported by the browser: "none" then) and whether the
// look wrote the transcript's rows anew.
//
//   scripts/dev exec node bench/workspace_look.mjs [LINES] [ROUNDS]
import { contracts, startBrowser } from '../tests/pages/support/browser.mjs';
import { entries, storeScript } from '../tests/pages/support/meetings.mjs';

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

// Waits until nothing in the pane has changed or scrolled for a dozen frames.
const settle = () =>
  page.evaluate(
    () =>
      new Promise((resolve) => {
        const main = document.getElementById('main');
        let changed = true;
        const watcher = new MutationObserver(() => (changed = true));
        watcher.observe(main, { subtree: true, childList: true, attributes: true, characterData: true });
        let last = '';
        let quiet = 0;
        const frame = () => {
          const now = `${main.scrollTop} ${main.querySelector('.tr-list')?.scrollTop}`;
          quiet = changed || now !== last ? 0 : quiet + 1;
          changed = false;
          last = now;
          if (quiet >= 12) {
            watcher.disconnect();
            resolve();
          } else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }),
  );

// One look: the longest task while it ran (0: none of 50 ms or more) and whether the rows were replaced.
async function look() {
  return page.evaluate(async () => {
    const tasks = [];
    const observer = new PerformanceObserver((list) => tasks.push(...list.getEntries().map((entry) => entry.duration)));
    observer.observe({ type: 'longtask' });
    const row = document.querySelector('#main .tr-list .row');
    const reads = window.__fake.names().filter((name) => name === 'get_meeting').length;
    window.dispatchEvent(new Event('focus'));
    while (window.__fake.names().filter((name) => name === 'get_meeting').length === reads) await new Promise((resolve) => setTimeout(resolve, 10));
    // The read answered, the pane compared (and written, if it was) and painted.
    for (let i = 0; i < 20; i++) await new Promise((resolve) => requestAnimationFrame(() => setTimeout(resolve, 0)));
    observer.takeRecords().forEach((entry) => tasks.push(entry.duration));
    observer.disconnect();
    return { longest: Math.max(0, ...tasks), rewritten: !row.isConnected };
  });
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
  for (let round = 0; round < ROUNDS; round++) {
    await act();
    await settle();
    const result = await look();
    longest.push(result.longest);
    if (result.rewritten) rewritten++;
    await settle();
  }
  longest.sort((a, b) => a - b);
  const shown = (ms) => (ms === 0 ? 'none' : `${ms.toFixed(0)} ms`);
  console.log(`after ${what}: longest task median ${shown(longest[Math.floor(ROUNDS / 2)])}, worst ${shown(longest.at(-1))}; rows written anew in ${rewritten} of ${ROUNDS} looks`);
  if (what !== 'nothing') {
    // Back to a plain pane for the next case.
    await page.fill('#main .tr-find-in', '');
    await settle();
  }
}
await browser.close();
