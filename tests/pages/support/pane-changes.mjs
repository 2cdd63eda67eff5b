// What the meetings workspace's pane does while a test (or a benchmark) acts on it: whether it has come
// to rest, and every change made to it meanwhile. A recording dot's pulse is no change of the pane.

// Waits until the pane has been still for `frames` frames: nothing written, hidden or scrolled in it
// (nor in its transcript), and no command called.
export const settle = (page, { frames = 8 } = {}) =>
  page.evaluate(
    (quietFrames) =>
      new Promise((resolve) => {
        const main = document.getElementById('main');
        let changed = true;
        const watcher = new MutationObserver((records) => (changed ||= records.some((record) => record.attributeName !== 'data-pulse')));
        watcher.observe(main, { subtree: true, childList: true, characterData: true, attributes: true });
        let last = '';
        let quiet = 0;
        const frame = () => {
          const now = `${main.scrollTop} ${main.querySelector('.tr-list')?.scrollTop} ${window.__fake.calls.length}`;
          quiet = changed || now !== last ? 0 : quiet + 1;
          changed = false;
          last = now;
          if (quiet >= quietFrames) {
            watcher.disconnect();
            resolve();
          } else requestAnimationFrame(frame);
        };
        requestAnimationFrame(frame);
      }),
    frames,
  );

// Every change made to the pane while `during` runs and until the pane settles after it, as
// "<type> <attribute> on <element>".
export async function paneChanges(page, during, settled = {}) {
  await page.evaluate(() => {
    window.__paneChanges = [];
    window.__paneWatcher = new MutationObserver((records) => {
      for (const record of records)
        if (record.attributeName !== 'data-pulse')
          window.__paneChanges.push(`${record.type} ${record.attributeName ?? ''} on ${record.target.nodeName}.${record.target.className ?? ''}`);
    });
    window.__paneWatcher.observe(document.getElementById('main'), { subtree: true, childList: true, characterData: true, attributes: true });
  });
  await during();
  await settle(page, settled);
  return page.evaluate(() => {
    window.__paneWatcher.disconnect();
    return window.__paneChanges;
  });
}

const reads = (page) => page.evaluate(() => window.__fake.names().filter((name) => name === 'get_meeting').length);

// Every change a look makes to the pane: the window gets the focus (or `trigger` does something else),
// and the page reads the meeting again for it and draws. On a page whose clock the test moves (see
// browser.mjs), the clock is moved past the redraw's wait; `settled` as for `settle`.
export function lookChanges(page, { trigger = () => page.evaluate(() => window.dispatchEvent(new Event('focus'))), movedClock = true, settled = {} } = {}) {
  return paneChanges(
    page,
    async () => {
      const before = await reads(page);
      await trigger();
      if (movedClock) await page.clock.fastForward(900);
      await page.waitForFunction((n) => window.__fake.names().filter((name) => name === 'get_meeting').length > n, before);
    },
    settled,
  );
}
