// Summaries of a meeting: the six formats, the summaries a document holds (older documents keep only
// `summary`), the format the pane shows, and the action items a summary lists.
import { translate } from '../kit/i18n.ts';
import type { Meeting } from './meeting.ts';

export interface FormatInfo {
  id: string;
  label: string; // Thai; shown through the translator
  hint: string;
}

export const FORMATS: readonly FormatInfo[] = [
  { id: 'general', label: 'สรุปทั่วไป', hint: 'ภาพรวม สิ่งที่ตกลง และงานที่ต้องทำ' },
  { id: 'client_email', label: 'อีเมลสรุปส่งผู้เข้าร่วม', hint: 'อีเมลพร้อมส่ง สิ่งที่ตกลงและขั้นถัดไป' },
  { id: 'sales', label: 'สรุปคุยกับลูกค้า', hint: 'ความต้องการ งบ ข้อกังวล คนตัดสินใจ ขั้นถัดไป' },
  { id: 'interview', label: 'บันทึกสัมภาษณ์งาน', hint: 'จุดแข็ง ข้อกังวล คำตอบสำคัญ' },
  { id: 'weekly', label: 'ประชุมทีมประจำสัปดาห์', hint: 'ความคืบหน้าแต่ละคน ปัญหาที่ติด งานต่อไป' },
  { id: 'minutes', label: 'รายงานการประชุมแบบทางการ', hint: 'ระเบียบวาระ มติที่ประชุม สำหรับกรรมการและหน่วยงาน' },
];

// A format's label as the interface shows it; a format written by another client shows its id.
export function formatLabel(id: string): string {
  const known = FORMATS.find((format) => format.id === id);
  return known ? translate(known.label) : id;
}

export interface SummaryEntry {
  text: string;
  model?: string;
  at: number;
}

const isObject = (value: unknown): value is Record<string, unknown> =>
  typeof value === 'object' && value !== null && !Array.isArray(value);

// White space as the native store trims it (the Unicode White_Space characters).
const SPACE = '[\\t\\n\\v\\f\\r \\u0085\\u00a0\\u1680\\u2000-\\u200a\\u2028\\u2029\\u202f\\u205f\\u3000]';
const LEADING_SPACE = new RegExp(`^${SPACE}+`);
const TITLE_LINE = new RegExp(`^(?:ชื่อเรื่อง|Title|title)${SPACE}*[:：]`);

// A general summary as the person reads it. The AI opens it with a title line ("ชื่อเรื่อง: …") that
// names the meeting; the native store takes that line off `summary` when it saves, but the general
// entry of `summaries` keeps the answer whole, so the line is taken off here by the same rule.
export function withoutTitleLine(text: string): string {
  const rest = text.replace(LEADING_SPACE, '');
  const end = rest.indexOf('\n');
  if (!TITLE_LINE.test(end === -1 ? rest : rest.slice(0, end))) return text;
  return end === -1 ? '' : rest.slice(end + 1).replace(LEADING_SPACE, '');
}

// The summaries by format, in the order of the format table, then unknown formats in stored order. A
// document with `summary` but no general entry counts as having that general summary. The pane, the
// exports, the copies and the questions over many meetings all take summaries from here.
export function summariesOf(meeting: Meeting): Map<string, SummaryEntry> {
  const stored = isObject(meeting['summaries']) ? meeting['summaries'] : {};
  const found = new Map<string, SummaryEntry>();
  for (const [id, value] of Object.entries(stored)) {
    if (!isObject(value) || typeof value['text'] !== 'string') continue;
    const text = id === 'general' ? withoutTitleLine(value['text']) : value['text'];
    const entry: SummaryEntry = { text, at: typeof value['at'] === 'number' ? value['at'] : 0 };
    if (typeof value['model'] === 'string') entry.model = value['model'];
    found.set(id, entry);
  }
  const summary = meeting['summary'];
  if (!found.has('general') && typeof summary === 'string' && summary.length > 0) {
    const model = meeting['summaryModel'];
    found.set('general', { text: summary, at: 0, ...(typeof model === 'string' ? { model } : {}) });
  }
  const ordered = new Map<string, SummaryEntry>();
  for (const format of FORMATS) {
    const entry = found.get(format.id);
    if (entry) ordered.set(format.id, entry);
  }
  for (const [id, entry] of found) if (!ordered.has(id)) ordered.set(id, entry);
  return ordered;
}

export function hasSummary(meeting: Meeting): boolean {
  return summariesOf(meeting).size > 0;
}

// The format shown: the one chosen last in this page when present, else "general", else the first.
export function shownFormat(meeting: Meeting, chosen: string | undefined): string | undefined {
  const present = [...summariesOf(meeting).keys()];
  if (chosen !== undefined && present.includes(chosen)) return chosen;
  if (present.includes('general')) return 'general';
  return present[0];
}

// The first format of the table the meeting does not have yet.
export function firstMissingFormat(meeting: Meeting): string | undefined {
  const present = summariesOf(meeting);
  return FORMATS.find((format) => !present.has(format.id))?.id;
}

// An action item: "-" or "*", white space, a box with a space or an x, white space and the text.
const ACTION_ITEM = /^(\s*[-*]\s+\[)([ xX])(\]\s+.*)$/;

export function taskCount(text: string): { done: number; all: number } {
  let done = 0;
  let all = 0;
  for (const line of text.split('\n')) {
    const item = ACTION_ITEM.exec(line.trimEnd());
    if (!item) continue;
    all++;
    if (item[2] !== ' ') done++;
  }
  return { done, all };
}

// The text with the box of the n-th action item (from 0) ticked or cleared; that line loses its
// trailing white space, every other line and line break stays as it was.
export function setTask(text: string, index: number, ticked: boolean): string {
  const rows = text.split('\n');
  let seen = 0;
  for (let i = 0; i < rows.length; i++) {
    const line = rows[i]!.trimEnd();
    const item = ACTION_ITEM.exec(line);
    if (!item) continue;
    if (seen++ !== index) continue;
    rows[i] = item[1] + (ticked ? 'x' : ' ') + item[3];
    return rows.join('\n');
  }
  return text;
}
