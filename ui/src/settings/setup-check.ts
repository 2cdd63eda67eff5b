// The sidebar's setup warning: shown while the speech model chosen in the settings is not downloaded,
// with a link to the Settings view.
import { invoke } from '../kit/bridge.ts';
import { iconMarkup } from '../kit/graphics.ts';
import { html, setHtml } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import { showView } from '../kit/view-switch.ts';

export interface ModelPresence {
  id: string;
  downloaded?: boolean;
}

const byId = (id: string) => document.getElementById(id) as HTMLElement;

// Whether the speech model chosen in the settings is downloaded; shows or hides the sidebar warning.
// `known` is what the Settings view has just read (the models folder of its model card and the
// settings as stored), so the two agree.
export async function setupCheck(known?: { models: readonly ModelPresence[]; settings?: { whisperModel?: string } }): Promise<boolean> {
  const [settings, models] = await Promise.all([
    known?.settings ?? invoke<{ whisperModel?: string }>('get_settings'),
    known?.models ?? invoke<ModelPresence[]>('list_models'),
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
