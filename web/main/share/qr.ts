// The QR code of a meeting's public link, drawn here from fixed tables: the address's UTF-8 bytes
// in byte mode, error-correction level M, versions 1 to 10 (21 to 57 modules a side), the
// standard Reed–Solomon blocks, function patterns, zigzag placement and the cheapest of the
// eight masks.

/** The most bytes a code holds: byte mode at version 10, level M. */
export const QR_MAX_BYTES = 213;
export const QR_MAX_VERSION = 10;

/** Level M per version: error-correction codewords per block, then [count, data codewords] of group 1 and group 2. */
const BLOCKS: readonly (readonly [ec: number, g1: readonly [number, number], g2: readonly [number, number] | null])[] = [
  [10, [1, 16], null],
  [16, [1, 28], null],
  [26, [1, 44], null],
  [18, [2, 32], null],
  [24, [2, 43], null],
  [16, [4, 27], null],
  [18, [4, 31], null],
  [22, [2, 38], [2, 39]],
  [22, [3, 36], [2, 37]],
  [26, [4, 43], [1, 44]],
];

/** Alignment pattern centre coordinates of versions 1 to 10 (version 1 has none). */
const ALIGNMENT: readonly (readonly number[])[] = [
  [],
  [6, 18],
  [6, 22],
  [6, 26],
  [6, 30],
  [6, 34],
  [6, 22, 38],
  [6, 24, 42],
  [6, 26, 46],
  [6, 28, 50],
];

const FORMAT_GENERATOR = 0b10100110111; // 1335
const FORMAT_XOR = 0b101010000010010; // 21522
const VERSION_GENERATOR = 0b1111100100101; // 7973
const FIELD_POLYNOMIAL = 0b100011101; // 285

export type Matrix = boolean[][];

const encoder = new TextEncoder();

export const utf8 = (text: string): Uint8Array => encoder.encode(text);

export const sizeOf = (version: number): number => 4 * version + 17;

/** A text encodes when its UTF-8 form has 1 to 213 bytes. */
export function encodable(text: string): boolean {
  const bytes = utf8(text).length;
  return bytes >= 1 && bytes <= QR_MAX_BYTES;
}

export function alignmentCentres(version: number): readonly number[] {
  return ALIGNMENT[version - 1] ?? [];
}

function blocksOf(version: number): { ec: number; data: number[] } {
  const [ec, g1, g2] = BLOCKS[version - 1]!;
  const data: number[] = [];
  for (const group of g2 ? [g1, g2] : [g1]) for (let i = 0; i < group[0]; i++) data.push(group[1]);
  return { ec, data };
}

export function dataCodewords(version: number): number {
  return blocksOf(version).data.reduce((sum, n) => sum + n, 0);
}

/** The bytes a version holds: its data codewords less the mode and count fields (one more byte of count at version 10). */
export function capacity(version: number): number {
  return dataCodewords(version) - (version >= 10 ? 3 : 2);
}

/** The smallest version that holds this many bytes, or null. */
export function versionFor(bytes: number): number | null {
  if (bytes < 1) return null;
  for (let version = 1; version <= QR_MAX_VERSION; version++) if (capacity(version) >= bytes) return version;
  return null;
}

// ---- GF(256) ----

const EXP = new Uint8Array(512);
const LOG = new Uint8Array(256);
{
  let x = 1;
  for (let i = 0; i < 255; i++) {
    EXP[i] = x;
    LOG[x] = i;
    x <<= 1;
    if (x & 0x100) x ^= FIELD_POLYNOMIAL;
  }
  for (let i = 255; i < 512; i++) EXP[i] = EXP[i - 255]!;
}

export function gfMultiply(a: number, b: number): number {
  return a === 0 || b === 0 ? 0 : EXP[LOG[a]! + LOG[b]!]!;
}

/** α to the power n. */
export const gfPower = (n: number): number => EXP[((n % 255) + 255) % 255]!;

const generators = new Map<number, Uint8Array>();

