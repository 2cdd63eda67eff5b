// One import's work: the length a media file announces, decoding it in the page to 16 kHz mono,
// transcribing its pieces one after another with the tail of the text so far as the prompt, and the
// meeting document the lines become.
import { cutChunks, durationMs, isSilent, mixDown, SAMPLE_RATE, toBase64, toPcm16 } from './audio.ts';
import type { ImportedLine } from './transcript.ts';

export const LARGEST_FILE = 1_073_741_824;
export const LONGEST_SECONDS = 10_800;
const PROBE_TIMEOUT_MS = 15_000;
const PROMPT_TAIL = 200;
const END_PAD_MS = 5000;

export type Meeting = Record<string, unknown> & { id: string };

// The length in seconds that the file's metadata announces, undefined when it gives none in time.
// A web view that is not shown defers media loading: the probe then ends at its time-out.
export function probeDuration(file: Blob & { type: string }, timeoutMs = PROBE_TIMEOUT_MS): Promise<number | undefined> {
  return new Promise((resolve) => {
    const element = document.createElement(file.type.startsWith('video/') ? 'video' : 'audio');
    const url = URL.createObjectURL(file);
    let timer: ReturnType<typeof setTimeout> | undefined;
    const finish = (seconds: number | undefined) => {
      clearTimeout(timer);
      element.removeAttribute('src');
      element.load();
      URL.revokeObjectURL(url);
      resolve(seconds);
    };
    element.preload = 'metadata';
    // Some streams (MP3 without a length header, raw AAC) announce 0: that is no length either.
    element.addEventListener('loadedmetadata', () => finish(Number.isFinite(element.duration) && element.duration > 0 ? element.duration : undefined), {
      once: true,
    });
    element.addEventListener('error', () => finish(undefined), { once: true });
    timer = setTimeout(() => finish(undefined), timeoutMs);
    element.src = url;
  });
}

// The whole file decoded at 16 kHz, channels averaged.
export async function decodeAudio(file: Blob): Promise<Float32Array> {
  const data = await file.arrayBuffer();
  const context = new OfflineAudioContext(1, 1, SAMPLE_RATE);
  const buffer = await context.decodeAudioData(data);
  const channels: Float32Array[] = [];
  for (let channel = 0; channel < buffer.numberOfChannels; channel++) channels.push(buffer.getChannelData(channel));
  return mixDown(channels);
}

export interface TranscribeOptions {
  transcribe(pcm: string, prompt: string, lang: string): Promise<string>;
  lang: string;
  speaker: string;
  cancelled(): boolean;
  progress(done: number, total: number): void;
}

const tail = (text: string, count: number) => Array.from(text).slice(-count).join('');

// The lines of the audio, or null when the import was cancelled before a piece. Pieces go out one at
// a time; a silent piece sends nothing but keeps its number.
export async function transcribeAudio(samples: Float32Array, options: TranscribeOptions): Promise<ImportedLine[] | null> {
  const chunks = cutChunks(samples);
  const lines: ImportedLine[] = [];
  let prompt = '';
  options.progress(0, chunks.length);
  for (const chunk of chunks) {
    if (options.cancelled()) return null;
    const piece = samples.subarray(chunk.from, chunk.to);
    if (!isSilent(piece)) {
      const text = (await options.transcribe(toBase64(toPcm16(piece)), prompt, options.lang)).trim();
      if (text) {
        lines.push({ id: `u${chunk.index}`, speaker: options.speaker, text, t: chunk.t });
        prompt = tail(text, PROMPT_TAIL);
      }
    }
    options.progress(chunk.index + 1, chunks.length);
  }
  return options.cancelled() ? null : lines;
}

export const audioLengthMs = (samples: Float32Array) => durationMs(samples.length);

export function importId(startedAt: number, random: () => number = Math.random): string {
  let suffix = '';
  for (let i = 0; i < 5; i++) suffix += Math.floor(random() * 36).toString(36);
  return `upload-${startedAt.toString(36)}-${suffix}`;
}

export interface ImportedMeeting {
  id: string;
  title: string;
  startedAt: number;
  audioMs: number;
  lines: ImportedLine[];
  app: string;
  source?: string;
}

export function buildMeeting(input: ImportedMeeting): Meeting {
  const last = input.lines[input.lines.length - 1];
  const length = Math.max(input.audioMs, last ? last.t + END_PAD_MS : 0);
  const meeting: Meeting = {
    id: input.id,
    title: input.title,
    platform: 'other',
    app: input.app,
    url: '',
    status: 'ended',
    startedAt: input.startedAt,
    endedAt: input.startedAt + length,
    entries: input.lines.map((line) => ({ id: line.id, speaker: line.speaker, text: line.text, t: line.t })),
  };
  if (input.source) meeting['source'] = input.source;
  return meeting;
}

// "{n} นาที" below an hour (at least 1), "{h} ชม. {m} นาที" from an hour on, minutes rounded.
export function durationParts(seconds: number): { minutes: number } | { hours: number; minutes: number } {
  const minutes = Math.round(seconds / 60);
  if (minutes < 60) return { minutes: Math.max(1, minutes) };
  return { hours: Math.floor(minutes / 60), minutes: minutes % 60 };
}
