// The search's pure text functions: typed words, the other-script forms, terms, folding, match
// ranges, our two stemmers rule by rule, the Snowball stemmers against the reference library's
// stems, and the stem prefix.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { beforeAll, describe, expect, it } from "vitest";
import { bulgarianStem } from "../main/search/bulgarian";
import { porterStem } from "../main/search/porter";
import { SNOWBALL } from "../main/search/snowball";
import { loadStemmers, stemPrefix, stemmersFor, withStemmers } from "../main/search/stem";
import {
  foldForMatch,
  matchCount,
  matchRanges,
  plainTerms,
  queryTerms,
  searchWords,
  transliterate,
} from "../main/search/text";

// Runs first: the Snowball stemmers are not there until a search asks for them.
describe("the Snowball stemmers' chunk", () => {
  it("loads when asked for, and a search waits for it", async () => {
    expect(stemmersFor("meetings")).toEqual([porterStem]);
    expect(stemmersFor("москва")).toEqual([bulgarianStem]);
    expect(stemmersFor("συναντήσεις")).toEqual([]);
    const ran: number[] = [];
    withStemmers(() => ran.push(stemmersFor("meetings").length));
    expect(ran).toEqual([]);
    expect(await loadStemmers()).toBe(true);
    expect(ran).toEqual([11]);
    withStemmers(() => ran.push(stemmersFor("συναντήσεις").length));
    expect(ran).toEqual([11, 1]);
  });
});

describe("searchWords", () => {
  it.each([
    ["İstanbul", ["istanbul"]],
    ["a-b c", ["a", "b", "c"]],
    ["  --Hello,   WORLD!! ", ["hello", "world"]],
    ["snake_case x2 ٣٤", ["snake_case", "x2", "٣٤"]],
    ["?!", []],
    ["", []],
    ["Ünïcode ΣΟΦΙΑ", ["ünïcode", "σοφια"]],
  ])("%j → %j", (text, words) => {
    expect(searchWords(text)).toEqual(words);
  });

  it("keeps only the first 12 words", () => {
    const twenty = Array.from({ length: 20 }, (_, i) => `w${i}`).join(" ");
    expect(searchWords(twenty)).toEqual(Array.from({ length: 12 }, (_, i) => `w${i}`));
  });
});

describe("transliterate", () => {
  it.each([
    ["shtast", "щаст"],
    ["Москва", "moskva"],
    ["abc1", "абц1"],
    ["zhenya", "женя"],
    ["щука", "shtuka"],
    ["ъгъл", "agal"],
    ["x", null],
    ["ж", null],
    ["año", null],
    ["abcд", null],
    ["123", null],
    ["", null],
  ])("%j → %j", (word, form) => {
    expect(transliterate(word)).toBe(form);
  });
});

describe("terms", () => {
  beforeAll(() => loadStemmers());
  it("queryTerms gives each word's prefix, then that of its other-script form", () => {
    expect(queryTerms("Meetings, Москва!")).toEqual(["meet", "меетингс", "москв", "moskv"]);
  });

  it("plainTerms keeps the words whole and adds the other-script forms", () => {
    expect(plainTerms(["anna", "иван", "año", "x"])).toEqual(["anna", "анна", "иван", "ivan", "año", "x"]);
  });
});

describe("foldForMatch", () => {
  it.each([
    ["İstanbul", "istanbul"],
    ["ÀÉÎ Straße", "àéî straße"],
    // "ẞ" lowers to one unit; "İ" would lower to two and is read as "i" first.
    ["XİẞY", "xißy"],
  ])("%j → %j", (text, folded) => {
    expect(foldForMatch(text)).toBe(folded);
    expect(foldForMatch(text).length).toBe(text.length);
  });

  it("lowers letters outside the BMP in place", () => {
    const text = "\u{10400}A";
    expect(foldForMatch(text)).toBe("\u{10428}a");
  });
});

