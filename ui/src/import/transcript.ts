// Files brought in from elsewhere: which kind a file is, the title a file name suggests, and the
// transcript reader for cue files (WebVTT, SubRip) and plain lines ("Ann: …", "[01:02] Bob: …",
// "Ann (00:10): …").

export interface ImportedLine {
  id: string;
  speaker: string;
  text: string;
  t: number;
}

export type FileKind = 'transcript' | 'audio';

const TRANSCRIPT_EXTENSIONS = new Set(['vtt', 'srt', 'txt', 'md']);
const AUDIO_EXTENSIONS = new Set([
  'mp3', 'm4a', 'aac', 'wav', 'ogg', 'oga', 'opus', 'flac', 'webm', 'mp4', 'm4v', 'mov', 'mkv', '3gp', 'amr', 'wma',
]);

export const TITLE_MAX = 120;
const MERGE_GAP_MS = 8000;
const MERGE_TEXT_MAX = 300;
const SPEAKER_MAX = 40;

const extensionOf = (name: string) => {
  const dot = name.lastIndexOf('.');
  return dot < 0 ? '' : name.slice(dot + 1).toLowerCase();
};

// By the name's extension first, then by the type the browser gives; undefined for anything else.
export function fileKind(name: string, type: string): FileKind | undefined {
  const extension = extensionOf(name);
  if (TRANSCRIPT_EXTENSIONS.has(extension) || type.startsWith('text/')) return 'transcript';
  if (AUDIO_EXTENSIONS.has(extension) || type.startsWith('audio/') || type.startsWith('video/')) return 'audio';
  return undefined;
}

const cut = (text: string, max: number) => Array.from(text).slice(0, max).join('');
const length = (text: string) => Array.from(text).length;

// "team_sync__notes.srt" → "team sync notes"; `fallback` when nothing is left.
export function titleFromFileName(name: string, fallback: string): string {
  const dot = name.lastIndexOf('.');
  const base = dot < 0 ? name : name.slice(0, dot);
  const title = cut(base.replace(/_+/g, ' ').trim(), TITLE_MAX);
  return title || fallback;
}

// ---- times ----

const TIME = String.raw`(?:(\d{1,2}):)?(\d{1,2}):(\d{2})(?:[.,](\d{1,3}))?`;
const TIMING_LINE = new RegExp(String.raw`^${TIME}\s*-->\s*${TIME}`);
const TIMED_LINE = new RegExp(String.raw`^(?:\[${TIME}\]|${TIME})\s+(.+)$`, 's');
const NAMED_TIME_LINE = new RegExp(String.raw`^([^:：(]{1,${SPEAKER_MAX}}?)\s*(?:\(${TIME}\)|${TIME})\s*[:：]?\s+(.+)$`, 'su');
// No two runs of a voice span can take the same characters: its classes ("<v.loud.fast Ann>") are one
// run, and the name starts after the last blank (a blank name is no speaker anyway). Otherwise a line
// of "<v" and dots, or of "<v" and blanks, takes exponential or quadratic time to refuse.
const VOICE_SPAN = /^<v(?:\.[^\s>]*)?\s+([^\s>][^>]*)>(.*)$/s;
const NAMED = new RegExp(String.raw`^([^:：]{1,${SPEAKER_MAX}})[:：]\s+(.*)$`, 'su');

// Milliseconds of the time whose four groups start at `at` in `match`.
function timeAt(match: RegExpExecArray, at: number): number {
  const hours = Number(match[at] ?? 0);
  const minutes = Number(match[at + 1]);
  const seconds = Number(match[at + 2]);
  const fraction = match[at + 3] ?? '';
  return ((hours * 60 + minutes) * 60 + seconds) * 1000 + Number(fraction.padEnd(3, '0') || 0);
}

// The whole text when it is one time ("01:02", "1:02:03,5"), else undefined.
export function parseTime(text: string): number | undefined {
  const match = new RegExp(`^${TIME}$`).exec(text);
  return match ? timeAt(match, 1) : undefined;
}

// ---- speakers ----

