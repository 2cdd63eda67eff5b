// The live window's list as a person would see it once every block is laid out: its rows in order
// (those in blocks out of the layout too), and the stand-ins that are not as high as what they hold.

export const liveRows = (page) =>
  page.$$eval('#list > .live-empty, #list .row', (elements) =>
    elements.map((element) =>
      element.classList.contains('live-empty')
        ? { empty: element.textContent }
        : {
            id: element.dataset.id ?? null,
            who: element.querySelector('.who').textContent,
            t: element.querySelector('.t').textContent,
            say: element.querySelector('.say').textContent,
            cont: element.classList.contains('cont'),
            draft: element.classList.contains('draft'),
            me: element.classList.contains('me'),
          },
    ),
  );

// Each stand-in whose height differs from that of a laid-out copy of its block, put at the end of the
// list (the same width and styles).
export const wrongStandIns = (page) =>
  page.$$eval('#list > .far-spacer', (spacers) =>
    spacers.flatMap((spacer) => {
      const copy = spacer.firstElementChild.cloneNode(true);
      copy.hidden = false;
      spacer.parentElement.append(copy);
      const rows = copy.getBoundingClientRect().height;
      copy.remove();
      const standing = spacer.getBoundingClientRect().height;
      return Math.abs(rows - standing) > 0.5 ? [{ first: copy.firstElementChild?.dataset.id ?? null, standing, rows }] : [];
    }),
  );
