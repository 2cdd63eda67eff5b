// The main window: the sidebar with the record button and the meeting list, the meetings workspace
// and the Settings view, kept current by native events and timers.
import { errorText, invoke, listen } from '../kit/bridge.ts';
import { iconMarkup } from '../kit/graphics.ts';
import { html, setHtml } from '../kit/html.ts';
import { translate, translatePage } from '../kit/i18n.ts';
import { fillIcons } from '../kit/logo.ts';
import { pulseIn, setPulsing } from '../kit/pulse.ts';
import type { LiveLine, StoreChange } from '../kit/store-types.ts';
import { quietTooltipsAfterClicks } from '../kit/tooltips.ts';
import { currentView, showView, viewBeforeReload, wireViewButtons } from '../kit/view-switch.ts';
import { goToAccount, lookAtModels, setupCheck, setupSettings, showTheme } from '../settings/index.ts';
import { createMeetingsView } from '../workspace/meetings-view.ts';
import { PROMPTS } from '../workspace/prompts.ts';
import { createAiFeatures } from '../workspace/questions.ts';
import { createDesktopStore, type Refines } from './store.ts';
import { setupImport } from '../import/index.ts';

const LIST_REFRESH_MS = 10_000;
const SYNC_EVERY_MS = 15 * 60_000;
const SYNC_GAP_MS = 60_000;

const byId = <T extends HTMLElement = HTMLElement>(id: string) => document.getElementById(id) as T;

// Read by the version and update card: no install is offered while recording.
let recording = false;
// The meeting that records, when known: its lines come with the "transcript" events.
let recordedMeeting: string | undefined;
const recordingWatchers: ((recording: boolean) => void)[] = [];

export function isRecording(): boolean {
  return recording;
}

export function onRecordingChange(watcher: (recording: boolean) => void): void {
  recordingWatchers.push(watcher);
}

function setRecording(on: boolean, meetingId?: string): void {
  recording = on;
  recordedMeeting = on ? meetingId : undefined;
  setPulsing(on);
  for (const watcher of recordingWatchers) watcher(on);
  const button = byId<HTMLButtonElement>('btnRec');
  button.classList.toggle('recording', on);
  setHtml(
    button,
    on ? html`<span class="dot"></span> ${translate('หยุดจด')}` : html`${iconMarkup('mic', 17)} ${translate('เริ่มจด')}`,
  );
  pulseIn(button);
  byId('btnShowLive').hidden = !on;
}

function recordedOf(info: { meetingId?: unknown } | null | undefined): string | undefined {
  return typeof info?.meetingId === 'string' ? info.meetingId : undefined;
}

const isLine = (value: unknown): value is LiveLine => {
  const line = value as Partial<LiveLine> | null;
  return (
    typeof line === 'object' && line !== null && typeof line.id === 'string' && typeof line.speaker === 'string' &&
    typeof line.text === 'string' && typeof line.t === 'number' && Number.isFinite(line.t)
  );
};

// What a "transcript" event tells the meetings workspace: a line of the meeting that records, or (with no
// line, after a refine or a workspace sync) that any meeting may have changed.
function lineNotice(payload: unknown): StoreChange | undefined {
  return recordedMeeting !== undefined && isLine(payload) ? { kind: 'line', meetingId: recordedMeeting, line: payload } : undefined;
}

function removalNotice(id: unknown): StoreChange | undefined {
  return recordedMeeting !== undefined && typeof id === 'string' ? { kind: 'removed', meetingId: recordedMeeting, id } : undefined;
}

const LOOK: StoreChange = { kind: 'look' };

let lastSync = 0;

// Background workspace sync: at most one request a minute; its result and failures are not shown.
export function requestSync(): void {
  const now = Date.now();
  if (now - lastSync < SYNC_GAP_MS) return;
  lastSync = now;
  invoke('cloud_sync_now').catch(() => undefined);
}

function wireRecordButton(): void {
  const button = byId<HTMLButtonElement>('btnRec');
  button.addEventListener('click', async () => {
    button.disabled = true;
    try {
      if (button.classList.contains('recording')) await invoke('stop_recording');
      else {
        const info = await invoke<{ meetingId?: unknown } | null>('start_recording');
        setRecording(true, recordedOf(info));
      }
    } catch (reason) {
      alert(errorText(reason));
    } finally {
      button.disabled = false;
    }
  });
  byId('btnShowLive').addEventListener('click', () => {
    invoke('show_live_window').catch((reason) => alert(errorText(reason)));
  });
}

interface LiveState {
  recording: unknown;
  refining?: unknown;
}

