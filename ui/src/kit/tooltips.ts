// Tooltips after a click. The web view shows an element's title whenever the pointer moves over it,
// also right after the element was clicked: the tooltip of the button that opened a menu or a dialog
// comes back over that menu or dialog at the pointer's next small move, and a button redrawn under
// the pointer (the edit toggle) shows its new tooltip at once. So after a click, the titles under the
// pointer are held back until the pointer leaves the clicked element's box, as desktop tooltips do.

// Where a held title waits; the pages' own markup never uses it.
export const HELD_TITLE = 'data-held-title';

export function quietTooltipsAfterClicks(root: Document = document): void {
  let box: DOMRect | null = null;
  const held = new Set<Element>();

  const hold = (target: EventTarget | null) => {
    const titled = target instanceof Element ? target.closest('[title]') : null;
    if (!titled) return;
    titled.setAttribute(HELD_TITLE, titled.getAttribute('title') ?? '');
    titled.removeAttribute('title');
    held.add(titled);
  };

  const release = () => {
    box = null;
    for (const element of held) {
      // A title set while it was held (a redraw of the element) is the one that counts.
      if (!element.hasAttribute('title')) element.setAttribute('title', element.getAttribute(HELD_TITLE) ?? '');
      element.removeAttribute(HELD_TITLE);
    }
    held.clear();
  };

  root.addEventListener(
    'click',
    (event) => {
      const titled = event.target instanceof Element ? event.target.closest('[title]') : null;
      if (!titled) return;
      release();
      box = titled.getBoundingClientRect();
      hold(titled);
    },
    true,
  );

  // The web view reads the title under the pointer after the page has seen the move.
  root.addEventListener(
    'mousemove',
    (event) => {
      if (!box) return;
      const inside = event.clientX >= box.left && event.clientX <= box.right && event.clientY >= box.top && event.clientY <= box.bottom;
      if (inside) hold(event.target);
      else release();
    },
    true,
  );
}
