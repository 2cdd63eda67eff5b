// What the questions, AI actions, ask-all and share links send, built from meeting documents: the
// built-in actions, the ask-all context and prompt, the cited meetings, the share record. Pure
// functions, so the page tests can hold them to exact texts.
import { dateTimeLabel } from '../kit/format.ts';
import { translate, uiLanguage, uiLocale } from '../kit/i18n.ts';
import type { Prompt } from '../kit/store-types.ts';
import type { Meeting } from './meeting.ts';
import { collapseSpaces, cutText, minutesOf, platformOf, startedAt, titleOf, transcriptText } from './meeting.ts';
import { folderOf, tagsOf } from './organise.ts';
import { textLanguage } from './prompts.ts';
import { summariesOf } from './summaries.ts';

export interface AiAction {
  id: string;
  title: string;
  prompt: string;
}

// Offered before the user's own actions. Titles and prompts are Thai and shown through the translator.
export const BUILTIN_ACTIONS: readonly AiAction[] = [
  {
    id: 'b-followup-email',
    title: 'อีเมลติดตามหลังประชุม',
    prompt: 'เขียนอีเมลติดตามงานหลังการประชุมนี้ถึงผู้เข้าร่วม ขึ้นต้นด้วยหัวเรื่อง สรุปสิ่งที่ตกลงกัน งานที่แต่ละคนรับไปพร้อมกำหนดส่ง (ถ้ามี) และขั้นตอนถัดไป สุภาพ กระชับ พร้อมส่ง',
  },
  {
    id: 'b-exec-brief',
    title: 'สรุปให้ผู้บริหาร 5 บรรทัด',
    prompt: 'สรุปการประชุมนี้ให้ผู้บริหารอ่านใน 30 วินาที ไม่เกิน 5 bullet: ผลลัพธ์ การตัดสินใจ ความเสี่ยง และสิ่งที่ต้องการจากผู้บริหาร (ถ้ามี)',
  },
  {
    id: 'b-open-questions',
    title: 'คำถามที่ยังไม่มีคำตอบ',
    prompt: 'รวบรวมคำถาม ข้อสงสัย และเรื่องที่ยังไม่ได้ข้อสรุปในการประชุมนี้ แต่ละข้อบอกว่าใครถามหรือเกี่ยวข้อง และควรตามกับใคร',
  },
  {
    id: 'b-concerns',
    title: 'ข้อกังวลและข้อโต้แย้ง',
    prompt: 'ลูกค้าหรือผู้เข้าร่วมแสดงความกังวล ข้อโต้แย้ง หรือสิ่งที่ไม่พอใจเรื่องอะไรบ้าง ยกคำพูดสั้นๆ ประกอบ และเสนอวิธีตอบแต่ละข้อ',
  },
  {
    id: 'b-next-steps-table',
    title: 'ตารางงานต่อไป',
    prompt: 'ทำตาราง Markdown ของงานที่ต้องทำต่อจากการประชุมนี้ คอลัมน์: งาน | ผู้รับผิดชอบ | กำหนดส่ง | หมายเหตุ ถ้าไม่ระบุให้ใส่ "ยังไม่ระบุ"',
  },
  {
    id: 'b-key-quotes',
    title: 'คำพูดสำคัญ',
    prompt: 'ยกคำพูดที่สำคัญที่สุด 5–8 ประโยคจากการประชุมนี้ พร้อมเวลา [mm:ss] ผู้พูด และเหตุผลสั้นๆ ว่าทำไมสำคัญ',
  },
];

export const ACTION_TITLE_MAX = 60;
export const ACTION_PROMPT_MAX = 2000;
const BUTTON_TITLE_MAX = 200;
const PREVIEW_MAX = 140;

// The user's actions as the account holds them; anything without a title and a prompt is left out.
export function userActions(value: unknown): AiAction[] {
  if (!Array.isArray(value)) return [];
  const actions: AiAction[] = [];
  for (const item of value) {
    if (typeof item !== 'object' || item === null) continue;
    const { id, title, prompt } = item as Record<string, unknown>;
    if (typeof title !== 'string' || typeof prompt !== 'string' || !title || !prompt) continue;
    actions.push({ id: typeof id === 'string' || typeof id === 'number' ? String(id) : '', title, prompt });
  }
  return actions;
}

// An action as the dialog saves it: the title on one line, both trimmed; undefined when either is empty.
export function actionToSave(title: string, prompt: string, id?: string): { id?: string; title: string; prompt: string } | undefined {
  const cleanTitle = collapseSpaces(title);
  const cleanPrompt = prompt.trim();
  if (!cleanTitle || !cleanPrompt) return undefined;
  return id ? { id, title: cleanTitle, prompt: cleanPrompt } : { title: cleanTitle, prompt: cleanPrompt };
}