/** The generator polynomial with roots α⁰ … α^(n−1), highest power first, its leading 1 left out. */
function generator(n: number): Uint8Array {
  let known = generators.get(n);
  if (known) return known;
  // Coefficients highest power first, the leading 1 included while it is built.
  let poly = [1];
  for (let i = 0; i < n; i++) {
    const next = new Array<number>(poly.length + 1).fill(0);
    for (let j = 0; j < poly.length; j++) {
      next[j]! ^= poly[j]!;
      next[j + 1]! ^= gfMultiply(poly[j]!, gfPower(i));
    }
    poly = next;
  }
  known = Uint8Array.from(poly.slice(1));
  generators.set(n, known);
  return known;
}

/** The n error-correction codewords of one block: the remainder of data · xⁿ divided by the generator. */
export function errorCorrection(data: ArrayLike<number>, n: number): Uint8Array {
  const gen = generator(n);
  const rest = new Uint8Array(n);
  for (let i = 0; i < data.length; i++) {
    const factor = data[i]! ^ rest[0]!;
    rest.copyWithin(0, 1);
    rest[n - 1] = 0;
    for (let j = 0; j < n; j++) rest[j]! ^= gfMultiply(gen[j]!, factor);
  }
  return rest;
}

// ---- codewords ----

/** The data codewords: mode 0100, the byte count, the bytes, the terminator, then pads 236 and 17. */
export function dataBits(bytes: Uint8Array, version: number): Uint8Array {
  const total = dataCodewords(version);
  const bits: number[] = [];
  const put = (value: number, length: number) => {
    for (let i = length - 1; i >= 0; i--) bits.push((value >>> i) & 1);
  };
  put(0b0100, 4);
  put(bytes.length, version >= 10 ? 16 : 8);
  for (const byte of bytes) put(byte, 8);
  const room = total * 8;
  put(0, Math.min(4, room - bits.length));
  put(0, (8 - (bits.length % 8)) % 8);
  const words = new Uint8Array(total);
  for (let i = 0; i < bits.length / 8; i++) {
    let word = 0;
    for (let b = 0; b < 8; b++) word = (word << 1) | bits[i * 8 + b]!;
    words[i] = word;
  }
  for (let i = bits.length / 8, pad = 0; i < total; i++, pad++) words[i] = pad % 2 === 0 ? 236 : 17;
  return words;
}

/** The final sequence: data codewords interleaved across the blocks, then their error-correction codewords. */
export function interleave(words: Uint8Array, version: number): Uint8Array {
  const { ec, data } = blocksOf(version);
  const blocks: Uint8Array[] = [];
  let at = 0;
  for (const length of data) {
    blocks.push(words.subarray(at, at + length));
    at += length;
  }
  const corrections = blocks.map((block) => errorCorrection(block, ec));
  const out: number[] = [];
  const longest = Math.max(...data);
  for (let i = 0; i < longest; i++) for (const block of blocks) if (i < block.length) out.push(block[i]!);
  for (let i = 0; i < ec; i++) for (const correction of corrections) out.push(correction[i]!);
  return Uint8Array.from(out);
}

// ---- the symbol ----

/** BCH(15,5) of level M's indicator 00 and the mask, masked with 21522. */
export function formatBits(mask: number): number {
  const data = mask & 7;
  let rest = data << 10;
  for (let bit = 14; bit >= 10; bit--) if (rest & (1 << bit)) rest ^= FORMAT_GENERATOR << (bit - 10);
  return ((data << 10) | rest) ^ FORMAT_XOR;
}

/** The version number followed by its BCH(18,6) remainder. */
export function versionBits(version: number): number {
  let rest = version << 12;
  for (let bit = 17; bit >= 12; bit--) if (rest & (1 << bit)) rest ^= VERSION_GENERATOR << (bit - 12);
  return (version << 12) | rest;
}

class Grid {
  readonly size: number;
  readonly dark: Matrix;
  readonly reserved: boolean[][];

