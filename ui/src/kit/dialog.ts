// The modal confirm dialog and the status toast.
import { elementFrom, html, Markup } from './html.ts';
import { iconMarkup } from './graphics.ts';
import { translate } from './i18n.ts';

export interface ConfirmOptions {
  title: string;
  body: Markup;
  ok: string;
  cancel?: string;
  okDisabled?: boolean;
  // The ok button destroys something: it is drawn as dangerous and the focus starts on cancel, so a
  // stray Enter keeps what it would destroy.
  danger?: boolean;
}

// Resolves true when the user presses the ok button, false for cancel or Escape.
export function confirmDialog(options: ConfirmOptions): Promise<boolean> {
  for (const open of document.querySelectorAll('dialog.modal')) open.remove();
  const dialog = elementFrom<HTMLDialogElement>(html`<dialog class="modal">
  <form method="dialog">
    <div class="modal-icon${options.danger ? ' danger' : ''}">${iconMarkup(options.danger ? 'trash' : 'sparkles', 22)}</div>
    <h2>${options.title}</h2>
    <div class="modal-body">${options.body}</div>
    <div class="modal-actions">
      <button type="submit" class="ghost" value="cancel" formnovalidate>${options.cancel ?? translate('ยกเลิก')}</button>
      <button type="submit" class="${options.danger ? 'danger' : 'primary'}" value="ok"${options.okDisabled ? html` disabled` : ''}>${options.ok}</button>
    </div>
  </form>
</dialog>`);
  document.body.append(dialog);
  return new Promise((resolve) => {
    dialog.addEventListener('close', () => {
      resolve(dialog.returnValue === 'ok');
      dialog.remove();
    });
    dialog.showModal();
    const buttons = [...dialog.querySelectorAll<HTMLButtonElement>('.modal-actions button')];
    const ok = options.danger ? undefined : buttons.find((button) => button.value === 'ok' && !button.disabled);
    (ok ?? buttons[0])?.focus();
  });
}

const TOAST_MS = 2200;

export function showToast(text: string): void {
  for (const old of document.querySelectorAll('.toast')) old.remove();
  const toast = elementFrom(html`<div class="toast" role="status">${iconMarkup('check', 16)}<span>${text}</span></div>`);
  document.body.append(toast);
  setTimeout(() => toast.remove(), TOAST_MS);
}
