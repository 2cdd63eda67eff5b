// The selected meeting in the main area: the pane's writer (a long transcript in two goes, the pieces
// that changed, the lines a recording sends), keeping it up to date while its meeting records. Which draw
// writes is pane-draws.ts's, what a write keeps of the view pane-hold.ts's, the transcript's find
// find.ts's, the rows changed at the transcript's end pane-rows.ts's, the field typed in while edit mode
// follows what is stored typed-field.ts's.
import { farBlocks, type FarBlocks } from '../kit/far-blocks.ts';
import { elementFrom, html, insertHtml, replaceWithHtml, setHtml } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import { pulseIn } from '../kit/pulse.ts';
import { highestNumber, listedAsShown, listedLines, notifiedLines, sameLine, storedCount } from './event-lines.ts';
import { transcriptFind } from './find.ts';
import { lineLock, rowMode } from './line-lock.ts';
import type { Line, Meeting } from './meeting.ts';
import { lines, rawEntries } from './meeting.ts';
import { followRefineNews } from './refine-news.ts';
import type { PaneModel, PaneParts, RowsContext, TranscriptFacts } from './render.ts';
import {
  assemblePane,
  firstMarkedRow,
  paneParts,
  renderEmptyPane,
  renderLineBlocks,
  rowsContext,
  sameRowsContext,
  transcriptFacts,
} from './render.ts';
import { paneTurns } from './pane-draws.ts';
import { appendRows, removeRowsFrom } from './pane-rows.ts';
import { holdPlace, holdView, type HeldPane } from './pane-hold.ts';
import { holdTypedField, rowsShow, typedField } from './typed-field.ts';
import { placeOnShow } from './place-on-show.ts';
import { holdReading, keepBlockSizes } from './reading-place.ts';
import { bringToMiddle, followEnd, nearEnd } from './scrolling.ts';
import { afterNextPaint, pressWatch, steadyWriter } from './steady-writer.ts';
import type { LineNotice, PaneDraw, ViewContext } from './view-context.ts';

// A long transcript of a meeting just chosen is written in two goes: the rows of the first screen
// (and as many past the first mark the pane scrolls to), then the rest after the paint.
const FIRST_SCREEN_ROWS = 40;
const LONG_TRANSCRIPT_ROWS = 2 * FIRST_SCREEN_ROWS;
// A pane scrolled to within this of its end (the transcript's) follows the lines added to it.
const NEAR_END_PX = 40;
// The pieces of the pane as drawn, with the find box's text written in their tools (the box itself
// holds what the person typed since: markAnew leaves it in place).
type DrawnParts = PaneParts & { box: string };
type PartTexts = { [Part in keyof PaneParts]: string } & { box: string };

// What the pane shows of a meeting, as it was drawn, while the pane still holds just that: a redraw
// that only adds lines at the end (a meeting that records) appends their rows and rewrites only the
// pieces around them that changed, and the lines a recording sends are added from the notices alone.
interface Shown {
  meeting: Meeting; // as read, with the lines added since (or taken back) in its entries
  lines: Line[]; // its lines, one per row
  facts: TranscriptFacts;
  parts: PartTexts;
  rows: RowsContext;
  // The highest number of its recorded lines (event-lines.ts), NaN when lines may not be added to it.
  numbered: number;
  name: string; // what the pane's writer holds it as
  marks: number; // find marks in the transcript
}

const partTexts = (parts: DrawnParts): PartTexts => ({
  head: parts.head.text,
  notes: parts.notes.text,
  trHead: parts.trHead.text,
  tools: parts.tools.text,
  box: parts.box,
});

const sameParts = (a: PartTexts, b: PartTexts) => (Object.keys(a) as (keyof PartTexts)[]).every((part) => a[part] === b[part]);

