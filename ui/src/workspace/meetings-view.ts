// The meetings workspace: the list in the sidebar (search, day groups, folders, tags, stars) and the
// selected meeting in the main area (organise row, summaries, highlights, transcript with its find,
// edit mode, export). It reaches meetings only through the store it is given. Every write reads the
// meeting again just before it and changes only its own fields, so lines a live recording adds in the
// meantime survive.
import { errorText } from '../kit/bridge.ts';
import { showToast } from '../kit/dialog.ts';
import { prepareLabels, timeLabel } from '../kit/format.ts';
import { html, insertHtml, Markup, setHtml } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import type { AiReply, SummaryCost } from '../main/store.ts';
import { askText, summarizeDialog, type SummarizeChoice } from './dialogs.ts';
import { exportMeeting } from './exporting.ts';
import type { Meeting } from './meeting.ts';
import { collapseSpaces, cutText, hasLines, isLive, lines, rawEntries, titleOf } from './meeting.ts';
import {
  FOLDER_MAX,
  folderOf,
  isStarred,
  newHighlightId,
  normaliseFolder,
  normaliseHighlights,
  normaliseTags,
  organiseSummary,
  passesFilter,
  QUOTE_MAX,
  splitTagAnswer,
  type Filter,
  type FilterKind,
  type OrganiseSummary,
} from './organise.ts';
import { findCounter, firstMarkedRow, paneStart, renderEmptyPane, renderList, renderPane, renderRows, wholePane } from './render.ts';
import { meetingMatches } from './search.ts';
import { firstMissingFormat, setTask, shownFormat, summariesOf, taskCount } from './summaries.ts';

export interface WorkspaceStore {
  list(): Promise<Meeting[]>;
  get(id: string): Promise<Meeting | undefined>;
  save(meeting: Meeting): Promise<unknown>;
  remove(id: string): Promise<unknown>;
  onChange(callback: () => void): void;
  summaryCost(meeting: Meeting): Promise<SummaryCost>;
  // Matches of the list's search by meeting id; without it the list counts them in the documents.
  search?(query: string): Promise<Record<string, number>>;
  // The partial-text callback comes second: the format is the third argument.
  summarize(meeting: Meeting, partial: ((text: string) => void) | null, format?: string | null): Promise<AiReply>;
  askAll?: unknown;
  share?: unknown;
  actions?: unknown;
  download?(name: string, content: string): void | Promise<void>;
  goToAccount?(): void;
}

// What the questions, AI actions, ask-all, sharing and import add to the workspace.
export interface WorkspaceExtension {
  // Markup under the summary and the highlights: the question area.
  questionArea?(meeting: Meeting): Markup;
  // A pane button ("share", "run-action", "manage-actions"); true when this extension handled it.
  paneAction?(action: string, button: HTMLElement, meeting: Meeting): boolean;
  askAll?(): void;
  importFile?(): void;
}

export interface MeetingsViewOptions {
  store: WorkspaceStore;
  listEl: HTMLElement;
  mainEl: HTMLElement;
  searchEl?: HTMLInputElement | null;
  emptyHint: string;
  initialId?: string;
  meLabel?: string;
  onSelect?: (id: string | undefined) => void;
}

// Store change notices arrive in bursts; one redraw follows after this quiet time.
const REDRAW_WAIT_MS = 800;
const SEARCH_WAIT_MS = 250;
const FLASH_MS = 1600;
const LEAD_MAX = 160;
const NEAR_END_PX = 40;
// A long list is written in two goes when it is scrolled to its top: the meetings that fill the first
// screen (of any window height), painted at once, then the rest right after that paint.
const FIRST_SCREEN_ITEMS = 40;
const LONG_LIST_ITEMS = 2 * FIRST_SCREEN_ITEMS;
// The rest waits for the paint, or this long when no frame comes (a hidden window paints none).
const NEXT_FRAME_WAIT_MS = 100;
// A long transcript of a meeting just chosen is written the same way: the rows of the first screen
// (and as many past the first mark the pane scrolls to), then the rest after the paint.
const FIRST_SCREEN_ROWS = 40;
const LONG_TRANSCRIPT_ROWS = 2 * FIRST_SCREEN_ROWS;

const isUserError = (reason: unknown) => reason instanceof Error && reason.name === 'UserError';
const quoted = (text: string) => html`“${text}”`;

