// The meetings workspace: the list in the sidebar (search, day groups, folders, tags, stars) and the
// selected meeting in the main area (organise row, summaries, highlights, transcript with its find,
// edit mode, export). It reaches meetings only through the store it is given. Every write reads the
// meeting again just before it and changes only its own fields, so lines a live recording adds in the
// meantime survive. This file puts the parts together: the view's state, the refresh of the list and
// the pane, and the store's change notices.
import { showToast } from '../kit/dialog.ts';
import { translate } from '../kit/i18n.ts';
import type { StoreChange } from '../kit/store-types.ts';
import { askText } from './dialogs.ts';
import type { Meeting } from './meeting.ts';
import { hasLines, titleOf } from './meeting.ts';
import { createEditMode } from './edit-mode.ts';
import { createMeetingPane } from './meeting-pane.ts';
import { createMeetingsList } from './meetings-list.ts';
import { createPaneActions } from './pane-actions.ts';
import { saveOrganised } from './saving.ts';
import { afterNextPaint, atMost, NEXT_FRAME_WAIT_MS } from './steady-writer.ts';
import { createSummaryRuns } from './summary-runs.ts';
import type { LineNotice, MeetingsViewOptions, PaneDraw, ViewContext, ViewState, WorkspaceExtension } from './view-context.ts';

export type { MeetingsViewOptions, WorkspaceExtension, WorkspaceStore } from './view-context.ts';

// Store change notices arrive in bursts; one redraw follows after this quiet time.
const REDRAW_WAIT_MS = 800;
// Lines kept from the notices until the next redraw at most (a window hidden through a long meeting
// reads the meeting once it shows, rather than keeping every line).
const MOST_NOTICES = 2000;

