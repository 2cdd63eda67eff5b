// The markup of the meetings workspace: the list in the sidebar and the meeting pane. Pure functions of
// the documents and the view's state; every value goes through the escaping template.
import { avatarMarkup, platformMark, rowAvatarMarkup } from '../kit/avatar.ts';
import { clockLabel, dateTimeLabel, dayLabel, timeLabel } from '../kit/format.ts';
import { iconMarkup } from '../kit/graphics.ts';
import { html, join, Markup, trusted } from '../kit/html.ts';
import { translate } from '../kit/i18n.ts';
import { renderMarkdown } from '../kit/markdown.ts';
import type { Line, Meeting } from './meeting.ts';
import { isLive, lines, minutesOf, platformLabel, platformOf, startedAt, titleOf } from './meeting.ts';
import type { LineLock, RowMode } from './line-lock.ts';
import { lockReason } from './line-lock.ts';
import type { Filter, OrganiseSummary } from './organise.ts';
import { folderOf, isStarred, normaliseHighlights, tagsOf } from './organise.ts';
import { countMatches, markText } from './search.ts';
import { formatLabel, hasSummary, shownFormat, summariesOf, taskCount } from './summaries.ts';

// The sparkles of the status badge and the highlight buttons, repeated on every list item and
// transcript row: drawn by a style rule (the same icon) rather than an SVG each.
const SPARKLES = html`<span class="ico sparkles" aria-hidden="true"></span>`;

const STAR_ON = '\u2605';
const STAR_OFF = '\u2606';

export function statusBadge(meeting: Meeting): Markup {
  if (isLive(meeting)) return html`<span class="badge live">${translate('กำลังประชุม')}</span>`;
  if (meeting['status'] === 'summarizing') return html`<span class="badge busy">${translate('กำลังสรุป')}</span>`;
  if (hasSummary(meeting)) return html`<span class="badge done">${SPARKLES}${translate('สรุปแล้ว')}</span>`;
  return html``;
}

const pressed = (on: boolean) => (on ? 'true' : 'false');

export interface ListModel {
  shown: { meeting: Meeting; matches: number }[];
  total: number; // meetings stored, before the filter and the search
  query: string;
  filter: Filter;
  organise: OrganiseSummary;
  selectedId: string | undefined;
  askAll: boolean;
  importing: boolean;
}

function chip(kind: string, value: string, label: Markup, count: number | undefined, filter: Filter, extra = ''): Markup {
  const on = filter.kind === kind && (filter.value ?? '') === value;
  return html`<button type="button" class="org-chip${extra}" data-org="${kind}" data-org-value="${value}" aria-pressed="${pressed(on)}">${label}${count ? html` <span class="n">${count}</span>` : ''}</button>`;
}

function organiseBar(model: ListModel): Markup {
  const { organise, filter } = model;
  if (organise.folders.length === 0 && organise.tags.length === 0 && organise.starred === 0) return html``;
  const chips: Markup[] = [chip('all', '', html`${translate('ทั้งหมด')}`, undefined, filter)];
  if (organise.starred > 0) chips.push(chip('starred', '', html`${STAR_ON} ${translate('ติดดาว')}`, organise.starred, filter));
  for (const folder of organise.folders) chips.push(chip('folder', folder.name, html`${iconMarkup('list', 12)}${folder.name}`, folder.count, filter));
  if (organise.folders.length > 0) chips.push(chip('unfiled', '', html`${translate('ไม่มีโฟลเดอร์')}`, organise.unfiled, filter));
  for (const tag of organise.tags) chips.push(chip('tag', tag.name, html`#${tag.name}`, tag.count, filter, ' tag'));
  return html`<div class="org-bar">${join(chips)}</div>`;
}

// What every list item repeats, made once per list: the star's texts and the meeting-app marks.
interface ItemTexts {
  star: string;
  unstar: string;
  marks: Map<string, Markup>;
}

function itemTexts(): ItemTexts {
  return { star: translate('ติดดาว'), unstar: translate('เอาดาวออก'), marks: new Map() };
}

