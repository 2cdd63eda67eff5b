// Moving the view of a long transcript: a row brought to the middle (a find's mark, a search's match, a
// highlight's glide), and the transcript's end followed. Its rows are laid out only when they come near
// the view: a row further away stands in with a size of its own (the size it had when last laid out,
// else a common height) and nothing inside it can be scrolled to, so what is on screen moves whenever a
// stand-in's size was not the real one. Keeping what the person reads in place is reading-place.ts's.

import { revealFar } from '../kit/far-blocks.ts';

// Rows that come near the view are laid out a frame or two later (later still on a busy machine):
// an element is taken to be in place once it has not moved for this many frames in a row, and is
// left alone after the most frames.
export const QUIET_FRAMES = 3;
export const MOST_FRAMES = 30;

// After the next frame the page paints; false when the window paints none (it is hidden), where
// nothing is laid out either.
export function nextFrame(): Promise<boolean> {
  if (document.visibilityState !== 'visible') return Promise.resolve(false);
  return new Promise((resolve) => requestAnimationFrame(() => setTimeout(() => resolve(true), 0)));
}

// Settles once the window shows (at once when it does).
function whenShown(): Promise<void> {
  return new Promise((resolve) => {
    if (document.visibilityState === 'visible') return resolve();
    const shown = () => {
      if (document.visibilityState !== 'visible') return;
      document.removeEventListener('visibilitychange', shown);
      resolve();
    };
    document.addEventListener('visibilitychange', shown);
  });
}

// The scroll to an element running (a find's, a search's, a highlight's glide): the next one stops it.
let scrolls = 0;

// Puts an element's row in the middle of the view at once: a row in a block out of the layout is laid
// out first (a hidden element cannot be scrolled to), and a row standing in can be.
function putInMiddle(element: Element | null): void {
  if (!element) return;
  revealFar(element);
  (element.closest('.tr-list .row') ?? element).scrollIntoView({ block: 'center' });
}

// Brings an element of a transcript row to the middle of the view: its row at once, then the element
// itself at each of the next frames, as the rows around it are laid out and move it, until it stays in
// place. `find` gives the element again at each step: a redraw meanwhile puts a new one in its place.
// In a window that paints nothing, where nothing around the row is laid out, it is put as near as the
// rows' stand-ins allow, and brought to the middle once the window shows.
export async function bringToMiddle(find: () => Element | null): Promise<void> {
  const scroll = ++scrolls;
  putInMiddle(find());
  for (let frame = 0, quiet = 0; frame < MOST_FRAMES && quiet < QUIET_FRAMES; frame++) {
    if (!(await nextFrame())) {
      if (scroll !== scrolls) return;
      putInMiddle(find());
      await whenShown();
      [frame, quiet] = [-1, 0];
      continue;
    }
    const target = find();
    if (!target || scroll !== scrolls) return;
    revealFar(target);
    const before = target.getBoundingClientRect().top;
    target.scrollIntoView({ block: 'center' });
    quiet = Math.abs(target.getBoundingClientRect().top - before) < 0.5 ? quiet + 1 : 0;
  }
}

// A glide to a row takes about this long; it goes on past it while the row still moves.
const GLIDE_MS = 450;

// The scrolled boxes `element` is in, up to and with `outer`: the innermost first.
function scrollersOf(element: Element, outer: Element): HTMLElement[] {
  const boxes: HTMLElement[] = [];
  for (let box = element.parentElement; box; box = box.parentElement) {
    if (box.scrollHeight > box.clientHeight && getComputedStyle(box).overflowY !== 'visible') boxes.push(box);
    if (box === outer) break;
  }
  return boxes;
}

