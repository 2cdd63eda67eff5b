// The switch between the meetings workspace and the Settings view, and the sidebar's setup warning.
import { invoke } from '../kit/bridge.ts';
import { iconMarkup } from '../kit/graphics.ts';
import { html, setHtml } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';

export type View = 'history' | 'settings';

const byId = (id: string) => document.getElementById(id) as HTMLElement;

// Filled by the Settings view: loads its controls afresh on every switch to it.
let loadSettings: () => void = () => undefined;

export function onSettingsShown(load: () => void): void {
  loadSettings = load;
}

export function showView(view: View): void {
  byId('main').hidden = view !== 'history';
  byId('settings').hidden = view !== 'settings';
  byId('btnSettings').setAttribute('aria-pressed', String(view === 'settings'));
  byId('btnMeetings').setAttribute('aria-pressed', String(view === 'history'));
  if (view === 'settings') loadSettings();
}

// The view a reload of the page's own making comes back to, for that one load.
const RELOAD_VIEW_KEY = 'duvuzav.reloadView';

// Reloads the page (a new interface language), which then opens on the view shown now.
export function reloadInPlace(): void {
  try {
    sessionStorage.setItem(RELOAD_VIEW_KEY, byId('settings').hidden ? 'history' : 'settings');
  } catch {
    // Without storage the page opens as at any start.
  }
  location.reload();
}

// The view the page left when it reloaded itself; undefined at any other start.
export function viewBeforeReload(): View | undefined {
  try {
    const view = sessionStorage.getItem(RELOAD_VIEW_KEY);
    sessionStorage.removeItem(RELOAD_VIEW_KEY);
    return view === 'settings' || view === 'history' ? view : undefined;
  } catch {
    return undefined;
  }
}

interface ModelInfo {
  id: string;
  downloaded?: boolean;
}

// Whether the speech model chosen in the settings is downloaded; shows or hides the sidebar warning.
// `known` is what the Settings view has just read (the models folder of its model card and the
// settings as stored), so the two agree.
export async function setupCheck(known?: { models: readonly ModelInfo[]; settings?: { whisperModel?: string } }): Promise<boolean> {
  const [settings, models] = await Promise.all([
    known?.settings ?? invoke<{ whisperModel?: string }>('get_settings'),
    known?.models ?? invoke<ModelInfo[]>('list_models'),
  ]);
  const missing: string[] = [];
  if (!models.some((model) => model.id === settings.whisperModel && model.downloaded)) missing.push(translate('ดาวน์โหลดโมเดลถอดเสียง'));
  const warning = byId('setupWarn');
  if (missing.length === 0) {
    warning.hidden = true;
    setHtml(warning, html``);
    return true;
  }
  const list = missing.join(translate(' และ '));
  setHtml(
    warning,
    html`${iconMarkup('alert', 16)}<div class="lines"><p>${translate('ก่อนเริ่มใช้: {list} ใน', { list })} <a href="#" id="goSettings">${translate('ตั้งค่า')}</a></p></div>`,
  );
  warning.hidden = false;
  byId('goSettings').addEventListener('click', (event) => {
    event.preventDefault();
    showView('settings');
  });
  return false;
}

export function wireViewButtons(): void {
  byId('btnSettings').addEventListener('click', () => showView('settings'));
  byId('btnMeetings').addEventListener('click', () => showView('history'));
}