function listItem(meeting: Meeting, matches: number, model: ListModel, texts: ItemTexts): Markup {
  const starred = isStarred(meeting);
  const current = meeting.id === model.selectedId;
  const platform = platformOf(meeting);
  let mark = texts.marks.get(platform);
  if (mark === undefined) {
    mark = platformMark(platform, 34);
    texts.marks.set(platform, mark);
  }
  return html`<div class="has-star">
<button type="button" class="star-btn" data-star="${meeting.id}" aria-pressed="${pressed(starred)}" aria-label="${texts.star}" title="${starred ? texts.unstar : texts.star}">${starred ? STAR_ON : STAR_OFF}</button>
<a href="#" class="mitem" data-id="${meeting.id}" title="${titleOf(meeting)}"${current ? html` aria-current="page"` : ''}>${mark}<span class="mi-body"><span class="mi-title">${markText(titleOf(meeting), model.query)}</span><span class="mi-meta"><span>${clockLabel(startedAt(meeting))}</span><span>${translate('{n} นาที', { n: minutesOf(meeting) })}</span>${statusBadge(meeting)}${matches > 0 ? html`<span class="badge found">${translate('พบ {n}', { n: matches })}</span>` : ''}</span></span></a>
</div>`;
}

// The list's markup, or the part of it from the shown meeting `from` up to (not including) `to`: the
// head (ask-all, import, organise bar) comes with the part that starts at 0, and a part that starts
// later gives its first meeting a day label only when the meeting before it had another day. The
// parts 0..k and k..end joined by a line feed are the whole list.
export function renderList(model: ListModel, from = 0, to = model.shown.length): Markup {
  const parts: Markup[] = [];
  if (from === 0 && (model.askAll || model.importing)) {
    parts.push(html`<div class="ask-all-entry">${
      model.askAll && model.total > 0
        ? html`<button type="button" data-ask-all>${iconMarkup('sparkles', 15)}${translate('ถามทุกการประชุม')}</button>`
        : ''
    }${
      model.importing
        ? html`<button type="button" class="import-btn" data-import title="${translate('นำเข้าไฟล์เสียง วิดีโอ หรือบทสนทนา')}">${iconMarkup('download', 15)}${translate('นำเข้าไฟล์')}</button>`
        : ''
    }</div>`);
  }
  if (from === 0) parts.push(organiseBar(model));
  const before = from > 0 ? model.shown[from - 1] : undefined;
  let day = before ? dayLabel(startedAt(before.meeting)) : '';
  const texts = itemTexts();
  for (let index = from; index < to; index++) {
    const { meeting, matches } = model.shown[index]!;
    const label = dayLabel(startedAt(meeting));
    if (label !== day) parts.push(html`<div class="day">${label}</div>`);
    day = label;
    parts.push(listItem(meeting, matches, model, texts));
  }
  if (from === 0 && model.shown.length === 0) {
    const empty = model.query
      ? translate('ไม่พบ “{q}”', { q: model.query })
      : model.filter.kind !== 'all'
        ? translate('ไม่มีการประชุมในตัวกรองนี้')
        : translate('ยังไม่มีการประชุม');
    parts.push(html`<div class="list-empty">${empty}</div>`);
  }
  return join(parts, '\n');
}

export function renderEmptyPane(heading: string, hint = ''): Markup {
  return html`<div class="empty-state">${iconMarkup('mic', 30)}<h2>${heading}</h2>${hint ? html`<p>${hint}</p>` : ''}</div>`;
}

export interface PaneModel {
  meLabel: string;
  edit: boolean;
  lock: LineLock | undefined; // the meeting's line lock (line-lock.ts)
  findText: string; // the find box's text as typed (blanks around it included)
  searchText: string;
  summarizing: boolean; // a summary runs (for any meeting)
  summarizingThis: boolean; // and it is this meeting's
  chosenFormat: string | undefined;
  share: boolean;
  questionArea: Markup;
}

