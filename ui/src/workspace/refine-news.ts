// News of a meeting's refine, for the pane that shows it. A running refine's progress is written into
// the note in place: the rows, the find box, a selection and an open menu stay as they are, and what
// the pane holds stays known. A lock that comes, changes or lifts redraws the pane from the meeting as
// stored (with the lines the refine wrote), unless the user is at work in it (a summary or a question
// runs): the redraw that ends that work shows it, and the buttons ask the lock again meanwhile. In edit
// mode the pane's state follows it around what the person edits.
import { replaceWithHtml } from '../kit/html.ts';
import type { LineLock } from './line-lock.ts';
import { refineProgress } from './render.ts';
import type { steadyWriter } from './steady-writer.ts';
import type { ViewContext } from './view-context.ts';

export interface RefineNewsPane {
  writer: ReturnType<typeof steadyWriter>;
  // The progress was written anew in place: `swap` turns the pane's markup before into the markup now.
  progressWritten(swap: (markup: string) => string): void;
  redraw(): void;
  // Edit mode's pane follows the meeting as stored.
  follow(): void;
}

export function followRefineNews(view: ViewContext, pane: RefineNewsPane) {
  const { store, mainEl } = view;
  // The lock of the meeting whose pane was last drawn, as drawn.
  let drawn: { id: string; lock: LineLock | undefined } | undefined;

  function showProgress(id: string, from: number, to: number): void {
    const before = refineProgress(from).text;
    const after = refineProgress(to);
    drawn = { id, lock: { kind: 'refining', progress: to } };
    const element = mainEl.querySelector('.refine-progress');
    if (after.text === before || !element) return;
    const swap = (markup: string) => markup.replace(before, () => after.text);
    pane.writer.patch(() => replaceWithHtml(element, after), swap(pane.writer.held() ?? ''));
    pane.progressWritten(swap);
  }

  store.onRefining?.((id) => {
    if (drawn?.id !== id) return;
    const lock = drawn.lock;
    const now = store.refining?.(id);
    if (lock?.kind === 'refining' && lock.progress !== null && now && now.progress !== null) {
      showProgress(id, lock.progress, now.progress);
      return;
    }
    if (!view.busy()) pane.redraw();
    else if (view.state.edit) pane.follow();
  });

  return {
    // The pane was drawn for meeting `id` with its lines locked by `lock` (none: for no meeting).
    drawn(id: string | undefined, lock?: LineLock): void {
      drawn = id === undefined ? undefined : { id, lock };
    },
  };
}
