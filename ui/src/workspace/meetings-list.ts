// The meeting list in the sidebar: search, day groups, the organise bar with its filters, stars.
import { prepareLabels } from '../kit/format.ts';
import { html } from '../kit/html.ts';
import { pulseIn } from '../kit/pulse.ts';
import type { Meeting } from './meeting.ts';
import { filterOffered, isStarred, organiseSummary, passesFilter, type FilterKind } from './organise.ts';
import { renderList } from './render.ts';
import { saveOrganised } from './saving.ts';
import { meetingMatches } from './search.ts';
import { afterNextPaint, steadyWriter } from './steady-writer.ts';
import type { ListDraw, ViewContext } from './view-context.ts';

const SEARCH_WAIT_MS = 250;
// A long list is written in two goes when it is scrolled to its top: the meetings that fill the first
// screen (of any window height), painted at once, then the rest right after that paint.
const FIRST_SCREEN_ITEMS = 40;
const LONG_LIST_ITEMS = 2 * FIRST_SCREEN_ITEMS;

export function createMeetingsList(view: ViewContext) {
  const { store, listEl, searchEl, state, extensions } = view;
  const listWriter = steadyWriter(listEl);
  let listDraws = 0;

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
    const query = view.searchText();
    let counts: Record<string, number> | undefined;
    if (query && store.search) {
      try {
        counts = await store.search(query);
      } catch {
        return;
      }
    }
    if (draw !== listDraws) return;
    state.organise = organiseSummary(meetings);
    // A filter whose chip is gone (its last meeting unstarred, untagged or moved) would hide every
    // meeting, new recordings too, with no chip to go back to.
    if (!filterOffered(state.filter, state.organise)) state.filter = { kind: 'all' };
    const shown: { meeting: Meeting; matches: number }[] = [];
    for (const meeting of meetings) {
      if (!passesFilter(meeting, state.filter)) continue;
      const matches = !query ? 0 : counts ? (Object.hasOwn(counts, meeting.id) ? Number(counts[meeting.id]) || 0 : 0) : meetingMatches(meeting, query);
      if (query && matches === 0) continue;
      shown.push({ meeting, matches });
    }
    if (!hooks.keepSelection) {
      if (state.selectedId !== undefined && !shown.some((item) => item.meeting.id === state.selectedId)) state.selectedId = undefined;
      state.selectedId ??= shown[0]?.meeting.id;
    }
    const model = {
      shown,
      total: meetings.length,
      query,
      filter: state.filter,
      organise: state.organise,
      selectedId: state.selectedId,
      askAll: Boolean(store.askAll) && extensions.some((extension) => extension.askAll),
      importing: extensions.some((extension) => extension.importFile),
    };
    hooks.chosen?.();
    if (shown.length < LONG_LIST_ITEMS || listEl.scrollTop > 0 || document.visibilityState !== 'visible') {
      if (listWriter.write(renderList(model))) pulseIn(listEl);
      hooks.written?.();
      return;
    }
    // Nothing is scrolled past, so the first screen painted alone looks the same as the whole list.
    const first = renderList(model, 0, FIRST_SCREEN_ITEMS);
    const held = listWriter.held();
    if (held !== undefined && held.startsWith(`${first.text}\n`)) {
      // Most likely the same list again: written only when it is not.
      if (listWriter.write(html`${first}\n${renderList(model, FIRST_SCREEN_ITEMS)}`)) pulseIn(listEl);
      hooks.written?.();
      return;
    }
    // Written even when the element holds just this first part: an earlier redraw's rest, still to
    // come, may be out of date.
    const written = listWriter.write(first, true)!;
    pulseIn(listEl);
    hooks.written?.();
    await hooks.restAfter?.();
    await afterNextPaint();
    const rest = renderList(model, FIRST_SCREEN_ITEMS);
    listWriter.append(written, html`\n${rest}`, `${first.text}\n${rest.text}`);
    pulseIn(listEl);
  }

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
      state.filter = { kind: element.dataset['org'] as FilterKind, value: element.dataset['orgValue'] || undefined };
      void view.refresh();
    } else if (element.dataset['star'] !== undefined) {
      const id = element.dataset['star'];
      void (async () => {
        const meeting = await view.read(id);
        if (!meeting) return;
        await saveOrganised(view, meeting, (fresh) => ({ starred: !isStarred(fresh) }));
        await view.refresh();
      })().catch(() => undefined);
    } else if (element.dataset['id'] !== undefined) {
      view.selectMeeting(element.dataset['id']);
      void view.refresh({ inTwo: true });
    }
  });

  let searchWait: ReturnType<typeof setTimeout> | undefined;
  searchEl?.addEventListener('input', () => {
    clearTimeout(searchWait);
    searchWait = setTimeout(() => {
      if (state.selectedId !== undefined) {
        state.findText = '';
        state.findCursor = -1;
      }
      state.selectedId = undefined;
      void view.refresh({ reuse: true, inTwo: true, toMark: true });
    }, SEARCH_WAIT_MS);
  });

  return {
    redrawList,
    listed: (id: string) => lastList?.find((meeting) => meeting.id === id),
  };
}