// The live state, with the meetings whose refine runs or waits taken from it; undefined when it
// cannot be read.
async function readLive(refines: Refines): Promise<LiveState | undefined> {
  const asked = refines.mark();
  try {
    const live = await invoke<LiveState>('get_live');
    refines.listed(live.refining, asked);
    return live;
  } catch {
    return undefined;
  }
}

// A refine event's meeting id, when it has one.
const meetingOf = (news: { id?: unknown } | null | undefined) => (typeof news?.id === 'string' ? news.id : undefined);

// The refine of each meeting as its events tell; read again from the live state at every look (below),
// whenever the window shows and when the meetings changed behind it (a refine's end is followed by such
// a notice), so a missed event cannot leave a meeting's lines locked, or open while a refine is about
// to replace them.
function followRefines(refines: Refines): void {
  listen<{ id?: unknown }>('refine-waiting', (news) => {
    const id = meetingOf(news);
    if (id) refines.waiting(id);
  });
  listen<{ id?: unknown; progress?: unknown }>('refine-progress', (news) => {
    const id = meetingOf(news);
    if (id) refines.running(id, news?.progress);
  });
  listen<{ id?: unknown }>('refine-done', (news) => {
    const id = meetingOf(news);
    if (id) refines.done(id);
  });
  listen('transcript', (line) => {
    if (line === null || line === undefined) void readLive(refines);
  });
  document.addEventListener('visibilitychange', () => {
    if (document.visibilityState === 'visible') void readLive(refines);
  });
}

async function start(): Promise<void> {
  fillIcons();
  translatePage();
  quietTooltipsAfterClicks();

  const { store, runListeners, refines } = createDesktopStore(PROMPTS, { goToAccount: () => goToAccount(), recordedMeeting: () => recordedMeeting });
  const view = createMeetingsView({
    recording: { active: isRecording, onChange: onRecordingChange },
    searchEl: byId<HTMLInputElement>('search'),
    listEl: byId('list'),
    mainEl: byId('main'),
    emptyHint: translate(
      'เปิด Zoom, Teams หรือประชุมในเบราว์เซอร์ แล้ว Duvuzav! จะขึ้นมาจดเองเมื่อเริ่มคุย หรือกด “เริ่มจด” ได้ทุกเมื่อ',
    ),
    store,
    onSelect: () => showView('history'),
  });
  view.extend(createAiFeatures(view, store, byId('main')));
  const importer = setupImport(view, store);

  listen('transcript', (line) => runListeners(lineNotice(line)));
  listen('transcript-remove', (id) => runListeners(removalNotice(id)));
  followRefines(refines);
  listen<{ meetingId?: unknown } | null>('live-started', (info) => {
    setRecording(true, recordedOf(info));
    runListeners();
  });
  listen('live-ended', () => {
    setRecording(false);
    runListeners();
  });
  listen<{ id: string; summarize?: boolean }>('open-meeting', async (request) => {
    if (!request) return;
    // The summary offer would take the place of the import dialog: it waits until the import is over
    // (and the view holds it until no recording runs and edit mode is closed). Selecting the meeting
    // shows the meetings view.
    if (request.summarize) await importer.idle();
    await view.open(request.id, Boolean(request.summarize));
  });
  listen<string>('app-error', (text) => alert(String(text ?? '')));
  listen<string>('theme', (theme) => showTheme(theme));
  // A look, when the window gains the focus and every 10 s while it shows: the refines, the meetings
  // and a missing model are checked against what the native side holds, whatever events were missed.
  const look = () => {
    void readLive(refines);
    runListeners(LOOK);
    lookAtModels();
  };
  window.addEventListener('focus', look);
  setInterval(() => {
    if (document.visibilityState === 'visible') look();
  }, LIST_REFRESH_MS);
  wireRecordButton();

  wireViewButtons();
  setupSettings({ isRecording, onRecordingChange, requestSync });
  // A page reloaded for a new interface language stays where the person was.
  if (viewBeforeReload() === 'settings') showView('settings');
  setInterval(requestSync, SYNC_EVERY_MS);
  window.addEventListener('focus', requestSync);

  const live = await readLive(refines);
  setRecording(Boolean(live?.recording), recordedOf(live?.recording as { meetingId?: unknown } | null | undefined));
  try {
    const settings = await invoke<{ meLabel?: string; theme?: string }>('get_settings');
    showTheme(settings.theme);
    view.setMeLabel(settings.meLabel ?? '');
  } catch {
    // The workspace keeps its default label.
  }
  await view.refresh().catch(() => undefined);
  const ready = await setupCheck().catch(() => true);
  if (!ready && currentView() !== 'settings') showView('settings');
}

void start();
