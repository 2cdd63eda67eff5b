// The pane's buttons: organise (star, folder, tags), highlights, a line's copy and its speaker's
// rename, export, edit mode, delete, summaries and the summary's action items.
import { confirmDialog, showToast } from '../kit/dialog.ts';
import { timeLabel } from '../kit/format.ts';
import { html } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import { askText } from './dialogs.ts';
import { exportMeeting } from './exporting.ts';
import type { Meeting } from './meeting.ts';
import { collapseSpaces, cutText, lines, shortened, titleOf } from './meeting.ts';
import { FOLDER_MAX, folderOf, isStarred, newHighlightId, normaliseFolder, normaliseHighlights, normaliseTags, QUOTE_MAX, splitTagAnswer } from './organise.ts';
import { refusedForLock } from './line-lock.ts';
import { saveOrganised } from './saving.ts';
import { glideToMiddle } from './scrolling.ts';
import { firstMissingFormat, setTask, shownFormat, summariesOf, taskCount } from './summaries.ts';
import type { SummaryRuns } from './summary-runs.ts';
import { isEntry, rawList, type ViewContext } from './view-context.ts';

const FLASH_MS = 1600;
const LEAD_MAX = 160;
// A title quoted in a question takes a line or two of it, whatever its length.
const QUOTED_TITLE_MAX = 80;

const quoted = (text: string) => html`“${text}”`;
const NOTE_PLACEHOLDER = 'จดโน้ตสั้นๆ ไว้กับไฮไลต์นี้ (ไม่ใส่ก็ได้)';

export interface ActionParts {
  summaries: SummaryRuns;
  toggleEdit(): Promise<void>;
  // Settles once the whole transcript is in the pane.
  paneRest(): Promise<void>;
  // Runs a change of the pane that leaves what its writer wrote in place.
  adjustPane(change: () => void): void;
}

