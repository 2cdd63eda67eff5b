// The account card: sign-in by an e-mailed code or by Google, the display name, workspace sync with
// the web, sign-out, and the links to the account page, the web workspace and the help pages.
// Everything the service says (names, addresses, error texts) is shown as text.
import { errorText, invoke } from '../kit/bridge.ts';
import { elementFrom, html } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import { currentView, showView } from '../kit/view-switch.ts';
import { accountInitial, emailLooksRight, initialSource } from './rules.ts';
import { setupCheck } from './setup-check.ts';

interface CloudStatus {
  email?: string | null;
  accountUrl?: string;
  workspaceUrl?: string;
}

interface Account {
  name?: unknown;
  workspaceSync?: unknown;
}

export interface AccountHooks {
  // A background workspace sync, at the main window's cadence.
  requestSync(): void;
}

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;

// Page state: the addresses from the last status, who is shown, and the Google sign-in flags.
let accountUrl = '';
let workspaceUrl = '';
let shown = { name: '', email: '' };
let googleRunning = false;
let googleCancelled = false;
let hooks: AccountHooks = { requestSync: () => undefined };

function say(text: string, error = false): void {
  const message = byId('acctMsg');
  message.textContent = text;
  message.classList.toggle('err', error);
}

function drawRow(name: string, email: string): void {
  shown = { name, email };
  byId('acctEmailShown').textContent = name || email;
  const sub = byId('acctEmailSub');
  sub.textContent = email;
  sub.hidden = !name;
  byId('acctAv').textContent = accountInitial(initialSource(name, email));
  const edit = byId('acctNameEdit');
  const label = translate(name ? 'แก้ชื่อ' : 'ตั้งชื่อ');
  edit.title = label;
  edit.setAttribute('aria-label', label);
}

// Draws the native sign-in state; overlapping refreshes each draw their own answers, the last wins.
export async function refreshAccount(): Promise<void> {
  let status: CloudStatus;
  try {
    status = await invoke<CloudStatus>('cloud_status');
  } catch {
    return;
  }
  accountUrl = status.accountUrl ?? '';
  const email = typeof status.email === 'string' ? status.email : '';
  byId('acctOut').hidden = email !== '';
  byId('acctIn').hidden = email === '';
  if (!email) {
    // A question left open by the session that ended is not the next one's.
    byId('acctSyncOff').hidden = true;
    return;
  }
  drawRow('', email);
  const syncBox = byId('acctSyncBox');
  try {
    const account = await invoke<Account | null>('cloud_account');
    const name = typeof account?.name === 'string' ? account.name.trim() : '';
    if (name) drawRow(name, email);
    workspaceUrl = status.workspaceUrl ?? '';
    const on = account?.workspaceSync === true;
    syncBox.hidden = false;
    // Someone who unticked sync and is still answering whether to delete the web copy keeps the
    // question and the unticked box while sync is on: a look at the service does not answer for them.
    const box = byId<HTMLInputElement>('acctSync');
    const question = byId('acctSyncOff');
    if (!(on && !question.hidden && !box.checked)) {
      question.hidden = true;
      box.checked = on;
    }
    byId('syncNowWrap').hidden = !on;
    if (on) hooks.requestSync();
  } catch (reason) {
    // The service may have ended the session meanwhile: then the card shows the signed-out part.
    const again = await invoke<CloudStatus>('cloud_status').catch(() => null);
    if (again && !again.email) return refreshAccount();
    syncBox.hidden = true;
    say(errorText(reason), true);
  }
}

// Shows the account card, and with `focus` puts the focus on Google sign-in when signed out.
export function goToAccount(focus = true): void {
  for (const dialog of document.querySelectorAll<HTMLDialogElement>('dialog.modal')) dialog.close();
  showView('settings');
  requestAnimationFrame(() => {
    byId('accountCard').scrollIntoView({ behavior: 'smooth', block: 'start' });
    const out = byId('acctOut');
    if (focus && !out.hidden) out.querySelector<HTMLButtonElement>('[data-google-signin]')?.focus({ preventScroll: true });
  });
}

function afterSignInOrOut(): void {
  void refreshAccount();
  void setupCheck().catch(() => undefined);
}

// --- the display name ---------------------------------------------------------------------------

function closeNameForm(form: HTMLFormElement): void {
  form.remove();
  byId('acctEmailShown').hidden = false;
  const edit = byId('acctNameEdit');
  edit.hidden = false;
  edit.focus();
}

