// The live window: the meeting-found prompt, and while a recording runs its state, elapsed time and the
// live transcript with partial lines. Everything shown comes from native events and command answers.
import { rowAvatarMarkup } from '../kit/avatar.ts';
import { currentWindow, errorText, invoke, listen } from '../kit/bridge.ts';
import { iconMarkup } from '../kit/graphics.ts';
import { elementFrom, html, insertHtml, setHtml } from '../kit/html.ts';
import { translate, translatePage } from '../kit/i18n.ts';
import { blockOf, farBlocks, type FarBlocks } from '../kit/far-blocks.ts';
import { fillIcons } from '../kit/logo.ts';
import { onPulse, setPulsing } from '../kit/pulse.ts';
import { placeOf, type Said } from '../kit/said-order.ts';
import type { LiveLine } from '../kit/store-types.ts';
import { applyTheme } from '../kit/theme.ts';
import { timeLabel } from '../kit/format.ts';

interface LiveInfo {
  meetingId: string;
  startedAt: number;
  label: string;
  entries: LiveLine[];
  status: Status;
}

interface Status {
  state: 'loading' | 'listening' | 'error';
  message: string;
}

interface Partial {
  speaker: string;
  text: string;
  t?: number;
}

interface Settings {
  theme?: string;
  meLabel?: string;
}

const LISTENING = 'กำลังฟัง';
// Final rows go into blocks of this many: the web view lays out the block a line goes into and steps
// over the others, so a line costs the same in a long meeting as in a short one.
const BLOCK_ROWS = 100;
// Rows count as followed when the list is scrolled to within this many pixels of its end.
const FOLLOW_PX = 60;

const byId = <T extends HTMLElement>(id: string) => document.getElementById(id) as T;

let startedAt = 0;
let meLabel = '';
const partials = new Map<string, HTMLElement>();
// The speaker of the last final row, for whether the next one goes on from it. Final rows are written
// as markup and never read back: a row the script has touched keeps an object of the script engine's
// for as long as it is in the page, which every collection of a long meeting would walk again.
let lastSpeaker: string | undefined;
// The final rows' lines in the order shown (the order they were said): where a line decoded late goes.
let shownLines: (Said & { id: string })[] = [];

function elements() {
  return {
    prompt: byId('prompt'),
    rec: byId('rec'),
    promptApp: byId('promptApp'),
    stateText: byId('stateText'),
    timer: byId('timer'),
    status: byId('status'),
    list: byId('list'),
    btnStart: byId<HTMLButtonElement>('btnStart'),
    btnDismiss: byId<HTMLButtonElement>('btnDismiss'),
    btnStop: byId<HTMLButtonElement>('btnStop'),
    btnMain: byId<HTMLButtonElement>('btnMain'),
    btnHide: byId<HTMLButtonElement>('btnHide'),
  };
}

type Elements = ReturnType<typeof elements>;
let ui: Elements;
// The blocks of final rows far from the view are out of the layout; the block lines go into stays in.
let blocks: FarBlocks;
// Blocks out of the layout whose rows changed while the window was hidden, to measure when it shows.
const unmeasured = new Set<HTMLElement>();
// The partial rows, after the blocks: the list's last child. A partial row is written, moved and taken
// away many times a line; kept in a box of their own, those changes leave the list's own children as
// they are, which the web view would otherwise look at again (every block, every row) each time.
let drafts: HTMLElement | undefined;

function draftsBox(): HTMLElement {
  if (drafts?.parentElement !== ui.list) {
    drafts = document.createElement('div');
    drafts.className = 'live-drafts';
    ui.list.append(drafts);
  }
  return drafts;
}

function showPrompt(label: string): void {
  document.body.classList.remove('recording');
  setPulsing(false);
  ui.prompt.hidden = false;
  ui.rec.hidden = true;
  ui.promptApp.textContent = label;
  ui.timer.textContent = '';
  ui.stateText.textContent = translate('พบการประชุม');
}

function showStatus(status: Status): void {
  const message = status.message ?? '';
  const shown = !message ? '' : message.startsWith(LISTENING) ? translate(LISTENING) + message.slice(LISTENING.length) : translate(message);
  // The bar takes its height from the list: a list at its end stays there.
  const follow = atBottom();
  ui.status.textContent = shown;
  ui.status.classList.toggle('error', status.state === 'error');
  followIf(follow);
}

