// Decoded audio on its way to the speech model: 16 kHz mono samples cut into pieces of about 30 s at
// the quietest moment near each piece's end, silent pieces recognised, and each piece turned into
// 16-bit little-endian PCM as base64 text.

export const SAMPLE_RATE = 16_000;
export const CHUNK_SAMPLES = 30 * SAMPLE_RATE;
const SEARCH_SAMPLES = 3 * SAMPLE_RATE;
const WINDOW_SAMPLES = 800;
const SILENCE_PEAK = 0.01;
const SILENCE_STRIDE = 8;
const BASE64_SLICE = 32_768;

export interface Chunk {
  index: number;
  // Sample positions in the whole audio: [from, to).
  from: number;
  to: number;
  // Where the piece starts, in ms from the audio's start.
  t: number;
}

// The 50 ms window with the least energy among those ending at or before `end` within the last 3 s
// (the earliest of equal ones); the cut falls in its middle.
function quietestCut(samples: Float32Array, end: number): number {
  let best = end - SEARCH_SAMPLES;
  let bestEnergy = Infinity;
  for (let start = end - SEARCH_SAMPLES; start + WINDOW_SAMPLES <= end; start += WINDOW_SAMPLES) {
    let energy = 0;
    for (let i = start; i < start + WINDOW_SAMPLES; i++) energy += samples[i]! * samples[i]!;
    if (energy < bestEnergy) {
      bestEnergy = energy;
      best = start;
    }
  }
  return best + WINDOW_SAMPLES / 2;
}

export function cutChunks(samples: Float32Array): Chunk[] {
  const chunks: Chunk[] = [];
  let from = 0;
  while (from < samples.length) {
    const nominalEnd = from + CHUNK_SAMPLES;
    const to = nominalEnd >= samples.length ? samples.length : quietestCut(samples, nominalEnd);
    chunks.push({ index: chunks.length, from, to, t: Math.round((from * 1000) / SAMPLE_RATE) });
    from = to;
  }
  return chunks;
}

// Silent when every 8th sample stays below the threshold.
export function isSilent(samples: Float32Array): boolean {
  for (let i = 0; i < samples.length; i += SILENCE_STRIDE) if (Math.abs(samples[i]!) >= SILENCE_PEAK) return false;
  return true;
}

// Clamped to -1…1, scaled by 32768 below zero and 32767 above, cut towards zero.
export function toPcm16(samples: Float32Array): Uint8Array {
  const bytes = new Uint8Array(samples.length * 2);
  const view = new DataView(bytes.buffer);
  for (let i = 0; i < samples.length; i++) {
    const sample = Math.max(-1, Math.min(1, samples[i]!));
    const value = sample < 0 ? sample * 32_768 : sample * 32_767;
    view.setInt16(i * 2, Number.isNaN(value) ? 0 : Math.trunc(value), true);
  }
  return bytes;
}

// The binary string is gathered in slices (a whole piece is too many arguments for one call) and
// encoded once, so no padding lands in the middle of the text.
export function toBase64(bytes: Uint8Array): string {
  const parts: string[] = [];
  for (let at = 0; at < bytes.length; at += BASE64_SLICE) {
    parts.push(String.fromCharCode.apply(null, bytes.subarray(at, at + BASE64_SLICE) as unknown as number[]));
  }
  return btoa(parts.join(''));
}

// Several channels are averaged sample by sample; one channel is used as it is.
export function mixDown(channels: readonly Float32Array[]): Float32Array {
  if (channels.length === 0) return new Float32Array(0);
  if (channels.length === 1) return channels[0]!;
  const length = Math.min(...channels.map((channel) => channel.length));
  const mixed = new Float32Array(length);
  for (const channel of channels) for (let i = 0; i < length; i++) mixed[i]! += channel[i]!;
  for (let i = 0; i < length; i++) mixed[i]! /= channels.length;
  return mixed;
}

export const durationMs = (samples: number) => Math.round((samples * 1000) / SAMPLE_RATE);
