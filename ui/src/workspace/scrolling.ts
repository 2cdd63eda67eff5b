// Scrolling in a long transcript. Its rows are laid out only when they come near the view: a row
// further away stands in with a size of its own (the size it had when last laid out, else a common
// height) and nothing inside it can be scrolled to. The web view keeps nothing in place while rows
// above the view take their real sizes, so what is on screen moves whenever a stand-in's size was not
// the real one.
import { afterNextPaint } from './steady-writer.ts';

// Rows that come near the view are laid out a frame or two later (later still on a busy machine):
// the element is taken to be in place once it has not moved for this many frames in a row, and is
// left alone after the most frames.
const QUIET_FRAMES = 3;
const MOST_FRAMES = 30;

// Brings an element of a transcript row to the middle of the view: its row at once (a stand-in can
// be scrolled to), then the element itself at each of the next frames, as the rows around it are
// laid out and move it, until it stays in place. `find` gives the element again at each step: a
// redraw meanwhile puts a new one in its place.
export async function bringToMiddle(find: () => Element | null): Promise<void> {
  const first = find();
  if (!first) return;
  (first.closest('.tr-list > .row') ?? first).scrollIntoView({ block: 'center' });
  for (let frame = 0, quiet = 0; frame < MOST_FRAMES && quiet < QUIET_FRAMES; frame++) {
    await afterNextPaint();
    const target = find();
    if (!target) return;
    const before = target.getBoundingClientRect().top;
    target.scrollIntoView({ block: 'center' });
    quiet = Math.abs(target.getBoundingClientRect().top - before) < 0.5 ? quiet + 1 : 0;
  }
}

export type RowSizes = Map<string, number>;

// The height of each row's content of a transcript list (laid out or standing in), by line: a
// stand-in's size is that of its content, its padding comes on top.
export function rowSizes(list: Element | null): RowSizes {
  const sizes: RowSizes = new Map();
  for (const row of list?.querySelectorAll<HTMLElement>(':scope > .row[data-ix]') ?? []) {
    const style = getComputedStyle(row);
    const around = ['paddingTop', 'paddingBottom', 'borderTopWidth', 'borderBottomWidth'] as const;
    const content = around.reduce((height, side) => height - (parseFloat(style[side]) || 0), row.getBoundingClientRect().height);
    sizes.set(row.dataset['ix']!, Math.max(0, content));
  }
  return sizes;
}

// Rows written anew stand in with the sizes the rows they replace had, so that a rewrite leaves every
// row where it was (a row's own size comes back when it is laid out).
export function keepRowSizes(list: Element | null, sizes: RowSizes): void {
  if (sizes.size === 0) return;
  for (const row of list?.querySelectorAll<HTMLElement>(':scope > .row[data-ix]') ?? []) {
    const height = sizes.get(row.dataset['ix']!);
    if (height !== undefined) row.style.containIntrinsicHeight = `auto ${height}px`;
  }
}
