// The field of a transcript row that the person types in while edit mode's rows are written anew with
// the lines as stored (a refine wrote its lines, a sync merged edits made elsewhere): what they type stays,
// in the field they type in. The field goes into the row of its line where that line is still there, and
// is stored on it as it is left; once its line is gone (the lines replaced), its row stays at its moment
// of the meeting as typed until edit mode closes, and the person is told that the line was replaced: what
// they type there is not stored (edit mode says so again as they leave it).
import { showToast } from '../kit/dialog.ts';
import { translate } from '../kit/i18n.ts';
import { collapseSpaces, type Line } from './meeting.ts';

export const LINE_REPLACED = 'บรรทัดที่กำลังแก้ถูกแทนที่แล้ว สิ่งที่พิมพ์ในช่องนี้ไม่ได้บันทึก';

// The line field of the transcript rows in `list` that has the focus, if any.
export function typedField(list: Element): HTMLElement | undefined {
  const field = document.activeElement;
  return field instanceof HTMLElement && list.contains(field) && field.isContentEditable && field.dataset['field'] ? field : undefined;
}

// Where the caret and the selection are in a field, as offsets into its text.
function caretIn(field: HTMLElement): [number, number] | undefined {
  const selection = document.getSelection();
  const range = selection && selection.rangeCount > 0 ? selection.getRangeAt(0) : undefined;
  if (!range || !field.contains(range.startContainer) || !field.contains(range.endContainer)) return undefined;
  const offset = (node: Node, at: number) => {
    const before = document.createRange();
    before.selectNodeContents(field);
    before.setEnd(node, at);
    return before.toString().length;
  };
  return [offset(range.startContainer, range.startOffset), offset(range.endContainer, range.endOffset)];
}

function putCaret(field: HTMLElement, [start, end]: [number, number]): void {
  const walker = document.createTreeWalker(field, NodeFilter.SHOW_TEXT);
  const at = (offset: number): [Node, number] => {
    let left = offset;
    for (let node = walker.nextNode(); node; node = walker.nextNode()) {
      const length = node.textContent?.length ?? 0;
      if (left <= length) return [node, left];
      left -= length;
    }
    return [field, field.childNodes.length];
  };
  const [startNode, startOffset] = at(start);
  walker.currentNode = field;
  const [endNode, endOffset] = at(end);
  document.getSelection()?.setBaseAndExtent(startNode, startOffset, endNode, endOffset);
}

// Puts a row left of a line replaced among `list`'s line rows, at its moment of the meeting: before the
// first one said after it. No row of a line (a find, a rewrite of the rows) takes it for one.
function placeLeft(list: Element, row: HTMLElement): void {
  row.removeAttribute('data-ix');
  row.classList.add('replaced');
  const t = Number(row.dataset['t']);
  for (const next of list.querySelectorAll<HTMLElement>('.row[data-ix]')) {
    if (Number(next.dataset['t']) > t) return next.before(row);
  }
  (list.querySelector(':scope > .tr-block:last-child') ?? list).append(row);
}

// Taken right before the rows of `list` are written anew: the function it returns puts the field typed
// in (if any) back into them, `all` being the lines they are written with, and the rows left of lines
// replaced before.
export function holdTypedField(list: HTMLElement): (all: readonly Line[]) => void {
  const left = [...list.querySelectorAll<HTMLElement>('.row.replaced')];
  const field = typedField(list);
  const row = field?.closest<HTMLElement>('.row');
  const caret = field && caretIn(field);
  return (all) => {
    if (!list.isConnected) return;
    for (const kept of left) placeLeft(list, kept);
    if (!field || !row || left.includes(row)) {
      if (field) restore(field, caret);
      return;
    }
    const id = field.dataset['eid'] ?? '';
    const index = Number(row.dataset['ix']);
    const at = id ? all.findIndex((line) => line.id === id) : index < all.length && all[index]!.id === '' ? index : -1;
    const own = at >= 0 ? list.querySelector(`.row[data-ix="${at}"] [data-field="${CSS.escape(field.dataset['field']!)}"]`) : null;
    if (own) own.replaceWith(field);
    else {
      placeLeft(list, row);
      showToast(translate(LINE_REPLACED));
    }
    restore(field, caret);
  };
}

function restore(field: HTMLElement, caret: [number, number] | undefined): void {
  field.focus({ preventScroll: true });
  if (caret) putCaret(field, caret);
}

// What a field of a row shows now, as its save would store it.
const shownText = (field: Element | null) => collapseSpaces(field?.textContent ?? '');

// Whether the rows of `list`, drawn to be edited, show `all` (the lines as stored): the same lines in the
// same order, each field holding its line's speaker or text as typed and saved. The field typed in shows
// its line whatever it holds; a row left of a line replaced is none of them.
export function rowsShow(list: Element, all: readonly Line[]): boolean {
  const typing = typedField(list);
  const rows = list.querySelectorAll<HTMLElement>('.row[data-ix]');
  if (rows.length !== all.length) return false;
  return [...rows].every((row, index) => {
    const line = all[index]!;
    const say = row.querySelector<HTMLElement>('.say');
    const who = row.querySelector<HTMLElement>('.who');
    return (
      say?.dataset['eid'] === line.id &&
      Number(row.dataset['t']) === line.t &&
      (say === typing || shownText(say) === collapseSpaces(line.text)) &&
      (who === typing || shownText(who) === collapseSpaces(line.speaker))
    );
  });
}