// A running refine's progress: a bar and the percentage. The pane writes it anew in place as the refine
// moves on.
export function refineProgress(progress: number): Markup {
  const percent = Math.min(100, Math.max(0, Math.floor(progress * 100)));
  return html`<span class="refine-progress"><progress max="100" value="${percent}" aria-hidden="true"></progress><span>${percent}%</span></span>`;
}

// The note above the transcript of a meeting whose lines are locked.
export function lockNote(lock: LineLock): Markup {
  if (lock.kind === 'live') return html`<div class="callout live-note">${iconMarkup('mic', 16)}<p>${lockReason(lock)}</p></div>`;
  if (lock.progress === null) return html`<div class="callout refine-note waiting">${iconMarkup('clock', 16)}<p>${lockReason(lock)}</p></div>`;
  return html`<div class="callout refine-note">${iconMarkup('sparkles', 16)}<p>${lockReason(lock)}</p>${refineProgress(lock.progress)}</div>`;
}

// What a transcript's rows are drawn with besides their lines: the user's own speaker label, the text
// they mark, whether they can be edited, and the line times that carry a highlight.
export interface RowsContext {
  meLabel: string;
  mark: string;
  edit: boolean;
  locked: boolean;
  highlighted: ReadonlySet<number>;
}

export function rowsContext(meeting: Meeting, meLabel: string, mark: string, mode: RowMode): RowsContext {
  const highlighted = new Set(normaliseHighlights(meeting['highlights']).map((highlight) => highlight.t));
  return { meLabel, mark, edit: mode === 'edit', locked: mode === 'locked', highlighted };
}

// Two contexts draw the same rows from the same lines.
export function sameRowsContext(a: RowsContext, b: RowsContext): boolean {
  if (a.meLabel !== b.meLabel || a.mark !== b.mark || a.edit !== b.edit || a.locked !== b.locked) return false;
  if (a.highlighted.size !== b.highlighted.size) return false;
  for (const t of a.highlighted) if (!b.highlighted.has(t)) return false;
  return true;
}

const noLinesRow = () => html`<div class="empty-mini">${iconMarkup('chat', 22)}<span>${translate('ยังไม่มีข้อความ')}</span></div>`;

// The transcript rows, marking `mark` (the find text, else the list's search text) unless they are
// edited; or the rows from `from` up to (not including) `to`.
export function renderRows(meeting: Meeting, meLabel: string, mark: string, mode: RowMode, from = 0, to?: number): Markup {
  return renderLineBlocks(lines(meeting), rowsContext(meeting, meLabel, mark, mode), from, to);
}

