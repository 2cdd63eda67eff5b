// Edit mode: the title, a line's speaker and its text are edited in place and saved when the field
// loses the focus; a line whose text is emptied is deleted.
import { showToast } from '../kit/dialog.ts';
import { collapseSpaces, titleOf } from './meeting.ts';
import { lineLock, lockReason } from './render.ts';
import { isEntry, type ViewContext } from './view-context.ts';

// The line an element stands for: by its id, or by its place when the line has none.
const lineKey = (element: HTMLElement) => ({ id: element.dataset['eid'] ?? '', index: Number(element.closest<HTMLElement>('.row')?.dataset['ix']) });

export function createEditMode(view: ViewContext) {
  const { store, mainEl, state } = view;

  function saveEdit(element: HTMLElement): void {
    const id = state.selectedId;
    const field = element.dataset['field'];
    if (id === undefined || (field !== 'title' && field !== 'speaker' && field !== 'text')) return;
    const value = collapseSpaces(element.textContent ?? '');
    const key = lineKey(element);
    void view.chain(async () => {
      const fresh = await view.read(id);
      if (!fresh) return;
      if (field === 'title') {
        if (value && value !== titleOf(fresh)) await store.save({ ...fresh, title: value });
        return;
      }
      // Locked lines are not the user's to change (the title is); they may have locked since the
      // field was drawn editable.
      const lock = lineLock(fresh, store);
      if (lock) {
        showToast(lockReason(lock));
        return;
      }
      const stored = Array.isArray(fresh['entries']) ? (fresh['entries'] as unknown[]) : [];
      const target = key.id ? stored.findIndex((entry) => isEntry(entry) && entry['id'] === key.id) : key.index;
      if (!(target >= 0 && target < stored.length) || !isEntry(stored[target])) return;
      const edited = stored.map((entry, index) => (index === target ? { ...(entry as object), [field]: value } : entry));
      const kept = edited.filter((entry) => !isEntry(entry) || (typeof entry['text'] === 'string' ? entry['text'] : '') !== '');
      if (JSON.stringify(kept) === JSON.stringify(stored)) return;
      await store.save({ ...fresh, entries: kept });
    });
  }

  // Edit mode goes on or off once the edits made so far are saved.
  async function toggle(): Promise<void> {
    await view.writes();
    state.edit = !state.edit;
    return view.refresh();
  }

  mainEl.addEventListener('focusout', (event) => {
    const element = event.target as HTMLElement;
    if (state.edit && element.isContentEditable && element.dataset['field']) saveEdit(element);
  });

  return { toggle };
}
