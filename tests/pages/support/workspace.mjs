// The meetings workspace in chromium with the fake bridge and a meeting store, and the steps its tests take.
import { contracts } from './browser.mjs';
import { sampleMeetings, storeScript } from './meetings.mjs';

export const NOW = new Date(2026, 11, 14, 15, 0).getTime();
export const HOUR = 3_600_000;
const models = contracts.list_models.result.map((model) => ({ ...model, downloaded: true }));

export async function openWorkspace(browser, { meetings = sampleMeetings(NOW), answers = {}, ...options } = {}) {
  const opened = await browser.open('index.html', {
    startAt: NOW,
    init: storeScript(meetings),
    answers: { list_models: models, ...answers },
    ...options,
  });
  await opened.page.waitForSelector('#list .mitem');
  await opened.page.waitForSelector('#main .m-head');
  return opened;
}

export const doc = (page, id) => page.evaluate((key) => window.__store.get(key), id);
export const saves = (page) => page.evaluate(() => window.__store.saves);
export const texts = (page, selector) => page.$$eval(selector, (nodes) => nodes.map((node) => node.textContent.replace(/\s+/g, ' ').trim()));
export const listIds = (page) => page.$$eval('#list .mitem', (links) => links.map((link) => link.dataset.id));
export const count = (page, name) => page.evaluate((command) => window.__fake.names().filter((n) => n === command).length, name);

// A look (the window gets the focus), once the page has called `command` again for it and drawn.
export async function lookDone(page, command) {
  const before = await count(page, command);
  await page.evaluate(() => window.dispatchEvent(new Event('focus')));
  await page.clock.fastForward(900);
  await page.waitForFunction(([name, n]) => window.__fake.names().filter((called) => called === name).length > n, [command, before]);
  await page.waitForTimeout(250);
}

// Answers the workspace's text prompt.
export async function answerPrompt(page, text) {
  await page.waitForSelector('dialog.modal .ask-field');
  await page.fill('dialog.modal .ask-field', text);
  await page.press('dialog.modal .ask-field', 'Enter');
  await page.waitForSelector('dialog.modal', { state: 'detached' });
}

// Waits for the pane of the meeting clicked, not the one it replaces (the pane is written after the list).
export async function select(page, id) {
  const old = await page.evaluate((key) => document.querySelector(`#list .mitem[aria-current="page"]`)?.dataset.id !== key, id) ? await page.$('#main .m-head') : null;
  await page.click(`#list .mitem[data-id="${id}"]`);
  await page.waitForFunction(([key, before]) => document.querySelector(`#list .mitem[aria-current="page"]`)?.dataset.id === key && document.querySelector('#main .m-head') && !before?.isConnected, [id, old]);
}

