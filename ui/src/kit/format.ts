// Labels for times, days and meeting lengths in the interface's locale.
import { translate, uiLocale } from './i18n.ts';

const two = (n: number) => String(n).padStart(2, '0');

// A time inside a meeting: "1:00:00" from an hour on, else "mm:ss"; negative times count as 0.
export function timeLabel(ms: number): string {
  const seconds = Math.max(0, Math.floor(ms / 1000));
  const hours = Math.floor(seconds / 3600);
  const minutes = Math.floor((seconds % 3600) / 60);
  const rest = seconds % 60;
  return hours > 0 ? `${hours}:${two(minutes)}:${two(rest)}` : `${two(minutes)}:${two(rest)}`;
}

// Making a formatter costs far more than using one, and a list of a thousand meetings asks for
// thousands of labels: one formatter per locale and kind of label.
const formatters = new Map<string, Intl.DateTimeFormat>();

function formatter(kind: string, options: Intl.DateTimeFormatOptions): Intl.DateTimeFormat {
  const key = `${uiLocale()} ${kind}`;
  let made = formatters.get(key);
  if (!made) {
    made = new Intl.DateTimeFormat(uiLocale(), options);
    formatters.set(key, made);
  }
  return made;
}

const DATE_TIME: Intl.DateTimeFormatOptions = { dateStyle: 'medium', timeStyle: 'short' };
const CLOCK: Intl.DateTimeFormatOptions = { hour: '2-digit', minute: '2-digit' };
const WEEKDAY: Intl.DateTimeFormatOptions = { weekday: 'long' };
const DAY_MONTH: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'long' };
const DAY_MONTH_YEAR: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'long', year: 'numeric' };

// Makes the formatters of the labels below ahead of their first use: the first ones of a page take
// long (the locale's data is loaded), time better spent while the page waits for something anyway.
export function prepareLabels(): void {
  formatter('dateTime', DATE_TIME);
  formatter('clock', CLOCK);
  formatter('weekday', WEEKDAY);
  formatter('dayMonth', DAY_MONTH);
  formatter('dayMonthYear', DAY_MONTH_YEAR);
}

export function dateTimeLabel(ms: number): string {
  return formatter('dateTime', DATE_TIME).format(ms);
}

export function clockLabel(ms: number): string {
  return formatter('clock', CLOCK).format(ms);
}

const DAY = 86_400_000;

function localMidnight(ms: number): number {
  const date = new Date(ms);
  return new Date(date.getFullYear(), date.getMonth(), date.getDate()).getTime();
}

// "Today", "Yesterday", a weekday within the week (a time in the future too), else the date; the year
// only when it is more than 300 days away.
export function dayLabel(ms: number, now: number = Date.now()): string {
  const days = Math.round((localMidnight(now) - localMidnight(ms)) / DAY);
  if (days === 0) return translate('วันนี้');
  if (days === 1) return translate('เมื่อวาน');
  if (days < 7) return formatter('weekday', WEEKDAY).format(ms);
  if (Math.abs(days) > 300) return formatter('dayMonthYear', DAY_MONTH_YEAR).format(ms);
  return formatter('dayMonth', DAY_MONTH).format(ms);
}

export interface TimedMeeting {
  startedAt: number;
  endedAt?: number | null;
  entries?: readonly { t: number }[] | null;
}

// Whole minutes from the start to the end (or to the last line), at least 1.
export function meetingMinutes(meeting: TimedMeeting): number {
  const entries = meeting.entries ?? [];
  const last = entries.length > 0 ? (entries[entries.length - 1]?.t ?? 0) : 0;
  const end = typeof meeting.endedAt === 'number' ? meeting.endedAt : meeting.startedAt + last;
  return Math.max(1, Math.round((end - meeting.startedAt) / 60_000));
}
