// The version and update card of the Settings view and the sidebar callout that offers a newer
// version. No install is offered while a meeting is being recorded. Versions and release notes come
// from the update feed and are shown as text.
import { errorText, invoke, listen } from '../kit/bridge.ts';
import { iconMarkup } from '../kit/graphics.ts';
import { html, setHtml } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import { meterPercent, offeredVersion, updateStatus, type UpdateInfo, type UpdateState } from './rules.ts';

export interface RecordingFlag {
  isRecording(): boolean;
  onRecordingChange(watcher: (recording: boolean) => void): void;
}

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;

const state: UpdateState = { version: '', info: null, phase: 'idle', error: '', downloadFinished: false };
let recording: RecordingFlag = { isRecording: () => false, onRecordingChange: () => undefined };

function setMeter(percent: number): void {
  byId('updateMeter').querySelector<HTMLElement>(':scope > div')!.style.width = `${percent}%`;
}

function draw(): void {
  if (!state.version) return;
  const busy = state.phase !== 'idle';
  const now = recording.isRecording();
  const offered = offeredVersion(state.info);

  byId('appVersion').textContent = translate('Duvuzav! เวอร์ชัน {v}', { v: state.version });
  const status = updateStatus(state, now);
  const statusLine = byId('updateStatus');
  statusLine.textContent = status.text;
  statusLine.classList.toggle('err', status.error);

  const install = byId<HTMLButtonElement>('btnUpdateInstall');
  install.hidden = offered === null;
  install.disabled = now || busy;
  byId<HTMLButtonElement>('btnUpdateCheck').disabled = busy;
  byId('updateMeter').hidden = state.phase !== 'installing';

  const notes = offered !== null && typeof state.info?.notes === 'string' ? state.info.notes.trim() : '';
  const notesBox = byId('updateNotes');
  notesBox.textContent = notes;
  notesBox.hidden = notes === '';

  const bar = byId('updateBar');
  bar.hidden = offered === null || state.phase === 'installing';
  if (offered === null) return;
  const action = now
    ? html`${translate('อัปเดตได้หลังจบการประชุม')}`
    : html`<a href="#" data-update-now>${translate('อัปเดตและเปิดใหม่')}</a>`;
  setHtml(bar, html`${iconMarkup('download', 16)}<div class="lines"><p>${translate('มีเวอร์ชันใหม่ {v}', { v: offered })}</p><p>${action}</p></div>`);
}

async function check(): Promise<void> {
  state.phase = 'checking';
  state.error = '';
  draw();
  try {
    state.info = await invoke<UpdateInfo>('update_check');
  } catch (reason) {
    state.error = errorText(reason);
  }
  state.phase = 'idle';
  draw();
}

async function install(): Promise<void> {
  if (recording.isRecording() || state.phase !== 'idle') return;
  state.phase = 'installing';
  state.downloadFinished = false;
  state.error = '';
  setMeter(0);
  draw();
  try {
    // On success the program ends and the new version starts: normally no answer comes.
    await invoke('update_install');
  } catch (reason) {
    state.error = errorText(reason);
  }
  state.phase = 'idle';
  draw();
}

export function wireUpdates(flag: RecordingFlag): void {
  recording = flag;
  invoke<string>('app_version')
    .then((version) => {
      state.version = String(version);
      byId('updateCard').hidden = false;
      draw();
    })
    .catch(() => undefined);

  listen<{ version?: unknown; notes?: unknown } | null>('update-available', (payload) => {
    state.info = {
      available: true,
      current: state.version,
      version: typeof payload?.version === 'string' ? payload.version : '',
      notes: typeof payload?.notes === 'string' ? payload.notes : null,
    };
    state.error = '';
    draw();
  });
  listen<{ downloaded?: unknown; total?: unknown } | null>('update-progress', (payload) => {
    const downloaded = Number(payload?.downloaded ?? 0);
    const total = typeof payload?.total === 'number' ? payload.total : null;
    setMeter(meterPercent(downloaded, total));
    if (total && downloaded >= total && !state.downloadFinished) {
      state.downloadFinished = true;
      draw();
    }
  });
  recording.onRecordingChange(draw);

  byId('btnUpdateCheck').addEventListener('click', () => void check());
  byId('btnUpdateInstall').addEventListener('click', () => void install());
  byId('updateBar').addEventListener('click', (event) => {
    if (!(event.target as Element).closest('[data-update-now]')) return;
    event.preventDefault();
    void install();
  });
}