export function createMeetingPane(view: ViewContext) {
  const { store, mainEl, state, extensions, options } = view;
  const paneWriter = steadyWriter(mainEl);
  const press = pressWatch(mainEl);
  const turns = paneTurns(press);
  // The meeting whose transcript the pane holds.
  let shownId: string | undefined;
  let shown: Shown | undefined;
  let names = 0;
  const nextName = () => `pane ${++names}`;
  const refineNews = followRefineNews(view, {
    writer: paneWriter,
    progressWritten(swap) {
      if (shown) shown.parts = { ...shown.parts, tools: swap(shown.parts.tools) };
    },
    redraw: () => void redrawPane(),
    follow: () => void followStored(),
  });

  const trList = () => mainEl.querySelector<HTMLElement>('.tr-list');
  const find = transcriptFind(view, {
    trList,
    adjust: paneWriter.adjust,
    markAnew,
    redraw: () => redrawPane(),
    counted(marks) {
      if (shown) shown.marks = marks;
    },
  });

  // The transcript's blocks of rows far from the view are out of the layout; the last one, which new
  // lines go into, stays in.
  let far: { list: HTMLElement; blocks: FarBlocks; end: ReturnType<typeof followEnd> } | undefined;
  // A block taken out of the layout keeps its rows' sizes, but for blocks put back out of it at the
  // sizes they kept (a redraw of the view).
  let keepingSizes = false;
  const keepSizesOf = (block: HTMLElement) => {
    if (!keepingSizes) paneWriter.adjust(() => keepBlockSizes(block));
  };
  // Watches `which` blocks of the transcript, or every block of a transcript written anew.
  function watchBlocks(which?: Iterable<Element>): void {
    const list = trList();
    if (!which || far?.list !== list) {
      far?.blocks.reset();
      far?.end.stop();
      far = list
        ? { list, blocks: farBlocks(list, { mayHide: (block) => block.nextElementSibling !== null, hiding: keepSizesOf }), end: followEnd(mainEl, NEAR_END_PX) }
        : undefined;
      which = list?.querySelectorAll(':scope > .tr-block') ?? [];
    }
    for (const block of which) {
      if (!block.isConnected) continue;
      far?.blocks.watch(block as HTMLElement);
      far?.end.watch(block);
    }
  }

  // The rest of a transcript written in two goes, until it is written.
  let paneRest: Promise<void> = Promise.resolve();

  const scrollToMark = () => void bringToMiddle(() => mainEl.querySelector('mark'));

  // The pane as holdView keeps what the person sees through a write of it.
  const held: HeldPane = {
    box: mainEl,
    list: trList,
    near: NEAR_END_PX,
    adjust: paneWriter.adjust,
    keepOut(block, height) {
      keepingSizes = true;
      try {
        far?.blocks.hide(block, height);
      } finally {
        keepingSizes = false;
      }
    },
    placed: (follows) => far?.end.placed(follows),
  };

  // A meeting opened shows its top (`top`), and a search its first match in the middle of the view
  // (`toMark`): once the pane is laid out, when it is not now.
  const onShow = placeOnShow(mainEl, () => held.placed(false));
  function openAt(top: boolean, toMark: boolean | undefined): void {
    if (!top && !toMark) return;
    onShow.put(() => {
      if (top) mainEl.scrollTop = 0;
      if (toMark) scrollToMark();
    });
  }

  // What the pane is drawn with besides the meeting: the view's state and the extensions' markup.
  function paneModel(meeting: Meeting): PaneModel {
    return {
      meLabel: state.meLabel,
      edit: state.edit,
      lock: lineLock(meeting, store),
      findText: find.boxText(meeting.id),
      searchText: view.searchText(),
      summarizing: state.summarizing !== undefined,
      summarizingThis: state.summarizing === meeting.id,
      chosenFormat: state.chosenFormat.get(meeting.id),
      share: Boolean(store.share),
      questionArea: html`${extensions.map((extension) => extension.questionArea?.(meeting) ?? '')}`,
    };
  }

  const drawnParts = (meeting: Meeting, model: PaneModel, facts: TranscriptFacts): DrawnParts => ({ ...paneParts(meeting, model, facts), box: model.findText });
  const markOf = (model: PaneModel) => model.findText.trim() || model.searchText;
  const rowsOf = (meeting: Meeting, model: PaneModel) => rowsContext(meeting, model.meLabel, markOf(model), rowMode(model.edit, model.lock));

  // The number of the meeting's last recorded line, when lines may be added to its rows: not in edit
  // mode (it writes the lines' fields as they are typed), and only when every stored line is one (the
  // page's copy of the lines is kept in step with the stored ones).
  function numberedOf(meeting: Meeting, all: Line[]): number {
    return state.edit || rawEntries(meeting).length !== storedCount(meeting).count ? NaN : highestNumber(all);
  }

  // Notes what a whole write of the pane holds, under the name it was written with.
  function remember(meeting: Meeting, all: Line[], facts: TranscriptFacts, parts: DrawnParts, rows: RowsContext, name: string): void {
    shown = { meeting, lines: all, facts, parts: partTexts(parts), rows, numbered: numberedOf(meeting, all), name, marks: 0 };
  }

  // The pieces of the pane around its rows, as written now; none when the pane does not hold them.
  function piecesAround(): { list: HTMLElement; head: Element; notes: Element; trHead: Element } | undefined {
    const list = trList();
    const transcript = list?.parentElement;
    const head = mainEl.querySelector(':scope > .m-head');
    const notes = transcript?.parentElement?.querySelector(':scope > .notes');
    const trHead = transcript?.querySelector(':scope > .tr-head');
    return list && head && notes && trHead ? { list, head, notes, trHead } : undefined;
  }

  // Writes the notes, the transcript's head and its tools anew where they differ from `drawn` (within a
  // patch of the pane's writer).
  function writeBetween(pieces: NonNullable<ReturnType<typeof piecesAround>>, parts: DrawnParts, drawn: PartTexts): void {
    const { list, notes, trHead } = pieces;
    if (parts.notes.text !== drawn.notes) replaceWithHtml(notes, parts.notes);
    if (parts.tools.text !== drawn.tools) {
      while (trHead.nextElementSibling && trHead.nextElementSibling !== list) trHead.nextElementSibling.remove();
      insertHtml(trHead, 'afterend', parts.tools);
    }
    if (parts.trHead.text !== drawn.trHead) replaceWithHtml(trHead, parts.trHead);
  }

  // Replaces the pieces around the rows that changed and the rows of the lines from `from` on (`rows`:
  // their rows now, none when there are none), leaving the other rows as they are, and keeps the view
  // with `putBack` (what holdPlace or holdView, taken before, gave) and the find's count and cursor.
  // `before` held `count` lines. False when the pane does not hold those pieces any more (nothing is
  // written then).
  function patchPane(
    before: Shown,
    parts: DrawnParts,
    count: number,
    from: number,
    all: readonly Line[],
    context: RowsContext,
    putBack: (all: readonly Line[], context: RowsContext) => void,
  ): boolean {
    const pieces = piecesAround();
    if (!pieces) return false;
    const { list, head } = pieces;
    const name = nextName();
    const headChanged = parts.head.text !== before.parts.head;
    const mark = find.held();
    let touched: HTMLElement[] = [];
    paneWriter.patch(() => {
      if (headChanged) replaceWithHtml(head, parts.head);
      writeBetween(pieces, parts, before.parts);
      // A transcript without lines holds a note saying so in place of rows.
      const lastBlock = list.lastElementChild;
      if (count === 0 || from === 0) setHtml(list, html``);
      else removeRowsFrom(list, from, far?.list === list ? far.blocks : undefined);
      if (all.length > from || all.length === 0) touched = appendRows(list, all, context, from);
      // The block that was last may be taken out of the layout now that lines go into another.
      if (lastBlock?.isConnected && !touched.includes(lastBlock as HTMLElement)) touched.push(lastBlock as HTMLElement);
    }, name);
    watchBlocks(count === 0 || from === 0 ? undefined : touched);
    putBack(all, context);
    before.parts = partTexts(parts);
    before.name = name;
    if (headChanged) pulseIn(mainEl.querySelector(':scope > .m-head') ?? mainEl);
    if (!state.findText) return true;
    if (from === count && count > 0) {
      // Rows added at the end: the marks before them stay, and the cursor with them.
      for (const block of touched)
        for (const row of block.children) if (Number((row as HTMLElement).dataset['ix']) >= from) before.marks += row.querySelectorAll('mark').length;
      paneWriter.adjust(() => find.showCount(before.marks));
    } else {
      find.showCursor(false, mark);
    }
    return true;
  }

  // Adds (and takes back) the lines the recording sent for the meeting shown, without reading it: true
  // when the pane shows them all, or none concerned it. False when a line cannot be placed (numbered
  // otherwise than next, already shown otherwise), when the pane does not hold what it was drawn with
  // any more, or when the list's copy of the meeting says that something else changed too: the meeting
  // is read then. A line said before others goes to its time's place, the row read staying put.
  function addNotified(id: string, notices: LineNotice[]): boolean {
    const before = shown;
    if (!before || before.meeting.id !== id || shownId !== id || state.edit || paneWriter.held() !== before.name) return false;
    const all = before.lines;
    const change = notifiedLines(id, all, before.numbered, notices, state.meLabel);
    if (change === null) return true;
    if (change === undefined) return false;
    const { gone, from, rows, was, added, lastT } = change;
    const count = all.length;
    const listed = view.listed(id);
    // Lines stored past these are told next; one never told shows as a gap then.
    if (!listed || listedAsShown(listed, before.meeting, from + rows.length, lastT) === 'other') return false;
    const model = paneModel(before.meeting);
    // Rows drawn otherwise now (the lines locked or unlocked meanwhile): the meeting is read.
    if (!sameRowsContext(rowsOf(before.meeting, model), before.rows)) return false;

    const entries = before.meeting['entries'] as unknown[];
    entries.splice(from, Infinity, ...rows.map((line, row) => (was[row]! >= 0 ? entries[was[row]!] : { ...line })));
    all.splice(from, Infinity, ...rows);
    let speakers = before.facts.speakers;
    if (gone.size > 0) speakers = transcriptFacts(all).speakers;
    else for (const line of added) if (line.speaker && !speakers.includes(line.speaker)) speakers = [...speakers, line.speaker];
    const facts = { count: all.length, speakers, lastT };
    refineNews.drawn(id, model.lock);
    const parts = drawnParts(before.meeting, model, facts);
    before.facts = facts;
    before.numbered = change.numbered;
    const list = trList();
    const putBack = list && from < count ? holdReading(list, mainEl, from, NEAR_END_PX) : undefined;
    if (!patchPane(before, parts, count, from, all, before.rows, holdPlace(held, all.length > from))) {
      shown = undefined;
      return false;
    }
    if (putBack) paneWriter.adjust(putBack);
    return true;
  }

  // The line count of the list's copy of the recorded meeting when it was last found ahead of the pane:
  // the notices of those lines were on their way then.
  let behind: { id: string; lines: number } | undefined;
  // Whether the pane, as drawn, still shows the meeting as stored and as the view would draw it now:
  // nothing to read then. The list's copy of the meeting (read for the list) tells how many lines it has
  // and when the last was said, not what they say, and only the meeting this app records tells of its
  // lines: at a look (`look`) any other meeting is read, as it may have been written without a notice
  // (by the browser extension's host or the sync). Lines the list has of the recorded meeting and the
  // pane not yet are left to their notices until the next check; still missing then, they are read.
  function unchanged(id: string, look: boolean): boolean {
    const before = shown;
    const waited = behind?.id === id ? behind.lines : undefined;
    behind = undefined;
    if (!before || before.meeting.id !== id || shownId !== id || paneWriter.held() !== before.name) return false;
    const recorded = store.recordedMeeting?.() === id;
    if (look && !recorded) return false;
    const listed = view.listed(id);
    const stored = storedCount(before.meeting);
    const verdict = listed ? listedAsShown(listed, before.meeting, stored.count, stored.lastT) : 'other';
    if (verdict === 'other') return false;
    if (verdict === 'ahead') {
      if (!recorded || (waited !== undefined && stored.count < waited)) return false;
      behind = { id, lines: listedLines(listed)! };
    }
    const model = paneModel(before.meeting);
    const parts = partTexts(drawnParts(before.meeting, model, before.facts));
    const rows = rowsOf(before.meeting, model);
    return sameRowsContext(rows, before.rows) && sameParts(parts, before.parts);
  }

  // Brings the pane up to date with a meeting just read whose earlier rows it shows unchanged: appends
  // the rows of the lines added since and replaces the pieces around them that changed, leaving the
  // other rows, the find box and the scroll as they are. False (and nothing written) when the pane needs
  // a whole write.
  function update(meeting: Meeting, all: Line[], facts: TranscriptFacts, parts: DrawnParts, rows: RowsContext): boolean {
    const before = shown;
    if (!before || before.meeting.id !== meeting.id || shownId !== meeting.id || state.edit || paneWriter.held() !== before.name) return false;
    if (!sameRowsContext(rows, before.rows) || all.length < before.lines.length) return false;
    for (let index = 0; index < before.lines.length; index++) if (!sameLine(all[index]!, before.lines[index]!)) return false;
    const from = before.lines.length;
    const previous = before.parts;
    before.meeting = meeting;
    before.lines = all;
    before.facts = facts;
    before.numbered = numberedOf(meeting, all);
    if (all.length === from && sameParts(partTexts(parts), previous)) return true;
    before.rows = rows;
    if (!patchPane(before, parts, from, from, all, rows, holdPlace(held, all.length > from))) {
      shown = undefined;
      return false;
    }
    return true;
  }

  async function redrawPane(how: PaneDraw = {}): Promise<void> {
    try {
      await drawPane(how);
    } finally {
      how.shown?.();
    }
  }

  async function drawPane(asked: PaneDraw): Promise<void> {
    const begun = await turns.begin(asked);
    if (!begun) return;
    const { turn, how } = begun;
    const id = state.selectedId;
    if (id === undefined) {
      if (paneWriter.write(renderEmptyPane(translate('ยังไม่มีบันทึกการประชุม'), options.emptyHint))) shownId = undefined;
      shown = undefined;
      refineNews.drawn(undefined);
      return;
    }
    // A redraw for the store's notices: the lines they carry, or nothing at all when nothing changed.
    if (how.notices && !how.inTwo && (how.notices.length === 0 || addNotified(id, how.notices)) && unchanged(id, how.look ?? false)) return;
    behind = undefined;
    let meeting: Meeting | undefined;
    try {
      meeting = await store.get(id);
    } catch {
      return;
    }
    if (!turns.newest(turn, how)) return;
    if (how.after) {
      await how.after;
      if (!turns.newest(turn, how)) return;
    }
    if (!(await turns.mayWrite(turn, how))) return;
    if (!meeting) {
      if (paneWriter.write(renderEmptyPane(translate('ไม่พบการประชุมนี้')))) shownId = undefined;
      shown = undefined;
      refineNews.drawn(undefined);
      return;
    }
    const found = meeting;
    const model = paneModel(found);
    const all = lines(found);
    const facts = transcriptFacts(all);
    const parts = drawnParts(found, model, facts);
    const rowsWith = rowsOf(found, model);
    refineNews.drawn(found.id, model.lock);
    if (update(found, all, facts, parts, rowsWith) || rewrite(found, model, all, facts, parts, rowsWith)) {
      openAt(false, how.toMark);
      return;
    }
    // Another meeting than the one shown opens at its top (or at its first mark, when asked): it never
    // takes the place the person read in the one before.
    const same = shownId === found.id;
    const rows = all.length;
    // In two goes only where the first paint looks the same as the whole pane would: no find (its
    // counter and cursor count every row), no edit mode, a window that paints, and a first part that
    // overfills the pane's view (the rest then goes in below what is on screen, so the pane's scroll
    // stays). The first part reaches well past the first mark, so scrolling to it ends at the same
    // place.
    let cut = rows;
    if (how.inTwo && !state.edit && !state.findText && rows >= LONG_TRANSCRIPT_ROWS && document.visibilityState === 'visible') {
      const marked = how.toMark ? firstMarkedRow(found, model.searchText) : -1;
      cut = Math.max(FIRST_SCREEN_ROWS, marked + FIRST_SCREEN_ROWS);
      if (cut + FIRST_SCREEN_ROWS > rows) cut = rows;
    }
    const first = assemblePane(parts, renderLineBlocks(all, rowsWith, 0, cut));
    const name = nextName();
    if (cut === rows) {
      const putBack = same ? holdView(held, shown) : undefined;
      const mark = same ? find.held() : undefined;
      paneWriter.write(first, true, name);
      shownId = found.id;
      watchBlocks();
      if (putBack) putBack(all, rowsWith);
      pulseIn(mainEl);
      remember(found, all, facts, parts, rowsWith, name);
      if (state.findText) find.showCursor(false, mark);
      openAt(!putBack, how.toMark);
      return;
    }
    const paneScroll = same ? mainEl.scrollTop : 0;
    const firstWrite = paneWriter.write(first, true)!;
    mainEl.scrollTop = paneScroll;
    shownId = found.id;
    shown = undefined;
    watchBlocks();
    pulseIn(mainEl);
    const list = trList();
    const tail = list?.lastElementChild ?? null;
    openAt(!same, how.toMark);
    // The whole pane, once the rest of the rows is in: they fill the first part's last block, then
    // blocks of their own, as a whole write makes them.
    const extend = () => {
      let touched: HTMLElement[] = [];
      if (list && paneWriter.extend(firstWrite, list, tail, () => (touched = appendRows(list, all, rowsWith, cut)), name)) {
        watchBlocks(touched);
        remember(found, all, facts, parts, rowsWith, name);
      }
    };
    // The first part must overfill the pane past where the view ends up, else the rest goes in before
    // the paint (and the pane's scroll, cut short by the shorter part, is put back).
    if (!list || nearEnd(mainEl, 1)) {
      extend();
      mainEl.scrollTop = paneScroll;
      openAt(!same, how.toMark);
      return;
    }
    let done!: () => void;
    paneRest = new Promise<void>((resolve) => (done = resolve));
    try {
      how.shown?.();
      await afterNextPaint();
      extend();
    } finally {
      done();
    }
  }

  // Writes the meeting the pane shows anew in place, as read now: the pieces around the rows that
  // changed, and every row. What the pane holds stays known, so a look that finds the meeting unchanged
  // leaves it as it is, and what the person sees stays where it is (holdView). The find box stays the
  // element typed in (an input method composes in it, its undo history is there) unless more than its
  // text changed around it, whichever draw was under way when the person typed: it holds what the pane
  // would write in it now. False (and nothing written) when the pane does not hold what it was drawn
  // with: it is written whole then.
  function rewrite(meeting: Meeting, model: PaneModel, all: Line[], facts: TranscriptFacts, parts: DrawnParts, rows: RowsContext): boolean {
    const before = shown;
    if (!trList() || !before || before.meeting.id !== meeting.id || shownId !== meeting.id || state.edit || paneWriter.held() !== before.name) return false;
    const putBack = holdView(held, before);
    if (paneParts(meeting, { ...model, findText: before.parts.box }, facts).tools.text === before.parts.tools) before.parts = { ...before.parts, tools: parts.tools.text, box: parts.box };
    const count = before.lines.length;
    before.meeting = meeting;
    before.lines = all;
    before.facts = facts;
    before.numbered = numberedOf(meeting, all);
    before.rows = rows;
    refineNews.drawn(meeting.id, model.lock);
    if (patchPane(before, parts, count, 0, all, rows, putBack)) return true;
    shown = undefined;
    return false;
  }

  // The rows written anew with the find text marked (and the pieces around them that changed).
  function markAnew(meeting: Meeting): boolean {
    const model = paneModel(meeting);
    const all = lines(meeting);
    const facts = transcriptFacts(all);
    return rewrite(meeting, model, all, facts, drawnParts(meeting, model, facts), rowsOf(meeting, model));
  }

  // In edit mode the pane follows the meeting as stored around what the person edits: its status and
  // meta line, the organise row and the buttons (which a lock disables), the notes (the summary's card),
  // the transcript's count and the note above its rows, and its rows: locked ones as stored, rows drawn
  // to be edited whenever the lines stored are not those they show (a refine or a sync wrote them), the
  // field typed in kept (typed-field.ts). Rows drawn to be edited stay while only a lock came (a save
  // refuses what it forbids). The title stays as typed; the pane is written whole once edit mode closes.
  async function followStored(): Promise<void> {
    const id = state.selectedId;
    const begun = turns.begun();
    if (!state.edit || id === undefined || shownId !== id) return;
    // Read once the saves of the fields left are stored, so that the rows are compared with what they hold.
    const saved = view.writes();
    await saved;
    const meeting = await view.read(id);
    while (press.pressed()) await press.released();
    // A field left meanwhile is stored first: read again after its save.
    if (view.writes() !== saved) return followStored();
    const before = shown;
    const pieces = piecesAround();
    // Not the edit mode drawn when it began: a draw since writes the pane.
    if (!meeting || !before || !state.edit || shownId !== id || turns.begun() !== begun || !pieces?.head.querySelector('h1.title[contenteditable]')) return;
    const { list, head } = pieces;
    const model = paneModel(meeting);
    const all = lines(meeting);
    const facts = transcriptFacts(all);
    const parts = drawnParts(meeting, model, facts);
    const rows = rowsOf(meeting, model);
    const editing = list.querySelector('.row[data-ix] [contenteditable]') !== null;
    const rewriteRows = editing
      ? !rowsShow(list, all)
      : !(sameRowsContext(rows, before.rows) && all.length === before.lines.length && all.every((line, ix) => sameLine(line, before.lines[ix]!)));
    const putBack = rewriteRows ? holdView(held, before, typedField(list)?.closest<HTMLElement>('.row')) : holdPlace(held, false);
    const putField = rewriteRows ? holdTypedField(list) : undefined;
    const name = nextName();
    paneWriter.patch(() => {
      if (parts.head.text !== before.parts.head) {
        const fresh = elementFrom(parts.head);
        for (const piece of ['.m-meta', '.org-row', '.m-actions']) {
          const now = fresh.querySelector(piece);
          const old = head.querySelector(piece);
          if (now && old && now.outerHTML !== old.outerHTML) old.replaceWith(now);
        }
      }
      writeBetween(pieces, parts, before.parts);
      if (rewriteRows) {
        setHtml(list, renderLineBlocks(all, rows));
        putField?.(all);
      }
    }, name);
    if (rewriteRows) watchBlocks();
    putBack(all, rows);
    refineNews.drawn(id, model.lock);
    Object.assign(before, { meeting, facts, parts: partTexts(parts), name }, rewriteRows ? { lines: all, rows } : {});
  }

  return {
    redrawPane,
    followStored,
    // Settles once the rest of a transcript written in two goes is in.
    rest: () => paneRest,
    // Runs a change of the pane that leaves what its writer wrote in place (a row's flash).
    adjust: paneWriter.adjust,
  };
}
