// The selected meeting in the main area: writing the pane (a long transcript in two goes) and the
// transcript's find.
import { html, insertHtml, Markup, replaceWithHtml, setHtml, trusted } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import type { Meeting } from './meeting.ts';
import { lines, rawEntries } from './meeting.ts';
import type { LineLock, PaneParts, RowMode } from './render.ts';
import {
  assemblePane,
  findCounter,
  firstMarkedRow,
  lineLock,
  paneParts,
  paneStart,
  refineProgress,
  renderEmptyPane,
  renderRows,
  rowMode,
  rowsSource,
  wholePane,
} from './render.ts';
import { anchorOf, bringToMiddle, holdInPlace, keepRowSizes, rowSizes } from './scrolling.ts';
import { afterNextPaint, steadyWriter } from './steady-writer.ts';
import type { PaneDraw, ViewContext } from './view-context.ts';

// A long transcript of a meeting just chosen is written in two goes: the rows of the first screen
// (and as many past the first mark the pane scrolls to), then the rest after the paint.
const FIRST_SCREEN_ROWS = 40;
const LONG_TRANSCRIPT_ROWS = 2 * FIRST_SCREEN_ROWS;
// A transcript scrolled to within this of its end follows the lines added to it.
const NEAR_END_PX = 40;

type PartTexts = { [Part in keyof PaneParts]: string };

interface Written {
  id: string;
  text: string; // the whole pane
  parts: PartTexts;
  mark: string; // the text its rows mark
  meLabel: string;
  rows: number;
  rowsText: string;
  rowsSource: string; // what its rows were drawn from (render.ts rowsSource)
}

