// Search without regard to case: the matches are found in the raw text and the pieces escaped one by
// one, so a mark never lands inside a character reference ("amp" in "&amp;") and the number of marks
// is the number of matches counted.
import { html, join, Markup } from '../kit/html.ts';
import type { Meeting } from './meeting.ts';
import { lines, titleOf } from './meeting.ts';

// The lower-cased text with, per code unit of it, where its character starts and ends in the original
// (lower-casing can change lengths: "İ" becomes two code units).
interface Folded {
  text: string;
  starts: number[];
  ends: number[];
}

function fold(original: string): Folded {
  const lowered = original.toLowerCase();
  const starts: number[] = [];
  const ends: number[] = [];
  if (lowered.length === original.length) {
    // The common case: one code unit for one.
    for (let i = 0; i < original.length; i++) {
      starts.push(i);
      ends.push(i + 1);
    }
    return { text: lowered, starts, ends };
  }
  let text = '';
  for (const character of original) {
    const at = starts.length === 0 ? 0 : ends[ends.length - 1]!;
    const low = character.toLowerCase();
    for (let k = 0; k < low.length; k++) {
      starts.push(at);
      ends.push(at + character.length);
    }
    text += low;
  }
  return { text, starts, ends };
}

// Non-overlapping matches of `query` (compared lower-cased) as [start, end) ranges of the raw text.
export function findMatches(raw: string, query: string): [number, number][] {
  const needle = query.toLowerCase();
  if (!needle || !raw) return [];
  const folded = fold(raw);
  const found: [number, number][] = [];
  let lastEnd = 0;
  for (let at = folded.text.indexOf(needle); at !== -1; at = folded.text.indexOf(needle, at + needle.length)) {
    const start = folded.starts[at]!;
    const end = folded.ends[at + needle.length - 1]!;
    if (start < lastEnd) continue; // only possible inside a character that lower-cases to several
    found.push([start, end]);
    lastEnd = end;
  }
  return found;
}

// The number of matches, the same as findMatches gives, without building the ranges.
export function countMatches(raw: string, query: string): number {
  const needle = query.toLowerCase();
  if (!needle || !raw) return 0;
  const lowered = raw.toLowerCase();
  if (lowered.length !== raw.length) return findMatches(raw, query).length;
  let count = 0;
  for (let at = lowered.indexOf(needle); at !== -1; at = lowered.indexOf(needle, at + needle.length)) count++;
  return count;
}

// The text escaped, with every match wrapped in a `mark` element.
export function markText(raw: string, query: string): Markup {
  const matches = findMatches(raw, query);
  if (matches.length === 0) return html`${raw}`;
  const pieces: Markup[] = [];
  let from = 0;
  for (const [start, end] of matches) {
    pieces.push(html`${raw.slice(from, start)}<mark>${raw.slice(start, end)}</mark>`);
    from = end;
  }
  pieces.push(html`${raw.slice(from)}`);
  return join(pieces);
}

// Matches of the list's search in a meeting: its title, its summary and each line's text and speaker.
export function meetingMatches(meeting: Meeting, query: string): number {
  if (!query) return 0;
  const summary = meeting['summary'];
  let count = countMatches(titleOf(meeting), query) + (typeof summary === 'string' ? countMatches(summary, query) : 0);
  for (const line of lines(meeting)) count += countMatches(line.text, query) + countMatches(line.speaker, query);
  return count;
}