  constructor(readonly version: number) {
    this.size = sizeOf(version);
    this.dark = Array.from({ length: this.size }, () => new Array<boolean>(this.size).fill(false));
    this.reserved = Array.from({ length: this.size }, () => new Array<boolean>(this.size).fill(false));
    this.functionPatterns();
  }

  private fix(row: number, column: number, dark: boolean): void {
    if (row < 0 || column < 0 || row >= this.size || column >= this.size) return;
    this.dark[row]![column] = dark;
    this.reserved[row]![column] = true;
  }

  private functionPatterns(): void {
    const size = this.size;
    // The finders with their light separators.
    for (const [top, left] of [[0, 0], [0, size - 7], [size - 7, 0]] as const) {
      for (let r = -1; r <= 7; r++) {
        for (let c = -1; c <= 7; c++) {
          const ring = Math.max(Math.abs(r - 3), Math.abs(c - 3));
          this.fix(top + r, left + c, ring !== 2 && ring !== 4);
        }
      }
    }
    // The timing patterns.
    for (let i = 8; i < size - 8; i++) {
      this.fix(6, i, i % 2 === 0);
      this.fix(i, 6, i % 2 === 0);
    }
    // The alignment patterns, but those that would sit on a finder.
    const centres = alignmentCentres(this.version);
    const last = centres.length - 1;
    centres.forEach((row, i) => {
      centres.forEach((column, j) => {
        if ((i === 0 && j === 0) || (i === 0 && j === last) || (i === last && j === 0)) return;
        for (let r = -2; r <= 2; r++) for (let c = -2; c <= 2; c++) this.fix(row + r, column + c, Math.max(Math.abs(r), Math.abs(c)) !== 1);
      });
    });
    // The format areas, filled when the mask is known; and the dark module.
    this.writeFormat(0);
    this.fix(size - 8, 8, true);
    // The version blocks.
    if (this.version >= 7) {
      const bits = versionBits(this.version);
      for (let i = 0; i < 18; i++) {
        const dark = ((bits >>> i) & 1) === 1;
        const a = Math.floor(i / 3);
        const b = size - 11 + (i % 3);
        this.fix(a, b, dark);
        this.fix(b, a, dark);
      }
    }
  }

  /** Both copies of the format information. */
  writeFormat(mask: number, into: Matrix = this.dark): void {
    const size = this.size;
    const bits = formatBits(mask);
    const set = (row: number, column: number, i: number) => {
      into[row]![column] = ((bits >>> i) & 1) === 1;
      this.reserved[row]![column] = true;
    };
    for (let i = 0; i <= 5; i++) set(i, 8, i);
    set(7, 8, 6);
    set(8, 8, 7);
    set(8, 7, 8);
    for (let i = 9; i <= 14; i++) set(8, 14 - i, i);
    for (let i = 0; i <= 7; i++) set(8, size - 1 - i, i);
    for (let i = 8; i <= 14; i++) set(size - 15 + i, 8, i);
  }

  /** The codewords' bits in the zigzag, two columns at a time from the right, skipping the timing column. */
  place(codewords: Uint8Array): void {
    const size = this.size;
    const total = codewords.length * 8;
    let i = 0;
    let upward = true;
    for (let right = size - 1; right >= 1; right -= 2) {
      if (right === 6) right = 5;
      for (let step = 0; step < size; step++) {
        const row = upward ? size - 1 - step : step;
        for (const column of [right, right - 1]) {
          if (this.reserved[row]![column]) continue;
          // Modules left over after the last codeword stay light.
          if (i < total) this.dark[row]![column] = ((codewords[i >>> 3]! >>> (7 - (i & 7))) & 1) === 1;
          i++;
        }
      }
      upward = !upward;
    }
  }

  /** A copy with the mask applied to the data modules and its format information written. */
  masked(mask: number): Matrix {
    const out = this.dark.map((row) => [...row]);
    for (let r = 0; r < this.size; r++) {
      for (let c = 0; c < this.size; c++) if (!this.reserved[r]![c] && MASKS[mask]!(r, c)) out[r]![c] = !out[r]![c];
    }
    this.writeFormat(mask, out);
    return out;
  }
}

