// The transcript's find: the text the person types in the pane's find box, the marks it puts in the
// rows, the cursor among them (Enter, Shift+Enter) and their count. The cursor and the counter are the
// view's, like its scroll: the pane still holds what was written.
import type { Meeting } from './meeting.ts';
import { findCounter } from './render.ts';
import { markAt, placeOfMark, type MarkPlace } from './reading-place.ts';
import { bringToMiddle } from './scrolling.ts';
import type { ViewContext } from './view-context.ts';

// What the find needs of the pane it finds in.
export interface FindPane {
  trList(): HTMLElement | null;
  // Runs a change that leaves what the pane's writer wrote in place.
  adjust(change: () => void): void;
  // Writes the rows of the meeting just read anew with the find text marked, keeping the pane: false
  // (and nothing written) when the pane must be written whole.
  markAnew(meeting: Meeting): boolean;
  redraw(): Promise<void>;
  // The number of marks the transcript holds now.
  counted(marks: number): void;
}

export function transcriptFind(view: ViewContext, pane: FindPane) {
  const { mainEl, state } = view;

  // The find box's text as the person typed it, blanks around it included (what it finds is trimmed):
  // the box is written back with it. Kept for the meeting it was typed in, while it finds that text.
  let typed: { id: string; text: string } | undefined;
  const boxText = (id: string) => (typed?.id === id && state.selectedId === id && typed.text.trim() === state.findText ? typed.text : state.findText);

  function showCount(marks: number): void {
    const counter = mainEl.querySelector('.tr-find-n');
    const text = findCounter(state.findText, state.findCursor, marks);
    if (counter && counter.textContent !== text) counter.textContent = text;
  }

  // The current mark, to be found again once the rows are written anew.
  const held = (): MarkPlace | undefined => placeOfMark(pane.trList()?.querySelector('mark.cur') ?? null);

  function showCursor(scroll: boolean, was?: MarkPlace): void {
    const list = pane.trList();
    const marks = [...(list?.querySelectorAll('mark') ?? [])];
    // The mark that was current stays so, whatever marks came or went before it: on its line where that
    // is still there, else on the moment of the meeting it was at (lines a refine wrote).
    const again = was && state.findCursor >= 0 ? markAt(list ?? null, was) : null;
    if (again) state.findCursor = marks.indexOf(again);
    if (state.findCursor >= marks.length) state.findCursor = marks.length - 1;
    const current = state.findCursor >= 0 ? marks[state.findCursor] : undefined;
    pane.adjust(() => {
      for (const mark of marks) if (mark !== current) mark.classList.remove('cur');
      current?.classList.add('cur');
      showCount(marks.length);
    });
    pane.counted(marks.length);
    if (current && scroll) void bringToMiddle(() => pane.trList()?.querySelector('mark.cur') ?? null);
  }

  // Marks the text just typed in the meeting as read now, and puts the cursor on its first mark.
  async function findIn(id: string, meeting: Meeting | undefined): Promise<void> {
    if (!meeting || !pane.trList() || id !== state.selectedId) return;
    if (!pane.markAnew(meeting)) await pane.redraw();
    if (id !== state.selectedId) return;
    if (pane.trList()?.querySelector('mark')) state.findCursor = 0;
    showCursor(true);
  }

  const isBox = (target: EventTarget | null): target is HTMLInputElement => target instanceof HTMLInputElement && target.classList.contains('tr-find-in');

  mainEl.addEventListener('input', (event) => {
    const input = event.target;
    if (!isBox(input)) return;
    state.findText = input.value.trim();
    state.findCursor = -1;
    const id = state.selectedId;
    if (id === undefined) return;
    typed = { id, text: input.value };
    void view.read(id).then((meeting) => findIn(id, meeting));
  });

  mainEl.addEventListener('keydown', (event) => {
    // The Enter that ends an input method's composition commits the text, no more.
    if (event.key !== 'Enter' || !isBox(event.target) || event.isComposing) return;
    event.preventDefault();
    const count = pane.trList()?.querySelectorAll('mark').length ?? 0;
    if (count === 0) return;
    state.findCursor = event.shiftKey ? (state.findCursor <= 0 ? count - 1 : state.findCursor - 1) : (state.findCursor + 1) % count;
    showCursor(true);
  });

  return {
    // The text the pane writes in the find box of meeting `id`.
    boxText,
    // The current mark's place, taken before the rows are written anew.
    held,
    // Puts the cursor on its mark (scrolled to the middle of the view with `scroll`) and counts them;
    // with `was` (what `held` gave before a write), on that mark again when it is still there.
    showCursor,
    // Writes the counter for `marks` marks, the cursor where it is.
    showCount,
  };
}