// The hover text of an action button, and the prompt as the management list previews it.
export const actionButtonTitle = (prompt: string) => cutText(prompt, BUTTON_TITLE_MAX);
export const actionPreview = (prompt: string) => ([...prompt].length > PREVIEW_MAX ? `${cutText(prompt, PREVIEW_MAX)}…` : prompt);

// One stored answer of the `qa` list; `action` (the title as defined) only for an AI action.
export interface QaItem {
  q: string;
  a: string;
  model: string;
  at: number;
  action?: string;
}

export function qaItems(meeting: Meeting): QaItem[] {
  const stored = meeting['qa'];
  if (!Array.isArray(stored)) return [];
  const items: QaItem[] = [];
  for (const item of stored) {
    if (typeof item !== 'object' || item === null) continue;
    const { q, a, model, at, action } = item as Record<string, unknown>;
    if (typeof a !== 'string') continue;
    items.push({
      q: typeof q === 'string' ? q : '',
      a,
      model: typeof model === 'string' ? model : '',
      at: typeof at === 'number' ? at : 0,
      ...(typeof action === 'string' && action ? { action } : {}),
    });
  }
  return items;
}

// ---- ask-all ----

const ASK_ALL_TH = [
  "คุณเป็นผู้ช่วยที่ตอบคำถามจากบันทึกการประชุมหลายครั้งของผู้ใช้ โดยใช้เฉพาะข้อมูลในบล็อก <meeting> ที่ให้มาเท่านั้น",
  "",
  "- แต่ละ <meeting> มีชื่อ วันที่ และสรุป (หรือส่วนต้นของ transcript ถ้ายังไม่มีสรุป) เรียงจากใหม่ไปเก่า",
  "- ตอบเป็นภาษาไทย กระชับ ตรงคำถาม ใช้ bullet ถ้ามีหลายข้อ",
  "- ทุกข้อที่ตอบ ให้อ้างการประชุมที่มาในรูป (ชื่อการประชุม, วันที่)",
  "- ถ้าข้อมูลขัดกันระหว่างการประชุม ให้ยึดการประชุมที่ใหม่กว่า และบอกว่าเคยเปลี่ยน",
  "- ถ้าไม่มีการประชุมไหนตอบคำถามได้ ให้บอกตรงๆ ว่า \"ไม่พบในการประชุมที่มี\" อย่าเดาหรือแต่งเพิ่ม",
].join('\n');
const ASK_ALL_EN = [
  "You answer questions from the user's notes of many meetings, using only the <meeting> blocks given.",
  "",
  "- Each <meeting> has a title, a date and a summary (or the start of its transcript when there is no summary), newest first.",
  "- Answer in English, concise and to the point. Use bullets when there are several items.",
  "- For every point, cite where it came from as (meeting title, date).",
  "- If meetings disagree, go with the newer one and say that it changed.",
  "- If no meeting answers the question, say \"Not found in these meetings\". Don't guess or make things up.",
].join('\n');

export const CONTEXT_LIMIT = 100_000;
export const EXCERPT_LIMIT = 3000;
const DAY_MS = 86_400_000;

export interface AskAllFilter {
  days?: number; // none: no limit
  folder?: string;
  tag?: string;
}

// The meetings a question over all meetings may use, newest first: never one still recording.
export function askAllMeetings(meetings: readonly Meeting[], filter: AskAllFilter, now: number): Meeting[] {
  const since = filter.days === undefined ? undefined : now - filter.days * DAY_MS;
  const tag = filter.tag?.toLowerCase();
  return meetings
    .filter((meeting) => {
      if (meeting['status'] === 'live') return false;
      if (since !== undefined && startedAt(meeting) < since) return false;
      if (filter.folder !== undefined && folderOf(meeting) !== filter.folder) return false;
      // Tags are told apart without regard to case everywhere else (the list's chips and filter), so
      // the dialog's tag, offered under one spelling, finds every spelling of it.
      if (tag !== undefined && !tagsOf(meeting).some((item) => item.toLowerCase() === tag)) return false;
      return true;
    })
    .sort((a, b) => startedAt(b) - startedAt(a));
}

export interface AskAllItem {
  id: string;
  title: string;
  date: string;
  folder?: string;
  tags: string[];
  summary: string;
  transcript: string;
}

// The general summary of a meeting as the context uses it (the stored `summary` of older documents).
export function generalSummary(meeting: Meeting): string {
  return summariesOf(meeting).get('general')?.text ?? (typeof meeting['summary'] === 'string' ? meeting['summary'] : '');
}

export function askAllItem(meeting: Meeting): AskAllItem {
  const folder = folderOf(meeting);
  return {
    id: meeting.id,
    title: titleOf(meeting),
    date: dateTimeLabel(startedAt(meeting)),
    ...(folder !== undefined ? { folder } : {}),
    tags: tagsOf(meeting),
    summary: generalSummary(meeting),
    transcript: transcriptText(meeting),
  };
}