function emptyState(label: string) {
  return html`<div class="live-empty">${iconMarkup('mic', 26)}<div>${translate('กำลังฟัง {app}', { app: label })}<br>${translate('ข้อความจะขึ้นตรงนี้เมื่อมีคนพูด')}</div></div>`;
}

function showRecording(info: LiveInfo): void {
  document.body.classList.add('recording');
  ui.prompt.hidden = true;
  ui.rec.hidden = false;
  startedAt = info.startedAt;
  ui.timer.textContent = timeLabel(Date.now() - startedAt);
  ui.stateText.textContent = `${translate('กำลังจด')} · `;
  blocks.reset();
  unmeasured.clear();
  setHtml(ui.list, emptyState(info.label));
  partials.clear();
  lastSpeaker = undefined;
  shownLines = [];
  // The recording's lines in its own order.
  for (const line of info.entries ?? []) addLine(line, true);
  if (info.status) showStatus(info.status);
  setPulsing(true);
}

// A hidden window lays nothing out: whether its list follows the end is what it was when it was
// hidden (nobody scrolls it meanwhile), and the end is scrolled to once it shows again.
let followWhenShown: boolean | undefined;

function atBottom(): boolean {
  if (followWhenShown !== undefined) return followWhenShown;
  const list = ui.list;
  return list.scrollHeight - list.scrollTop - list.clientHeight < FOLLOW_PX;
}

function followIf(follow: boolean): void {
  if (follow && followWhenShown === undefined) ui.list.scrollTop = ui.list.scrollHeight;
}

function visibilityChanged(): void {
  if (document.visibilityState !== 'visible') {
    followWhenShown ??= atBottom();
    return;
  }
  // Text still being spoken is not sent to a hidden window: what it last had may be long over.
  for (const row of partials.values()) row.remove();
  partials.clear();
  const waiting = [...unmeasured];
  unmeasured.clear();
  for (const block of waiting) if (block.isConnected) remeasure(block);
  const follow = followWhenShown;
  followWhenShown = undefined;
  followIf(follow ?? false);
  // The blocks left in the layout while it was hidden are looked at again.
  for (const child of ui.list.children) if (child.classList.contains('live-lines')) blocks.watch(child as HTMLElement);
  tick();
}

// The empty-state block is the list's first child while it is there: nothing is looked for through
// the rows, which grow with every line.
function removeEmpty(): void {
  const first = ui.list.firstElementChild;
  if (first?.classList.contains('live-empty')) first.remove();
}

interface RowParts {
  draft?: boolean;
  cont?: boolean;
  id?: string;
  time?: string;
  text?: string;
}

function rowMarkup(speaker: string, { draft = false, cont = false, id, time = '', text = '' }: RowParts) {
  const classes = ['row', draft ? 'draft' : '', speaker === meLabel ? 'me' : '', cont ? 'cont' : ''].filter(Boolean).join(' ');
  const data = id === undefined ? '' : html` data-id="${id}"`;
  // No spaces between the row's boxes: a meeting's thousands of rows would each keep them as nodes.
  return html`<div class="${classes}"${data}><div class="av">${rowAvatarMarkup(speaker)}</div><div class="body"><div class="line"><span class="who">${speaker}</span> <span class="t">${time}</span></div><div class="say">${text}</div></div></div>`;
}

// A final line at its time's place among those shown, or after them all (`last`).
function addLine(line: LiveLine, last = false): void {
  const follow = atBottom();
  removeEmpty();
  partials.get(line.speaker)?.remove();
  partials.delete(line.speaker);
  const place = last ? shownLines.length : placeOf(shownLines.length, (index) => shownLines[index]!, line, meLabel);
  const said = { id: line.id, t: line.t, speaker: line.speaker };
  if (place < shownLines.length && insertLine(line, shownLines[place]!.id)) {
    shownLines.splice(place, 0, said);
    followIf(follow);
    return;
  }
  shownLines.push(said);
  const row = rowMarkup(line.speaker, { cont: lastSpeaker === line.speaker, id: line.id, time: timeLabel(line.t), text: line.text });
  lastSpeaker = line.speaker;
  // Final rows stay above all open partial rows.
  const box = draftsBox();
  let block = blockOf(box.previousElementSibling);
  if (!block?.classList.contains('live-lines')) block = null;
  if (!block || block.childElementCount >= BLOCK_ROWS) {
    const full = block;
    block = document.createElement('div');
    block.className = 'live-lines far-block';
    ui.list.insertBefore(block, box);
    blocks.watch(block);
    // Looked at again now that no line goes into it any more.
    if (full) blocks.watch(full);
  } else if (block.hidden) {
    // A block with room again (rows taken away while it was far from the view) comes back into the
    // layout before a line goes into it.
    blocks.reveal(block);
  }
  insertHtml(block, 'beforeend', row);
  followIf(follow);
}

