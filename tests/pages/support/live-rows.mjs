// The live window's list as a person would see it once every block is laid out: its rows in order
// (those in blocks out of the layout too), and the stand-ins that are not as high as what they hold;
// and its status bar.

// Runs in the page. Each stand-in is measured against a laid-out copy of its block put at the end of
// the list (the same width and styles); a copy's height is kept for as long as its block holds the same
// markup, as laying out a block of rows at every step would make a long run slow. A window that lays
// nothing out (hidden) has no heights to compare.
function readList() {
  const list = document.getElementById('list');
  const rows = [...list.querySelectorAll(':scope > .live-empty, .row')].map((element) =>
    element.classList.contains('live-empty')
      ? { empty: element.textContent.trim() }
      : {
          id: element.dataset.id ?? null,
          who: element.querySelector('.who').textContent,
          t: element.querySelector('.t').textContent,
          say: element.querySelector('.say').textContent,
          cont: element.classList.contains('cont'),
          draft: element.classList.contains('draft'),
          me: element.classList.contains('me'),
        },
  );
  const spacers = [...list.querySelectorAll(':scope > .far-spacer')];
  const heights = (window.__blockHeights ??= new WeakMap());
  const laidOut = list.clientHeight > 0;
  const wrongStandIns = spacers.flatMap((spacer) => {
    if (!laidOut) return [];
    const block = spacer.firstElementChild;
    const markup = block.innerHTML;
    let known = heights.get(block);
    if (known?.markup !== markup) {
      const copy = block.cloneNode(true);
      copy.hidden = false;
      list.append(copy);
      known = { markup, height: copy.getBoundingClientRect().height };
      copy.remove();
      heights.set(block, known);
    }
    const standing = spacer.getBoundingClientRect().height;
    return Math.abs(known.height - standing) > 0.5 ? [{ first: block.firstElementChild?.dataset.id ?? null, standing, rows: known.height }] : [];
  });
  // One text: handing over hundreds of objects one by one takes the test far longer.
  const status = document.getElementById('status');
  const gap = list.scrollHeight - list.scrollTop - list.clientHeight;
  return JSON.stringify({ rows, wrongStandIns, standIns: spacers.length, gap, status: { text: status.textContent, error: status.classList.contains('error') } });
}

// { rows, wrongStandIns, standIns (how many), gap (from the view to the list's end), status: { text, error } }
export const liveList = async (page) => JSON.parse(await page.evaluate(readList));
export const liveRows = async (page) => (await liveList(page)).rows;
export const wrongStandIns = async (page) => (await liveList(page)).wrongStandIns;
