// What the pane learns of the meeting it shows without reading it: the lines a recording sends with its
// notices (added, or taken back), and what the list's copy of the meeting (read anyway for the list)
// says of the lines the pane shows.
import { placeOf } from '../kit/said-order.ts';
import type { LiveLine } from '../kit/store-types.ts';
import type { Line, Meeting } from './meeting.ts';
import { lineOf } from './meeting.ts';
import type { LineNotice } from './view-context.ts';

// A line sent again (an answer and a notice crossing) is looked for among this many last lines.
const RECENT_LINES = 50;

// The number of a recorded line's id ("<time>-<n>"), NaN for any other id.
function lineNumber(id: string): number {
  const number = /-(\d+)$/.exec(id)?.[1];
  return number === undefined ? NaN : Number(number);
}

// The highest number of the recorded lines: the recording numbers its lines one after another, so a
// line numbered otherwise than next is one the pane cannot place (NaN: a line has no number).
export function highestNumber(all: readonly Line[]): number {
  let highest = 0;
  for (const line of all) {
    const number = lineNumber(line.id);
    if (Number.isNaN(number)) return NaN;
    highest = Math.max(highest, number);
  }
  return highest;
}

export const sameLine = (a: Line, b: Line) => a.id === b.id && a.speaker === b.speaker && a.text === b.text && a.t === b.t;

// JSON values alike (member order aside).
function sameValue(a: unknown, b: unknown): boolean {
  if (a === b) return true;
  if (typeof a !== 'object' || typeof b !== 'object' || a === null || b === null || Array.isArray(a) !== Array.isArray(b)) return false;
  if (Array.isArray(a)) {
    const other = b as unknown[];
    return a.length === other.length && a.every((value, index) => sameValue(value, other[index]));
  }
  const left = a as Record<string, unknown>;
  const right = b as Record<string, unknown>;
  const keys = Object.keys(left);
  return keys.length === Object.keys(right).length && keys.every((key) => Object.hasOwn(right, key) && sameValue(left[key], right[key]));
}

// What the list's copy of a meeting (its lines counted in `listing`) says of what the pane shows (`count`
// lines, the last said at `lastT`): the same; the same but for lines stored after those (a recording
// stores a line, then tells of it: a list read between the two sees it first); or something else.
export type Listed = 'same' | 'ahead' | 'other';

export function listedAsShown(listed: Meeting, shown: Meeting, count: number, lastT: number): Listed {
  const listing = listed['listing'] as { lines?: unknown; lastT?: unknown } | undefined;
  if (typeof listing !== 'object' || listing === null || typeof listing.lines !== 'number' || typeof listing.lastT !== 'number') return 'other';
  const lines = listing.lines === count && listing.lastT === lastT ? 'same' : listing.lines > count && listing.lastT >= lastT ? 'ahead' : 'other';
  if (lines === 'other') return lines;
  const { listing: _listing, ...rest } = listed;
  const { entries: _entries, ...drawn } = shown;
  return sameValue(rest, drawn) ? lines : 'other';
}

// How many lines the list's copy of a meeting counts (undefined without a count).
export function listedLines(listed: Meeting | undefined): number | undefined {
  const lines = (listed?.['listing'] as { lines?: unknown } | undefined)?.lines;
  return typeof lines === 'number' ? lines : undefined;
}

// What the list's copy counts of stored lines: every element of `entries`, and the time of the last one.
export function storedCount(meeting: Meeting): { count: number; lastT: number } {
  const entries = Array.isArray(meeting['entries']) ? (meeting['entries'] as unknown[]) : [];
  const last = entries.at(-1) as Record<string, unknown> | undefined;
  const t = typeof last === 'object' && last !== null ? last['t'] : undefined;
  return { count: entries.length, lastT: typeof t === 'number' ? t : 0 };
}

// What a meeting's notices do to the lines the pane shows: the lines at the indices `gone` are taken
// back, and from line `from` on the rows are those of `rows`, in the order said: lines shown before
// (`was` holds each one's index among the lines shown) and the lines the notices add (-1 in `was`),
// also listed in `added`; `numbered` is the highest line number then.
export interface NotifiedLines {
  gone: ReadonlySet<number>;
  from: number;
  rows: Line[];
  was: number[];
  added: Line[];
  numbered: number;
  lastT: number;
}

// The lines the notices add to (or take back from) the lines `all` of meeting `id`, numbered up to
// `numbered`: null when no notice concerns them, undefined when a line cannot be placed (numbered
// otherwise than next, already shown otherwise). A line goes where the recording stores it, at its
// time's place (`me`: the microphone's speaker, for lines said at the same time).
export function notifiedLines(id: string, all: readonly Line[], numbered: number, notices: readonly LineNotice[], me: string): NotifiedLines | null | undefined {
  // The lines as the notices leave them, each with its index in `all` (-1: added).
  const now = all.map((line, was) => ({ line, was }));
  const added: Line[] = [];
  const gone = new Set<number>(); // indices in `all`
  const placeOfId = (lineId: string) => {
    for (let index = now.length - 1; index >= 0; index--) if (now[index]!.line.id === lineId) return index;
    return -1;
  };
  for (const notice of notices) {
    if (notice.meetingId !== id) continue;
    if (notice.kind === 'removed') {
      const at = placeOfId(notice.id);
      if (at < 0) continue;
      const [taken] = now.splice(at, 1);
      if (taken!.was >= 0) gone.add(taken!.was);
      else added.splice(added.indexOf(taken!.line), 1);
      continue;
    }
    const line = lineOf(notice.line as LiveLine & Record<string, unknown>);
    const pending = added.find((other) => other.id === line.id);
    let shownAt = -1;
    for (let index = all.length - 1; index >= Math.max(0, all.length - RECENT_LINES); index--) if (all[index]!.id === line.id) shownAt = index;
    const seen = pending ?? (shownAt >= 0 && !gone.has(shownAt) ? all[shownAt] : undefined);
    if (seen || shownAt >= 0) {
      if (!seen || !sameLine(seen, line)) return undefined;
      continue;
    }
    if (lineNumber(line.id) !== numbered + 1) return undefined;
    numbered += 1;
    added.push(line);
    now.splice(placeOf(now.length, (index) => now[index]!.line, line, me), 0, { line, was: -1 });
  }
  if (added.length === 0 && gone.size === 0) return null;
  let from = 0;
  while (from < now.length && now[from]!.was === from) from++;
  const rows = now.slice(from);
  return { gone, from, rows: rows.map((row) => row.line), was: rows.map((row) => row.was), added, numbered, lastT: now.at(-1)?.line.t ?? 0 };
}
