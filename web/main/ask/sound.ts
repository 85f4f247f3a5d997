// The microphone's sound as the speech service takes it: 16 kHz, 16-bit, mono, in 100 ms chunks.

export const TARGET_RATE = 16_000;
export const BLOCK_SAMPLES = 2048;
export const CHUNK_SAMPLES = 1600;

/**
 * One block at `rate` as 16 kHz 16-bit samples: floor(n / r) outputs, each the mean of its
 * inputs; the inputs left at the block's end are dropped (each block is converted on its own).
 */
export function toPcm16(block: ArrayLike<number>, rate: number): Int16Array {
  const r = rate / TARGET_RATE;
  const count = r > 0 ? Math.floor(block.length / r) : 0;
  const out = new Int16Array(count);
  for (let s = 0; s < count; s++) {
    const from = Math.floor(s * r);
    const to = Math.max(from + 1, Math.floor((s + 1) * r));
    let sum = 0;
    for (let i = from; i < to; i++) sum += block[i] ?? 0;
    const mean = Math.max(-1, Math.min(1, sum / (to - from)));
    out[s] = mean < 0 ? Math.round(mean * 32768) : Math.round(mean * 32767);
  }
  return out;
}

/** The block's level for the wave: min(1, 4 × its root mean square). */
export function levelOf(block: ArrayLike<number>): number {
  if (block.length === 0) return 0;
  let sum = 0;
  for (let i = 0; i < block.length; i++) sum += block[i]! * block[i]!;
  return Math.min(1, 4 * Math.sqrt(sum / block.length));
}

/** Cuts the 16-bit stream into chunks of 1,600 samples; the remainder waits for more. */
export class Chunker {
  private rest = new Int16Array(0);

  /** The whole chunks the samples complete. */
  push(samples: Int16Array): Int16Array[] {
    const all = new Int16Array(this.rest.length + samples.length);
    all.set(this.rest);
    all.set(samples, this.rest.length);
    const chunks: Int16Array[] = [];
    let at = 0;
    for (; at + CHUNK_SAMPLES <= all.length; at += CHUNK_SAMPLES) chunks.push(all.slice(at, at + CHUNK_SAMPLES));
    this.rest = all.slice(at);
    return chunks;
  }

  /** What is left, taken (sent when the dictation finishes). */
  take(): Int16Array {
    const rest = this.rest;
    this.rest = new Int16Array(0);
    return rest;
  }

  /** How many samples wait. */
  get waiting(): number {
    return this.rest.length;
  }
}
