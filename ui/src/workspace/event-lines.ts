// What the pane learns of the meeting it shows without reading it: the lines a recording sends with its
// notices (added, or taken back), and what the list's copy of the meeting (read anyway for the list)
// says of the lines the pane shows.
import type { LiveLine } from '../main/store.ts';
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
// back, and from line `from` on the rows are those of `kept` (the lines shown past it that stay) then
// `added`; `numbered` is the highest line number then.
export interface NotifiedLines {
  gone: ReadonlySet<number>;
  from: number;
  kept: Line[];
  added: Line[];
  numbered: number;
  lastT: number;
}

// The lines the notices add to (or take back from) the lines `all` of meeting `id`, numbered up to
// `numbered`: null when no notice concerns them, undefined when a line cannot be placed (numbered
// otherwise than next, said before the line shown last, already shown otherwise).
export function notifiedLines(id: string, all: readonly Line[], numbered: number, notices: readonly LineNotice[]): NotifiedLines | null | undefined {
  const added: Line[] = [];
  const gone = new Set<number>(); // indices in `all`
  const lastLine = () => {
    if (added.length > 0) return added.at(-1);
    for (let index = all.length - 1; index >= 0; index--) if (!gone.has(index)) return all[index];
    return undefined;
  };
  const indexOf = (lineId: string) => {
    for (let index = all.length - 1; index >= 0; index--) if (all[index]!.id === lineId) return index;
    return -1;
  };
  for (const notice of notices) {
    if (notice.meetingId !== id) continue;
    if (notice.kind === 'removed') {
      const pending = added.findIndex((line) => line.id === notice.id);
      if (pending >= 0) added.splice(pending, 1);
      else if (indexOf(notice.id) >= 0) gone.add(indexOf(notice.id));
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
    const last = lastLine();
    if (lineNumber(line.id) !== numbered + 1 || (last && line.t < last.t)) return undefined;
    numbered += 1;
    added.push(line);
  }
  if (added.length === 0 && gone.size === 0) return null;
  const from = gone.size > 0 ? Math.min(...gone) : all.length;
  const kept = all.slice(from).filter((_, offset) => !gone.has(from + offset));
  const lastT = (added.at(-1) ?? kept.at(-1) ?? all[from - 1])?.t ?? 0;
  return { gone, from, kept, added, numbered, lastT };
}