// The first `limit` UTF-16 code units, one fewer when the cut would split a surrogate pair.
export function excerpt(text: string, limit = EXCERPT_LIMIT): string {
  if (text.length <= limit) return text;
  const high = text.charCodeAt(limit - 1);
  return text.slice(0, high >= 0xd800 && high <= 0xdbff ? limit - 1 : limit);
}

// A meeting's block of the context, or undefined when it has neither summary nor transcript. The
// labels are Thai whatever the interface language.
export function askAllBlock(item: AskAllItem): string | undefined {
  let body: string;
  if (item.summary.trim()) body = `<summary>\n${item.summary}\n</summary>`;
  else if (item.transcript.trim()) body = `<transcript excerpt>\n${excerpt(item.transcript)}\n</transcript excerpt>`;
  else return undefined;
  const header = [`### ${item.title}`, `วันที่: ${item.date}`];
  if (item.folder) header.push(`โฟลเดอร์: ${item.folder}`);
  if (item.tags.length > 0) header.push(`แท็ก: ${item.tags.join(', ')}`);
  return `<meeting>\n${header.join('\n')}\n${body}\n</meeting>`;
}

// Builds the context block by block, newest first, until the next block would pass the limit. Each
// taken block counts its length plus 2 for the empty line that separates it from the next.
export class AskAllContext {
  readonly used: AskAllItem[] = [];
  private readonly blocks: string[] = [];
  private total = 0;
  private closed = false;
  private readonly limit: number;

  constructor(limit = CONTEXT_LIMIT) {
    this.limit = limit;
  }

  get full(): boolean {
    return this.closed;
  }

  // False once the context is full: later items are never taken.
  add(item: AskAllItem): boolean {
    if (this.closed) return false;
    const block = askAllBlock(item);
    if (block === undefined) return true;
    if (this.total + block.length > this.limit) {
      this.closed = true;
      return false;
    }
    this.blocks.push(block);
    this.used.push(item);
    this.total += block.length + 2;
    return true;
  }

  get text(): string {
    return this.blocks.join('\n\n');
  }
}

export function askAllContext(items: readonly AskAllItem[], limit = CONTEXT_LIMIT): AskAllContext {
  const context = new AskAllContext(limit);
  for (const item of items) if (!context.add(item)) break;
  return context;
}

const questionLine = (question: string) => `${uiLanguage() === 'en' ? 'Question: ' : "คำถาม: "}${question.trim()}`;

export function askAllPrompt(context: string, question: string): Prompt {
  return { system: uiLanguage() === 'en' ? ASK_ALL_EN : ASK_ALL_TH, user: `${context}\n\n${questionLine(question)}` };
}

// The meetings of the context whose title the answer names (exactly, case and all), in context order.
export function citedMeetings(answer: string, used: readonly AskAllItem[]): AskAllItem[] {
  return used.filter((item) => item.title !== '' && answer.includes(item.title));
}

// ---- share links ----

export const SHARE_LIFETIMES: readonly { days: number | null; label: string }[] = [
  { days: 1, label: '1 วัน' },
  { days: 7, label: '7 วัน' },
  { days: 30, label: '30 วัน' },
  { days: null, label: 'ไม่หมดอายุ' },
];

// What a share link is made of, from the meeting as the pane shows it (its shown summary as `summary`).
export function shareRecord(shown: Meeting, expiresInDays: number | null, withTranscript: boolean): Record<string, unknown> {
  const summary = shown['summary'];
  return {
    meetingId: shown.id,
    title: titleOf(shown),
    summary: typeof summary === 'string' ? summary : '',
    ...(withTranscript ? { transcript: transcriptText(shown) } : {}),
    startedAt: startedAt(shown),
    durationMin: minutesOf(shown),
    platform: platformOf(shown),
    lang: textLanguage(shown),
    expiresInDays,
  };
}

// The line under a new link: until when it works, and what it holds.
export function shareLifeLine(expiresAt: unknown, withTranscript: boolean): string {
  let life = translate('ไม่หมดอายุ จนกว่าจะหยุดแชร์');
  if (expiresAt !== null && expiresAt !== undefined && expiresAt !== '') {
    const when = new Date(expiresAt as string | number);
    const date = Number.isNaN(when.getTime())
      ? String(expiresAt)
      : new Intl.DateTimeFormat(uiLocale(), { day: 'numeric', month: 'short', year: 'numeric' }).format(when);
    life = translate('ใช้ได้ถึง {date}', { date });
  }
  return `${life} · ${translate(withTranscript ? 'มีสรุปและบทสนทนา' : 'มีแค่สรุป')}`;
}
