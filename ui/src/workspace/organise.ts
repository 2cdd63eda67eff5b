// Folders, tags, stars and highlights: how the written values are normalised, and the counts and
// filters of the list's organise bar.
import type { Meeting } from './meeting.ts';
import { collapseSpaces, cutText } from './meeting.ts';

export const FOLDER_MAX = 60;
export const TAG_MAX = 30;
export const TAGS_MAX = 20;
export const HIGHLIGHTS_MAX = 200;
export const HIGHLIGHT_ID_MAX = 40;
export const QUOTE_MAX = 1000;
export const NOTE_MAX = 2000;

// A folder name, or undefined for none (the key then leaves the document).
export function normaliseFolder(value: unknown): string | undefined {
  if (typeof value !== 'string') return undefined;
  const folder = cutText(collapseSpaces(value), FOLDER_MAX);
  return folder || undefined;
}

export function normaliseTags(value: unknown): string[] {
  if (!Array.isArray(value)) return [];
  const tags: string[] = [];
  const seen = new Set<string>();
  for (const element of value) {
    if (tags.length === TAGS_MAX) break;
    if (typeof element !== 'string') continue;
    const tag = cutText(collapseSpaces(element.trim().replace(/^#+/, '')), TAG_MAX);
    const key = tag.toLowerCase();
    if (!tag || seen.has(key)) continue;
    seen.add(key);
    tags.push(tag);
  }
  return tags;
}

// A tag answer: several tags separated by commas (ASCII or full-width).
export function splitTagAnswer(answer: string): string[] {
  return answer.split(/[,\uFF0C]/);
}

export interface Highlight {
  id: string;
  t: number;
  quote: string;
  note?: string;
  at: number;
}

const isBlank = (value: string) => value.trim().length === 0;

export function normaliseHighlights(value: unknown): Highlight[] {
  if (!Array.isArray(value)) return [];
  const kept: Highlight[] = [];
  for (const element of value) {
    if (kept.length === HIGHLIGHTS_MAX) break;
    if (typeof element !== 'object' || element === null || Array.isArray(element)) continue;
    const item = element as Record<string, unknown>;
    const id = item['id'];
    const quote = item['quote'];
    if (typeof id !== 'string' || id.length === 0 || typeof quote !== 'string' || isBlank(quote)) continue;
    const t = item['t'];
    const note = item['note'];
    const at = item['at'];
    const highlight: Highlight = {
      id: cutText(id, HIGHLIGHT_ID_MAX),
      t: typeof t === 'number' && Number.isFinite(t) ? Math.max(0, Math.round(t)) : 0,
      quote: cutText(quote, QUOTE_MAX),
      at: typeof at === 'number' && Number.isFinite(at) ? at : 0,
    };
    if (typeof note === 'string' && !isBlank(note)) highlight.note = cutText(note, NOTE_MAX);
    kept.push(highlight);
  }
  // Array.prototype.sort is stable: equal times keep their order.
  return kept.sort((a, b) => a.t - b.t || a.at - b.at);
}

const BASE36 = '0123456789abcdefghijklmnopqrstuvwxyz';

// Eight random base-36 characters, then the last four base-36 digits of the time.
export function newHighlightId(now: number = Date.now(), random: () => number = Math.random): string {
  let id = '';
  for (let i = 0; i < 8; i++) id += BASE36[Math.floor(random() * 36) % 36];
  return id + Math.floor(now).toString(36).slice(-4);
}

export function folderOf(meeting: Meeting): string | undefined {
  const folder = meeting['folder'];
  return typeof folder === 'string' && folder.length > 0 ? folder : undefined;
}

export function tagsOf(meeting: Meeting): string[] {
  const tags = meeting['tags'];
  return Array.isArray(tags) ? tags.filter((tag): tag is string => typeof tag === 'string' && tag.length > 0) : [];
}

export function isStarred(meeting: Meeting): boolean {
  return meeting['starred'] === true;
}

export type FilterKind = 'all' | 'starred' | 'folder' | 'unfiled' | 'tag';

export interface Filter {
  kind: FilterKind;
  value?: string;
}

export interface Count {
  name: string;
  count: number;
}

export interface OrganiseSummary {
  folders: Count[];
  tags: Count[];
  starred: number;
  unfiled: number;
}

const collator = new Intl.Collator('th');

// Tags are told apart without regard to case, as the tag filter matches them: one chip per tag, under
// the spelling seen first (the list is newest first), counting every meeting the chip shows.
export function organiseSummary(meetings: readonly Meeting[]): OrganiseSummary {
  const folders = new Map<string, number>();
  const tags = new Map<string, Count>();
  let starred = 0;
  let unfiled = 0;
  for (const meeting of meetings) {
    if (isStarred(meeting)) starred++;
    const folder = folderOf(meeting);
    if (folder === undefined) unfiled++;
    else folders.set(folder, (folders.get(folder) ?? 0) + 1);
    const counted = new Set<string>();
    for (const tag of tagsOf(meeting)) {
      const key = tag.toLowerCase();
      if (counted.has(key)) continue;
      counted.add(key);
      const entry = tags.get(key);
      if (entry) entry.count++;
      else tags.set(key, { name: tag, count: 1 });
    }
  }
  const byName = (a: Count, b: Count) => collator.compare(a.name, b.name);
  return {
    folders: [...folders].map(([name, count]) => ({ name, count })).sort(byName),
    tags: [...tags.values()].sort(byName),
    starred,
    unfiled,
  };
}

// Whether the organise bar has the chip of `filter` (the bar offers "all" whenever it shows).
export function filterOffered(filter: Filter, organise: OrganiseSummary): boolean {
  switch (filter.kind) {
    case 'starred':
      return organise.starred > 0;
    case 'folder':
      return organise.folders.some((folder) => folder.name === filter.value);
    case 'unfiled':
      return organise.folders.length > 0;
    case 'tag': {
      const wanted = (filter.value ?? '').toLowerCase();
      return organise.tags.some((tag) => tag.name.toLowerCase() === wanted);
    }
    default:
      return true;
  }
}

export function passesFilter(meeting: Meeting, filter: Filter): boolean {
  switch (filter.kind) {
    case 'starred':
      return isStarred(meeting);
    case 'folder':
      return folderOf(meeting) === filter.value;
    case 'unfiled':
      return folderOf(meeting) === undefined;
    case 'tag': {
      const wanted = (filter.value ?? '').toLowerCase();
      return tagsOf(meeting).some((tag) => tag.toLowerCase() === wanted);
    }
    default:
      return true;
  }
}