describe("matchRanges", () => {
  it("a term matches only at a word start and covers the whole word", () => {
    expect(matchRanges("мостът", ["мост"])).toEqual([[0, 6]]);
    expect(matchRanges("омост", ["мост"])).toEqual([]);
    expect(matchRanges("the meetings met", ["meet"])).toEqual([[4, 12]]);
  });

  it("two terms in one word give one range; overlapping ones merge", () => {
    expect(matchRanges("meetings", ["meet", "meeting"])).toEqual([[0, 8]]);
    expect(matchRanges("ab-cd ab", ["ab", "cd"])).toEqual([[0, 2], [3, 5], [6, 8]]);
    expect(matchCount("ab-cd ab", ["ab", "cd"])).toBe(3);
  });

  it("a term with a non-word character runs over it to the end of the word it ends in", () => {
    expect(matchRanges("x a-b", ["a-b"])).toEqual([[2, 5]]);
    expect(matchRanges("x a-bc", ["a-b"])).toEqual([[2, 6]]);
  });

  it("offsets are UTF-16 units into the given text, after an emoji and around İ", () => {
    const emoji = "😀 hello";
    expect(matchRanges(emoji, ["hel"])).toEqual([[3, 8]]);
    // A letter outside the BMP is a word character: no match inside a word.
    expect(matchRanges("𝒜hello", ["hel"])).toEqual([]);
    const dotted = "Ünİstanbul İzmir";
    const ranges = matchRanges(dotted, ["ist", "izm"]);
    expect(ranges).toEqual([[11, 16]]);
    expect(dotted.slice(11, 16)).toBe("İzmir");
    expect(matchRanges("İstanbul", ["istan"]).map(([a, b]) => "İstanbul".slice(a, b))).toEqual(["İstanbul"]);
  });

  it("is empty for an empty text, no terms, or an empty term", () => {
    expect(matchRanges("", ["a"])).toEqual([]);
    expect(matchRanges("abc", [])).toEqual([]);
    expect(matchRanges("abc", [""])).toEqual([]);
  });
});

describe("porterStem", () => {
  it.each([
    // Step 2, one word per suffix.
    ["relational", "relat"], ["conditional", "condit"], ["valenci", "valenc"], ["hesitanci", "hesit"],
    ["digitizer", "digit"], ["possibli", "possibl"], ["radicalli", "radic"], ["differentli", "differ"],
    ["vileli", "vile"], ["analogousli", "analog"], ["vietnamization", "vietnam"],
    ["predication", "predic"], ["operator", "oper"], ["feudalism", "feudal"],
    ["decisiveness", "decis"], ["hopefulness", "hope"], ["callousness", "callous"],
    ["formaliti", "formal"], ["sensitiviti", "sensit"], ["sensibiliti", "sensibl"],
    ["technologi", "technolog"],
    // Step 3.
    ["triplicate", "triplic"], ["formative", "form"], ["formalize", "formal"],
    ["electriciti", "electr"], ["electrical", "electr"], ["hopeful", "hope"], ["goodness", "good"],
    // Step 4.
    ["revival", "reviv"], ["allowance", "allow"], ["inference", "infer"], ["airliner", "airlin"],
    ["gyroscopic", "gyroscop"], ["adjustable", "adjust"], ["defensible", "defens"],
    ["irritant", "irrit"], ["replacement", "replac"], ["adjustment", "adjust"],
    ["dependent", "depend"], ["homologou", "homolog"], ["communism", "commun"],
    ["activate", "activ"], ["angulariti", "angular"], ["homologous", "homolog"],
    ["effective", "effect"], ["bowdlerize", "bowdler"],
    // "ion" goes only after "s" or "t", which stays.
    ["adoption", "adopt"], ["admission", "admiss"], ["region", "region"],
    // A leading "y" is a consonant, so "ying" has no vowel before "ing".
    ["ying", "ying"],
    // Under 3 letters nothing changes.
    ["as", "as"], ["is", "is"],
  ])("%s → %s", (word, stem) => {
    expect(porterStem(word)).toBe(stem);
  });
});