// The rows of lines `from` up to (not including) `to`, each one continuing the line before it (the
// row of line `from` continues line `from - 1`). A meeting without lines has one row saying so.
export function renderLineRows(all: readonly Line[], context: RowsContext, from = 0, to?: number): Markup {
  if (all.length === 0) return noLinesRow();
  const { meLabel, mark, edit, locked, highlighted } = context;
  const end = Math.min(to ?? all.length, all.length);
  const editable = html` contenteditable="plaintext-only" spellcheck="false"`;
  // An hour holds a thousand lines and a few speakers: what rows repeat is made once.
  const renameTitle = translate('เปลี่ยนชื่อคนพูดทั้งการประชุม');
  const copyTitle = translate('คัดลอกบรรทัดนี้');
  const highlightTitle = translate('ไฮไลต์บรรทัดนี้ (เลือกบางคำก่อนได้)');
  const highlightLabel = translate('ไฮไลต์');
  const faces = new Map<string, Markup>();
  const face = (speaker: string) => {
    let made = faces.get(speaker);
    if (made === undefined) {
      made = rowAvatarMarkup(speaker);
      faces.set(speaker, made);
    }
    return made;
  };
  const rows: Markup[] = [];
  let previous = from > 0 ? all[from - 1]?.speaker : undefined;
  for (let index = from; index < end; index++) {
    const line = all[index]!;
    const cont = !edit && previous !== undefined && line.speaker === previous;
    previous = line.speaker;
    const classes = ['row', cont ? 'cont' : '', line.speaker === meLabel ? 'me' : '', highlighted.has(line.t) ? 'hl-line' : '']
      .filter(Boolean)
      .join(' ');
    const eid = html`${line.id}`;
    const who = edit
      ? html`<span class="who" data-eid="${eid}" data-field="speaker"${editable}>${line.speaker}</span>`
      : html`<button type="button" class="who" data-act="rename-speaker" data-speaker="${line.speaker}" title="${renameTitle}"${locked ? html` disabled` : ''}>${line.speaker}</button>`;
    const head = cont
      ? ''
      : html`<div class="line">${who}<button type="button" class="t" data-act="copy-line" data-eid="${eid}" title="${copyTitle}">${timeLabel(line.t)}</button></div>`;
    const say = edit
      ? html`<div class="say" data-eid="${eid}" data-field="text"${editable}>${line.text}</div>`
      : html`<div class="say" data-eid="${eid}" data-field="text">${markText(line.text, mark)}</div>`;
    const highlight = edit
      ? ''
      : html`<button type="button" class="hl-btn icon-btn" data-act="hl-add" data-eid="${eid}" title="${highlightTitle}" aria-label="${highlightLabel}">${SPARKLES}</button>`;
    rows.push(html`<div class="${classes}" data-t="${line.t}" data-ix="${index}"><div class="av">${cont ? '' : face(line.speaker)}</div><div class="body">${head}${say}</div>${highlight}</div>`);
  }
  return join(rows, '\n');
}

// Transcript rows go into blocks of this many lines (line i into block i / TR_BLOCK_ROWS): the blocks far
// from the view are taken out of the layout (kit/far-blocks.ts), so that a long transcript costs the
// web view what its rows near the view cost.
export const TR_BLOCK_ROWS = 100;

// renderLineRows in those blocks; a meeting without lines has its one row, in no block.
export function renderLineBlocks(all: readonly Line[], context: RowsContext, from = 0, to?: number): Markup {
  if (all.length === 0) return noLinesRow();
  const end = Math.min(to ?? all.length, all.length);
  const blocks: Markup[] = [];
  for (let start = from; start < end; start = (Math.floor(start / TR_BLOCK_ROWS) + 1) * TR_BLOCK_ROWS) {
    const stop = Math.min(end, (Math.floor(start / TR_BLOCK_ROWS) + 1) * TR_BLOCK_ROWS);
    blocks.push(html`<div class="tr-block far-block">${renderLineRows(all, context, start, stop)}</div>`);
  }
  return join(blocks, '\n');
}

// What the pane shows of a meeting's lines outside the rows: how many there are, who speaks (in order
// of first appearance) and when the last one was said. Kept up to date line by line while a meeting
// records, so that a new line does not go through all the others.
export interface TranscriptFacts {
  count: number;
  speakers: string[];
  lastT: number;
}

export function transcriptFacts(all: readonly Line[]): TranscriptFacts {
  const speakers = new Set<string>();
  for (const line of all) if (line.speaker) speakers.add(line.speaker);
  return { count: all.length, speakers: [...speakers], lastT: all.at(-1)?.t ?? 0 };
}

function faces(who: readonly string[]): Markup {
  if (who.length === 0) return html``;
  const more = who.length > 5 ? html`<span class="avatar more" title="${who.join(', ')}">+${who.length - 5}</span>` : '';
  return html`<div class="faces">${join(who.slice(0, 5).map((name) => avatarMarkup(name, 26)))}${more}</div>`;
}

