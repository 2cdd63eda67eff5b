// Reading a meeting document: its lines, speakers, transcript text and the labels the list, the pane,
// the prompts and the exports share. Documents are free-form JSON, so every field is checked here.
import { platformNames } from '../kit/avatar.ts';
import { meetingMinutes } from '../kit/format.ts';
import { translate } from '../kit/i18n.ts';
import { timeLabel } from '../kit/format.ts';
import type { Meeting } from '../kit/store-types.ts';

export type { Meeting };

// One transcript line as the page uses it.
export interface Line {
  id: string;
  speaker: string;
  text: string;
  t: number;
}

const text = (value: unknown): string => (typeof value === 'string' ? value : '');
const finite = (value: unknown): number => (typeof value === 'number' && Number.isFinite(value) ? value : 0);

// The stored lines, as they are (other keys kept), for writes that change a few of them.
export function rawEntries(meeting: Meeting): Record<string, unknown>[] {
  const entries = meeting['entries'];
  if (!Array.isArray(entries)) return [];
  return entries.filter((entry): entry is Record<string, unknown> => typeof entry === 'object' && entry !== null);
}

export function lines(meeting: Meeting): Line[] {
  return rawEntries(meeting).map(lineOf);
}

// A stored line (or a live line as the recording sends it) as the page uses it.
export function lineOf(entry: Record<string, unknown>): Line {
  return { id: text(entry['id']), speaker: text(entry['speaker']), text: text(entry['text']), t: finite(entry['t']) };
}

export function hasLines(meeting: Meeting): boolean {
  const entries = meeting['entries'];
  return Array.isArray(entries) && entries.some((entry) => typeof entry === 'object' && entry !== null);
}

export function titleOf(meeting: Meeting): string {
  return text(meeting['title']);
}

export function startedAt(meeting: Meeting): number {
  return finite(meeting['startedAt']);
}

// The distinct non-empty speakers, in order of first appearance.
export function speakers(meeting: Meeting): string[] {
  const seen = new Set<string>();
  for (const line of lines(meeting)) if (line.speaker) seen.add(line.speaker);
  return [...seen];
}

// One line per entry: the time label, the speaker, a colon and the text.
export function transcriptText(meeting: Meeting): string {
  return lines(meeting)
    .map((line) => `${timeLabel(line.t)} ${line.speaker}: ${line.text}`)
    .join('\n');
}

// A meeting as the list has it carries `listing` {lines, lastT} in place of its lines.
function lastLineAt(meeting: Meeting): number {
  const all = lines(meeting);
  if (all.length > 0) return all[all.length - 1]!.t;
  const listing = meeting['listing'];
  return typeof listing === 'object' && listing !== null ? finite((listing as Record<string, unknown>)['lastT']) : 0;
}

// The meeting's length in minutes; `lastT` when the time of its last line is known already.
export function minutesOf(meeting: Meeting, lastT = lastLineAt(meeting)): number {
  const endedAt = meeting['endedAt'];
  return meetingMinutes({
    startedAt: startedAt(meeting),
    endedAt: typeof endedAt === 'number' ? endedAt : null,
    entries: [{ t: lastT }],
  });
}

export function platformOf(meeting: Meeting): string {
  return text(meeting['platform']) || 'other';
}

// The platform's display name as stored in the table (Thai for "other" and unknown platforms).
export function platformName(meeting: Meeting): string {
  const platform = platformOf(meeting);
  return Object.prototype.hasOwnProperty.call(platformNames, platform) ? platformNames[platform]! : platformNames['other']!;
}

// The same name as the interface shows it: only the Thai name of "other" has an English row.
export function platformLabel(meeting: Meeting): string {
  const name = platformName(meeting);
  return name === platformNames['other'] ? translate(name) : name;
}

export function isLive(meeting: Meeting): boolean {
  return meeting['status'] === 'live';
}

// Text with its runs of white space made one space, trimmed.
export function collapseSpaces(value: string): string {
  return value.replace(/\s+/g, ' ').trim();
}

// The first `limit` characters (code points, so a character is never cut in two).
export function cutText(value: string, limit: number): string {
  const characters = [...value];
  return characters.length > limit ? characters.slice(0, limit).join('') : value;
}

// At most `limit` characters, cut where a word ends (Thai has no spaces between words) and ended with
// "…" when anything was cut. A first word longer than that is cut between two drawn characters.
export function shortened(value: string, limit: number): string {
  if ([...value].length <= limit) return value;
  const lastEnd = (granularity: 'word' | 'grapheme') => {
    let end = 0;
    let length = 0;
    for (const { segment, index, isWordLike } of new Intl.Segmenter('th', { granularity }).segment(value)) {
      length += [...segment].length;
      if (length > limit) break;
      if (isWordLike !== false) end = index + segment.length;
    }
    return end;
  };
  return `${value.slice(0, lastEnd('word') || lastEnd('grapheme')).trimEnd()}…`;
}