export function createMeetingPane(view: ViewContext) {
  const { store, mainEl, state, extensions, options } = view;
  const paneWriter = steadyWriter(mainEl);
  let paneDraws = 0;
  // The meeting whose transcript the pane holds.
  let shownId: string | undefined;
  // What the last whole write of a meeting's pane put there, piece by piece: while the pane still
  // holds exactly that, a redraw that only adds lines at the end (a meeting that records) appends
  // their rows and rewrites only the pieces around them that changed.
  let written: Written | undefined;
  // The lock of the meeting whose pane was last drawn, as drawn: news of its refine is written from it.
  let drawnLock: { id: string; lock: LineLock | undefined } | undefined;

  const trList = () => mainEl.querySelector<HTMLElement>('.tr-list');
  const findInput = () => mainEl.querySelector<HTMLInputElement>('.tr-find-in');

  // The find cursor and counter are the view's, like its scroll: the pane still holds what was written.
  function showFindCursor(scroll: boolean): void {
    const marks = [...(trList()?.querySelectorAll('mark') ?? [])];
    if (state.findCursor >= marks.length) state.findCursor = marks.length - 1;
    const current = state.findCursor >= 0 ? marks[state.findCursor] : undefined;
    paneWriter.adjust(() => {
      for (const mark of marks) if (mark !== current) mark.classList.remove('cur');
      current?.classList.add('cur');
      const counter = mainEl.querySelector('.tr-find-n');
      const text = findCounter(state.findText, state.findCursor, marks.length);
      if (counter && counter.textContent !== text) counter.textContent = text;
    });
    if (current && scroll) void bringToMiddle(() => trList()?.querySelector('mark.cur') ?? null);
  }

  // The rest of a transcript written in two goes, until it is written.
  let paneRest: Promise<void> = Promise.resolve();

  const scrollToMark = () => void bringToMiddle(() => mainEl.querySelector('mark'));

  // What the user sees of the meeting shown, taken right before a redraw of it (a live line, a
  // refresh, an organise change): the pane's and the transcript's scroll, whether the transcript was
  // at its end (a live one then follows its new lines), the rows' sizes and the find box's focus.
  // The function it returns puts all of it back on what the redraw wrote.
  function holdView(): () => void {
    const list = trList();
    const sizes = rowSizes(list);
    const paneScroll = mainEl.scrollTop;
    const listScroll = list?.scrollTop ?? 0;
    const atEnd = list ? list.scrollHeight - list.scrollTop - list.clientHeight <= NEAR_END_PX : false;
    const anchor = list && !atEnd ? anchorOf(list) : undefined;
    const findFocused = document.activeElement !== null && document.activeElement === findInput();
    return () => {
      const after = trList();
      paneWriter.adjust(() => keepRowSizes(after, sizes));
      mainEl.scrollTop = paneScroll;
      if (after && !atEnd) after.scrollTop = listScroll;
      // Rows near the view that were not laid out yet may still change size.
      if (after && anchor) void holdInPlace(after, () => anchor.find(after), anchor.offset);
      // Rows are laid out only once they come into view, so the end moves as it is reached.
      for (let tries = 0; after && atEnd && tries < 4 && after.scrollTop + after.clientHeight < after.scrollHeight - 1; tries++)
        after.scrollTop = after.scrollHeight;
      const input = findInput();
      if (findFocused && input) {
        input.focus();
        input.setSelectionRange(input.value.length, input.value.length);
      }
    };
  }

  // Writes the whole pane when it holds anything else; a redraw of the meeting shown leaves the view
  // as it was.
  function writeWhole(markup: Markup, id: string): void {
    if (paneWriter.held() === markup.text) return;
    const putBack = shownId === id ? holdView() : undefined;
    paneWriter.write(markup, true);
    shownId = id;
    putBack?.();
  }

  const partTexts = (parts: PaneParts): PartTexts => ({
    head: parts.head.text,
    notes: parts.notes.text,
    trHead: parts.trHead.text,
    tools: parts.tools.text,
  });

  // Notes what a whole write of the pane (`whole`, of these parts) holds.
  function remember(meeting: Meeting, parts: PaneParts, mark: string, whole: Markup, mode: RowMode): void {
    const count = lines(meeting).length;
    if (state.edit || count === 0) {
      written = undefined;
      return;
    }
    const start = paneStart(assemblePane(parts, html``));
    written = {
      id: meeting.id,
      text: whole.text,
      parts: partTexts(parts),
      mark,
      meLabel: state.meLabel,
      rows: count,
      rowsText: paneStart(whole).slice(start.length),
      rowsSource: rowsSource(meeting, mode),
    };
  }

  // Brings the pane up to date with a meeting whose earlier rows it shows unchanged: appends the rows
  // of the lines added since and replaces the pieces around them that changed (the line count, the
  // minutes), leaving the other rows, the find box and the scroll as they are; a transcript at its end
  // follows its new lines. False (and nothing written) when the pane needs a whole write.
  function appendLines(meeting: Meeting, parts: PaneParts, mark: string, mode: RowMode): boolean {
    const before = written;
    const count = lines(meeting).length;
    if (!before || before.id !== meeting.id || state.edit || count < before.rows) return false;
    if (before.mark !== mark || before.meLabel !== state.meLabel || before.parts.tools !== parts.tools.text) return false;
    if (paneWriter.held() !== before.text) return false;
    // The rows shown are unchanged when what they were drawn from is: a long transcript is not drawn again
    // for every line it gets.
    const source = rowsSource(meeting, mode);
    if (!source.startsWith(before.rowsSource)) return false;
    const list = trList();
    const transcript = list?.parentElement;
    const head = mainEl.querySelector(':scope > .m-head');
    const notes = transcript?.parentElement?.querySelector(':scope > .notes');
    const trHead = transcript?.querySelector(':scope > .tr-head');
    if (!list || !head || !notes || !trHead) return false;
    const added = count > before.rows ? renderRows(meeting, state.meLabel, mark, mode, before.rows) : undefined;
    const rowsText = added ? `${before.rowsText}\n${added.text}` : before.rowsText;
    const whole = assemblePane(parts, trusted(rowsText));
    written = { ...before, text: whole.text, parts: partTexts(parts), rows: count, rowsText, rowsSource: source };
    if (whole.text === before.text) return true;
    const paneScroll = mainEl.scrollTop;
    const atEnd = list.scrollHeight - list.scrollTop - list.clientHeight <= NEAR_END_PX;
    paneWriter.patch(() => {
      if (parts.head.text !== before.parts.head) replaceWithHtml(head, parts.head);
      if (parts.notes.text !== before.parts.notes) replaceWithHtml(notes, parts.notes);
      if (parts.trHead.text !== before.parts.trHead) replaceWithHtml(trHead, parts.trHead);
      if (added) insertHtml(list, 'beforeend', html`\n${added}`);
    }, whole.text);
    mainEl.scrollTop = paneScroll;
    // Rows are laid out only once they come into view, so the end moves as it is reached.
    for (let tries = 0; atEnd && tries < 4 && list.scrollTop + list.clientHeight < list.scrollHeight - 1; tries++)
      list.scrollTop = list.scrollHeight;
    if (state.findText) showFindCursor(false);
    return true;
  }

  async function redrawPane(how: PaneDraw = {}): Promise<void> {
    try {
      await drawPane(how);
    } finally {
      how.shown?.();
    }
  }

  async function drawPane(how: PaneDraw): Promise<void> {
    const draw = ++paneDraws;
    const id = state.selectedId;
    if (id === undefined) {
      if (paneWriter.write(renderEmptyPane(translate('ยังไม่มีบันทึกการประชุม'), options.emptyHint))) shownId = undefined;
      drawnLock = undefined;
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
      if (paneWriter.write(renderEmptyPane(translate('ไม่พบการประชุมนี้')))) shownId = undefined;
      drawnLock = undefined;
      return;
    }
    const found = meeting;
    const lock = lineLock(found, store);
    const model = {
      meLabel: state.meLabel,
      edit: state.edit,
      lock,
      findText: state.findText,
      searchText: view.searchText(),
      summarizing: state.summarizing !== undefined,
      summarizingThis: state.summarizing === found.id,
      chosenFormat: state.chosenFormat.get(found.id),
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
    if (how.inTwo && !state.edit && !state.findText && rows >= LONG_TRANSCRIPT_ROWS && document.visibilityState === 'visible') {
      const marked = how.toMark ? firstMarkedRow(found, model.searchText) : -1;
      cut = Math.max(FIRST_SCREEN_ROWS, marked + FIRST_SCREEN_ROWS);
      if (cut + FIRST_SCREEN_ROWS > rows) cut = rows;
    }
    const parts = paneParts(found, model);
    const mark = model.findText || model.searchText;
    const mode = rowMode(state.edit, lock);
    const rowsOf = (from: number, to?: number) => renderRows(found, model.meLabel, mark, mode, from, to);
    drawnLock = { id: found.id, lock };
    if (cut === rows && appendLines(found, parts, mark, mode)) {
      if (how.toMark) scrollToMark();
      return;
    }
    const first = assemblePane(parts, rowsOf(0, cut));
    const held = paneWriter.held();
    if (cut === rows || (held !== undefined && held.startsWith(paneStart(first)))) {
      // Whole, as is also any pane that may be unchanged (written only when it is not).
      const whole = cut === rows ? first : assemblePane(parts, rowsOf(0));
      writeWhole(whole, found.id);
      remember(found, parts, mark, whole, mode);
      if (state.findText) showFindCursor(false);
      if (how.toMark) scrollToMark();
      return;
    }
    const paneScroll = mainEl.scrollTop;
    const firstWrite = paneWriter.write(first)!;
    shownId = found.id;
    written = undefined;
    const list = trList();
    const tail = list?.lastElementChild ?? null;
    if (how.toMark) scrollToMark();
    const restOf = () => renderRows(found, state.meLabel, model.searchText, mode, cut);
    // The first part must overfill the transcript's box past where the view ends up, else the rest
    // goes in before the paint (and the pane's scroll, cut short by the shorter part, is put back).
    if (!list || list.scrollTop + list.clientHeight >= list.scrollHeight - 1) {
      const rest = restOf();
      if (list) paneWriter.extend(firstWrite, list, tail, html`\n${rest}`, wholePane(first, rest));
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
      paneWriter.extend(firstWrite, list, tail, html`\n${rest}`, wholePane(first, rest));
    } finally {
      done();
    }
  }

  // ---- a refine's news ----

  // A running refine's progress, written into the note in place: the rows, the find box, a selection
  // and an open menu stay as they are, and what the pane holds stays known.
  function showProgress(id: string, from: number, to: number): void {
    const before = refineProgress(from).text;
    const after = refineProgress(to);
    drawnLock = { id, lock: { kind: 'refining', progress: to } };
    const element = mainEl.querySelector('.refine-progress');
    if (after.text === before || !element) return;
    const swap = (text: string) => text.replace(before, () => after.text);
    paneWriter.patch(() => replaceWithHtml(element, after), swap(paneWriter.held() ?? ''));
    if (written) written = { ...written, text: swap(written.text), parts: { ...written.parts, tools: swap(written.parts.tools) } };
  }

  // News of a meeting's refine. For the meeting shown, progress is written in place; a lock that comes,
  // changes or lifts redraws the pane from the meeting as stored (with the lines the refine wrote), unless
  // the user is at work in it (edit mode, a summary or a question runs): the redraw that ends that work
  // shows it, and the buttons ask the lock again meanwhile.
  store.onRefining?.((id) => {
    if (drawnLock?.id !== id) return;
    const drawn = drawnLock.lock;
    const now = store.refining?.(id);
    if (drawn?.kind === 'refining' && drawn.progress !== null && now && now.progress !== null) {
      showProgress(id, drawn.progress, now.progress);
      return;
    }
    if (!view.busy()) void redrawPane();
  });

  // ---- transcript find ----

  mainEl.addEventListener('input', (event) => {
    const input = event.target as HTMLElement;
    if (!(input instanceof HTMLInputElement) || !input.classList.contains('tr-find-in')) return;
    state.findText = input.value.trim();
    state.findCursor = -1;
    const id = state.selectedId;
    if (id === undefined) return;
    void view.read(id).then((meeting) => {
      const list = trList();
      if (!meeting || !list || id !== state.selectedId) return;
      const sizes = rowSizes(list);
      setHtml(list, renderRows(meeting, state.meLabel, state.findText || view.searchText(), rowMode(state.edit, lineLock(meeting, store))));
      keepRowSizes(list, sizes);
      if (list.querySelector('mark')) state.findCursor = 0;
      showFindCursor(true);
    });
  });

  mainEl.addEventListener('keydown', (event) => {
    const input = event.target as HTMLElement;
    if (event.key !== 'Enter' || !(input instanceof HTMLInputElement) || !input.classList.contains('tr-find-in')) return;
    event.preventDefault();
    const count = trList()?.querySelectorAll('mark').length ?? 0;
    if (count === 0) return;
    state.findCursor = event.shiftKey ? (state.findCursor <= 0 ? count - 1 : state.findCursor - 1) : (state.findCursor + 1) % count;
    showFindCursor(true);
  });

  return {
    redrawPane,
    // Settles once the rest of a transcript written in two goes is in.
    rest: () => paneRest,
  };
}