const EXPORT_ITEMS: readonly { act: string; icon: string; label: string; hint: string; translated: boolean }[] = [
  { act: 'exp-rich', icon: 'copy', label: 'คัดลอกไปวาง Google Docs / Notion', hint: 'วางแล้วได้หัวข้อ ตัวหนา และ checklist ครบ', translated: true },
  { act: 'exp-pdf', icon: 'download', label: 'บันทึกเป็น PDF', hint: 'สรุปและบทสนทนา พร้อมพิมพ์หรือส่งต่อ', translated: true },
  { act: 'exp-doc', icon: 'download', label: 'ดาวน์โหลด Word (.doc)', hint: 'เปิดได้ใน Word และ Google Docs', translated: true },
  { act: 'exp-md', icon: 'download', label: 'Markdown (.md)', hint: 'สำหรับ Notion, Obsidian หรือ GitHub', translated: false },
  { act: 'copy', icon: 'copy', label: 'คัดลอกเป็นข้อความ', hint: 'สำหรับแชท อีเมล หรือ LINE', translated: true },
];

function exportMenu(): Markup {
  const items = EXPORT_ITEMS.map(
    (item) =>
      html`<button type="button" role="menuitem" data-act="${item.act}">${iconMarkup(item.icon, 16)}<span><b>${item.translated ? translate(item.label) : item.label}</b><small>${translate(item.hint)}</small></span></button>`,
  );
  return html`<div class="exp-wrap"><button type="button" class="icon-btn" data-act="export" aria-haspopup="menu" aria-expanded="false" title="${translate('ส่งออกและแชร์')}" aria-label="${translate('ส่งออกและแชร์')}">${iconMarkup('download')}</button><div class="exp-menu" role="menu" hidden>${join(items)}</div></div>`;
}

function organiseRow(meeting: Meeting): Markup {
  const starred = isStarred(meeting);
  const folder = folderOf(meeting);
  const tags = tagsOf(meeting).map(
    (tag) =>
      html`<span class="org-tag">#${tag}<button type="button" data-act="untag" data-tag="${tag}" aria-label="${translate('เอาแท็ก {tag} ออก', { tag })}">×</button></span>`,
  );
  return html`<div class="org-row">
<button type="button" class="org-star" data-act="star" aria-pressed="${pressed(starred)}" title="${translate(starred ? 'เอาดาวออก' : 'ติดดาว')}" aria-label="${translate('ติดดาว')}">${starred ? STAR_ON : STAR_OFF}</button>
<button type="button" class="org-folder" data-act="folder">${iconMarkup('list', 13)}${folder ?? translate('ใส่โฟลเดอร์')}</button>
${join(tags)}<button type="button" class="org-add" data-act="tag">+ ${translate('แท็ก')}</button>
</div>`;
}

function summaryPane(meeting: Meeting, model: PaneModel, facts: TranscriptFacts): Markup {
  if (model.summarizingThis) {
    const n = facts.count;
    return html`<div class="sum-area"><div class="thinking"><span class="spin"></span>${translate('กำลังอ่าน {n} ข้อความแล้วสรุป ประชุมยาวอาจใช้ 1–2 นาที', { n })}</div></div>`;
  }
  const noLines = facts.count === 0;
  const summaries = summariesOf(meeting);
  const shown = shownFormat(meeting, model.chosenFormat);
  const entry = shown === undefined ? undefined : summaries.get(shown);
  if (shown !== undefined && entry) {
    const tabs = [...summaries.keys()].map(
      (id) =>
        html`<button type="button" role="tab" data-act="show-format" data-format="${id}" aria-selected="${pressed(id === shown)}">${formatLabel(id)}</button>`,
    );
    const modelName = entry.model || (typeof meeting['summaryModel'] === 'string' && meeting['summaryModel']) || 'Claude';
    const tasks = taskCount(entry.text);
    const disabled = model.summarizing || noLines;
    return html`<div class="sum-area">
<div class="fmt-tabs" role="tablist" aria-label="${translate('รูปแบบสรุป')}">${join(tabs)}<button type="button" class="fmt-add" data-act="sum-new" title="${translate('สรุปเป็นรูปแบบอื่นเพิ่ม')}"${disabled ? html` disabled` : ''}>${iconMarkup('plus', 14)}${translate('รูปแบบอื่น')}</button></div>
<div class="summary" data-shown="${shown}">${trusted(renderMarkdown(entry.text))}</div>
<p class="summary-note">${iconMarkup('sparkles', 13)}<span>${translate('สรุปโดย {model} · ตรวจชื่อและตัวเลขก่อนส่งต่อ', { model: modelName })}</span>${
      tasks.all > 0 ? html` <span class="task-count">${translate('งานที่ต้องทำ {done}/{all}', tasks)}</span>` : ''
    }</p>
</div>`;
  }
  const error = meeting['summaryError'];
  if (typeof error === 'string' && error) {
    return html`<div class="sum-area"><div class="callout err">${iconMarkup('alert', 16)}<p>${error}</p></div></div>`;
  }
  const live = isLive(meeting);
  return html`<div class="sum-area"><div class="sum-empty">${iconMarkup('sparkles', 26)}<h3>${translate(live ? 'ยังประชุมอยู่' : 'ยังไม่ได้สรุป')}</h3><p>${translate(
    live ? 'กดสรุปได้เลยถ้าอยากเห็นเท่าที่คุยมาถึงตอนนี้' : 'ให้ AI สรุปว่าคุยอะไร ตกลงอะไร และใครต้องทำอะไรต่อ',
  )}</p><button type="button" class="primary" data-act="sum"${model.summarizing || noLines ? html` disabled` : ''}>${iconMarkup('sparkles', 16)}${translate('สรุปด้วย AI')}</button></div></div>`;
}