export function createPaneActions(view: ViewContext, parts: ActionParts) {
  const { store, mainEl, state, extensions } = view;
  const { summaries } = parts;
  const refresh = () => view.refresh();
  const save = (meeting: Meeting, changes: Record<string, unknown> | ((fresh: Meeting) => Record<string, unknown>)) =>
    saveOrganised(view, meeting, changes);

  // ---- the export menu ----

  // What the person last did with the menu, and how often they opened or closed it: a redraw leaves
  // the menu as the person left it, also when they opened it or closed it (by choosing an item,
  // Escape or a click elsewhere) while the redraw ran.
  const exportMenu = { moves: 0, open: false };

  function closeExportMenu(): void {
    const menu = mainEl.querySelector<HTMLElement>('.exp-menu');
    if (!menu || menu.hidden) return;
    menu.hidden = true;
    exportMenu.moves++;
    exportMenu.open = false;
    mainEl.querySelector('[data-act="export"]')?.setAttribute('aria-expanded', 'false');
  }

  function toggleExportMenu(button: HTMLElement): void {
    const menu = mainEl.querySelector<HTMLElement>('.exp-menu');
    if (!menu) return;
    menu.hidden = !menu.hidden;
    exportMenu.moves++;
    exportMenu.open = !menu.hidden;
    button.setAttribute('aria-expanded', String(!menu.hidden));
    if (!menu.hidden) menu.querySelector<HTMLElement>('[role="menuitem"]')?.focus();
  }

  // ---- lines and highlights ----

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
    const note = await askText({
      title: translate('ไฮไลต์'),
      lead: quoted(lead),
      label: translate('โน้ต'),
      placeholder: translate(NOTE_PLACEHOLDER),
      ok: translate('ไฮไลต์'),
      multiline: true,
    });
    if (note === null) return;
    const id = newHighlightId();
    let stored = false;
    await save(meeting, (fresh) => {
      const highlight: Record<string, unknown> = { id, t: line.t, quote, at: Date.now() };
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
      placeholder: translate(NOTE_PLACEHOLDER),
      ok: translate('บันทึก'),
      multiline: true,
      value: highlight.note ?? '',
    });
    if (note === null) return;
    await save(meeting, (fresh) => ({
      highlights: normaliseHighlights(
        normaliseHighlights(fresh['highlights']).map((item) => {
          if (item.id !== hid) return item;
          const changed: Record<string, unknown> = { ...item, at: Date.now() };
          delete changed['note'];
          if (note.trim()) changed['note'] = note.trim();
          return changed;
        }),
      ),
    }));
    await refresh();
  }

  async function renameSpeaker(meeting: Meeting, from: string): Promise<void> {
    if (refusedForLock(meeting, store)) return;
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
    const fresh = await view.read(meeting.id);
    if (!fresh || !Array.isArray(fresh['entries']) || refusedForLock(fresh, store)) return;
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

  // The highlighted line's row glides to the middle and flashes. The flash is no change of what the
  // pane was written with: a look that finds the meeting unchanged leaves the pane as it is.
  function jumpToHighlight(meeting: Meeting, hid: string): void {
    const highlight = normaliseHighlights(meeting['highlights']).find((item) => item.id === hid);
    if (!highlight) return;
    const find = () => mainEl.querySelector<HTMLElement>(`.tr-list .row[data-t="${CSS.escape(String(highlight.t))}"]`);
    const row = find();
    if (!row) return;
    void glideToMiddle(find, mainEl);
    parts.adjustPane(() => row.classList.add('flash'));
    setTimeout(() => parts.adjustPane(() => row.classList.remove('flash')), FLASH_MS);
  }

  // ---- the summary's action items ----

  // Ticking a box of the shown summary rewrites that action item's line and nothing else.
  function tickTask(box: HTMLInputElement, summary: HTMLElement): void {
    const id = state.selectedId;
    const format = summary.dataset['shown'];
    const index = Number(box.dataset['task']);
    const ticked = box.checked;
    if (id === undefined || format === undefined || !Number.isInteger(index)) return;
    void view.chain(async () => {
      const fresh = await view.read(id);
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
      // The stored answer keeps what the pane leaves out of it (the general summary's title line): the
      // same box is ticked in it, as the title line is never an action item.
      const whole = typeof base['text'] === 'string' ? setTask(base['text'], index, ticked) : text;
      summaries[format] = { ...base, text: whole, at: Date.now() };
      const next: Meeting = { ...fresh, summaries };
      if (format === 'general') next['summary'] = text;
      await store.save(next);
    });
  }

  // ---- the buttons ----

  async function paneAction(action: string, button: HTMLElement): Promise<void> {
    if (action !== 'export') closeExportMenu();
    const id = state.selectedId;
    if (id === undefined) return;
    const meeting = await view.read(id);
    if (!meeting) return;
    switch (action) {
      case 'export':
        toggleExportMenu(button);
        return;
      case 'star':
        await save(meeting, (fresh) => ({ starred: !isStarred(fresh) }));
        return refresh();
      case 'folder': {
        const answer = await askText({
          title: translate('ใส่ในโฟลเดอร์'),
          lead: html`${translate('พิมพ์ชื่อโฟลเดอร์ใหม่ หรือเลือกที่มีอยู่ เว้นว่างเพื่อเอาออกจากโฟลเดอร์')}`,
          value: folderOf(meeting) ?? '',
          label: translate('ชื่อโฟลเดอร์'),
          ok: translate('บันทึก'),
          options: state.organise.folders.map((folder) => folder.name),
          max: FOLDER_MAX,
        });
        if (answer === null) return;
        await save(meeting, { folder: normaliseFolder(answer) });
        return refresh();
      }
      case 'tag': {
        const answer = await askText({
          title: translate('ติดแท็ก'),
          lead: html`${translate('คั่นหลายแท็กด้วยจุลภาค เช่น ลูกค้า, ด่วน')}`,
          label: translate('แท็ก'),
          ok: translate('ติดแท็ก'),
          options: state.organise.tags.map((tag) => tag.name),
          max: 200,
        });
        if (answer === null || !answer.trim()) return;
        await save(meeting, (fresh) => ({ tags: normaliseTags([...rawList(fresh['tags']), ...splitTagAnswer(answer)]) }));
        return refresh();
      }
      case 'untag': {
        const tag = button.dataset['tag'] ?? '';
        await save(meeting, (fresh) => ({ tags: normaliseTags(rawList(fresh['tags']).filter((item) => item !== tag)) }));
        return refresh();
      }
      case 'hl-add':
        return addHighlight(meeting, button);
      case 'hl-jump':
        await parts.paneRest();
        return jumpToHighlight(meeting, button.dataset['hid'] ?? '');
      case 'hl-note':
        return editHighlightNote(meeting, button.dataset['hid'] ?? '');
      case 'hl-del': {
        const hid = button.dataset['hid'] ?? '';
        await save(meeting, (fresh) => ({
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
        return exportMeeting(action, summaries.shownSummary(meeting), store.download?.bind(store));
      case 'edit':
        return parts.toggleEdit();
      case 'del': {
        if (refusedForLock(meeting, store)) return;
        if (
          !(await confirmDialog({
            title: translate('ลบการประชุม'),
            body: html`${translate('ลบ “{title}” ? ลบแล้วกู้คืนไม่ได้', { title: shortened(titleOf(meeting), QUOTED_TITLE_MAX) })}`,
            ok: translate('ลบ'),
            danger: true,
          }))
        )
          return;
        // A recording or a refine may have begun while the question was open.
        const fresh = await view.read(meeting.id);
        if (!fresh || refusedForLock(fresh, store)) return;
        await store.remove(meeting.id);
        view.selectMeeting(undefined);
        return refresh();
      }
      case 'show-format':
        state.chosenFormat.set(meeting.id, button.dataset['format'] ?? '');
        return view.redrawPane();
      case 'sum':
        return summaries.summarizeWith(meeting, shownFormat(meeting, state.chosenFormat.get(meeting.id)));
      case 'sum-new':
        return summaries.summarizeWith(meeting, firstMissingFormat(meeting));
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

  // The export menu closes on a click outside it and on Escape.
  document.addEventListener('click', (event) => {
    if (!(event.target as Element).closest?.('.exp-wrap')) closeExportMenu();
  });
  document.addEventListener('keydown', (event) => {
    if (event.key === 'Escape') closeExportMenu();
  });

  return { exportMenu: (): Readonly<typeof exportMenu> => ({ ...exportMenu }) };
}