/** The eight mask conditions, r the row and c the column: a true module is flipped. */
export const MASKS: readonly ((r: number, c: number) => boolean)[] = [
  (r, c) => (r + c) % 2 === 0,
  (r) => r % 2 === 0,
  (_r, c) => c % 3 === 0,
  (r, c) => (r + c) % 3 === 0,
  (r, c) => (Math.floor(r / 2) + Math.floor(c / 3)) % 2 === 0,
  (r, c) => ((r * c) % 2) + ((r * c) % 3) === 0,
  (r, c) => (((r * c) % 2) + ((r * c) % 3)) % 2 === 0,
  (r, c) => (((r + c) % 2) + ((r * c) % 3)) % 2 === 0,
];

// ---- the penalty ----

const FINDER_LIKE = [true, false, true, true, true, false, true];

/** One line's runs and finder-like patterns; beyond its ends the line counts as light. */
export function linePenalty(line: readonly boolean[]): number {
  let score = 0;
  let run = 1;
  for (let i = 1; i <= line.length; i++) {
    if (i < line.length && line[i] === line[i - 1]) run++;
    else {
      if (run >= 5) score += run - 2;
      run = 1;
    }
  }
  const light = (i: number) => i < 0 || i >= line.length || !line[i];
  for (let i = 0; i + 7 <= line.length; i++) {
    if (!FINDER_LIKE.every((dark, k) => line[i + k] === dark)) continue;
    const before = light(i - 1) && light(i - 2) && light(i - 3) && light(i - 4);
    const after = light(i + 7) && light(i + 8) && light(i + 9) && light(i + 10);
    if (before || after) score += 40;
  }
  return score;
}

/** The mask penalty: runs, 2 × 2 blocks, finder-like patterns and the dark share. */
export function penalty(matrix: Matrix): number {
  const size = matrix.length;
  let score = 0;
  for (let r = 0; r < size; r++) score += linePenalty(matrix[r]!);
  for (let c = 0; c < size; c++) score += linePenalty(matrix.map((row) => row[c]!));
  let dark = 0;
  for (let r = 0; r < size; r++) {
    for (let c = 0; c < size; c++) {
      const here = matrix[r]![c]!;
      if (here) dark++;
      if (r + 1 < size && c + 1 < size && matrix[r]![c + 1] === here && matrix[r + 1]![c] === here && matrix[r + 1]![c + 1] === here) score += 3;
    }
  }
  return score + darkSharePenalty(dark, size);
}

/** 10 for every whole 5 % the dark share lies away from one half, rounded down. */
export function darkSharePenalty(dark: number, size: number): number {
  const all = size * size;
  return 10 * Math.floor(Math.abs(dark * 100 - all * 50) / (all * 5));
}

// ---- encoding ----

export interface QrSymbol {
  version: number;
  mask: number;
  modules: Matrix;
}

/** The symbol of a text, with the mask forced when given; null when the text does not fit. */
export function encodeSymbol(text: string, forcedMask?: number): QrSymbol | null {
  const bytes = utf8(text);
  const version = versionFor(bytes.length);
  if (version === null) return null;
  const grid = new Grid(version);
  grid.place(interleave(dataBits(bytes, version), version));
  if (forcedMask !== undefined) return { version, mask: forcedMask, modules: grid.masked(forcedMask) };
  let best: QrSymbol | null = null;
  let lowest = Infinity;
  for (let mask = 0; mask < 8; mask++) {
    const modules = grid.masked(mask);
    const score = penalty(modules);
    // A tie keeps the lower mask.
    if (score < lowest) {
      lowest = score;
      best = { version, mask, modules };
    }
  }
  return best;
}

/** The text's symbol as rows of modules (true = dark), or null. */
export function encodeQr(text: string): Matrix | null {
  return encodeSymbol(text)?.modules ?? null;
}
