// The Settings view's form over the native settings record: interface language and theme, summary
// engine, capture options, the speech-model card with its downloads, and the system line. The native
// settings file is the only store; the page keeps a copy only while the view is in use.
import { errorText, invoke, listen } from '../kit/bridge.ts';
import { confirmDialog } from '../kit/dialog.ts';
import { iconMarkup } from '../kit/graphics.ts';
import { html, setHtml, type Markup } from '../kit/html.ts';
import { setUiLanguage, translate, uiLanguage } from '../kit/i18n.ts';
import { applyTheme, bindThemeChoice } from '../kit/theme.ts';
import { currentView, onViewShown, reloadInPlace } from '../kit/view-switch.ts';
import { refreshAccount } from './account.ts';
import { downloadFailureText, modelNaming } from './rules.ts';
import { setupCheck } from './setup-check.ts';

export interface Settings {
  model: string;
  summaryEngine: string;
  autoSummarize: boolean;
  autoStart: boolean;
  watchBrowsers: boolean;
  whisperModel: string;
  language: string;
  meLabel: string;
  othersLabel: string;
  vocabulary: string;
  keepAudio: boolean;
  theme: string;
}

interface ModelInfo {
  id: string;
  file: string;
  label: string;
  sizeMb: number;
  downloaded: boolean;
  downloadable: boolean;
}

interface SystemInfo {
  dataDir: string;
  gpu: boolean;
  englishModel?: boolean;
}

const TEXT_FIELDS = ['language', 'meLabel', 'othersLabel', 'vocabulary'] as const;
const CHECK_BOXES = ['autoSummarize', 'autoStart', 'watchBrowsers', 'keepAudio'] as const;
const SAVED_BADGE_MS = 2000;

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;
const field = (id: string) => byId<HTMLInputElement>(id);
const checkedRadio = (name: string) => document.querySelector<HTMLInputElement>(`#settings input[type="radio"][name="${name}"]:checked`);

// Page state: the record as last loaded or saved, the id of the only model when the catalog offers
// one, and the models being downloaded.
let loaded: Settings | undefined;
let singleModel: string | undefined;
// The models folder as the card shows it (`folderOf`).
let shownFolder = '';
const downloading = new Set<string>();
let checkTheme: (value: string) => void = () => undefined;
let savedTimer: ReturnType<typeof setTimeout> | undefined;
// Whether the English model is in the models folder already, as the system line last said (not
// known before the view's first load).
let englishModelThere: boolean | undefined;

// Applies a theme to the page and shows it on the theme choice.
export function showTheme(value: unknown): void {
  checkTheme(applyTheme(value));
}

function drawLanguageHint(): void {
  const hint = byId('langHint');
  const language = byId<HTMLSelectElement>('language').value;
  hint.hidden = (language !== 'en' && language !== 'auto') || (language === 'en' && englishModelThere === undefined);
  if (language === 'en' && englishModelThere) hint.textContent = translate('ประชุมภาษาอังกฤษใช้โมเดลหลายภาษา Large v3 Turbo ที่อยู่ในเครื่องแล้ว');
  else if (language === 'en')
    hint.textContent = translate('ประชุมภาษาอังกฤษใช้โมเดลหลายภาษา Large v3 Turbo (574 MB) แอปดาวน์โหลดให้เองตอนเริ่มประชุมภาษาอังกฤษครั้งแรก');
  else if (language === 'auto') hint.textContent = translate('Typhoon แม่นกับภาษาไทยเป็นหลัก ถ้าประชุมเป็นภาษาอังกฤษ เลือก English จะแม่นกว่า');
  else hint.textContent = '';
}

function modelAction(model: ModelInfo): Markup {
  if (model.downloaded) return html``;
  if (model.downloadable && downloading.has(model.id)) return html`<progress max="100" value="0" data-progress="${model.id}"></progress>`;
  if (model.downloadable)
    return html`<button type="button" class="small" data-download="${model.id}">${iconMarkup('download', 16)} ${translate('ดาวน์โหลด')}</button>`;
  return html`<span class="hint">${translate('ต้องแปลงไฟล์เอง (ดู README)')}</span>`;
}

const sizeText = (model: ModelInfo) => `${Number(model.sizeMb).toLocaleString()} MB`;

function singleModelMarkup(model: ModelInfo): Markup {
  const { name, description } = modelNaming(model.id, String(model.label ?? ''));
  const missing = model.downloaded ? '' : html` · ${translate('ยังไม่ได้ดาวน์โหลด')}`;
  return html`<div class="model one">
  <span class="mico">${iconMarkup('cpu', 20)}</span>
  <div class="minfo">
    <div class="mname"><b>${name}</b>${model.downloaded ? html` <span class="badge done">${translate('พร้อมใช้')}</span>` : ''}</div>
    <div class="hint">${description} · ${sizeText(model)}${missing}</div>
  </div>
  <div class="mact">${modelAction(model)}</div>
</div>`;
}