// Writes markup into an element, unless the element still holds exactly what the last write put
// there: the list and the pane are redrawn on every store change and every few seconds, mostly with
// nothing new, and an unchanged write then costs nothing and keeps scroll, focus and selection. Any
// change to the element's content since the last write (the find cursor, an open menu, an edit)
// makes the next write happen.
function steadyWriter(element: HTMLElement) {
  let last: string | undefined;
  let writes = 0;
  const watcher = new MutationObserver(() => {
    last = undefined;
  });
  watcher.observe(element, { childList: true, subtree: true, attributes: true, characterData: true });
  const held = () => {
    if (watcher.takeRecords().length > 0) last = undefined;
    return last;
  };
  return {
    held,
    // Writes the markup when the element holds anything else (or always, with `force`); the number
    // of the write, or undefined when nothing was written.
    write(markup: Markup, force = false): number | undefined {
      if (!force && held() === markup.text) return undefined;
      setHtml(element, markup);
      watcher.takeRecords();
      last = markup.text;
      return ++writes;
    },
    // Appends markup to what write number `after` wrote, unless another write came in between;
    // `whole` is what the element holds then.
    append(after: number, markup: Markup, whole: string): void {
      if (after !== writes || held() === undefined) return;
      insertHtml(element, 'beforeend', markup);
      watcher.takeRecords();
      last = whole;
    },
    // Appends markup to `into`, an element that write number `after` made, when no write came in
    // between and `into` still ends with `tail` (nothing replaced its children). The element holds
    // `whole` then, unless something else in it changed meanwhile (the next write is made anyway).
    extend(after: number, into: Element, tail: Element | null, markup: Markup, whole: string): boolean {
      if (after !== writes || !into.isConnected || !element.contains(into) || into.lastElementChild !== tail) return false;
      const untouched = held() !== undefined;
      insertHtml(into, 'beforeend', markup);
      watcher.takeRecords();
      last = untouched ? whole : undefined;
      return true;
    },
  };
}

const afterNextPaint = () =>
  new Promise<void>((resolve) => {
    requestAnimationFrame(() => setTimeout(resolve, 0));
    setTimeout(resolve, NEXT_FRAME_WAIT_MS);
  });

const atMost = (promise: Promise<unknown>, ms: number) =>
  Promise.race([promise, new Promise<void>((resolve) => setTimeout(resolve, ms))]);

// How the pane is redrawn.
interface PaneDraw {
  // The meeting was just chosen (by a click or a search): a long transcript may come in two goes.
  inTwo?: boolean;
  // The first mark in the pane is scrolled into view right after the write.
  toMark?: boolean;
  // Called when what the user sees first is written (or nothing will be).
  shown?: () => void;
  // What the pane's write waits for once its meeting is read.
  after?: Promise<unknown>;
}

interface ListDraw {
  // Called once the meeting to show is known, right before the list is written.
  chosen?: () => void;
  // Called once the list (or its first part) is written.
  written?: () => void;
  // What the second part of a long list waits for besides the paint of the first.
  restAfter?: () => Promise<unknown>;
}