function updatePartial(partial: Partial): void {
  if (!partial.text) {
    partials.get(partial.speaker)?.remove();
    partials.delete(partial.speaker);
    return;
  }
  const follow = atBottom();
  removeEmpty();
  let row = partials.get(partial.speaker);
  if (!row) {
    row = elementFrom(rowMarkup(partial.speaker, { draft: true }));
    partials.set(partial.speaker, row);
  }
  const time = row.querySelector('.t')!;
  const label = typeof partial.t === 'number' ? timeLabel(partial.t) : '';
  if (time.textContent !== label) time.textContent = label;
  // A partial text often comes again as it was (more of a pause decoded): a text written anew, even the
  // same, is laid out and painted again.
  const say = row.querySelector('.say')!;
  const text = `${partial.text} …`;
  if (say.textContent !== text) say.textContent = text;
  // The speaker whose text changed goes last; a row already there stays where it is (moved, the web
  // view would style and lay out the row anew, many times a line).
  const box = draftsBox();
  if (box.lastElementChild !== row) box.append(row);
  followIf(follow);
}

const speakerOf = (row: Element) => row.querySelector('.who')?.textContent ?? undefined;

// Puts the row of a line said before the line `nextId` in front of its row (false when that row is not
// there). What the person reads stays where it is: the row in the middle of the view, unless the list
// follows its end. Only the rows beside the new one are looked at.
function insertLine(line: LiveLine, nextId: string): boolean {
  const next = ui.list.querySelector<HTMLElement>(`.row[data-id="${CSS.escape(nextId)}"]`);
  const block = next?.parentElement;
  if (!next || !block?.classList.contains('live-lines')) return false;
  const before = next.previousElementSibling ?? blockBeside(block, false)?.lastElementChild ?? null;
  const view = ui.list.getBoundingClientRect();
  const reading = view.top + view.height / 2;
  const was = next.getBoundingClientRect();
  const cont = before !== null && speakerOf(before) === line.speaker;
  insertHtml(next, 'beforebegin', rowMarkup(line.speaker, { cont, id: line.id, time: timeLabel(line.t), text: line.text }));
  // The row after it now goes on from the new row, or not.
  next.classList.toggle('cont', speakerOf(next) === line.speaker);
  if (block.hidden) {
    remeasure(block);
    return true;
  }
  if (view.height === 0 || reading < was.top) return true;
  const now = next.getBoundingClientRect();
  ui.list.scrollTop += reading < was.bottom ? now.top - was.top : now.bottom - was.bottom;
  return true;
}

// The block of final rows before or after `block` in the list (blocks are never empty).
function blockBeside(block: HTMLElement, after: boolean): HTMLElement | null {
  const place = block.parentElement === ui.list ? block : block.parentElement!;
  const found = blockOf(after ? place.nextElementSibling : place.previousElementSibling);
  return found?.classList.contains('live-lines') ? found : null;
}

// A block out of the layout whose rows changed is laid out once to take their new height: its
// stand-in stays as high as what it holds, and the scroll takes the difference when it is above the view.
// While the window lays nothing out that waits until it shows.
function remeasure(block: HTMLElement): void {
  if (!block.hidden) return;
  if (ui.list.clientHeight === 0) {
    unmeasured.add(block);
    return;
  }
  blocks.reveal(block);
  blocks.hide(block);
}

function removeLine(id: unknown): void {
  if (typeof id !== 'string') return;
  const row = ui.list.querySelector<HTMLElement>(`.row[data-id="${CSS.escape(id)}"]`);
  const block = row?.parentElement;
  if (!row || !block?.classList.contains('live-lines')) return;
  const index = shownLines.findLastIndex((shown) => shown.id === id);
  if (index >= 0) shownLines.splice(index, 1);
  const before = row.previousElementSibling ?? blockBeside(block, false)?.lastElementChild ?? null;
  const after = row.nextElementSibling ?? blockBeside(block, true)?.firstElementChild ?? null;
  row.remove();
  // The row that followed now goes on from the one before the removed row, or not.
  let changed: HTMLElement | null = null;
  if (after) {
    const cont = before !== null && speakerOf(before) === speakerOf(after);
    if (after.classList.contains('cont') !== cont) {
      after.classList.toggle('cont', cont);
      changed = after.parentElement;
    }
  } else {
    lastSpeaker = before ? speakerOf(before) : undefined;
  }
  if (!block.firstElementChild) blocks.remove(block);
  else remeasure(block);
  if (changed && changed !== block) remeasure(changed);
}

