// The QR code encoder against the standard's tables and worked example, its mask penalty rule
// by rule, and every version and mask read back by a reader that checks the function patterns,
// both format copies, the Reed–Solomon syndromes and the byte segment; then the picture.
// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import {
  alignmentCentres, capacity, darkSharePenalty, dataBits, encodable, encodeQr, encodeSymbol, errorCorrection, formatBits, interleave, linePenalty,
  penalty, sizeOf, utf8, versionBits, versionFor,
} from "../main/share/qr";
import { qrArt } from "../main/share/qr-art";
import { ALIGNMENT_CENTRES, readQr } from "./fixtures/qr-reader";

/** A link address of exactly `bytes` UTF-8 bytes. */
const address = (bytes: number): string => {
  const head = "https://vesk.test/m/";
  return bytes <= head.length ? head.slice(0, bytes) : head + "abcdefghijklmnopqrstuvwxyz0123456789".repeat(7).slice(0, bytes - head.length);
};

describe("the version table", () => {
  it.each([
    ["14 bytes", "a".repeat(14), 1],
    ["15 bytes", "a".repeat(15), 2],
    ["26 bytes", "a".repeat(26), 2],
    ["27 bytes", "a".repeat(27), 3],
    ["213 bytes", "a".repeat(213), 10],
    ["214 bytes", "a".repeat(214), null],
    ["nothing", "", null],
    ["100 é (200 bytes)", "é".repeat(100), 10],
    ["107 é (214 bytes)", "é".repeat(107), null],
  ])("%s → version %s", (_name, text, version) => {
    expect(encodable(text)).toBe(version !== null);
    expect(versionFor(utf8(text).length)).toBe(version);
    const symbol = encodeSymbol(text);
    expect(symbol?.version ?? null).toBe(version);
    if (version !== null) expect(symbol!.modules.length).toBe(sizeOf(version));
  });

  it("holds each version's data codewords less the mode and count fields", () => {
    expect([1, 2, 3, 4, 5, 6, 7, 8, 9, 10].map(capacity)).toEqual([14, 26, 42, 62, 84, 106, 122, 152, 180, 213]);
  });
});

describe("the standard's fixed values", () => {
  it("writes level M's format bits for masks 0 to 7 and the version bits of versions 7 to 10", () => {
    expect([0, 1, 2, 3, 4, 5, 6, 7].map(formatBits)).toEqual([0x5412, 0x5125, 0x5e7c, 0x5b4b, 0x45f9, 0x40ce, 0x4f97, 0x4aa0]);
    expect([7, 8, 9, 10].map(versionBits)).toEqual([0x07c94, 0x085bc, 0x09a99, 0x0a4d3]);
  });

  it("places the alignment patterns at the standard's centres and the dark module at (size − 8, 8)", () => {
    for (let version = 1; version <= 10; version++) {
      expect(alignmentCentres(version)).toEqual(ALIGNMENT_CENTRES[version]);
      const modules = encodeSymbol(address(capacity(version)))!.modules;
      expect(modules[sizeOf(version) - 8]![8]).toBe(true);
    }
  });

  it("gives the worked example's block (01234567 at 1-M) its ten error-correction codewords", () => {
    const data = [0x10, 0x20, 0x0c, 0x56, 0x61, 0x80, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11, 0xec, 0x11];
    expect([...errorCorrection(data, 10)]).toEqual([0xa5, 0x24, 0xd4, 0xc1, 0xed, 0x36, 0xc7, 0x87, 0x2c, 0x55]);
  });

  it("writes mode, count, bytes, terminator and the pads 236 and 17", () => {
    // 0100 | 00000001 | 01000001 | 0000, then the pads.
    expect([...dataBits(utf8("A"), 1)]).toEqual([0x40, 0x14, 0x10, 236, 17, 236, 17, 236, 17, 236, 17, 236, 17, 236, 17, 236]);
    // Version 10 counts in 16 bits; 213 bytes leave room for the whole terminator and nothing more.
    const full = dataBits(utf8("a".repeat(213)), 10);
    expect([full[0], full[1], full[2]]).toEqual([0x40, 0x0d, 0x56]);
    expect(full[215]).toBe(0x10);
  });

  it("interleaves the data across blocks, skipping a shorter block once it runs out", () => {
    // Version 8: blocks of 38, 38, 39 and 39 data codewords (0–37, 38–75, 76–114, 115–153).
    const words = Uint8Array.from({ length: 154 }, (_v, i) => i);
    const out = interleave(words, 8);
    expect(out.length).toBe(242);
    expect([...out.subarray(0, 8)]).toEqual([0, 38, 76, 115, 1, 39, 77, 116]);
    expect([...out.subarray(148, 154)]).toEqual([37, 75, 113, 152, 114, 153]);
  });
});