describe("bulgarianStem", () => {
  it.each([
    ["сок", "сок"], // under 4 letters
    ["стол", "стол"],
    ["училища", "учил"], // "ища" at the end: cut, nothing else
    ["учителият", "учител"], // article "ият"
    ["градът", "град"], // article "ът"
    ["селото", "сел"], // article "то", then the final "о"
    ["мъжете", "мъж"], // article "те"
    ["жената", "жен"], // article "та"
    ["поезия", "поез"], // article "ия"
    ["денят", "ден"], // article "ят"
    ["дядовци", "дяд"], // plural "овци"
    ["градове", "град"], // plural "ове"
    ["случаеве", "случай"], // plural "еве" → "й"
    ["училищата", "учил"], // article, then plural "ища"
    ["полетата", "пол"], // article, then plural "та"
    ["ученици", "ученик"], // plural "ци" → "к"
    ["подлози", "подлог"], // plural "зи" → "г"
    ["планети", "планят"], // plural "е…и" → "я"
    ["монаси", "монах"], // plural "си" → "х"
    ["столи", "стол"], // plural "и"
    ["земя", "зем"], // final "я"
    ["книга", "книг"], // final "а"
    ["зелен", "зелн"], // "ен" → "н"
    ["театър", "театр"], // "ъ" before the last letter
  ])("%s → %s", (word, stem) => {
    expect(bulgarianStem(word)).toBe(stem);
  });
});

// Written by tools/stem_golden from the reference Snowball library (libstemmer).
const golden = readFileSync(join(__dirname, "fixtures", "stem-golden.tsv"), "utf8")
  .split("\n")
  .filter((line) => line !== "")
  .map((line) => line.split("\t") as [string, string, string]);

describe("Snowball stemmers against the reference stems", () => {
  it("the golden file covers each of the twelve languages with a few dozen words", () => {
    const languages = new Map<string, number>();
    for (const [language] of golden) languages.set(language, (languages.get(language) ?? 0) + 1);
    expect([...languages.keys()].sort()).toEqual(Object.keys(SNOWBALL).sort());
    for (const count of languages.values()) expect(count).toBeGreaterThanOrEqual(24);
  });

  it.each(Object.keys(SNOWBALL))("%s", (language) => {
    const stem = (SNOWBALL as Readonly<Record<string, (word: string) => string>>)[language]!;
    const rows = golden.filter(([l]) => l === language);
    expect(rows.map(([, word]) => [word, stem(word)])).toEqual(rows.map(([, word, ref]) => [word, ref]));
  });
});

describe("stemPrefix", () => {
  beforeAll(() => loadStemmers());
  it("picks the stemmers by script", () => {
    expect(stemmersFor("meetings")).toHaveLength(11);
    expect(stemmersFor("año")).toHaveLength(11);
    expect(stemmersFor("москва")).toHaveLength(2);
    expect(stemmersFor("συναντήσεις")).toHaveLength(1);
    for (const word of ["abc1", "mixмикс", "東京", "a_b"]) expect(stemmersFor(word)).toHaveLength(0);
  });

  it.each([
    ["meetings", "meet"], // the shortest cut of 4 or more
    ["мостът", "мост"],
    ["мост", "мост"], // 4 characters are never shortened
    ["uses", "uses"], // every stemmer cuts below 4: whole
    ["abc1", "abc1"], // no stemmer for digits
    ["συναντήσεις", "συναντ"],
    ["😀😀😀😀😀s", "😀😀😀😀😀s"],
  ])("%s → %s", (word, prefix) => {
    expect(stemPrefix(word)).toBe(prefix);
  });

  it("never goes below 4 code points", () => {
    for (const [, word] of golden) {
      const prefix = stemPrefix(word);
      expect(word.startsWith(prefix)).toBe(true);
      expect([...prefix].length).toBeGreaterThanOrEqual(Math.min(4, [...word].length));
    }
  });
});