export function createMeetingsView(options: MeetingsViewOptions) {
  const { store, listEl, mainEl } = options;
  const searchEl = options.searchEl ?? null;
  const extensions: WorkspaceExtension[] = [];

  let selectedId: string | undefined = options.initialId;
  let meLabel = options.meLabel ?? '';
  let summarizing: string | undefined; // the meeting whose summary runs
  let asking = false;
  let edit = false;
  let filter: Filter = { kind: 'all' };
  let organise: OrganiseSummary = { folders: [], tags: [], starred: 0, unfiled: 0 };
  const chosenFormat = new Map<string, string>();
  let findText = '';
  let findCursor = -1;
  // Edit-mode saves and task ticks run one after another, in the order they were made.
  let writes: Promise<unknown> = Promise.resolve();
  let listDraws = 0;
  let paneDraws = 0;
  const listWriter = steadyWriter(listEl);
  const paneWriter = steadyWriter(mainEl);

  const searchText = () => searchEl?.value.trim() ?? '';
  const now = () => Date.now();

  const read = async (id: string): Promise<Meeting | undefined> => {
    try {
      return await store.get(id);
    } catch {
      return undefined;
    }
  };

  const chain = (write: () => Promise<unknown>): Promise<unknown> => {
    writes = writes.then(write).catch(() => undefined);
    return writes;
  };

  function selectMeeting(id: string | undefined): void {
    if (id !== selectedId) {
      findText = '';
      findCursor = -1;
    }
    selectedId = id;
    options.onSelect?.(id);
  }

  // ---- list ----

  // The meetings of the last list read: a search keystroke filters them rather than reading every
  // meeting again (the list is read anew on every refresh, change notice and 10 s tick).
  let lastList: Meeting[] | undefined;

  async function redrawList(reuse = false, hooks: ListDraw = {}): Promise<void> {
    const draw = ++listDraws;
    let meetings: Meeting[];
    if (reuse && lastList) {
      meetings = lastList;
    } else {
      try {
        const listed = store.list();
        // The first list after start: the labels' formatters are made while the native side reads.
        if (!lastList) prepareLabels();
        meetings = await listed;
      } catch {
        return;
      }
      lastList = meetings;
    }
    const query = searchText();
    let counts: Record<string, number> | undefined;
    if (query && store.search) {
      try {
        counts = await store.search(query);
      } catch {
        return;
      }
    }
    if (draw !== listDraws) return;
    organise = organiseSummary(meetings);
    const shown: { meeting: Meeting; matches: number }[] = [];
    for (const meeting of meetings) {
      if (!passesFilter(meeting, filter)) continue;
      const matches = !query ? 0 : counts ? (Object.hasOwn(counts, meeting.id) ? Number(counts[meeting.id]) || 0 : 0) : meetingMatches(meeting, query);
      if (query && matches === 0) continue;
      shown.push({ meeting, matches });
    }
    if (selectedId !== undefined && !shown.some((item) => item.meeting.id === selectedId)) selectedId = undefined;
    selectedId ??= shown[0]?.meeting.id;
    const model = {
      shown,
      total: meetings.length,
      query,
      filter,
      organise,
      selectedId,
      askAll: Boolean(store.askAll) && extensions.some((extension) => extension.askAll),
      importing: extensions.some((extension) => extension.importFile),
    };
    hooks.chosen?.();
    if (shown.length < LONG_LIST_ITEMS || listEl.scrollTop > 0 || document.visibilityState !== 'visible') {
      listWriter.write(renderList(model));
      hooks.written?.();
      return;
    }
    // Nothing is scrolled past, so the first screen painted alone looks the same as the whole list.
    const first = renderList(model, 0, FIRST_SCREEN_ITEMS);
    const held = listWriter.held();
    if (held !== undefined && held.startsWith(`${first.text}\n`)) {
      // Most likely the same list again: written only when it is not.
      listWriter.write(html`${first}\n${renderList(model, FIRST_SCREEN_ITEMS)}`);
      hooks.written?.();
      return;
    }
    // Written even when the element holds just this first part: an earlier redraw's rest, still to
    // come, may be out of date.
    const written = listWriter.write(first, true)!;
    hooks.written?.();
    await hooks.restAfter?.();
    await afterNextPaint();
    const rest = renderList(model, FIRST_SCREEN_ITEMS);
    listWriter.append(written, html`\n${rest}`, `${first.text}\n${rest.text}`);
  }

  // ---- pane ----

  const trList = () => mainEl.querySelector<HTMLElement>('.tr-list');
  const findInput = () => mainEl.querySelector<HTMLInputElement>('.tr-find-in');

  function showFindCursor(scroll: boolean): void {
    const marks = [...(trList()?.querySelectorAll('mark') ?? [])];
    for (const mark of marks) mark.classList.remove('cur');
    if (findCursor >= marks.length) findCursor = marks.length - 1;
    const current = findCursor >= 0 ? marks[findCursor] : undefined;
    if (current) {
      current.classList.add('cur');
      if (scroll) current.scrollIntoView({ block: 'center' });
    }
    const counter = mainEl.querySelector('.tr-find-n');
    if (counter) counter.textContent = findCounter(findText, findCursor, marks.length);
  }

  // The rest of a transcript written in two goes, until it is written.
  let paneRest: Promise<void> = Promise.resolve();

  const scrollToMark = () => mainEl.querySelector('mark')?.scrollIntoView({ block: 'center' });

  async function redrawPane(how: PaneDraw = {}): Promise<void> {
    try {
      await drawPane(how);
    } finally {
      how.shown?.();
    }
  }

  async function drawPane(how: PaneDraw): Promise<void> {
    const draw = ++paneDraws;
    const id = selectedId;
    if (id === undefined) {
      paneWriter.write(renderEmptyPane(translate('ยังไม่มีบันทึกการประชุม'), options.emptyHint));
      return;
    }
    let meeting: Meeting | undefined;
    try {
      meeting = await store.get(id);
    } catch {
      return;
    }
    if (draw !== paneDraws) return;
    if (how.after) {
      await how.after;
      if (draw !== paneDraws) return;
    }
    if (!meeting) {
      paneWriter.write(renderEmptyPane(translate('ไม่พบการประชุมนี้')));
      return;
    }
    const found = meeting;
    const model = {
      meLabel,
      edit,
      findText,
      searchText: searchText(),
      summarizing: summarizing !== undefined,
      summarizingThis: summarizing === found.id,
      chosenFormat: chosenFormat.get(found.id),
      share: Boolean(store.share),
      questionArea: html`${extensions.map((extension) => extension.questionArea?.(found) ?? '')}`,
    };
    const rows = rawEntries(found).length;
    // In two goes only where the first paint looks the same as the whole pane would: no find (its
    // counter and cursor count every row), no edit mode, a window that paints, and a first part that
    // overfills the transcript's box (which is then as high as with every row, so the pane's scroll
    // stays). The first part reaches well past the first mark, so scrolling to it ends at the same
    // place.
    let cut = rows;
    if (how.inTwo && !edit && !findText && rows >= LONG_TRANSCRIPT_ROWS && document.visibilityState === 'visible') {
      const marked = how.toMark ? firstMarkedRow(found, model.searchText) : -1;
      cut = Math.max(FIRST_SCREEN_ROWS, marked + FIRST_SCREEN_ROWS);
      if (cut + FIRST_SCREEN_ROWS > rows) cut = rows;
    }
    const first = renderPane(found, model, cut);
    const held = paneWriter.held();
    if (cut === rows || (held !== undefined && held.startsWith(paneStart(first)))) {
      // Whole, as is also any pane that may be unchanged (written only when it is not).
      paneWriter.write(cut === rows ? first : renderPane(found, model));
      if (findText) showFindCursor(false);
      if (how.toMark) scrollToMark();
      return;
    }
    const paneScroll = mainEl.scrollTop;
    const written = paneWriter.write(first)!;
    const list = trList();
    const tail = list?.lastElementChild ?? null;
    if (how.toMark) scrollToMark();
    const mark = model.searchText;
    const restOf = () => renderRows(found, meLabel, mark, false, cut);
    // The first part must overfill the transcript's box past where the view ends up, else the rest
    // goes in before the paint (and the pane's scroll, cut short by the shorter part, is put back).
    if (!list || list.scrollTop + list.clientHeight >= list.scrollHeight - 1) {
      const rest = restOf();
      if (list) paneWriter.extend(written, list, tail, html`\n${rest}`, wholePane(first, rest));
      mainEl.scrollTop = paneScroll;
      if (how.toMark) scrollToMark();
      return;
    }
    let done!: () => void;
    paneRest = new Promise<void>((resolve) => (done = resolve));
    try {
      how.shown?.();
      await afterNextPaint();
      const rest = restOf();
      paneWriter.extend(written, list, tail, html`\n${rest}`, wholePane(first, rest));
    } finally {
      done();
    }
  }

  // The list, then the pane. For a meeting just chosen (what the user waits for) the pane's meeting
  // is read while the list is written; the pane is written once the list's first screen is painted,
  // and the second part of a long list waits until the pane shows.
  async function refresh(how: PaneDraw & { reuse?: boolean } = {}): Promise<void> {
    if (!how.inTwo) {
      await redrawList(how.reuse ?? false);
      await redrawPane(how);
      return;
    }
    let pane: Promise<void> | undefined;
    let shown!: () => void;
    const paneShown = new Promise<void>((resolve) => (shown = resolve));
    let listWritten!: () => void;
    const listPainted = new Promise<void>((resolve) => (listWritten = resolve)).then(afterNextPaint);
    const start = () => {
      pane = redrawPane({ ...how, shown, after: listPainted });
    };
    await redrawList(how.reuse ?? false, { chosen: start, written: listWritten, restAfter: () => atMost(paneShown, NEXT_FRAME_WAIT_MS) });
    // A list that was not written (a newer redraw took over) holds nothing back.
    listWritten();
    if (!pane) start();
    await pane;
  }

  // ---- writes ----

  // Reads the meeting again (the given copy when that fails), applies the changed fields (undefined
  // removes a field), marks the time of the change and saves the whole document.
  async function saveOrganised(meeting: Meeting, changes: Record<string, unknown> | ((fresh: Meeting) => Record<string, unknown>)) {
    const fresh = (await read(meeting.id)) ?? meeting;
    const fields = typeof changes === 'function' ? changes(fresh) : changes;
    const next: Meeting = { ...fresh };
    for (const [key, value] of Object.entries(fields)) {
      if (value === undefined) delete next[key];
      else next[key] = value;
    }
    next['orgAt'] = now();
    await store.save(next);
  }

  // The meeting with `summary` (and `summaryModel`) of the format the pane shows.
  function shownSummary(meeting: Meeting): Meeting {
    const format = shownFormat(meeting, chosenFormat.get(meeting.id));
    const entry = format === undefined ? undefined : summariesOf(meeting).get(format);
    if (!entry) return meeting;
    const shown: Meeting = { ...meeting, summary: entry.text };
    if (entry.model) shown['summaryModel'] = entry.model;
    return shown;
  }

  // ---- summaries ----

  async function openSummarizeDialog(meeting: Meeting, preferred?: string): Promise<SummarizeChoice | null> {
    if (summarizing !== undefined) return null;
    let cost: SummaryCost | { failed: string };
    try {
      cost = await store.summaryCost(meeting);
    } catch (reason) {
      cost = { failed: errorText(reason) };
    }
    return summarizeDialog(meeting, cost, preferred, store.goToAccount ? () => store.goToAccount?.() : undefined);
  }

  // A live meeting keeps "live" through a run.
  const statusFor = (meeting: Meeting, status: string) => (isLive(meeting) ? 'live' : status);

  async function runSummary(id: string, format?: string): Promise<void> {
    if (summarizing !== undefined) return;
    const meeting = await read(id);
    if (!meeting) return;
    summarizing = id;
    try {
      const starting: Meeting = { ...meeting, status: statusFor(meeting, 'summarizing') };
      delete starting['summaryError'];
      await store.save(starting).catch(() => undefined);
      await refresh();
      const key = format || 'general';
      try {
        const reply = await store.summarize(meeting, null, format ?? null);
        const fresh = (await read(id)) ?? meeting;
        const summaries = typeof fresh['summaries'] === 'object' && fresh['summaries'] !== null && !Array.isArray(fresh['summaries'])
          ? { ...(fresh['summaries'] as Record<string, unknown>) }
          : {};
        summaries[key] = { text: reply.text, model: reply.model, at: now() };
        const done: Meeting = { ...fresh, summaries, status: statusFor(fresh, 'summarized') };
        if (key === 'general') {
          done['summary'] = reply.text;
          if (reply.model) done['summaryModel'] = reply.model;
        }
        delete done['summaryError'];
        await store.save(done);
        chosenFormat.set(id, key);
      } catch (reason) {
        const message = isUserError(reason) ? errorText(reason) : translate('สรุปไม่สำเร็จ: {msg}', { msg: errorText(reason) });
        const fresh = (await read(id)) ?? meeting;
        await store.save({ ...fresh, status: statusFor(fresh, 'error'), summaryError: message }).catch(() => undefined);
      }
    } finally {
      summarizing = undefined;
      await refresh();
    }
  }

  async function summarizeWith(meeting: Meeting, preferred: string | undefined): Promise<void> {
    const choice = await openSummarizeDialog(meeting, preferred);
    if (choice) await runSummary(meeting.id, choice.format);
  }

  // Ticking a box of the shown summary rewrites that action item's line and nothing else.
  function tickTask(box: HTMLInputElement, summary: HTMLElement): void {
    const id = selectedId;
    const format = summary.dataset['shown'];
    const index = Number(box.dataset['task']);
    const ticked = box.checked;
    if (id === undefined || format === undefined || !Number.isInteger(index)) return;
    void chain(async () => {
      const fresh = await read(id);
      const entry = fresh && summariesOf(fresh).get(format);
      if (!fresh || !entry) return;
      const text = setTask(entry.text, index, ticked);
      const counter = summary.parentElement?.querySelector('.task-count');
      if (counter) counter.textContent = translate('งานที่ต้องทำ {done}/{all}', taskCount(text));
      if (text === entry.text) return;
      const stored = fresh['summaries'];
      const summaries = typeof stored === 'object' && stored !== null && !Array.isArray(stored) ? { ...(stored as Record<string, unknown>) } : {};
      const previous = summaries[format];
      const base = typeof previous === 'object' && previous !== null ? (previous as Record<string, unknown>) : { model: entry.model };
      summaries[format] = { ...base, text, at: now() };
      const next: Meeting = { ...fresh, summaries };
      if (format === 'general') next['summary'] = text;
      await store.save(next);
    });
  }

  // ---- edit mode ----

  // The line an element stands for: by its id, or by its place when the line has none.
  const lineKey = (element: HTMLElement) => ({ id: element.dataset['eid'] ?? '', index: Number(element.closest<HTMLElement>('.row')?.dataset['ix']) });

  function saveEdit(element: HTMLElement): void {
    const id = selectedId;
    const field = element.dataset['field'];
    if (id === undefined || (field !== 'title' && field !== 'speaker' && field !== 'text')) return;
    const value = collapseSpaces(element.textContent ?? '');
    const key = lineKey(element);
    void chain(async () => {
      const fresh = await read(id);
      if (!fresh) return;
      if (field === 'title') {
        if (value && value !== titleOf(fresh)) await store.save({ ...fresh, title: value });
        return;
      }
      const stored = Array.isArray(fresh['entries']) ? (fresh['entries'] as unknown[]) : [];
      const target = key.id ? stored.findIndex((entry) => isEntry(entry) && entry['id'] === key.id) : key.index;
      if (!(target >= 0 && target < stored.length) || !isEntry(stored[target])) return;
      const edited = stored.map((entry, index) => (index === target ? { ...(entry as object), [field]: value } : entry));
      const kept = edited.filter((entry) => !isEntry(entry) || (typeof entry['text'] === 'string' ? entry['text'] : '') !== '');
      if (JSON.stringify(kept) === JSON.stringify(stored)) return;
      await store.save({ ...fresh, entries: kept });
    });
  }

  // ---- pane actions ----

  function closeExportMenu(): void {
    const menu = mainEl.querySelector<HTMLElement>('.exp-menu');
    if (!menu || menu.hidden) return;
    menu.hidden = true;
    mainEl.querySelector('[data-act="export"]')?.setAttribute('aria-expanded', 'false');
  }

  function toggleExportMenu(button: HTMLElement): void {
    const menu = mainEl.querySelector<HTMLElement>('.exp-menu');
    if (!menu) return;
    menu.hidden = !menu.hidden;
    button.setAttribute('aria-expanded', String(!menu.hidden));
    if (!menu.hidden) menu.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }

  const rowOf = (button: HTMLElement) => button.closest<HTMLElement>('.row');

  function lineOf(meeting: Meeting, button: HTMLElement) {
    const all = lines(meeting);
    const id = button.dataset['eid'] ?? '';
    if (id) return all.find((line) => line.id === id);
    const index = Number(rowOf(button)?.dataset['ix']);
    return Number.isInteger(index) ? all[index] : undefined;
  }

  // The words selected in a row, captured before the click can move the selection.
  let pickedQuote = '';
  mainEl.addEventListener('pointerdown', (event) => {
    const button = (event.target as Element).closest<HTMLElement>('[data-act="hl-add"]');
    if (!button) return;
    const selection = document.getSelection();
    const row = rowOf(button);
    pickedQuote = '';
    if (!selection || selection.rangeCount === 0 || !row) return;
    const range = selection.getRangeAt(0);
    if (row.contains(range.commonAncestorContainer)) pickedQuote = selection.toString().trim();
  });

  async function addHighlight(meeting: Meeting, button: HTMLElement): Promise<void> {
    const line = lineOf(meeting, button);
    if (!line) return;
    const quote = cutText(pickedQuote || line.text, QUOTE_MAX);
    pickedQuote = '';
    const lead = [...quote].length > LEAD_MAX ? `${cutText(quote, LEAD_MAX)}…` : quote;
    const note = await askText({ title: translate('ไฮไลต์'), lead: quoted(lead), label: translate('โน้ต'), ok: translate('ไฮไลต์'), multiline: true });
    if (note === null) return;
    const id = newHighlightId();
    let stored = false;
    await saveOrganised(meeting, (fresh) => {
      const highlight: Record<string, unknown> = { id, t: line.t, quote, at: now() };
      if (note.trim()) highlight['note'] = note.trim();
      const highlights = normaliseHighlights([...rawList(fresh['highlights']), highlight]);
      stored = highlights.some((item) => item.id === id);
      return { highlights };
    });
    // Past the limit the new highlight is not kept: say nothing rather than claim it was.
    if (stored) showToast(translate('ไฮไลต์แล้ว'));
    await refresh();
  }

  async function editHighlightNote(meeting: Meeting, hid: string): Promise<void> {
    const highlight = normaliseHighlights(meeting['highlights']).find((item) => item.id === hid);
    if (!highlight) return;
    const note = await askText({
      title: translate('แก้โน้ต'),
      lead: quoted(cutText(highlight.quote, LEAD_MAX)),
      label: translate('โน้ต'),
      ok: translate('บันทึก'),
      multiline: true,
      value: highlight.note ?? '',
    });
    if (note === null) return;
    await saveOrganised(meeting, (fresh) => ({
      highlights: normaliseHighlights(
        normaliseHighlights(fresh['highlights']).map((item) => {
          if (item.id !== hid) return item;
          const changed: Record<string, unknown> = { ...item, at: now() };
          delete changed['note'];
          if (note.trim()) changed['note'] = note.trim();
          return changed;
        }),
      ),
    }));
    await refresh();
  }

  async function renameSpeaker(meeting: Meeting, from: string): Promise<void> {
    const answer = await askText({
      title: translate('เปลี่ยนชื่อคนพูด'),
      lead: html`${translate('เปลี่ยน “{name}” ทุกบรรทัดในการประชุมนี้', { name: from })}`,
      label: translate('ชื่อใหม่'),
      ok: translate('เปลี่ยนชื่อ'),
      value: from,
      max: 60,
    });
    if (answer === null) return;
    const to = cutText(collapseSpaces(answer), 60);
    if (!to || to === from) return;
    const fresh = await read(meeting.id);
    if (!fresh || !Array.isArray(fresh['entries'])) return;
    let changed = 0;
    const entries = (fresh['entries'] as unknown[]).map((entry) => {
      if (!isEntry(entry) || entry['speaker'] !== from) return entry;
      changed++;
      return { ...entry, speaker: to };
    });
    if (changed === 0) return;
    await store.save({ ...fresh, entries });
    showToast(translate('เปลี่ยน “{from}” เป็น “{to}” ทั้งการประชุมแล้ว', { from, to }));
    await refresh();
  }

  function jumpToHighlight(meeting: Meeting, hid: string): void {
    const highlight = normaliseHighlights(meeting['highlights']).find((item) => item.id === hid);
    if (!highlight) return;
    const row = mainEl.querySelector<HTMLElement>(`.row[data-t="${CSS.escape(String(highlight.t))}"]`);
    if (!row) return;
    row.scrollIntoView({ behavior: 'smooth', block: 'center' });
    row.classList.add('flash');
    setTimeout(() => row.classList.remove('flash'), FLASH_MS);
  }

  async function paneAction(action: string, button: HTMLElement): Promise<void> {
    if (action !== 'export') closeExportMenu();
    const id = selectedId;
    if (id === undefined) return;
    const meeting = await read(id);
    if (!meeting) return;
    switch (action) {
      case 'export':
        toggleExportMenu(button);
        return;
      case 'star':
        await saveOrganised(meeting, (fresh) => ({ starred: !isStarred(fresh) }));
        return refresh();
      case 'folder': {
        const answer = await askText({
          title: translate('ใส่ในโฟลเดอร์'),
          lead: html`${translate('พิมพ์ชื่อโฟลเดอร์ใหม่ หรือเลือกที่มีอยู่ เว้นว่างเพื่อเอาออกจากโฟลเดอร์')}`,
          value: folderOf(meeting) ?? '',
          label: translate('ชื่อโฟลเดอร์'),
          ok: translate('บันทึก'),
          options: organise.folders.map((folder) => folder.name),
          max: FOLDER_MAX,
        });
        if (answer === null) return;
        await saveOrganised(meeting, { folder: normaliseFolder(answer) });
        return refresh();
      }
      case 'tag': {
        const answer = await askText({
          title: translate('ติดแท็ก'),
          lead: html`${translate('คั่นหลายแท็กด้วยจุลภาค เช่น ลูกค้า, ด่วน')}`,
          label: translate('แท็ก'),
          ok: translate('ติดแท็ก'),
          options: organise.tags.map((tag) => tag.name),
          max: 200,
        });
        if (answer === null || !answer.trim()) return;
        await saveOrganised(meeting, (fresh) => ({ tags: normaliseTags([...rawList(fresh['tags']), ...splitTagAnswer(answer)]) }));
        return refresh();
      }
      case 'untag': {
        const tag = button.dataset['tag'] ?? '';
        await saveOrganised(meeting, (fresh) => ({ tags: normaliseTags(rawList(fresh['tags']).filter((item) => item !== tag)) }));
        return refresh();
      }
      case 'hl-add':
        return addHighlight(meeting, button);
      case 'hl-jump':
        await paneRest;
        return jumpToHighlight(meeting, button.dataset['hid'] ?? '');
      case 'hl-note':
        return editHighlightNote(meeting, button.dataset['hid'] ?? '');
      case 'hl-del': {
        const hid = button.dataset['hid'] ?? '';
        await saveOrganised(meeting, (fresh) => ({
          highlights: normaliseHighlights(normaliseHighlights(fresh['highlights']).filter((item) => item.id !== hid)),
        }));
        return refresh();
      }
      case 'copy-line': {
        const line = lineOf(meeting, button);
        if (!line) return;
        try {
          await navigator.clipboard.writeText(`[${timeLabel(line.t)}] ${line.speaker}: ${line.text}`);
        } catch {
          return;
        }
        showToast(translate('คัดลอกบรรทัดนี้แล้ว'));
        return;
      }
      case 'rename-speaker':
        return renameSpeaker(meeting, button.dataset['speaker'] ?? '');
      case 'exp-rich':
      case 'exp-pdf':
      case 'exp-doc':
      case 'exp-md':
      case 'copy':
        return exportMeeting(action, shownSummary(meeting), store.download?.bind(store));
      case 'edit':
        await writes;
        edit = !edit;
        return refresh();
      case 'del':
        if (!confirm(translate('ลบ “{title}” ? ลบแล้วกู้คืนไม่ได้', { title: titleOf(meeting) }))) return;
        await store.remove(meeting.id);
        selectMeeting(undefined);
        return refresh();
      case 'show-format':
        chosenFormat.set(meeting.id, button.dataset['format'] ?? '');
        return redrawPane();
      case 'sum':
        return summarizeWith(meeting, shownFormat(meeting, chosenFormat.get(meeting.id)));
      case 'sum-new':
        return summarizeWith(meeting, firstMissingFormat(meeting));
      default:
        for (const extension of extensions) if (extension.paneAction?.(action, button, meeting)) return;
    }
  }

  mainEl.addEventListener('click', (event) => {
    const target = event.target as Element;
    // Only the shown summary's boxes change tasks; boxes anywhere else (answers) are inert.
    if (target instanceof HTMLInputElement && target.dataset['task'] !== undefined && !target.closest('.sum-area .summary')) {
      event.preventDefault();
      return;
    }
    const button = target.closest<HTMLElement>('[data-act]');
    if (!button || !mainEl.contains(button) || (button as HTMLButtonElement).disabled) return;
    if (button.tagName === 'A') event.preventDefault();
    paneAction(button.dataset['act'] ?? '', button).catch(() => undefined);
  });

  mainEl.addEventListener('change', (event) => {
    const box = event.target as HTMLElement;
    const summary = box.closest<HTMLElement>('.sum-area .summary');
    if (box instanceof HTMLInputElement && box.dataset['task'] !== undefined && summary) tickTask(box, summary);
  });

  mainEl.addEventListener('focusout', (event) => {
    const element = event.target as HTMLElement;
    if (edit && element.isContentEditable && element.dataset['field']) saveEdit(element);
  });

  // ---- transcript find ----

  mainEl.addEventListener('input', (event) => {
    const input = event.target as HTMLElement;
    if (!(input instanceof HTMLInputElement) || !input.classList.contains('tr-find-in')) return;
    findText = input.value.trim();
    findCursor = -1;
    const id = selectedId;
    if (id === undefined) return;
    void read(id).then((meeting) => {
      const list = trList();
      if (!meeting || !list || id !== selectedId) return;
      setHtml(list, renderRows(meeting, meLabel, findText || searchText(), edit));
      if (list.querySelector('mark')) findCursor = 0;
      showFindCursor(true);
    });
  });

  mainEl.addEventListener('keydown', (event) => {
    const input = event.target as HTMLElement;
    if (event.key !== 'Enter' || !(input instanceof HTMLInputElement) || !input.classList.contains('tr-find-in')) return;
    event.preventDefault();
    const count = trList()?.querySelectorAll('mark').length ?? 0;
    if (count === 0) return;
    findCursor = event.shiftKey ? (findCursor <= 0 ? count - 1 : findCursor - 1) : (findCursor + 1) % count;
    showFindCursor(true);
  });

  // ---- list ----

  listEl.addEventListener('click', (event) => {
    const target = event.target as Element;
    const element = target.closest<HTMLElement>('[data-ask-all], [data-import], [data-org], [data-star], [data-id]');
    if (!element || !listEl.contains(element)) return;
    if (element.tagName === 'A') event.preventDefault();
    if (element.hasAttribute('data-ask-all')) {
      for (const extension of extensions) extension.askAll?.();
    } else if (element.hasAttribute('data-import')) {
      for (const extension of extensions) extension.importFile?.();
    } else if (element.dataset['org'] !== undefined) {
      filter = { kind: element.dataset['org'] as FilterKind, value: element.dataset['orgValue'] || undefined };
      void refresh();
    } else if (element.dataset['star'] !== undefined) {
      const id = element.dataset['star'];
      void (async () => {
        const meeting = await read(id);
        if (!meeting) return;
        await saveOrganised(meeting, (fresh) => ({ starred: !isStarred(fresh) }));
        await refresh();
      })().catch(() => undefined);
    } else if (element.dataset['id'] !== undefined) {
      selectMeeting(element.dataset['id']);
      void refresh({ inTwo: true });
    }
  });

  let searchWait: ReturnType<typeof setTimeout> | undefined;
  searchEl?.addEventListener('input', () => {
    clearTimeout(searchWait);
    searchWait = setTimeout(() => {
      if (selectedId !== undefined) {
        findText = '';
        findCursor = -1;
      }
      selectedId = undefined;
      void refresh({ reuse: true, inTwo: true, toMark: true });
    }, SEARCH_WAIT_MS);
  });

  // ---- the export menu closes on a click outside it and on Escape ----

  document.addEventListener('click', (event) => {
    if (!(event.target as Element).closest?.('.exp-wrap')) closeExportMenu();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closeExportMenu();
  });

  // ---- store change notices: collapsed, held back while the user works, scroll and focus kept ----

  const busy = () => summarizing !== undefined || asking || edit;
  let changeWait: ReturnType<typeof setTimeout> | undefined;
  store.onChange(() => {
    if (busy()) return;
    clearTimeout(changeWait);
    changeWait = setTimeout(() => {
      if (busy()) return;
      const paneScroll = mainEl.scrollTop;
      const list = trList();
      const listScroll = list?.scrollTop ?? 0;
      const atEnd = list ? list.scrollHeight - list.scrollTop - list.clientHeight <= NEAR_END_PX : false;
      const findFocused = document.activeElement !== null && document.activeElement === findInput();
      // An open export menu stays open, with the focus on the same item.
      const menu = mainEl.querySelector<HTMLElement>('.exp-menu');
      const menuOpen = Boolean(menu && !menu.hidden);
      const menuItems = () => [...mainEl.querySelectorAll<HTMLElement>('.exp-menu [role="menuitem"]')];
      const focusedItem = menuItems().findIndex((item) => item === document.activeElement);
      void refresh().then(() => {
        const reopened = mainEl.querySelector<HTMLElement>('.exp-menu');
        if (menuOpen && reopened) {
          reopened.hidden = false;
          mainEl.querySelector('[data-act="export"]')?.setAttribute('aria-expanded', 'true');
          if (focusedItem >= 0) menuItems()[focusedItem]?.focus();
        }
        mainEl.scrollTop = paneScroll;
        const after = trList();
        if (after && !atEnd) after.scrollTop = listScroll;
        // Rows are laid out only once they come into view, so the end moves as it is reached.
        for (let tries = 0; after && atEnd && tries < 4 && after.scrollTop + after.clientHeight < after.scrollHeight - 1; tries++)
          after.scrollTop = after.scrollHeight;
        const input = findInput();
        if (findFocused && input) {
          input.focus();
          input.setSelectionRange(input.value.length, input.value.length);
        }
      });
    }, REDRAW_WAIT_MS);
  });

  return {
    refresh,
    redrawPane,
    setMeLabel(label: string): void {
      meLabel = label;
    },
    // Selects the meeting and redraws; with `summarize`, offers a summary when it has lines and none.
    async open(id: string, summarize: boolean): Promise<void> {
      selectMeeting(id);
      await refresh();
      if (!summarize) return;
      const meeting = await read(id);
      const summary = meeting?.['summary'];
      if (meeting && hasLines(meeting) && !(typeof summary === 'string' && summary)) await summarizeWith(meeting, undefined);
    },
    selectMeeting,
    saveOrganised,
    shownSummary,
    openSummarizeDialog,
    runSummary,
    askText,
    showToast,
    extend(extension: WorkspaceExtension): void {
      extensions.push(extension);
    },
    selected: () => selectedId,
    organise: () => organise,
    isSummarizing: () => summarizing !== undefined,
    isAsking: () => asking,
    // A question runs (or ends): store notices wait meanwhile.
    setAsking(on: boolean): void {
      asking = on;
    },
    store,
  };
}

export type MeetingsView = ReturnType<typeof createMeetingsView>;

function isEntry(value: unknown): value is Record<string, unknown> {
  return typeof value === 'object' && value !== null && !Array.isArray(value);
}

function rawList(value: unknown): unknown[] {
  return Array.isArray(value) ? value : [];
}
