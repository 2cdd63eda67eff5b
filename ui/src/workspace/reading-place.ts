// The reading place: what the person reads in the pane (the current find mark, the row in the middle of
// the view, or the piece of the notes at its top), found again in a pane written anew and put back where
// it was; and the sizes the rows of a long transcript stand in with, so that rows written anew do not
// move it once they are laid out (scrolling.ts tells why rows stand in).

import { MOST_FRAMES, nearEnd, nextFrame, offsetIn, QUIET_FRAMES } from './scrolling.ts';

// The rows of a transcript list in its blocks that are laid out (kit/far-blocks.ts).
const LAID_OUT_ROWS = ':scope > :not([hidden]) > .row[data-ix]';

// Keeps an element at `offset` from the top of the box it scrolls in while the rows around it are laid
// out over the next frames, until it stays put, it is replaced or the person scrolls the box.
async function holdInPlace(box: HTMLElement, find: () => Element | null, offset: number): Promise<void> {
  let scrolled = box.scrollTop;
  for (let frame = 0, quiet = 0; frame < MOST_FRAMES && quiet < QUIET_FRAMES; frame++) {
    if (!(await nextFrame())) return;
    const target = find();
    if (!target?.isConnected || Math.abs(box.scrollTop - scrolled) >= 1) return;
    const moved = offsetIn(box, target) - offset;
    quiet = Math.abs(moved) < 0.5 ? quiet + 1 : 0;
    if (quiet === 0) {
      box.scrollTop += moved;
      scrolled = box.scrollTop;
    }
  }
}

// A row's line, as a key that finds its row again in a list written anew (lines removed or added
// before it move it to another index): its line id, else its index.
function rowKey(row: HTMLElement): string {
  const id = row.querySelector<HTMLElement>('.say[data-eid]')?.dataset['eid'];
  return id ? `id ${id}` : `ix ${row.dataset['ix']}`;
}

function rowOfKey(list: Element | null, key: string): Element | null {
  const value = CSS.escape(key.slice(3));
  if (key.startsWith('ix ')) return list?.querySelector(`.row[data-ix="${value}"]`) ?? null;
  return list?.querySelector(`.say[data-eid="${value}"]`)?.closest('.row') ?? null;
}

// The row of a list that holds a time of the meeting: the last one said at or before it (the first of
// those said at that time; lines a refine merged start before the time of a line they hold), or the
// first row when the time comes before them all.
function rowAtTime(list: Element | null, t: number): Element | null {
  if (!list || !Number.isFinite(t)) return null;
  let holder: HTMLElement | null = null;
  for (const row of list.querySelectorAll<HTMLElement>(ALL_ROWS)) {
    const said = Number(row.dataset['t']);
    if (said > t) return holder ?? row;
    if (!holder || Number(holder.dataset['t']) < said) holder = row;
  }
  return holder;
}

// What the person reads, found again after a write: `find` gives it in the list written since (or in
// the pane around it), and `offset` is where it goes from the top of the box the list scrolls in.
export interface Anchor {
  find: (list: Element | null) => Element | null;
  offset: number;
}

// A row held where it is: found again in the list written since as the row of the same line, or once
// that line is gone (taken back, or the lines replaced by those of a refine) as the row of the same
// moment of the meeting.
export function rowAnchor(box: Element, row: HTMLElement): Anchor {
  const key = rowKey(row);
  const t = Number(row.dataset['t']);
  return { find: (after) => rowOfKey(after, key) ?? rowAtTime(after, t), offset: offsetIn(box, row) };
}

// What a write of the pane keeps in place, as it is in the view of the box the pane scrolls in: the row
// of the current find mark when the mark is in view (rows are written with plain marks, the cursor is
// put back after); else, while the transcript's rows fill the view's top, the row in the middle of the
// view (where a find or a highlight put the row asked for; rows above and below it drawn at other
// heights then move away from it, not it out of view); else (the person reads the title, the summary or
// the highlights) the piece of the pane at the view's top (pieceAtTop).
export function anchorOf(list: Element, box: Element): Anchor | undefined {
  const view = box.getBoundingClientRect();
  const viewTop = view.top + box.clientTop;
  const rows = list.getBoundingClientRect();
  const top = Math.max(viewTop, rows.top);
  const bottom = Math.min(view.bottom, rows.bottom);
  const mark = list.querySelector('mark.cur');
  const marked = mark?.closest<HTMLElement>('.row[data-ix]');
  if (mark && marked && mark.getBoundingClientRect().top >= top && mark.getBoundingClientRect().bottom <= bottom) return rowAnchor(box, marked);
  if (rows.top > viewTop || rows.bottom <= viewTop) return pieceAtTop(box);
  const middle = (top + bottom) / 2;
  for (const row of list.querySelectorAll<HTMLElement>(LAID_OUT_ROWS)) if (row.getBoundingClientRect().bottom > middle) return rowAnchor(box, row);
  return undefined;
}