function modelTileMarkup(model: ModelInfo, ticked: string | undefined): Markup {
  const chosen = ticked === model.id;
  return html`<label class="model">
  <input type="radio" name="whisperModel" value="${model.id}"${chosen ? html` checked` : ''}${model.downloaded ? '' : html` disabled`}>
  <div class="minfo">
    <div class="mname">${model.label}</div>
    <div class="hint">${sizeText(model)} · ${translate(model.downloaded ? 'พร้อมใช้' : 'ยังไม่ได้ดาวน์โหลด')}</div>
  </div>
  <div class="mact">${modelAction(model)}</div>
</label>`;
}

// Which models the card shows and which of them are downloaded, as a text to hold against a later read.
const folderOf = (models: readonly ModelInfo[]) => models.map((model) => `${model.id}:${model.downloaded === true}`).join('\n');

// The model the tiles tick: the person's choice in the card while that model is still downloaded (the
// choice may not be saved yet), else the one in the settings. A load of the view starts from the settings.
function tickedModel(models: readonly ModelInfo[], keepChoice: boolean): string | undefined {
  const ticked = keepChoice ? checkedRadio('whisperModel')?.value : undefined;
  if (ticked !== undefined && models.some((model) => model.id === ticked && model.downloaded)) return ticked;
  return loaded?.whisperModel;
}

function drawModelCard(models: readonly ModelInfo[], keepChoice: boolean): void {
  const only = models.length === 1 ? models[0] : undefined;
  singleModel = only?.id;
  const ticked = tickedModel(models, keepChoice);
  setHtml(byId('models'), only ? singleModelMarkup(only) : html`${models.map((model) => modelTileMarkup(model, ticked))}`);
  shownFolder = folderOf(models);
}

// The model card, and the sidebar's warning from the same read of the models folder: a model put in
// place goes from both at once.
async function drawModels(keepChoice = true): Promise<void> {
  const models = await invoke<ModelInfo[]>('list_models');
  drawModelCard(models, keepChoice);
  void setupCheck({ models, settings: loaded }).catch(() => undefined);
}

// At each of the window's looks the sidebar's warning follows whether the chosen model is in place: a
// model put there meanwhile (by hand, or by another copy of the program) clears it, one taken away
// brings it back. The card in an open Settings view is drawn again only when a model came or went,
// and keeps the person's choice in it.
export function lookAtModels(): void {
  if (downloading.size > 0) return;
  void invoke<ModelInfo[]>('list_models')
    .then((models) => {
      if (currentView() === 'settings' && folderOf(models) !== shownFolder) drawModelCard(models, true);
      return setupCheck({ models });
    })
    .catch(() => undefined);
}

async function download(id: string): Promise<void> {
  downloading.add(id);
  await drawModels().catch(() => undefined);
  try {
    await invoke('download_model', { id });
    const models = await invoke<ModelInfo[]>('list_models');
    // A chosen model that is still missing gives way to the one just downloaded.
    if (loaded && !models.some((model) => model.downloaded && model.id === loaded?.whisperModel)) {
      loaded = { ...loaded, whisperModel: id };
      await invoke('save_settings', { settings: loaded });
    }
  } catch (reason) {
    alert(downloadFailureText(errorText(reason)));
  } finally {
    downloading.delete(id);
    await drawModels().catch(() => undefined);
  }
}

function showProgress(progress: { id?: unknown; received?: unknown; total?: unknown } | null): void {
  if (!progress || typeof progress.id !== 'string') return;
  const total = Number(progress.total);
  if (!total) return;
  const bar = document.querySelector<HTMLProgressElement>(`progress[data-progress="${CSS.escape(progress.id)}"]`);
  if (bar) bar.value = (Number(progress.received) * 100) / total;
}

function drawSystemLine(info: SystemInfo): void {
  const where = info.gpu ? translate('การ์ดจอ (Vulkan)') : 'CPU';
  const advice = info.gpu ? '' : html` · ${translate('ใช้การ์ดจอได้เร็วขึ้นมาก (ต้อง build รุ่น GPU)')}`;
  setHtml(
    byId('sysinfo'),
    html`${translate('ประมวลผลด้วย')} <b>${where}</b>${advice}<br>${translate('ที่เก็บข้อมูล')} <code>${String(info.dataDir ?? '')}</code>`,
  );
}

async function drawEngineBadges(): Promise<void> {
  const found = await invoke<Record<string, boolean>>('detect_cli');
  for (const badge of document.querySelectorAll<HTMLElement>('#settings [data-cli]')) {
    const ready = found[badge.dataset['cli'] ?? ''] === true;
    badge.textContent = translate(ready ? 'พร้อมใช้' : 'ไม่พบในเครื่อง');
    badge.classList.toggle('done', ready);
    badge.classList.toggle('missing', !ready);
  }
}