function highlightsList(meeting: Meeting): Markup {
  const highlights = normaliseHighlights(meeting['highlights']);
  if (highlights.length === 0) return html``;
  const items = highlights.map(
    (highlight) => html`<div class="hl-item">
<button type="button" class="t" data-act="hl-jump" data-hid="${highlight.id}">${timeLabel(highlight.t)}</button>
<div class="hl-text"><div class="hl-quote">${highlight.quote}</div>${highlight.note ? html`<div class="hl-note">${highlight.note}</div>` : ''}</div>
<div class="hl-tools"><button type="button" class="icon-btn" data-act="hl-note" data-hid="${highlight.id}" title="${translate('แก้โน้ต')}" aria-label="${translate('แก้โน้ต')}">${iconMarkup('edit', 15)}</button><button type="button" class="icon-btn" data-act="hl-del" data-hid="${highlight.id}" title="${translate('ลบไฮไลต์')}" aria-label="${translate('ลบไฮไลต์')}">${iconMarkup('trash', 15)}</button></div>
</div>`,
  );
  return html`<div class="hl-list"><div class="hl-head">${iconMarkup('sparkles', 15)}<span>${translate('ไฮไลต์ ({n})', { n: highlights.length })}</span></div>${join(items, '\n')}</div>`;
}

// The index of the first transcript row that `mark` marks, -1 when none does.
export function firstMarkedRow(meeting: Meeting, mark: string): number {
  if (!mark) return -1;
  return lines(meeting).findIndex((line) => countMatches(line.text, mark) > 0);
}

// The find counter: empty without a find text, "ไม่พบ" without marks, else "position/count".
export function findCounter(findText: string, cursor: number, marks: number): string {
  if (!findText) return '';
  if (marks === 0) return translate('ไม่พบ');
  return `${Math.min(cursor + 1, marks)}/${marks}`;
}


// The pieces of the pane around its transcript rows, each written on its own: the head (title, meta,
// organise row, actions), the notes (summary, highlights, questions), the transcript's head (its line
// count) and its tools (find box, note), after which the rows follow in `.tr-list`. A new line of a
// meeting that records changes the transcript's head and adds rows; the rest stays as it was.
export interface PaneParts {
  head: Markup;
  notes: Markup;
  trHead: Markup;
  tools: Markup;
}

