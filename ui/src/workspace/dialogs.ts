// The workspace's own dialogs on top of the kit's modal: a text prompt, and the question whether (and
// in which format) to summarize a meeting.
import { confirmDialog } from '../kit/dialog.ts';
import { html, join, Markup } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import type { SummaryCost } from '../kit/store-types.ts';
import type { Meeting } from './meeting.ts';
import { lines, titleOf } from './meeting.ts';
import { hasSummary, summariesOf } from './summaries.ts';

// The dialog confirmDialog has just put into the page.
function openDialog(): HTMLDialogElement {
  const dialogs = document.querySelectorAll<HTMLDialogElement>('dialog.modal');
  return dialogs[dialogs.length - 1]!;
}

export interface AskTextOptions {
  title: string;
  lead?: Markup;
  value?: string;
  // Shown above a text area; a single-line field, under its lead, has it as its accessible name.
  label: string;
  placeholder?: string;
  ok: string;
  options?: readonly string[];
  multiline?: boolean;
  max?: number;
}

// A modal prompt: resolves with the text as typed, or null when cancelled.
export async function askText(options: AskTextOptions): Promise<string | null> {
  const max = options.max ?? (options.multiline ? 2000 : 60);
  const suggestions = options.options ?? [];
  const placeholder = options.placeholder ? html` placeholder="${options.placeholder}"` : '';
  const field = options.multiline
    ? html`<label class="ask-label"><span class="lbl">${options.label}</span><textarea class="ask-field" rows="3" maxlength="${max}"${placeholder}>${options.value ?? ''}</textarea></label>`
    : html`<input type="text" class="ask-field" maxlength="${max}" aria-label="${options.label}" value="${options.value ?? ''}"${placeholder}${
        suggestions.length > 0 ? html` list="askTextOptions"` : ''
      }>`;
  const list =
    suggestions.length > 0 && !options.multiline
      ? html`<datalist id="askTextOptions">${join(suggestions.map((value) => html`<option value="${value}"></option>`))}</datalist>`
      : '';
  const body = html`${options.lead ? html`<p class="ask-lead">${options.lead}</p>` : ''}${field}${list}`;
  const answer = confirmDialog({ title: options.title, body, ok: options.ok });
  const dialog = openDialog();
  const input = dialog.querySelector<HTMLInputElement | HTMLTextAreaElement>('.ask-field')!;
  input.focus();
  input.select();
  // Enter confirms (Shift+Enter makes a new line in a text area); the form's own implicit submission
  // would press its first button, which cancels.
  input.addEventListener('keydown', (event) => {
    const key = event as KeyboardEvent;
    if (key.key !== 'Enter' || key.isComposing || (options.multiline && key.shiftKey)) return;
    event.preventDefault();
    dialog.close('ok');
  });
  return (await answer) ? input.value : null;
}

export interface SummarizeChoice {
  format?: string;
}

// Whether, and in which format, to summarize the meeting. `cost` is the store's answer for it, or the
// failure to get one. Aborting `withdrawn` closes the dialog unanswered.
export async function summarizeDialog(
  meeting: Meeting,
  cost: SummaryCost | { failed: string },
  preferred: string | undefined,
  goToAccount: (() => void) | undefined,
  withdrawn?: AbortSignal,
): Promise<SummarizeChoice | null> {
  const answer: SummaryCost = 'failed' in cost ? { engine: '-', note: html`${cost.failed}`, blocked: true } : cost;
  const formats = !answer.blocked && answer.formats && answer.formats.length > 0 ? answer.formats : [];
  const preselected = formats.find((format) => format.id === preferred)?.id ?? formats[0]?.id;
  const existing = summariesOf(meeting);
  const again = existing.has(preselected ?? 'general');
  const rows: Markup[] = [];
  const title = titleOf(meeting);
  if (!('failed' in cost)) rows.push(html`<div class="sum-row"><span>${translate('ใช้')}</span> <b>${answer.engine}</b></div>`);
  rows.push(
    // A long title ends in "…" on its one line (whole as its tooltip); the line count stays whole.
    html`<div class="sum-row"><span>${translate('การประชุม')}</span> <b class="sum-title" title="${title}">${title}</b> <span class="sum-count">· ${translate('{n} ข้อความ', { n: lines(meeting).length })}</span></div>`,
  );
  if (formats.length > 0) {
    const choices = formats.map(
      (format) =>
        html`<label><input type="radio" name="format" value="${format.id}"${format.id === preselected ? html` checked` : ''}><span><b>${format.label}</b>${
          existing.has(format.id) ? html` <span class="badge">${translate('มีแล้ว')}</span>` : ''
        }<small class="hint">${format.hint}</small></span></label>`,
    );
    rows.push(html`<fieldset class="choices fmt-choices"><legend class="lbl">${translate('รูปแบบสรุป')}</legend>${join(choices)}</fieldset>`);
  }
  if (answer.note) rows.push(html`<p class="sum-note${answer.blocked ? ' err' : ''}">${answer.note}</p>`);
  if (hasSummary(meeting)) rows.push(html`<p class="hint">${translate('ถ้าเลือกรูปแบบที่มีแล้ว สรุปเดิมของรูปแบบนั้นจะถูกแทนที่ รูปแบบอื่นยังอยู่')}</p>`);
  const confirmed = confirmDialog({
    title: translate(again ? 'สรุปการประชุมนี้ใหม่?' : 'สรุปการประชุมนี้ด้วย AI?'),
    body: html`<div class="sum-dialog">${join(rows)}</div>`,
    ok: translate(again ? 'สรุปใหม่' : 'สรุปเลย'),
    cancel: translate('ไว้ทีหลัง'),
    okDisabled: Boolean(answer.blocked),
  });
  const dialog = openDialog();
  dialog.addEventListener('click', (event) => {
    const link = (event.target as Element).closest('[data-act="go-account"]');
    if (!link) return;
    event.preventDefault();
    dialog.close('cancel');
    goToAccount?.();
  });
  const takeBack = () => dialog.close('withdrawn');
  withdrawn?.addEventListener('abort', takeBack);
  const answered = await confirmed;
  withdrawn?.removeEventListener('abort', takeBack);
  if (!answered) return null;
  const checked = dialog.querySelector<HTMLInputElement>('input[name="format"]:checked');
  return formats.length > 0 && checked ? { format: checked.value } : {};
}
