// The built pages in chromium: the gzip size of each script and the time from the start of a page's
// load to its first contentful paint, over repeated loads (median and spread).
//   scripts/dev exec node bench/pages_paint.mjs [loads]
import { readFileSync } from 'node:fs';
import { gzipSync } from 'node:zlib';
import { startBrowser } from '../tests/pages/support/browser.mjs';
import { UI_DIST } from '../tests/pages/support/server.mjs';

const loads = Number(process.argv[2] ?? 15);
for (const script of ['main.js', 'live.js', 'theme-boot.js']) {
  const bytes = readFileSync(`${UI_DIST}/${script}`);
  console.log(`${script}: ${bytes.length} bytes, ${gzipSync(bytes, { level: 9 }).length} gzip`);
}
const browser = await startBrowser();
for (const page of ['index.html', 'live.html']) {
  const times = [];
  for (let i = 0; i < loads; i++) {
    const { page: tab, context } = await browser.open(page);
    await tab.waitForFunction(() => performance.getEntriesByName('first-contentful-paint').length > 0);
    times.push(await tab.evaluate(() => performance.getEntriesByName('first-contentful-paint')[0].startTime));
    await context.close();
  }
  times.sort((a, b) => a - b);
  const at = (q) => times[Math.min(times.length - 1, Math.floor(q * times.length))].toFixed(0);
  console.log(`${page}: first paint median ${at(0.5)} ms, min ${at(0)} ms, p90 ${at(0.9)} ms over ${loads} loads`);
}
await browser.close();