export function paneParts(meeting: Meeting, model: PaneModel, facts = transcriptFacts(lines(meeting))): PaneParts {
  const title = titleOf(meeting);
  const noLines = facts.count === 0;
  // While the lines are locked, edit mode edits the title only.
  const lock = model.lock;
  const editLines = model.edit && !lock;
  const shown = shownFormat(meeting, model.chosenFormat);
  const summarizeLabel = model.summarizing ? 'กำลังสรุป…' : shown !== undefined ? 'สรุปใหม่' : 'สรุปด้วย AI';
  const share = model.share
    ? html`<button type="button" class="share-btn" data-act="share" title="${translate(shown !== undefined ? 'แชร์สรุปเป็นลิงก์' : 'สรุปก่อนแล้วจึงแชร์ได้')}"${
        model.summarizing || shown === undefined ? html` disabled` : ''
      }>${iconMarkup('link', 16)}${translate('แชร์')}</button>`
    : '';
  const titleElement = model.edit
    ? html`<h1 class="title" data-field="title" contenteditable="plaintext-only" spellcheck="false">${title}</h1>`
    : html`<h1 class="title" title="${title}">${title}</h1>`;
  const count = facts.count;
  const find =
    !noLines && !editLines
      ? html`<div class="tr-find"><input type="search" class="tr-find-in" placeholder="${translate('ค้นหาในบทสนทนา')}" aria-label="${translate('ค้นหาในบทสนทนา')}" value="${model.findText}"><span class="tr-find-n"></span></div>`
      : '';
  const callout = lock
    ? lockNote(lock)
    : model.edit
      ? html`<div class="callout edit-note">${iconMarkup('edit', 16)}<p>${translate('แก้ชื่อคนพูดหรือข้อความได้เลย คลิกออกจากช่องแล้วบันทึกเอง')}</p></div>`
      : '';
  const deleteTitle = lock ? lockReason(lock) : translate('ลบ');
  const editLabel = translate(model.edit ? 'เสร็จ' : lock ? 'แก้ชื่อการประชุม' : 'แก้ไขบทสนทนา');
  return {
    head: html`<div class="m-head">
<div class="m-title">${platformMark(platformOf(meeting), 44)}<div class="m-title-text">${titleElement}<div class="m-meta"><span>${iconMarkup('calendar', 14)}${dateTimeLabel(startedAt(meeting))}</span><span>${iconMarkup('clock', 14)}${translate('{n} นาที', { n: minutesOf(meeting, facts.lastT) })}</span><span>${iconMarkup('video', 14)}${platformLabel(meeting)}</span>${statusBadge(meeting)}</div></div></div>
${organiseRow(meeting)}
<div class="m-actions">${faces(facts.speakers)}<div class="tools"><button type="button" class="icon-btn" data-act="edit" aria-pressed="${pressed(model.edit)}" title="${editLabel}" aria-label="${editLabel}">${iconMarkup(model.edit ? 'check' : 'edit')}</button>${exportMenu()}<button type="button" class="icon-btn danger" data-act="del" title="${deleteTitle}" aria-label="${translate('ลบการประชุม')}"${lock ? html` disabled` : ''}>${iconMarkup('trash')}</button></div>${share}<button type="button" class="primary" data-act="sum"${model.summarizing || noLines ? html` disabled` : ''}>${iconMarkup('sparkles', 16)}${translate(summarizeLabel)}</button></div>
</div>`,
    notes: html`<section class="notes" aria-label="${translate('สรุป')}">${summaryPane(meeting, model, facts)}${highlightsList(meeting)}${model.questionArea}</section>`,
    trHead: html`<div class="tr-head">${iconMarkup('list', 16)}<h2>${translate('บทสนทนา')}</h2><span class="count">${translate('{n} ข้อความ', { n: count })}</span></div>`,
    tools: html`${find}${callout}`,
  };
}

// The pane from its parts and its transcript rows (all of them, or a first part of them).
export function assemblePane(parts: PaneParts, rows: Markup): Markup {
  return html`${parts.head}
<div class="m-body">
${parts.notes}
<section class="verbatim transcript" aria-label="${translate('บทสนทนา')}">
${parts.trHead}
${parts.tools}<div class="tr-list">${rows}</div>
</section>
</div>`;
}
