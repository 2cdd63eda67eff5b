// The share dialog: a read-only link to the meeting's shown summary (and, when asked, its transcript).
// Signed out it offers the sign-in; signed in it asks for the link's lifetime, creates the link and
// shows it with copy and open.
import { errorText } from '../kit/bridge.ts';
import { iconMarkup } from '../kit/graphics.ts';
import { elementFrom, html, join, Markup, setHtml } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import { SHARE_LIFETIMES, shareLifeLine, shareRecord } from './ask-prompts.ts';
import type { Meeting } from './meeting.ts';

export interface ShareStore {
  signedIn(): Promise<boolean>;
  create(share: Record<string, unknown>): Promise<{ url: string; expiresAt?: unknown }>;
  open(url: string): void;
  manageUrl(): Promise<string | undefined>;
}

const PRESELECTED_DAYS = 7;

function shareDialog(content: Markup): HTMLDialogElement {
  for (const open of document.querySelectorAll('dialog.modal')) open.remove();
  const dialog = elementFrom<HTMLDialogElement>(html`<dialog class="modal share-modal"><form>${content}</form></dialog>`);
  document.body.append(dialog);
  dialog.addEventListener('click', (event) => {
    if ((event.target as Element).closest('[data-close]')) dialog.close();
  });
  dialog.addEventListener('close', () => dialog.remove());
  return dialog;
}

const icon = () => html`<div class="modal-icon">${iconMarkup('link', 22)}</div>`;

// `shown` is the meeting as the pane shows it: its `summary` is the shown format's text.
export async function openShareDialog(shown: Meeting, store: ShareStore, goToAccount: () => void): Promise<void> {
  const signedIn = await store.signedIn().catch(() => false);
  if (!signedIn) {
    const dialog = shareDialog(html`${icon()}<h2>${translate('แชร์สรุปเป็นลิงก์')}</h2>
<p>${translate('เข้าสู่ระบบ Duvuzav เพื่อแชร์สรุป')}</p>
<p class="hint">${translate('ลิงก์ที่แชร์อยู่ในบัญชีของคุณ หยุดแชร์ได้ทุกเมื่อ')}</p>
<div class="modal-actions"><button type="button" class="ghost" data-close>${translate('ปิด')}</button><button type="button" class="primary" data-sign-in>${translate('เข้าสู่ระบบ')}</button></div>`);
    dialog.querySelector('[data-sign-in]')!.addEventListener('click', () => {
      dialog.close();
      goToAccount();
    });
    dialog.showModal();
    dialog.querySelector<HTMLButtonElement>('[data-sign-in]')!.focus();
    return;
  }

  const lifetimes = SHARE_LIFETIMES.map(
    (life) =>
      html`<label><input type="radio" name="days" value="${life.days ?? 'never'}"${life.days === PRESELECTED_DAYS ? html` checked` : ''}><span>${translate(life.label)}</span></label>`,
  );
  const dialog = shareDialog(html`${icon()}<h2>${translate('แชร์สรุปเป็นลิงก์')}</h2>
<fieldset class="choices share-days"><legend class="lbl">${translate('ลิงก์ใช้ได้')}</legend>${join(lifetimes)}</fieldset>
<label class="check share-transcript"><input type="checkbox" name="transcript"><span>${translate('แนบบทสนทนาทั้งหมด')}<small class="hint">${translate('ถ้าไม่ติ๊ก จะแชร์แค่สรุป')}</small></span></label>
<p class="share-note">${iconMarkup('users', 16)}<span>${translate('ใครมีลิงก์ก็อ่านได้ ควรแจ้งผู้เข้าร่วมก่อนแชร์')}</span></p>
<p class="form-err" hidden></p>
<div class="modal-actions"><button type="button" class="ghost" data-close>${translate('ยกเลิก')}</button><button type="submit" class="primary">${translate('สร้างลิงก์')}</button></div>`);
  const form = dialog.querySelector('form')!;
  const submit = form.querySelector<HTMLButtonElement>('button[type="submit"]')!;
  const error = form.querySelector<HTMLElement>('.form-err')!;

  form.addEventListener('submit', (event) => {
    event.preventDefault();
    if (submit.disabled) return;
    const chosen = form.querySelector<HTMLInputElement>('input[name="days"]:checked')?.value;
    const days = SHARE_LIFETIMES.find((life) => String(life.days ?? 'never') === chosen)?.days;
    const withTranscript = form.querySelector<HTMLInputElement>('input[name="transcript"]')!.checked;
    const record = shareRecord(shown, days === undefined ? PRESELECTED_DAYS : days, withTranscript);
    submit.disabled = true;
    submit.textContent = translate('กำลังสร้างลิงก์…');
    error.hidden = true;
    void store.create(record).then(
      (link) => showLink(dialog, form, link, withTranscript, store),
      (reason) => {
        error.textContent = errorText(reason);
        error.hidden = false;
        submit.textContent = translate('สร้างลิงก์');
        submit.disabled = false;
      },
    );
  });
  dialog.showModal();
  submit.focus();
}

function showLink(dialog: HTMLDialogElement, form: HTMLFormElement, link: { url: string; expiresAt?: unknown }, withTranscript: boolean, store: ShareStore): void {
  const url = String(link.url ?? '');
  setHtml(
    form,
    html`${icon()}<h2>${translate('ลิงก์พร้อมแชร์')}</h2>
<div class="share-link"><input type="text" readonly value="${url}" aria-label="${translate('ลิงก์ที่แชร์')}"><button type="button" data-copy>${iconMarkup('copy', 16)}${translate('คัดลอกลิงก์')}</button></div>
<p class="hint share-life">${shareLifeLine(link.expiresAt, withTranscript)}</p>
<p><a href="#" data-manage>${translate('จัดการลิงก์ที่แชร์')}</a></p>
<div class="modal-actions"><button type="button" data-open-link>${iconMarkup('external', 16)}${translate('เปิดดู')}</button><button type="button" class="primary" data-close>${translate('เสร็จ')}</button></div>`,
  );
  const field = form.querySelector<HTMLInputElement>('.share-link input')!;
  const copy = form.querySelector<HTMLButtonElement>('[data-copy]')!;
  field.addEventListener('focus', () => field.select());
  field.scrollLeft = field.scrollWidth;

  copy.addEventListener('click', async () => {
    try {
      await navigator.clipboard.writeText(url);
    } catch {
      field.focus();
      field.select();
      document.execCommand('copy');
    }
    setHtml(copy, html`${iconMarkup('check', 16)}${translate('คัดลอกแล้ว')}`);
  });
  form.querySelector('[data-open-link]')!.addEventListener('click', () => store.open(url));
  form.querySelector('[data-manage]')!.addEventListener('click', (event) => {
    event.preventDefault();
    void store.manageUrl().then(
      (address) => {
        if (address) store.open(address);
      },
      (reason) => alert(errorText(reason)),
    );
  });
  if (dialog.open) copy.focus();
}
