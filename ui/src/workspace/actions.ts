// The dialog that manages the user's own AI actions (kept in the cloud account): the list with edit
// and delete, and one form that creates a new action or edits the chosen one.
import { errorText } from '../kit/bridge.ts';
import { iconMarkup } from '../kit/graphics.ts';
import { elementFrom, html, join, setHtml } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import type { Action } from '../kit/store-types.ts';
import { ACTION_PROMPT_MAX, ACTION_TITLE_MAX, actionPreview, actionToSave, type AiAction } from './ask-prompts.ts';

export interface ActionsStore {
  save(action: Action): Promise<Action>;
  remove(id: string): Promise<unknown>;
}

export interface ActionsHooks {
  actions(): readonly AiAction[];
  reload(): Promise<void>;
  closed(): void;
}

export function openActionsDialog(store: ActionsStore, hooks: ActionsHooks): void {
  for (const open of document.querySelectorAll('dialog.modal')) open.remove();
  const dialog = elementFrom<HTMLDialogElement>(html`<dialog class="modal actions-modal">
<form>
<div class="modal-icon">${iconMarkup('sparkles', 22)}</div>
<h2>${translate('AI action ของคุณ')}</h2>
<p class="hint">${translate('คำสั่งที่ใช้บ่อย กดครั้งเดียวให้ AI ทำกับการประชุมที่เปิดอยู่ เก็บในบัญชี Duvuzav ใช้ได้ทุกเครื่อง')}</p>
<div class="act-list"></div>
<div class="act-edit">
<div class="lbl act-mode"></div>
<input type="text" name="title" maxlength="${ACTION_TITLE_MAX}" placeholder="${translate('ชื่อ เช่น สรุปส่งหัวหน้า')}" required>
<textarea name="prompt" rows="4" maxlength="${ACTION_PROMPT_MAX}" placeholder="${translate('สั่ง AI ว่าให้ทำอะไรกับการประชุม เช่น สรุปเป็น 3 ข้อสำหรับส่งหัวหน้า เน้นตัวเลขและกำหนดส่ง')}" required></textarea>
<p class="form-err" hidden></p>
</div>
<div class="modal-actions"><button type="button" class="ghost" data-close>${translate('ปิด')}</button><button type="button" data-cancel-edit hidden>${translate('ยกเลิกการแก้')}</button><button type="submit" class="primary"></button></div>
</form>
</dialog>`);
  document.body.append(dialog);
  const form = dialog.querySelector('form')!;
  const list = dialog.querySelector<HTMLElement>('.act-list')!;
  const mode = dialog.querySelector<HTMLElement>('.act-mode')!;
  const title = form.querySelector<HTMLInputElement>('[name="title"]')!;
  const prompt = form.querySelector<HTMLTextAreaElement>('[name="prompt"]')!;
  const error = dialog.querySelector<HTMLElement>('.form-err')!;
  const cancelEdit = dialog.querySelector<HTMLButtonElement>('[data-cancel-edit]')!;
  const submit = dialog.querySelector<HTMLButtonElement>('button[type="submit"]')!;
  // The action being edited (its id), or none while creating.
  let editing: string | undefined;

  mode.id = 'actMode';
  title.setAttribute('aria-describedby', 'actMode');

  function drawList(): void {
    const actions = hooks.actions();
    if (actions.length === 0) {
      setHtml(list, html`<p class="hint act-none">${translate('ยังไม่มี action ของคุณเอง')}</p>`);
      return;
    }
    const items = actions.map(
      (action, index) => html`<div class="act-item"><div class="act-text"><b>${action.title}</b><span>${actionPreview(action.prompt)}</span></div><button type="button" data-edit="${index}">${translate('แก้ไข')}</button><button type="button" class="danger" data-delete="${index}">${translate('ลบ')}</button></div>`,
    );
    setHtml(list, join(items));
  }

  function setMode(action: AiAction | undefined): void {
    editing = action?.id;
    title.value = action?.title ?? '';
    prompt.value = action?.prompt ?? '';
    mode.textContent = translate(action ? 'แก้ action' : 'สร้าง action ใหม่');
    submit.textContent = translate(action ? 'บันทึก' : 'สร้าง action');
    cancelEdit.hidden = !action;
    error.hidden = true;
    submit.disabled = false;
  }

  async function remove(action: AiAction): Promise<void> {
    if (!confirm(translate('ลบ action “{title}”?', { title: action.title }))) return;
    try {
      await store.remove(action.id);
    } catch (reason) {
      alert(errorText(reason));
    }
    await hooks.reload();
    if (editing === action.id) setMode(undefined);
    drawList();
  }

  dialog.addEventListener('click', (event) => {
    const target = event.target as Element;
    if (target.closest('[data-close]')) {
      dialog.close();
      return;
    }
    if (target.closest('[data-cancel-edit]')) {
      setMode(undefined);
      return;
    }
    const edit = target.closest<HTMLElement>('[data-edit]');
    const del = target.closest<HTMLElement>('[data-delete]');
    const action = hooks.actions()[Number((edit ?? del)?.dataset[edit ? 'edit' : 'delete'])];
    if (!action) return;
    if (edit) {
      setMode(action);
      title.focus();
    } else void remove(action);
  });

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    const action = actionToSave(title.value, prompt.value, editing);
    if (!action) return;
    submit.disabled = true;
    error.hidden = true;
    void (async () => {
      try {
        await store.save(action);
      } catch (reason) {
        error.textContent = errorText(reason);
        error.hidden = false;
        submit.disabled = false;
        return;
      }
      await hooks.reload();
      setMode(undefined);
      drawList();
    })();
  });

  dialog.addEventListener('close', () => {
    dialog.remove();
    hooks.closed();
  });
  drawList();
  setMode(undefined);
  dialog.showModal();
  title.focus();
}