function openNameForm(): void {
  if (document.querySelector('.acct-name-form')) return;
  const form = elementFrom<HTMLFormElement>(html`<form class="acct-name-form">
  <input type="text" maxlength="60" value="${shown.name}" placeholder="${translate('ชื่อที่ให้คนในทีมเห็น')}" autocomplete="name" aria-label="${translate('ชื่อที่แสดง')}">
  <button type="submit" class="primary">${translate('บันทึก')}</button>
  <button type="button" data-name-cancel>${translate('ยกเลิก')}</button>
</form>`);
  const input = form.querySelector('input')!;
  const submit = form.querySelector<HTMLButtonElement>('button[type="submit"]')!;
  byId('acctEmailShown').hidden = true;
  byId('acctNameEdit').hidden = true;
  byId('acctNameRow').append(form);
  input.focus();
  input.select();

  form.querySelector('[data-name-cancel]')!.addEventListener('click', () => closeNameForm(form));
  input.addEventListener('keydown', (event) => {
    if (event.key !== 'Escape') return;
    event.preventDefault();
    closeNameForm(form);
  });
  form.addEventListener('submit', async (event) => {
    event.preventDefault();
    submit.disabled = true;
    try {
      const answer = await invoke<{ name?: unknown } | null>('cloud_set_name', { name: input.value });
      drawRow(typeof answer?.name === 'string' ? answer.name.trim() : '', shown.email);
      closeNameForm(form);
    } catch (reason) {
      say(errorText(reason), true);
      submit.disabled = false;
    }
  });
}

// --- sign-in by an e-mailed code ----------------------------------------------------------------

async function sendCode(): Promise<void> {
  const emailField = byId<HTMLInputElement>('acctEmail');
  const email = emailField.value.trim();
  if (!emailLooksRight(email)) {
    say(translate('ใส่อีเมลให้ถูกต้องก่อน'), true);
    emailField.focus();
    return;
  }
  const send = byId<HTMLButtonElement>('btnSendCode');
  send.disabled = true;
  say(translate('กำลังส่งรหัส…'));
  try {
    await invoke('cloud_send_code', { email });
    byId('acctCodeRow').hidden = false;
    send.textContent = translate('ส่งรหัสอีกครั้ง');
    say(translate('ส่งรหัสไปที่ {email} แล้ว — เช็กอีเมล (รวมถึงโฟลเดอร์ spam)', { email }));
    byId('acctCode').focus();
  } catch (reason) {
    say(translate('ส่งรหัสไม่สำเร็จ: {msg}', { msg: errorText(reason) }), true);
  } finally {
    send.disabled = false;
  }
}

async function verifyCode(): Promise<void> {
  const codeField = byId<HTMLInputElement>('acctCode');
  const code = codeField.value.trim();
  if (!code) {
    codeField.focus();
    return;
  }
  const verify = byId<HTMLButtonElement>('btnVerify');
  verify.disabled = true;
  try {
    await invoke('cloud_verify', { email: byId<HTMLInputElement>('acctEmail').value.trim(), code });
    say('');
    codeField.value = '';
    byId('acctCodeRow').hidden = true;
    byId('btnSendCode').textContent = translate('ส่งรหัส');
    afterSignInOrOut();
  } catch (reason) {
    say(translate('รหัสไม่ถูกต้องหรือหมดอายุ: {msg}', { msg: errorText(reason) }), true);
  } finally {
    verify.disabled = false;
  }
}

// --- sign-in with Google ------------------------------------------------------------------------

function googleBusy(busy: boolean): void {
  for (const button of document.querySelectorAll<HTMLButtonElement>('[data-google-signin]')) {
    button.disabled = busy;
    const label = button.querySelector('.g-label');
    if (label) label.textContent = translate(busy ? 'ทำต่อในเบราว์เซอร์…' : 'เข้าสู่ระบบด้วย Google');
  }
  byId('googleWait').hidden = !busy;
}

async function googleSignIn(): Promise<void> {
  if (googleRunning) return;
  googleRunning = true;
  googleCancelled = false;
  googleBusy(true);
  say('');
  try {
    await invoke('cloud_google_sign_in');
    afterSignInOrOut();
  } catch (reason) {
    say(errorText(reason), !googleCancelled);
  } finally {
    googleRunning = false;
    googleBusy(false);
  }
}

// --- workspace sync -----------------------------------------------------------------------------