// A find mark, found again in a list written anew: the row of its line, the moment of the meeting that
// row holds, and its place among the marks of that row.
export interface MarkPlace {
  row: string;
  t: number;
  nth: number;
}

export function placeOfMark(mark: Element | null): MarkPlace | undefined {
  const row = mark?.closest<HTMLElement>('.row[data-ix]');
  return mark && row ? { row: rowKey(row), t: Number(row.dataset['t']), nth: [...row.querySelectorAll<Element>('mark')].indexOf(mark) } : undefined;
}

// The mark of a place in a list written anew: the same mark of its line's row while that line is there;
// once it is gone (the lines replaced by those of a refine), the mark at the same moment of the meeting,
// as the row read is found again (rowAnchor): in the row that holds that moment, else the first one
// after it, else the last one before it.
export function markAt(list: Element | null, place: MarkPlace): HTMLElement | null {
  const row = rowOfKey(list, place.row);
  if (row) return row.querySelectorAll<HTMLElement>('mark')[place.nth] ?? null;
  const held = rowAtTime(list, place.t) as HTMLElement | null;
  const marks = [...(list?.querySelectorAll<HTMLElement>('mark') ?? [])];
  if (!held || marks.length === 0) return null;
  const inRow = [...held.querySelectorAll<HTMLElement>('mark')];
  if (inRow.length > 0) return inRow[Math.min(place.nth, inRow.length - 1)]!;
  const from = Number(held.dataset['ix']);
  return marks.find((mark) => Number(mark.closest<HTMLElement>('.row[data-ix]')?.dataset['ix']) > from) ?? marks.at(-1)!;
}

// A piece of the pane is found again in a pane written anew by the way to it from the pane: at each
// step a highlight by its id, any other element by its kind (its tag and first class) and how many of
// its kind come before it.
type Step = { highlight: string } | { kind: string; index: number };

const kindOf = (element: Element) => `${element.tagName} ${element.classList[0] ?? ''}`;
const highlightOf = (element: Element) =>
  element.classList.contains('hl-item') ? element.querySelector<HTMLElement>('[data-hid]')?.dataset['hid'] : undefined;

function wayTo(box: Element, piece: Element): Step[] {
  const steps: Step[] = [];
  for (let at: Element | null = piece; at && at !== box; at = at.parentElement) {
    const highlight = highlightOf(at);
    if (highlight !== undefined) {
      steps.unshift({ highlight });
      continue;
    }
    const kind = kindOf(at);
    let index = 0;
    for (let before = at.previousElementSibling; before; before = before.previousElementSibling) if (kindOf(before) === kind) index++;
    steps.unshift({ kind, index });
  }
  return steps;
}

function pieceOnWay(box: Element, steps: readonly Step[]): Element | null {
  let at: Element = box;
  for (const step of steps) {
    let next: Element | undefined;
    let index = 0;
    for (const child of at.children) {
      if ('highlight' in step ? highlightOf(child) === step.highlight : kindOf(child) === step.kind && index++ === step.index) {
        next = child;
        break;
      }
    }
    if (!next) return null;
    at = next;
  }
  return at;
}

// The pieces of the pane a person reads through: the boxes laid out in its flow, not the words inside
// a paragraph, a menu over it nor a bar that sticks to the view's top (the find's) as the rows pass.
function inFlow(element: Element): boolean {
  const style = getComputedStyle(element);
  return !style.display.startsWith('inline') && !['absolute', 'fixed', 'sticky'].includes(style.position);
}

// How many pieces after the one at the view's top are noted, to close up on when it is gone.
const PIECES_AFTER = 40;

// The piece of the pane at the view's top, the smallest one there: the first box in the pane's flow
// that reaches below the top, and inside it (when it begins above the top) the first of its own that
// does, down to a highlight or the transcript's rows. Found again in the pane written since, it stays
// where it was; once it is gone (a highlight deleted), the first piece after it that is still there
// takes its place: what follows it closes up, and nothing before it moves.
function pieceAtTop(box: Element): Anchor | undefined {
  const top = box.getBoundingClientRect().top + box.clientTop;
  let piece: Element | undefined;
  for (let parent: Element = box; ; ) {
    let next: Element | undefined;
    for (const child of parent.children) {
      const at = child.getBoundingClientRect();
      if (at.height > 0 && at.bottom > top && inFlow(child)) {
        next = child;
        break;
      }
    }
    if (!next) break;
    piece = next;
    if (next.getBoundingClientRect().top >= top || next.matches('.tr-list, .hl-item')) break;
    parent = next;
  }
  if (!piece) return undefined;
  const ways = [wayTo(box, piece)];
  for (let at: Element | null = piece; at && at !== box && ways.length <= PIECES_AFTER; at = at.parentElement)
    for (let next = at.nextElementSibling; next && ways.length <= PIECES_AFTER; next = next.nextElementSibling) ways.push(wayTo(box, next));
  const find = () => {
    for (const way of ways) {
      const found = pieceOnWay(box, way);
      if (found) return found;
    }
    return null;
  };
  return { find, offset: offsetIn(box, piece) };
}