// The elapsed time, on the steps of the recording dot's pulse (a hidden window draws nothing).
function tick(): void {
  if (document.visibilityState !== 'visible') return;
  if (startedAt === 0 || !document.body.classList.contains('recording')) return;
  const shown = timeLabel(Date.now() - startedAt);
  if (ui.timer.textContent !== shown) ui.timer.textContent = shown;
}

// The window goes away under the pointer and the page is not told that the pointer left, so the
// button would come back looking pressed: it looks at rest until the pointer moves over the window
// once it is back.
function wireHideButton(): void {
  let away = false;
  ui.btnHide.addEventListener('click', () => {
    ui.btnHide.blur();
    ui.btnHide.classList.add('at-rest');
    void currentWindow()
      .hide()
      .catch(() => ui.btnHide.classList.remove('at-rest'));
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState !== 'visible') away = true;
  });
  document.addEventListener('pointermove', () => {
    if (!away || document.visibilityState !== 'visible') return;
    away = false;
    ui.btnHide.classList.remove('at-rest');
  });
}

function wireDragging(): void {
  document.querySelector('.live-head')?.addEventListener('mousedown', (event) => {
    const mouse = event as MouseEvent;
    const target = mouse.target as Element | null;
    if (mouse.button !== 0 || !target || target.closest('button, .logo')) return;
    if (target.closest('[data-drag]')) void currentWindow().startDragging().catch(() => undefined);
  });
}

async function start(): Promise<void> {
  fillIcons();
  translatePage();
  ui = elements();
  // The block lines go into (the last one, while it has room) stays in the layout. While the window
  // lays nothing out (hidden) a block has no height to give its stand-in: blocks stay as they are until
  // it shows again.
  blocks = farBlocks(ui.list, {
    mayHide: (block) =>
      ((block.nextElementSibling !== null && block.nextElementSibling !== drafts) || block.childElementCount >= BLOCK_ROWS) && ui.list.clientHeight > 0,
  });
  onPulse(tick);
  document.addEventListener('visibilitychange', visibilityChanged);
  // A window made hidden shows an empty list first, which is at its end.
  if (document.visibilityState !== 'visible') followWhenShown = true;

  listen<string>('meeting-detected', (label) => showPrompt(String(label ?? '')));
  listen<LiveInfo>('live-started', (info) => info && showRecording(info));
  // Without a payload this event only says that the meeting list changed: nothing for this page.
  listen<LiveLine | null>('transcript', (line) => line && typeof line === 'object' && addLine(line));
  listen<Partial>('transcript-partial', (partial) => partial && updatePartial(partial));
  listen<string>('transcript-remove', removeLine);
  listen<Status>('live-status', (status) => status && showStatus(status));
  listen('live-stopping', () => showStatus({ state: 'loading', message: 'ถอดเสียงช่วงสุดท้ายอยู่…' }));
  listen<string>('theme', (theme) => applyTheme(theme));
  invoke<Settings>('get_settings')
    .then((settings) => applyTheme(settings.theme))
    .catch(() => undefined);

  ui.btnStart.addEventListener('click', () => {
    invoke<LiveInfo>('start_recording')
      .then(showRecording)
      .catch((reason) => {
        ui.prompt.hidden = true;
        ui.rec.hidden = false;
        showStatus({ state: 'error', message: errorText(reason) });
      });
  });
  ui.btnDismiss.addEventListener('click', () => void invoke('dismiss_prompt').catch(() => undefined));
  ui.btnStop.addEventListener('click', () => {
    ui.btnStop.disabled = true;
    invoke('stop_recording')
      .catch(() => undefined)
      .finally(() => (ui.btnStop.disabled = false));
  });
  ui.btnMain.addEventListener('click', () => void invoke('show_main', { meetingId: null }).catch(() => undefined));
  wireHideButton();
  wireDragging();

  try {
    meLabel = (await invoke<Settings>('get_settings')).meLabel ?? '';
  } catch {
    meLabel = '';
  }
  const live = await invoke<{ recording: LiveInfo | null; prompt: string | null }>('get_live');
  if (live.recording) showRecording(live.recording);
  else if (live.prompt !== null && live.prompt !== undefined) showPrompt(live.prompt);
}

void start();