async function setSync(enabled: boolean, deleteCloud = false): Promise<void> {
  const box = byId<HTMLInputElement>('acctSync');
  box.disabled = true;
  try {
    await invoke('cloud_workspace_sync', { enabled, deleteCloud });
    if (enabled) say(translate('เปิดซิงก์แล้ว การประชุมจะขึ้นใน Workspace เอง'));
    else if (deleteCloud) say(translate('ปิดซิงก์และลบประวัติบนเว็บแล้ว'));
    else say(translate('ปิดซิงก์แล้ว ประวัติที่ขึ้นไปแล้วยังอยู่บนเว็บ'));
  } catch (reason) {
    say(errorText(reason), true);
  }
  box.disabled = false;
  // The card then shows what the service really has.
  void refreshAccount();
}

async function syncNow(): Promise<void> {
  say(translate('กำลังซิงก์…'));
  try {
    const sent = Number(await invoke<number>('cloud_sync_now'));
    say(sent > 0 ? translate('ซิงก์แล้ว {n} การประชุม', { n: sent }) : translate('ทุกการประชุมซิงก์แล้ว'));
  } catch (reason) {
    say(errorText(reason), true);
  }
}

function openIn(url: string): void {
  invoke('open_url', { url }).catch((reason) => say(errorText(reason), true));
}

// The help pages sit beside the account page on the service.
export function helpUrl(account: string): string {
  return account.replace(/\/account\/?$/, '/help/');
}

async function openHelp(): Promise<void> {
  try {
    const status = await invoke<CloudStatus>('cloud_status');
    await invoke('open_url', { url: helpUrl(status.accountUrl ?? '') });
  } catch (reason) {
    alert(errorText(reason));
  }
}

const onEnter = (id: string, run: () => void) =>
  byId(id).addEventListener('keydown', (event) => {
    if (event.key !== 'Enter') return;
    // Enter here belongs to the sign-in, not to the settings form around it.
    event.preventDefault();
    run();
  });

export function wireAccount(options: AccountHooks): void {
  hooks = options;
  invoke<{ email?: unknown } | null>('cloud_auth_options')
    .then((answer) => (byId('emailSignIn').hidden = answer?.email !== true))
    .catch(() => undefined);

  byId('btnSendCode').addEventListener('click', () => void sendCode());
  onEnter('acctEmail', () => void sendCode());
  byId('btnVerify').addEventListener('click', () => void verifyCode());
  onEnter('acctCode', () => void verifyCode());
  byId('acctNameEdit').addEventListener('click', openNameForm);

  byId('googleCancel').addEventListener('click', (event) => {
    event.preventDefault();
    googleCancelled = true;
    invoke('cloud_google_cancel').catch(() => undefined);
  });

  byId('btnSignOut').addEventListener('click', async () => {
    await invoke('cloud_sign_out').catch(() => undefined);
    say('');
    afterSignInOrOut();
  });
  byId('btnManage').addEventListener('click', () => openIn(accountUrl));
  byId('btnWorkspace').addEventListener('click', (event) => {
    event.preventDefault();
    openIn(workspaceUrl);
  });
  byId('btnSyncNow').addEventListener('click', (event) => {
    event.preventDefault();
    void syncNow();
  });

  const box = byId<HTMLInputElement>('acctSync');
  box.addEventListener('change', () => {
    if (box.checked) void setSync(true);
    else byId('acctSyncOff').hidden = false;
  });
  byId('acctSyncOff').addEventListener('click', (event) => {
    const choice = (event.target as Element).closest<HTMLElement>('[data-sync-off]')?.dataset['syncOff'];
    if (!choice) return;
    byId('acctSyncOff').hidden = true;
    if (choice === 'cancel') box.checked = true;
    else void setSync(false, choice === 'delete');
  });

  // Sign-in buttons, account links and help links may sit anywhere in the page, dialogs included.
  document.addEventListener('click', (event) => {
    const target = event.target as Element;
    const google = target.closest<HTMLButtonElement>('[data-google-signin]');
    if (google && !google.disabled) {
      event.preventDefault();
      if (google.closest('dialog')) goToAccount(false);
      void googleSignIn();
      return;
    }
    if (target.closest('[data-account-link]')) {
      event.preventDefault();
      goToAccount();
      return;
    }
    if (target.closest('[data-help-link]')) {
      event.preventDefault();
      void openHelp();
    }
  });
  // A sign-in finished in the browser shows up when the user comes back to the window.
  window.addEventListener('focus', () => {
    if (currentView() === 'settings') void refreshAccount();
  });
}
