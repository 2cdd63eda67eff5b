// Edit mode: the title, a line's speaker and its text are edited in place and saved when the field
// loses the focus; a line whose text is emptied is deleted. The title is one line: the edit button
// puts the caret in it with its text selected, Enter saves it and leaves edit mode, Escape puts it
// back as it was.
import { showToast } from '../kit/dialog.ts';
import { translate } from '../kit/i18n.ts';
import { collapseSpaces, titleOf } from './meeting.ts';
import { refusedForLock } from './line-lock.ts';
import { LINE_REPLACED } from './typed-field.ts';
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
      if (refusedForLock(fresh, store)) return;
      const stored = Array.isArray(fresh['entries']) ? (fresh['entries'] as unknown[]) : [];
      const target = key.id ? stored.findIndex((entry) => isEntry(entry) && entry['id'] === key.id) : key.index;
      if (!(target >= 0 && target < stored.length) || !isEntry(stored[target])) {
        // Its line was replaced since it was drawn (a refine wrote the lines anew): what was typed stays
        // in the field, and is not stored.
        if (value) showToast(translate(LINE_REPLACED));
        return;
      }
      const edited = stored.map((entry, index) => (index === target ? { ...(entry as object), [field]: value } : entry));
      const kept = edited.filter((entry) => !isEntry(entry) || (typeof entry['text'] === 'string' ? entry['text'] : '') !== '');
      if (JSON.stringify(kept) === JSON.stringify(stored)) return;
      await store.save({ ...fresh, entries: kept });
    });
  }

  const titleField = () => mainEl.querySelector<HTMLElement>('[data-field="title"][contenteditable]');
  const editButton = () => mainEl.querySelector<HTMLElement>('[data-act="edit"]');

  // Edit mode goes on or off once the edits made so far are saved; on, typing renames the meeting.
  async function toggle(): Promise<void> {
    await view.writes();
    view.setEdit(!state.edit);
    await view.refresh();
    const title = state.edit ? titleField() : null;
    if (!title) return;
    title.focus();
    document.getSelection()?.selectAllChildren(title);
  }

  // A field given up with Escape keeps what was stored.
  let dropping = false;
  mainEl.addEventListener('focusout', (event) => {
    const element = event.target as HTMLElement;
    if (state.edit && !dropping && element.isContentEditable && element.dataset['field']) saveEdit(element);
  });

  let titleBefore = '';
  mainEl.addEventListener('focusin', (event) => {
    if (event.target === titleField()) titleBefore = titleField()!.textContent ?? '';
  });

  mainEl.addEventListener('keydown', (event) => {
    const title = titleField();
    if (!state.edit || !title || event.target !== title || event.isComposing) return;
    if (event.key === 'Enter') {
      event.preventDefault();
      title.blur();
      void toggle().then(() => editButton()?.focus());
    } else if (event.key === 'Escape') {
      event.preventDefault();
      title.textContent = titleBefore;
      dropping = true;
      title.blur();
      dropping = false;
      // No caret is left blinking in a field that no longer takes the keys.
      document.getSelection()?.removeAllRanges();
      editButton()?.focus();
    }
  });

  // Pasted lines join into the one line of the title.
  mainEl.addEventListener('paste', (event) => {
    const title = titleField();
    const selection = document.getSelection();
    if (!state.edit || !title || event.target !== title || !selection || selection.rangeCount === 0) return;
    event.preventDefault();
    const range = selection.getRangeAt(0);
    range.deleteContents();
    const text = document.createTextNode((event.clipboardData?.getData('text/plain') ?? '').replace(/\s+/g, ' '));
    range.insertNode(text);
    range.setStartAfter(text);
    range.collapse(true);
    selection.removeAllRanges();
    selection.addRange(range);
  });

  return { toggle };
}
