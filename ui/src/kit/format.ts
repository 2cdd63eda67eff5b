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

export function dateTimeLabel(ms: number): string {
  return new Intl.DateTimeFormat(uiLocale(), { dateStyle: 'medium', timeStyle: 'short' }).format(ms);
}

export function clockLabel(ms: number): string {
  return new Intl.DateTimeFormat(uiLocale(), { hour: '2-digit', minute: '2-digit' }).format(ms);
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
  if (days < 7) return new Intl.DateTimeFormat(uiLocale(), { weekday: 'long' }).format(ms);
  const options: Intl.DateTimeFormatOptions = { day: 'numeric', month: 'long' };
  if (Math.abs(days) > 300) options.year = 'numeric';
  return new Intl.DateTimeFormat(uiLocale(), options).format(ms);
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