// Scrolls a transcript row smoothly to the middle of the view, each box it is in to its middle as far as
// each can go (as a smooth scrollIntoView would), and keeps it there. The row is found again at every
// frame, as the rows around it are laid out on the way and move it (a redraw meanwhile writes a new one
// in its place): the glide heads for where the row is now, and ends once it has stayed in place for a
// few frames. It stops when the person scrolls, presses a key, or another scroll starts. In a window
// that paints nothing the row is put in the middle at once, and the glide ends there once it shows.
export async function glideToMiddle(find: () => HTMLElement | null, outer: HTMLElement): Promise<void> {
  const glide = ++scrolls;
  const first = find();
  if (!first) return;
  revealFar(first);
  let stopped = false;
  const stop = () => (stopped = true);
  const inputs = ['wheel', 'touchstart', 'keydown', 'pointerdown'] as const;
  for (const input of inputs) outer.addEventListener(input, stop, { passive: true });
  try {
    let start = performance.now();
    let last = start;
    for (let frame = 0, quiet = 0; quiet < QUIET_FRAMES && !stopped && glide === scrolls; frame++) {
      if (!(await nextFrame())) {
        if (stopped || glide !== scrolls) return;
        putInMiddle(find());
        await whenShown();
        // Shown again, the rest of the way is gone at once.
        start = last = performance.now() - GLIDE_MS;
        [frame, quiet] = [-1, 0];
        continue;
      }
      const row = find();
      if (!row || stopped || glide !== scrolls) return;
      revealFar(row);
      const now = performance.now();
      // The share of the way left that this frame goes: all of it once the glide's time is up.
      const share = Math.min(1, (now - last) / Math.max(1, start + GLIDE_MS - last));
      last = now;
      let moved = false;
      for (const box of scrollersOf(row, outer)) {
        const at = row.getBoundingClientRect();
        const view = box.getBoundingClientRect();
        const offset = at.top + at.height / 2 - (view.top + box.clientTop + box.clientHeight / 2);
        const most = box.scrollHeight - box.clientHeight;
        const goal = Math.min(most, Math.max(0, box.scrollTop + offset));
        const step = share >= 1 ? goal - box.scrollTop : (goal - box.scrollTop) * share;
        if (Math.abs(goal - box.scrollTop) >= 1) {
          box.scrollTop += step;
          moved = true;
        }
      }
      quiet = moved || frame === 0 ? 0 : quiet + 1;
      if (frame > MOST_FRAMES * 10) return;
    }
  } finally {
    for (const input of inputs) outer.removeEventListener(input, stop);
  }
}

// Whether an element is laid out: one that is not (it or a box around it hidden) has no boxes, no sizes
// and no scroll to measure or set.
export const laidOut = (element: Element) => element.getClientRects().length > 0;

// Where an element is on screen, from the top of the box it scrolls in.
export const offsetIn = (box: Element, element: Element) => element.getBoundingClientRect().top - box.getBoundingClientRect().top;

// Whether a scrolled box's view reaches within `near` of its end.
export const nearEnd = (box: Element, near: number) => box.scrollHeight - box.scrollTop - box.clientHeight <= near;

// Puts a scrolled box's view at its end. Rows are laid out only once they come into view, so the end
// moves as it is reached.
export function toEnd(box: Element): void {
  for (let tries = 0; tries < 4 && !nearEnd(box, 1); tries++) box.scrollTop = box.scrollHeight;
}

// Keeps a transcript at its end while the box it scrolls in is scrolled there (within `near`): rows
// that come into view are laid out a frame or two later at their own heights, which moves the end away
// from a view that reached it (before the scroll's own event is even sent). Watches the sizes of the
// blocks it is given, and follows the end when the view was at the end the box had before they changed.
// `placed` tells it that the box was just put where it should be (its height now is the one to go by),
// and whether it follows the lines just added: a box that showed all of itself when they came is at its
// end too, and follows them once the rows they took stand taller than the box. Else a box that shows
// all of itself stays where it is: rows laid out at their heights in a pane just written (or notes
// grown above them) do not take its head out of view. `stop` ends it (the list was written anew).
export function followEnd(box: HTMLElement, near: number) {
  let height = box.scrollHeight;
  let following = false;
  const sizes = new ResizeObserver(() => {
    // Hidden, the box keeps the end it had: it is at it again once shown when it was before.
    if (!laidOut(box)) return;
    const reached = (box.scrollTop > 0 || following) && box.scrollTop + box.clientHeight >= height - near;
    if (reached && box.scrollTop + box.clientHeight < box.scrollHeight - 1) box.scrollTop = box.scrollHeight;
    height = box.scrollHeight;
  });
  return {
    watch: (block: Element) => sizes.observe(block),
    placed: (follows: boolean) => {
      height = box.scrollHeight;
      following = follows;
    },
    stop: () => sizes.disconnect(),
  };
}