export function createMeetingsView(options: MeetingsViewOptions) {
  const { store, listEl, mainEl } = options;
  const searchEl = options.searchEl ?? null;
  const extensions: WorkspaceExtension[] = [];
  const state: ViewState = {
    selectedId: options.initialId,
    meLabel: options.meLabel ?? '',
    summarizing: undefined,
    asking: false,
    edit: false,
    filter: { kind: 'all' },
    organise: { folders: [], tags: [], starred: 0, unfiled: 0 },
    chosenFormat: new Map<string, string>(),
    findText: '',
    findCursor: -1,
  };
  let writes: Promise<unknown> = Promise.resolve();
  // A hidden window (the main window closed to the tray) draws nothing: the changes it was told of
  // are drawn once it shows again, or once the user's work that holds redraws back is over (a question
  // ends with a redraw of its pane only). Kept until a refresh has drawn them.
  let changedWhileHidden = false;

  function selectMeeting(id: string | undefined): void {
    if (id !== state.selectedId) {
      state.findText = '';
      state.findCursor = -1;
    }
    state.selectedId = id;
    options.onSelect?.(id);
  }

  const view: ViewContext = {
    store,
    options,
    listEl,
    mainEl,
    searchEl,
    extensions,
    state,
    searchText: () => searchEl?.value.trim() ?? '',
    selectMeeting,
    async read(id: string): Promise<Meeting | undefined> {
      try {
        return await store.get(id);
      } catch {
        return undefined;
      }
    },
    chain(write: () => Promise<unknown>): Promise<unknown> {
      writes = writes.then(write).catch(() => undefined);
      return writes;
    },
    writes: () => writes,
    listed: (id) => list.listed(id),
    busy: () => busy(),
    setEdit(on: boolean): void {
      state.edit = on;
      turns.check();
    },
    refresh: (how) => refresh(how),
    redrawPane: (how) => pane.redrawPane(how),
  };

  // What the program opens waits until the person is free for it: a meeting opened at the end of a
  // recording until edit mode is closed (the line being typed stays in view and is saved as it is
  // left), the summary offer after a recording also until no recording runs. Offers are made one at a
  // time, in the order they came; one on screen when a recording starts is taken back and made again
  // once the recording is over. Each is told whether it had to wait, for the person or behind another
  // offer (the person may be reading what the one before brought).
  const turns = (() => {
    let waiting: { offer: boolean; go: () => void }[] = [];
    let offers: Promise<unknown> = Promise.resolve();
    // Offers made or waiting their turn.
    let pending = 0;
    let offerShown: AbortController | undefined;
    const recordingNow = () => options.recording?.active() ?? false;
    const free = (offer: boolean) => !state.edit && !(offer && recordingNow());
    // True once it waited.
    const until = (offer: boolean) =>
      free(offer) ? Promise.resolve(false) : new Promise<boolean>((go) => waiting.push({ offer, go: () => go(true) }));
    return {
      check(): void {
        if (recordingNow()) offerShown?.abort();
        const ready = waiting.filter((wait) => free(wait.offer));
        waiting = waiting.filter((wait) => !free(wait.offer));
        for (const wait of ready) wait.go();
      },
      async open(turn: (waited: boolean) => Promise<void>): Promise<void> {
        await turn(await until(false));
      },
      // `turn` makes the offer; true when it was taken back, to be made again.
      offer(turn: (withdrawn: AbortSignal, waited: boolean) => Promise<boolean>): Promise<void> {
        const behind = pending > 0;
        pending++;
        const run = offers.then(async () => {
          for (let again = true, waited = behind; again; waited = true) {
            if (await until(true)) waited = true;
            const made = new AbortController();
            offerShown = made;
            try {
              again = await turn(made.signal, waited);
            } finally {
              if (offerShown === made) offerShown = undefined;
            }
          }
        });
        offers = run.catch(() => undefined).finally(() => pending--);
        return run;
      },
    };
  })();
  options.recording?.onChange(() => turns.check());

  const list = createMeetingsList(view);
  const pane = createMeetingPane(view);
  const summaries = createSummaryRuns(view);
  const editMode = createEditMode(view);
  const paneActions = createPaneActions(view, { summaries, toggleEdit: editMode.toggle, paneRest: pane.rest, adjustPane: pane.adjust });

  // The list, then the pane. For a meeting just chosen (what the user waits for) the pane's meeting
  // is read while the list is written; the pane is written once the list's first screen is painted,
  // and the second part of a long list waits until the pane shows.
  async function refresh(how: PaneDraw & { reuse?: boolean } = {}): Promise<void> {
    // This draws every change told of so far.
    changedWhileHidden = false;
    if (!how.inTwo) {
      await list.redrawList(how.reuse ?? false);
      await pane.redrawPane(how);
      return;
    }
    let drawn: Promise<void> | undefined;
    let shown!: () => void;
    const paneShown = new Promise<void>((resolve) => (shown = resolve));
    let listWritten!: () => void;
    const listPainted = new Promise<void>((resolve) => (listWritten = resolve)).then(afterNextPaint);
    const start = () => {
      drawn = pane.redrawPane({ ...how, shown, after: listPainted });
    };
    await list.redrawList(how.reuse ?? false, { chosen: start, written: listWritten, restAfter: () => atMost(paneShown, NEXT_FRAME_WAIT_MS) });
    // A list that was not written (a newer redraw took over) holds nothing back.
    listWritten();
    if (!drawn) start();
    await drawn;
  }

  // ---- store change notices: collapsed, held back while the user works; the pane's redraw keeps
  // the view (scroll, a live transcript's end, the find box's focus), an open export menu stays ----

  const busy = () => state.summarizing !== undefined || state.asking || state.edit;
  const hidden = () => document.visibilityState !== 'visible';
  let changeWait: ReturnType<typeof setTimeout> | undefined;
  // What the notices since the last redraw said: the recording's lines (which the pane adds without
  // reading the meeting again), or undefined once one of them said that anything may have changed.
  let notices: LineNotice[] | undefined = [];
  // Whether a look came with them.
  let looked = false;
  const noted = (change: StoreChange | undefined) => {
    if (change?.kind === 'look') looked = true;
    if (!change) notices = undefined;
    else if (change.kind !== 'look' && notices) {
      notices.push(change);
      if (notices.length > MOST_NOTICES) notices = undefined;
    }
  };
  const redrawChanged = () => {
    if (hidden()) {
      changedWhileHidden = true;
      return;
    }
    // The list shows what is stored while the person works in the pane (a recording that ended meanwhile
    // loses its "live" badge); the pane waits for the redraw that ends that work, and so does the
    // selection, which edit mode's saves go to. In edit mode the pane's state follows what is stored
    // around what the person edits.
    if (busy()) {
      void list.redrawList(false, { keepSelection: true });
      if (state.edit) void pane.followStored();
      return;
    }
    const told = notices;
    const look = looked;
    notices = [];
    looked = false;
    // An open export menu stays open, with the focus on the same item; one the person opens or closes
    // while the redraw runs stays as they left it.
    const menu = mainEl.querySelector<HTMLElement>('.exp-menu');
    const menuOpen = Boolean(menu && !menu.hidden);
    const menuItems = () => [...mainEl.querySelectorAll<HTMLElement>('.exp-menu [role="menuitem"]')];
    const focusedItem = menuItems().findIndex((item) => item === document.activeElement);
    const before = paneActions.exportMenu();
    void refresh(told ? { notices: told, look } : {}).then(() => {
      const now = paneActions.exportMenu();
      const moved = now.moves !== before.moves;
      const reopened = mainEl.querySelector<HTMLElement>('.exp-menu');
      if (reopened && reopened.hidden && (moved ? now.open : menuOpen)) {
        reopened.hidden = false;
        mainEl.querySelector('[data-act="export"]')?.setAttribute('aria-expanded', 'true');
        const focus = moved ? 0 : focusedItem;
        if (focus >= 0) menuItems()[focus]?.focus();
      }
    });
  };
  store.onChange((change) => {
    // Not kept while the user works: what it told is read again with the next redraw.
    if (busy()) notices = undefined;
    else noted(change);
    if (hidden()) {
      changedWhileHidden = true;
      return;
    }
    clearTimeout(changeWait);
    changeWait = setTimeout(redrawChanged, REDRAW_WAIT_MS);
  });
  document.addEventListener('visibilitychange', () => {
    if (hidden() || !changedWhileHidden) return;
    clearTimeout(changeWait);
    redrawChanged();
  });

  return {
    refresh,
    redrawPane: pane.redrawPane,
    setMeLabel(label: string): void {
      state.meLabel = label;
    },
    // Selects the meeting and redraws, once edit mode is closed; one that waited for it says so, as the
    // pane leaves the meeting the person was editing. With `summarize` that also waits until no
    // recording runs (a meeting deleted meanwhile is not opened), then offers a summary when it has
    // lines and none. An offer made at once opens its meeting; one that waited (or was taken back)
    // comes over the meeting the person is on, which may be the one a recording opened at its end,
    // and opens its own meeting once accepted. One accepted for a meeting deleted meanwhile says so,
    // and the person stays where they are.
    async open(id: string, summarize: boolean): Promise<void> {
      if (!summarize)
        return turns.open(async (waited) => {
          selectMeeting(id);
          await refresh();
          const meeting = waited ? await view.read(id) : undefined;
          if (meeting && state.selectedId === id) showToast(translate('จด “{title}” เสร็จแล้ว', { title: titleOf(meeting) }));
        });
      return turns.offer(async (withdrawn, waited) => {
        if (!(await view.read(id))) return false;
        const opened = async () => {
          selectMeeting(id);
          await refresh();
        };
        if (!waited) await opened();
        const meeting = await view.read(id);
        const summary = meeting?.['summary'];
        if (!meeting || !hasLines(meeting) || (typeof summary === 'string' && summary)) return false;
        const choice = await summaries.openSummarizeDialog(meeting, undefined, withdrawn);
        if (!choice) return withdrawn.aborted;
        if (!(await view.read(id))) {
          showToast(translate('“{title}” ถูกลบไปแล้ว จึงไม่ได้สรุป', { title: titleOf(meeting) }));
          return false;
        }
        if (waited) await opened();
        await summaries.runSummary(id, choice.format);
        return false;
      });
    },
    selectMeeting,
    saveOrganised: (meeting: Meeting, changes: Record<string, unknown> | ((fresh: Meeting) => Record<string, unknown>)) =>
      saveOrganised(view, meeting, changes),
    shownSummary: summaries.shownSummary,
    openSummarizeDialog: summaries.openSummarizeDialog,
    runSummary: summaries.runSummary,
    askText,
    showToast,
    extend(extension: WorkspaceExtension): void {
      extensions.push(extension);
    },
    selected: () => state.selectedId,
    organise: () => state.organise,
    isSummarizing: () => state.summarizing !== undefined,
    isAsking: () => state.asking,
    // A question runs (or ends): store notices wait meanwhile.
    setAsking(on: boolean): void {
      state.asking = on;
      if (!on && changedWhileHidden) redrawChanged();
    },
    store,
  };
}

export type MeetingsView = ReturnType<typeof createMeetingsView>;
