// Debian's chromium driven by playwright-core, with the fake bridge in every page.
import { readdirSync, readFileSync } from 'node:fs';
import { chromium } from 'playwright-core';
import { serveDist } from './server.mjs';

const CONTRACT_DIR = new URL('../../contracts/commands/', import.meta.url);
const CONTRACTS = Object.fromEntries(
  readdirSync(CONTRACT_DIR)
    .filter((name) => name.endsWith('.json'))
    .map((name) => [name.slice(0, -5), JSON.parse(readFileSync(new URL(name, CONTRACT_DIR), 'utf8'))]),
);
const FAKE = readFileSync(new URL('./fake-bridge.js', import.meta.url), 'utf8');

const FLAGS = [
  '--no-sandbox',
  '--disable-gpu',
  '--no-first-run',
  '--disable-background-networking',
  '--disable-component-update',
  '--disable-sync',
  '--disable-quic',
];

// Every toast the page shows, in order: one lasts two seconds, less than the steps after it may take on a busy
// machine, so a test reads what was shown rather than what is still there.
// Only the body's own children are looked at (toasts go there): a node the script touches keeps an object of
// the script engine, which tests of a page's memory count.
const RECORD_TOASTS = `(() => {
  window.__toasts = [];
  const record = (changes) => {
    for (const change of changes) {
      for (const node of change.addedNodes) {
        if (node.nodeType === 1 && node.classList.contains('toast')) window.__toasts.push(node.textContent);
      }
    }
  };
  const watch = () => new MutationObserver(record).observe(document.body, { childList: true });
  if (document.body) watch();
  else document.addEventListener('DOMContentLoaded', watch, { once: true });
})()`;

// The text of the last toast shown, whether or not it is still on screen.
export async function lastToast(page) {
  await page.waitForFunction(() => window.__toasts.length > 0);
  return page.evaluate(() => window.__toasts.at(-1));
}

export async function startBrowser() {
  const server = await serveDist();
  const browser = await chromium.launch({ executablePath: process.env.CHROMIUM ?? '/usr/bin/chromium', args: FLAGS });
  return {
    // A fresh page of ours with the fake bridge; `answers` preset command answers ({name: value}),
    // `locale` the browser's language, `storage` browser storage to start with, `init` a script run
    // after the fake bridge is in place (before the page's own scripts), `expose` functions of node
    // the page may call ({name: function}).
    async open(page, { answers = {}, locale = 'th-TH', storage = {}, colorScheme = 'light', clock, startAt, init, expose = {} } = {}) {
      const context = await browser.newContext({ locale, colorScheme, viewport: { width: 1120, height: 780 } });
      // The whole suite runs many browsers and speech models side by side: a step may wait long on a busy
      // machine before it is a failure.
      context.setDefaultTimeout(120_000);
      for (const [name, fn] of Object.entries(expose)) await context.exposeFunction(name, fn);
      if (clock !== undefined) {
        // The page's clock stands still at `clock` until the test moves it.
        await context.clock.install({ time: clock });
        await context.clock.pauseAt(clock);
      } else if (startAt !== undefined) {
        // The page's clock starts at `startAt` and runs.
        await context.clock.install({ time: startAt });
      }
      await context.addInitScript((items) => {
        if (sessionStorage.getItem('__seeded')) return;
        sessionStorage.setItem('__seeded', '1');
        for (const [key, value] of Object.entries(items)) localStorage.setItem(key, value);
      }, storage);
      await context.addInitScript(`(${FAKE})(${JSON.stringify({ contracts: CONTRACTS, answers })})`);
      await context.addInitScript(RECORD_TOASTS);
      if (init) await context.addInitScript(init);
      const tab = await context.newPage();
      const messages = [];
      tab.on('console', (message) => messages.push(message.text()));
      tab.on('pageerror', (error) => messages.push(`pageerror: ${error.message}`));
      tab.on('dialog', (dialog) => {
        messages.push(`dialog: ${dialog.message()}`);
        void dialog.dismiss();
      });
      await tab.goto(server.url + page);
      return { page: tab, context, messages };
    },
    async close() {
      await browser.close();
      await server.close();
    },
  };
}

export const contracts = CONTRACTS;
