// What a write of the meeting shown keeps of what the person sees: the pane's scroll and the place read
// in it (reading-place.ts), the transcript's end when the view was at it (a live one then follows its new
// lines), the sizes the rows stand in with, the blocks of rows out of the layout, and the field typed in
// with its caret.
import { blockOf } from '../kit/far-blocks.ts';
import { sameLine } from './event-lines.ts';
import type { Line } from './meeting.ts';
import { anchorOf, keepRowSizes, restoreAnchor, rowAnchor, rowSizes } from './reading-place.ts';
import { sameRowsContext, type RowsContext } from './render.ts';
import { laidOut, nearEnd, toEnd } from './scrolling.ts';

// The fields of the pane a person types in, which a write of the pane may replace.
const TYPED_FIELDS = ['.tr-find-in', '.ask-form input[name="q"]'];

// The field of the pane that has the focus, with its caret and selection: the function it returns puts
// them back into the field written in its place.
function holdField(root: HTMLElement): () => void {
  const active = document.activeElement;
  const selector = active instanceof HTMLInputElement && root.contains(active) ? TYPED_FIELDS.find((field) => active.matches(field)) : undefined;
  if (!selector) return () => undefined;
  const input = active as HTMLInputElement;
  const { selectionStart: start, selectionEnd: end, selectionDirection: direction } = input;
  return () => {
    const field = root.querySelector<HTMLInputElement>(selector);
    if (!field || field.disabled || (field === input && document.activeElement === field)) return;
    // The view is put back on its own: the field may be far above it.
    field.focus({ preventScroll: true });
    if (start !== null && end !== null) field.setSelectionRange(Math.min(start, field.value.length), Math.min(end, field.value.length), direction ?? 'none');
  };
}

// The pane as a write of it is kept around.
export interface HeldPane {
  box: HTMLElement; // the box the pane scrolls in
  list(): HTMLElement | null; // the transcript's rows
  near: number; // a view within this of the end follows it
  // Runs a change that leaves what the pane's writer wrote in place.
  adjust(change: () => void): void;
  // Takes a block of rows out of the layout, its stand-in `height` high (its rows keep their sizes).
  keepOut(block: HTMLElement, height: number): void;
  // The view was put where it should be, following the lines just added or not.
  placed(follows: boolean): void;
}

// The rows as the pane drew them: its lines, one per row, and what they were drawn with.
export interface DrawnRows {
  lines: readonly Line[];
  rows: RowsContext;
}

// Taken right before the pane is written anew with the meeting it shows (a refresh, an organise change):
// the function it returns puts it all back on what the write made of the lines `all`, drawn with
// `context`. `drawn`: the rows before, as drawn; `typing`: the row of a field typed in, which stays where
// it is whatever the person reads around it.
export function holdView(pane: HeldPane, drawn: DrawnRows | undefined, typing?: HTMLElement | null): (all: readonly Line[], context: RowsContext) => void {
  const { box } = pane;
  // A pane that is not laid out (the Settings view in its place) has nothing to measure: it keeps the
  // place it had, and comes back at it.
  if (!laidOut(box)) return () => undefined;
  // As drawn now: the pane's record of them may change with the write.
  const drawnLines = drawn?.lines ?? [];
  const drawnRows = drawn?.rows;
  const list = pane.list();
  const sizes = rowSizes(list);
  const paneScroll = box.scrollTop;
  const atEnd = list && !typing ? nearEnd(box, pane.near) : false;
  const anchor = typing ? rowAnchor(box, typing) : list && !atEnd ? anchorOf(list, box) : undefined;
  const putField = holdField(box);
  // The blocks of rows out of the layout, by their first line: written anew with the same rows, they
  // stay out, as high as before, as the rows laid out keep their sizes.
  const farBlocksBefore = new Map<string, { rows: number; height: number }>();
  for (const spacer of list?.querySelectorAll<HTMLElement>(':scope > .far-spacer') ?? []) {
    const block = blockOf(spacer);
    const first = (block?.firstElementChild as HTMLElement | null)?.dataset['ix'];
    if (block && first !== undefined) farBlocksBefore.set(first, { rows: block.childElementCount, height: spacer.getBoundingClientRect().height });
  }
  return (all, context) => {
    const after = pane.list();
    // A row is drawn as before when it holds the same line after a line of the same speaker (its
    // continuation), with the same context: as high as before, with the size it kept.
    const before = drawnRows && sameRowsContext(drawnRows, context) ? drawnLines : [];
    const alike = (ix: number) =>
      ix < before.length && ix < all.length && sameLine(before[ix]!, all[ix]!) && (ix === 0 || before[ix - 1]!.speaker === all[ix - 1]!.speaker);
    pane.adjust(() => keepRowSizes(after, sizes));
    for (const block of after?.querySelectorAll<HTMLElement>(':scope > .tr-block') ?? []) {
      const first = Number((block.firstElementChild as HTMLElement | null)?.dataset['ix']);
      const out = farBlocksBefore.get(String(first));
      if (!out || out.rows !== block.childElementCount) continue;
      let same = true;
      for (let ix = first; same && ix < first + out.rows; ix++) same = alike(ix);
      if (same) pane.keepOut(block, out.height);
    }
    box.scrollTop = paneScroll;
    // What the person read goes back where it was, and stays there as the rows near it take their sizes.
    if (after && anchor) restoreAnchor(box, after, anchor);
    // A pane that showed all of itself follows the lines added to it, not notes grown above them.
    const follows = Boolean(after && atEnd && (paneScroll > 0 || all.length > drawnLines.length));
    if (follows) toEnd(box);
    pane.placed(follows);
    putField();
  };
}

// Taken right before pieces of the pane are written anew that leave the rows before them as they are
// (lines added, taken back or put among them, the pieces around the rows): what the person reads stays
// where it is, whichever pieces around it are written; a pane at its end follows the lines added to it
// (`added`), one that shows all of itself those only, not notes grown above them.
export function holdPlace(pane: HeldPane, added: boolean): () => void {
  const { box } = pane;
  if (!laidOut(box)) return () => undefined;
  const list = pane.list();
  const paneScroll = box.scrollTop;
  const atEnd = nearEnd(box, pane.near) && (paneScroll > 0 || added);
  const anchor = list && !atEnd ? anchorOf(list, box) : undefined;
  const putField = holdField(box);
  return () => {
    putField();
    box.scrollTop = paneScroll;
    if (atEnd) toEnd(box);
    else if (anchor) restoreAnchor(box, pane.list(), anchor);
    pane.placed(atEnd);
  };
}
