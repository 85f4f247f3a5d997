// The spoken question's sound: the block conversion to 16 kHz 16-bit, the chunks and the level.
import { describe, expect, it } from "vitest";
import { BLOCK_SAMPLES, CHUNK_SAMPLES, Chunker, levelOf, toPcm16 } from "../main/ask/sound";

const ramp = (n: number) => Float32Array.from({ length: n }, (_, i) => (i - n / 2) / n);

describe("block conversion", () => {
  it("turns a 48 kHz block into 682 means of triples, dropping the last 2 inputs", () => {
    const block = ramp(BLOCK_SAMPLES);
    const out = toPcm16(block, 48_000);
    expect(out.length).toBe(682);
    for (const s of [0, 1, 340, 681]) {
      const mean = (block[3 * s]! + block[3 * s + 1]! + block[3 * s + 2]!) / 3;
      expect(out[s]).toBe(Math.round(mean < 0 ? mean * 32768 : mean * 32767));
    }
    // A block whose last two samples are loud gives the same output: they are dropped.
    const loudEnd = block.slice();
    loudEnd[2046] = 1;
    loudEnd[2047] = 1;
    expect([...toPcm16(loudEnd, 48_000)]).toEqual([...out]);
  });

  it.each([
    [48_000, 682],
    [44_100, 743],
    [16_000, 2048],
    [8_000, 4096],
  ])("a block at %i Hz gives %i samples", (rate, count) => {
    expect(toPcm16(ramp(BLOCK_SAMPLES), rate).length).toBe(count);
  });

  it("scales below zero by 32768 and above by 32767, clamped", () => {
    expect([...toPcm16(Float32Array.of(-1, 1, -2, 2, 0, -0.5), 16_000)]).toEqual([-32768, 32767, -32768, 32767, 0, -16384]);
  });
});

describe("chunks and level", () => {
  it("cuts 1,600-sample chunks and carries the remainder to the next block", () => {
    const chunker = new Chunker();
    const first = chunker.push(Int16Array.from({ length: 2048 }, (_, i) => i));
    expect(first.map((c) => c.length)).toEqual([CHUNK_SAMPLES]);
    expect(chunker.waiting).toBe(448);
    const second = chunker.push(Int16Array.from({ length: 2048 }, (_, i) => 2048 + i));
    expect(second.map((c) => c.length)).toEqual([CHUNK_SAMPLES]);
    // The samples run on without a gap or a repeat across the blocks.
    expect([second[0]![0], second[0]![1599]]).toEqual([1600, 3199]);
    const rest = chunker.take();
    expect([rest.length, rest[0], rest[895]]).toEqual([896, 3200, 4095]);
    expect(chunker.waiting).toBe(0);
  });

  it("levels a block at min(1, 4 × RMS)", () => {
    expect(levelOf(new Float32Array(2048))).toBe(0);
    expect(levelOf(new Float32Array(2048).fill(0.1))).toBeCloseTo(0.4, 6);
    expect(levelOf(new Float32Array(2048).fill(-0.5))).toBe(1);
  });
});