// Fills the form from the native settings, on every switch to the view: unsaved edits are dropped.
async function loadView(): Promise<void> {
  let settings: Settings;
  try {
    settings = await invoke<Settings>('get_settings');
  } catch {
    return;
  }
  loaded = settings;
  for (const key of TEXT_FIELDS) field(key).value = typeof settings[key] === 'string' ? settings[key] : '';
  for (const key of CHECK_BOXES) field(key).checked = settings[key] === true;
  drawLanguageHint();
  const engine = document.querySelector<HTMLInputElement>(
    `#settings input[name="summaryEngine"][value="${CSS.escape(String(settings.summaryEngine))}"]`,
  );
  if (engine) engine.checked = true;
  byId<HTMLDetailsElement>('advancedEngines').open = settings.summaryEngine !== 'cloud';
  void refreshAccount();
  await drawEngineBadges().catch(() => undefined);
  await drawModels(false).catch(() => undefined);
  await drawSystem();
}

// The system line, and the language hint with what it says of the English model.
async function drawSystem(): Promise<void> {
  await invoke<SystemInfo>('system_info')
    .then((info) => {
      drawSystemLine(info);
      englishModelThere = info.englishModel === true;
      drawLanguageHint();
    })
    .catch(() => {
      // Not known: the hint says what happens when the model is missing.
      englishModelThere ??= false;
      drawLanguageHint();
    });
}

// Whether the form holds edits that are not saved (the theme is saved as it is chosen).
function unsavedEdits(): boolean {
  if (!loaded) return false;
  const stored = loaded;
  const text = (value: unknown) => (typeof value === 'string' ? value.trim() : '');
  if (TEXT_FIELDS.some((key) => field(key).value.trim() !== text(stored[key]))) return true;
  if (CHECK_BOXES.some((key) => field(key).checked !== (stored[key] === true))) return true;
  const engine = checkedRadio('summaryEngine');
  const model = checkedRadio('whisperModel');
  return (engine !== null && engine.value !== stored.summaryEngine) || (model !== null && model.value !== stored.whisperModel);
}

// A new interface language reloads the page, which would drop the form's unsaved edits without a
// word: the user is asked first.
async function changeLanguage(select: HTMLSelectElement): Promise<void> {
  const chosen = select.value === 'en' ? 'en' : 'th';
  if (chosen === uiLanguage()) return;
  if (
    unsavedEdits() &&
    !(await confirmDialog({
      title: translate('ยังไม่ได้บันทึกการตั้งค่า'),
      body: html`${translate('เปลี่ยนภาษาแล้วหน้านี้จะโหลดใหม่ สิ่งที่แก้ไว้แต่ยังไม่ได้บันทึกจะหายไป')}`,
      ok: translate('เปลี่ยนภาษา'),
    }))
  ) {
    select.value = uiLanguage();
    return;
  }
  setUiLanguage(chosen);
  reloadInPlace();
}

async function saveForm(): Promise<void> {
  if (!loaded) return;
  const copy: Settings = { ...loaded };
  for (const key of TEXT_FIELDS) copy[key] = field(key).value.trim();
  for (const key of CHECK_BOXES) copy[key] = field(key).checked;
  const engine = checkedRadio('summaryEngine');
  if (engine) copy.summaryEngine = engine.value;
  const model = checkedRadio('whisperModel');
  copy.whisperModel = model ? model.value : (singleModel ?? copy.whisperModel);
  try {
    await invoke('save_settings', { settings: copy });
  } catch (reason) {
    // Said out loud: the edits are still in the form, but they are not saved.
    alert(errorText(reason));
    return;
  }
  loaded = copy;
  const badge = byId('saved');
  badge.hidden = false;
  clearTimeout(savedTimer);
  savedTimer = setTimeout(() => (badge.hidden = true), SAVED_BADGE_MS);
  // The models folder is read again (the card and the sidebar's warning), so they and the language
  // hint say the same: a model put there while the view was open shows as ready.
  await Promise.all([drawModels().catch(() => undefined), drawSystem()]);
}

// The theme is saved at once and on its own, over the record as stored now: the form stays unsaved.
async function saveTheme(theme: string): Promise<void> {
  try {
    const stored = await invoke<Settings>('get_settings');
    await invoke('save_settings', { settings: { ...stored, theme } });
    if (loaded) loaded = { ...loaded, theme };
  } catch {
    // The page shows the theme anyway; the stored one stays until the next choice.
  }
}

export function wireSettingsForm(): void {
  const view = byId('settings');
  checkTheme = bindThemeChoice(view, 'auto', (theme) => void saveTheme(theme));

  const uiLang = byId<HTMLSelectElement>('uiLang');
  uiLang.value = uiLanguage();
  uiLang.addEventListener('change', () => void changeLanguage(uiLang));
  byId('language').addEventListener('change', drawLanguageHint);

  const form = byId<HTMLFormElement>('form');
  form.addEventListener('submit', (event) => {
    // The account name has a small form of its own inside this one.
    if (event.target !== form) return;
    event.preventDefault();
    void saveForm();
  });
  byId('models').addEventListener('click', (event) => {
    const button = (event.target as Element).closest<HTMLElement>('[data-download]');
    if (!button) return;
    event.preventDefault();
    void download(button.dataset['download'] ?? '');
  });
  listen<{ id?: unknown; received?: unknown; total?: unknown }>('model-progress', showProgress);
  onViewShown('settings', () => void loadView());
}
