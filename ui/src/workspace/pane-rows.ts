// The transcript's rows changed at its end, in the blocks they are kept in (render.ts): a recording's
// lines added, lines taken back, the rows of lines from some line on written anew.
import { blockOf, revealFar, type FarBlocks } from '../kit/far-blocks.ts';
import { html, insertHtml } from '../kit/html.ts';
import type { Line } from './meeting.ts';
import { renderLineBlocks, renderLineRows, TR_BLOCK_ROWS, type RowsContext } from './render.ts';

// Takes the rows of the lines from `from` on out of the transcript, and the blocks they leave empty
// (through `blocks`, the list's blocks out of the layout, when it watches them).
export function removeRowsFrom(list: HTMLElement, from: number, blocks: FarBlocks | undefined): void {
  const ixOf = (node: Node | null) => (node instanceof HTMLElement ? Number(node.dataset['ix']) : NaN);
  for (let block = blockOf(list.lastElementChild); block; block = blockOf(list.lastElementChild)) {
    if (!(ixOf(block.lastElementChild) >= from)) break;
    // Laid out again first: its stand-in would keep the height it had.
    if (block.hidden) revealFar(block.lastElementChild!);
    while (block.lastChild && !(ixOf(block.lastChild) < from)) block.lastChild.remove();
    if (block.firstElementChild) break;
    if (blocks) blocks.remove(block);
    else block.remove();
  }
  while (list.lastChild && !(list.lastChild instanceof HTMLElement)) list.lastChild.remove();
}

// Adds the rows of the lines from `from` on at the transcript's end: in its last block while that has
// room, then in new blocks. The blocks that got rows.
export function appendRows(list: HTMLElement, all: readonly Line[], context: RowsContext, from: number): HTMLElement[] {
  if (all.length === 0) {
    insertHtml(list, 'beforeend', renderLineBlocks(all, context));
    return [];
  }
  const touched: HTMLElement[] = [];
  let start = from;
  const last = list.lastElementChild as HTMLElement | null;
  const room = last?.classList.contains('tr-block') && !last.hidden ? TR_BLOCK_ROWS - last.childElementCount : 0;
  if (last && room > 0 && start < all.length) {
    const stop = Math.min(all.length, start + room);
    insertHtml(last, 'beforeend', html`\n${renderLineRows(all, context, start, stop)}`);
    touched.push(last);
    start = stop;
  }
  if (start < all.length) {
    const blocks = renderLineBlocks(all, context, start);
    insertHtml(list, 'beforeend', list.lastChild ? html`\n${blocks}` : blocks);
    for (let block = last ? last.nextElementSibling : list.firstElementChild; block; block = block.nextElementSibling) touched.push(block as HTMLElement);
  }
  return touched;
}