describe("the mask penalty", () => {
  const line = (bits: string) => [...bits].map((b) => b === "1");

  it.each([
    ["a run of four", "1111", 0],
    ["a run of five", "11111", 3],
    ["a light run of seven", "0000000", 5],
    ["a finder-like pattern alone: beyond the edges is light", "1011101", 40],
    ["light before it, inside and beyond the edge", "01011101", 40],
    ["four light before it only", "000010111011", 40],
    ["four light after it only", "110111010000", 40],
    ["light on both sides counts once", "000010111010000", 40],
    ["dark on both sides", "110111011", 0],
    ["three light before, then dark", "100010111011", 0],
  ])("%s: %s → %i", (_name, bits, score) => {
    expect(linePenalty(line(bits))).toBe(score);
  });

  it.each([
    [55, 10],
    [59, 10],
    [60, 20],
    [50, 0],
    [41, 10],
    [40, 20],
  ])("on 10 × 10 modules, %i dark cost %i: whole steps of 5 in the hundred, rounded down", (dark, score) => {
    expect(darkSharePenalty(dark, 10)).toBe(score);
  });

  it.each([
    ["a dark 2 × 2", ["11", "11"], 3 + 100],
    ["a 2 × 2 chequer", ["10", "01"], 0],
    ["a light 5 × 5: runs, blocks and the share", ["00000", "00000", "00000", "00000", "00000"], 5 * 3 + 5 * 3 + 16 * 3 + 100],
  ])("%s scores %i", (_name, rows, score) => {
    expect(penalty(rows.map(line))).toBe(score);
  });
});

describe("reading the codes back", () => {
  const texts = (version: number) => [address(capacity(version)), ...(version > 1 ? [address(capacity(version - 1) + 1)] : [])];

  it("reads every version with every mask back to its text at level M", () => {
    for (let version = 1; version <= 10; version++) {
      for (const text of texts(version)) {
        for (let mask = 0; mask < 8; mask++) {
          const symbol = encodeSymbol(text, mask)!;
          expect(readQr(symbol.modules), `version ${version}, mask ${mask}`).toEqual({ text, version, level: "M", mask });
        }
      }
    }
  });

  it("picks the mask with the lowest penalty, the lower one on a tie, and always the same one", () => {
    for (let version = 1; version <= 10; version++) {
      for (const text of texts(version)) {
        const scores = [0, 1, 2, 3, 4, 5, 6, 7].map((mask) => penalty(encodeSymbol(text, mask)!.modules));
        const chosen = encodeSymbol(text)!;
        expect(chosen.mask).toBe(scores.indexOf(Math.min(...scores)));
        expect(encodeSymbol(text)).toEqual(chosen);
        expect(readQr(chosen.modules).text).toBe(text);
      }
    }
  });

  it("carries text beyond ASCII as its UTF-8 bytes", () => {
    const text = "https://vesk.test/m/Zürich-Büro-😀";
    expect(readQr(encodeQr(text)!).text).toBe(text);
  });
});

describe("the picture", () => {
  it("draws the quiet zone, the paper and one rectangle per dark run", () => {
    const text = address(20);
    const modules = encodeQr(text)!;
    const svg = qrArt(text, () => {})!;
    const side = modules.length + 8;
    expect(svg.getAttribute("class")).toBe("qr-art");
    expect(svg.getAttribute("viewBox")).toBe(`0 0 ${side} ${side}`);
    expect(svg.getAttribute("role")).toBe("img");
    expect(svg.getAttribute("aria-label")).toBe("A QR code holding the link to the meeting");
    expect(svg.getAttribute("shape-rendering")).toBe("crispEdges");
    const [paper, ink] = [...svg.children] as SVGElement[];
    expect([paper!.tagName, paper!.getAttribute("width"), paper!.getAttribute("height"), paper!.style.fill]).toEqual(["rect", String(side), String(side), "var(--qr-paper)"]);
    expect([ink!.tagName, ink!.style.fill]).toEqual(["path", "var(--qr-ink)"]);
    // Painting the path's rectangles gives back the modules, shifted by the quiet zone.
    const painted = Array.from({ length: side }, () => new Array<boolean>(side).fill(false));
    const runs = [...ink!.getAttribute("d")!.matchAll(/M(\d+) (\d+)h(\d+)v1h-(\d+)z/g)];
    expect(runs.map((m) => m[0]).join("")).toBe(ink!.getAttribute("d"));
    for (const [, x, y, length, back] of runs) {
      expect(back).toBe(length);
      for (let i = 0; i < Number(length); i++) {
        expect(painted[Number(y)]![Number(x) + i]).toBe(false);
        painted[Number(y)]![Number(x) + i] = true;
      }
    }
    expect(painted.slice(4, -4).map((row) => row.slice(4, -4))).toEqual(modules);
    expect(painted.flat().filter(Boolean).length).toBe(modules.flat().filter(Boolean).length);
  });

  it.each([
    ["nothing", "", 0],
    ["214 bytes", "a".repeat(214), 214],
    ["107 é", "é".repeat(107), 107],
  ])("reports an address of %s that will not encode and draws nothing", (_name, text, chars) => {
    const reports: [string, string, unknown][] = [];
    expect(qrArt(text, (kind, error, properties) => reports.push([kind, (error as Error).message, properties]))).toBeNull();
    expect(reports).toEqual([["qr_encode", "address will not encode", { chars }]]);
  });
});