// Puts what anchorOf found back where it was in the view of `box`, at once (rows of other lines than
// before stand in at a common size), then keeps it there while rows near the view that were not laid
// out yet take their sizes.
export function restoreAnchor(box: HTMLElement, list: Element | null, anchor: Anchor): void {
  const found = anchor.find(list);
  if (!found) return;
  box.scrollTop += offsetIn(box, found) - anchor.offset;
  void holdInPlace(box, () => anchor.find(list), anchor.offset);
}

// Every row of a transcript list, also in the blocks out of the layout.
const ALL_ROWS = ':scope > .tr-block > .row[data-ix], :scope > .far-spacer > .tr-block > .row[data-ix]';

export type RowSizes = Map<string, number>;

// The height of a laid-out row's content: a stand-in's size is that of its content, its padding comes
// on top.
function contentHeight(row: HTMLElement): number {
  const style = getComputedStyle(row);
  const around = ['paddingTop', 'paddingBottom', 'borderTopWidth', 'borderBottomWidth'] as const;
  return Math.max(0, around.reduce((height, side) => height - (parseFloat(style[side]) || 0), row.getBoundingClientRect().height));
}

const keptSize = (row: HTMLElement) => parseFloat(/([\d.]+)px/.exec(row.style.containIntrinsicHeight)?.[1] ?? '');

const keepSize = (row: HTMLElement, height: number) => {
  row.style.containIntrinsicHeight = `auto ${height}px`;
};

// The height of each row's content of a transcript list, by line (rowKey): the size of a row laid
// out (or standing in), and for a row out of the layout the size it kept when its block was taken out.
export function rowSizes(list: Element | null): RowSizes {
  const sizes: RowSizes = new Map();
  for (const row of list?.querySelectorAll<HTMLElement>(ALL_ROWS) ?? []) {
    const height = row.parentElement!.hidden ? keptSize(row) : contentHeight(row);
    if (Number.isFinite(height)) sizes.set(rowKey(row), height);
  }
  return sizes;
}

// Before a block of rows is taken out of the layout its rows keep their sizes: laid out again, or
// written anew in their place, they stand in at those sizes, so that the block is as high as the
// stand-in that took its place.
export function keepBlockSizes(block: Element): void {
  const rows = [...block.children].filter((row): row is HTMLElement => row instanceof HTMLElement && row.classList.contains('row'));
  const heights = rows.map(contentHeight);
  rows.forEach((row, index) => keepSize(row, heights[index]!));
}

// Rows written anew stand in with the sizes the rows of their lines had, so that a rewrite leaves
// every row where it was (a row's own size comes back when it is laid out).
export function keepRowSizes(list: Element | null, sizes: RowSizes): void {
  if (sizes.size === 0) return;
  for (const row of list?.querySelectorAll<HTMLElement>(ALL_ROWS) ?? []) {
    const height = sizes.get(rowKey(row));
    if (height !== undefined) keepSize(row, height);
  }
}

// The rows of a transcript list from line `from` on, also in blocks out of the layout, found from its
// end without going through the rows before them.
function rowsFrom(list: Element, from: number): HTMLElement[] {
  const rows: HTMLElement[] = [];
  for (let child = list.lastElementChild; child; child = child.previousElementSibling) {
    const block = child.classList.contains('far-spacer') ? child.firstElementChild : child;
    if (!block?.classList.contains('tr-block')) continue;
    for (let row = block.lastElementChild; row; row = row.previousElementSibling) {
      if (!(row instanceof HTMLElement) || row.dataset['ix'] === undefined) continue;
      if (Number(row.dataset['ix']) < from) return rows;
      rows.push(row);
    }
  }
  return rows;
}

// Keeps what the person reads (what anchorOf finds in the view of `box`, the box a transcript list
// scrolls in) where it is while the rows of the lines from `from` on are written anew: a
// line put among them, lines taken back. A box at its end (within `near`) is left to follow it. The
// rows written anew stand in at the sizes the rows of their lines had, so the rows around it do not move
// it once they are laid out. The function it returns is called once they are written.
export function holdReading(list: HTMLElement, box: HTMLElement, from: number, near: number): () => void {
  if (nearEnd(box, near)) return () => undefined;
  const anchor = anchorOf(list, box);
  const sizes: RowSizes = new Map();
  for (const row of rowsFrom(list, from)) {
    const height = row.parentElement!.hidden ? keptSize(row) : contentHeight(row);
    if (Number.isFinite(height)) sizes.set(rowKey(row), height);
  }
  return () => {
    if (!list.isConnected) return;
    for (const row of rowsFrom(list, from)) {
      const height = sizes.get(rowKey(row));
      if (height !== undefined) keepSize(row, height);
    }
    if (anchor) restoreAnchor(box, list, anchor);
  };
}