export interface Spoken {
  speaker: string;
  text: string;
}

// "<v Ann>text" or "Ann: text" (the full-width colon too); a name of digits only is no speaker.
export function splitSpeaker(text: string): Spoken | undefined {
  const voice = VOICE_SPAN.exec(text);
  if (voice) {
    const speaker = voice[1]!.trim();
    if (speaker) return { speaker, text: voice[2]! };
  }
  const named = NAMED.exec(text);
  if (named) {
    const speaker = named[1]!.trim();
    if (speaker && !/^\d+$/.test(speaker)) return { speaker, text: named[2]! };
  }
  return undefined;
}

const clean = (text: string) => text.replace(/<[^>]*>/g, '').replace(/\s+/g, ' ').trim();

// ---- the reader ----

function collector(defaultSpeaker: string) {
  const lines: ImportedLine[] = [];
  return {
    lines,
    last: () => lines[lines.length - 1],
    // Lines of one speaker close together are one line, while it stays short.
    add(speaker: string, raw: string, t: number): void {
      const text = clean(raw);
      if (!text) return;
      const who = speaker || defaultSpeaker;
      const previous = lines[lines.length - 1];
      if (previous && previous.speaker === who && t - previous.t < MERGE_GAP_MS && length(previous.text) < MERGE_TEXT_MAX) {
        previous.text += ` ${text}`;
        return;
      }
      lines.push({ id: `f${lines.length}`, speaker: who, text, t });
    },
  };
}

function readCues(text: string, defaultSpeaker: string): ImportedLine[] {
  const out = collector(defaultSpeaker);
  for (const block of text.split(/\n[ \t]*\n/)) {
    const rows = block.split('\n').map((row) => row.trim()).filter(Boolean);
    const timing = rows.findIndex((row) => TIMING_LINE.test(row));
    if (timing < 0) continue;
    const start = timeAt(TIMING_LINE.exec(rows[timing]!)!, 1);
    for (const row of rows.slice(timing + 1)) {
      const spoken = splitSpeaker(row);
      out.add(spoken?.speaker ?? out.last()?.speaker ?? defaultSpeaker, spoken ? spoken.text : row, start);
    }
  }
  return out.lines;
}

function readPlainLines(text: string, defaultSpeaker: string): ImportedLine[] {
  const out = collector(defaultSpeaker);
  let now = 0;
  let structured = false;
  for (const raw of text.split('\n')) {
    const row = raw.trim();
    if (!row || row.startsWith('#') || /^webvtt/i.test(row)) continue;
    const timed = TIMED_LINE.exec(row);
    if (timed) {
      now = timed[2] !== undefined ? timeAt(timed, 1) : timeAt(timed, 5);
      const rest = timed[9]!;
      const spoken = splitSpeaker(rest);
      out.add(spoken?.speaker ?? defaultSpeaker, spoken ? spoken.text : rest, now);
      structured = true;
      continue;
    }
    const named = NAMED_TIME_LINE.exec(row);
    if (named) {
      now = named[3] !== undefined ? timeAt(named, 2) : timeAt(named, 6);
      out.add(named[1]!.trim(), named[10]!.trim(), now);
      structured = true;
      continue;
    }
    const spoken = splitSpeaker(row);
    if (spoken) {
      out.add(spoken.speaker, spoken.text, now);
      structured = true;
      continue;
    }
    const previous = out.last();
    const addition = clean(row);
    if (structured && previous) {
      if (addition) previous.text += ` ${addition}`;
    } else {
      out.add(defaultSpeaker, row, now);
    }
  }
  return out.lines;
}

// The lines of a transcript file: cues when any line is a timing line, else plain lines.
export function parseTranscript(source: string, defaultSpeaker: string): ImportedLine[] {
  const text = source.replace(/^\uFEFF/, '').replace(/\r\n?/g, '\n');
  const cues = text.split('\n').some((row) => TIMING_LINE.test(row.trim()));
  return cues ? readCues(text, defaultSpeaker) : readPlainLines(text, defaultSpeaker);
}
