// The translated tables against the rules a translation keeps: nothing left in English but the
// listed words, the product's words as each language's glossary gives them, count texts that
// read right for any number under the one-key-and-count-key rule, and the assistants' prompt rows.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import { LANGUAGE_CODES, promptRow, transliterate, transliterateTable, type LanguageCode } from "../core/index";
import { builtTable as tableOf } from "../core/strings/written";
import { TRANSLATED } from "../core/strings/translated";

const stringsDir = join(import.meta.dirname, "..", "core", "strings");
const readJson = <T>(...path: string[]): T => JSON.parse(readFileSync(join(stringsDir, ...path), "utf8")) as T;

const keys = readFileSync(join(import.meta.dirname, "fixtures", "string-keys.txt"), "utf8").split("\n").filter(Boolean);
const textsOf = (code: LanguageCode) => tableOf(code).strings as Readonly<Record<string, string>>;
const english = textsOf("en");

/** The hand-written language whose rules a table follows: Serbian in Latin letters follows Serbian. */
const writtenAs = (code: LanguageCode): keyof typeof TRANSLATED => (code === "sr-latn" ? "sr" : (code as keyof typeof TRANSLATED));
const finished = LANGUAGE_CODES.filter((code) => code !== "en" && TRANSLATED[writtenAs(code)]);

describe("the list of finished languages", () => {
  it("names every hand-written language", () => {
    expect(Object.keys(TRANSLATED).sort()).toEqual(LANGUAGE_CODES.filter((c) => c !== "en" && c !== "sr-latn").sort());
  });
});

type Allowed = Record<string, Record<string, string>>;
const allowed = readJson<Allowed>("same-as-english.json");
const EVERY = "every language";

describe("texts left as the English ones", () => {
  it("the list has a section for every hand-written language, each entry a known key with its reason", () => {
    expect(Object.keys(allowed).sort()).toEqual([EVERY, ...Object.keys(TRANSLATED)].sort());
    for (const [section, entries] of Object.entries(allowed)) {
      for (const [key, why] of Object.entries(entries)) {
        expect({ section, key, known: keys.includes(key), why: why.trim() !== "" }).toEqual({ section, key, known: true, why: true });
      }
    }
  });

  it.each(finished)("%s equals English only where the list says so, and the list is not stale", (code) => {
    const texts = textsOf(code);
    const own = allowed[writtenAs(code)] ?? {};
    const same = keys.filter((key) => texts[key] === english[key]);
    expect(same.filter((key) => !Object.hasOwn(own, key) && !Object.hasOwn(allowed[EVERY]!, key))).toEqual([]);
    expect(Object.keys(own).filter((key) => texts[key] !== english[key])).toEqual([]);
  });
});

interface Glossary {
  /** An English product word → the forms of its translation, one of which the text holds. */
  terms: Record<string, string[]>;
  /** English word → key → why that key's text rightly goes without the word. */
  apart: Record<string, Record<string, string>>;
  /** Words after a number that stay the same whatever the number ("MB", "min."). */
  units: string[];
  /** Words between two numbers that leave both standing alone ("of" in "3 of 5"). */
  joins: string[];
  /** Count key → why its words after the number stay the same for one and for many. */
  sameForAnyNumber: Record<string, string>;
}

const glossaryOf = (code: LanguageCode): Glossary => readJson<Glossary>("glossary", `${writtenAs(code)}.json`);
/** The product words every glossary settles. */
const CORE_TERMS = ["meeting", "recording", "dictation", "space", "workspace", "label", "transcript", "summary"];
const unplaced = (text: string) => text.replace(/\{[A-Za-z0-9_]+\}/g, " ");
const escape = (word: string) => word.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
const termPattern = (term: string) => new RegExp(`\\b${escape(term).replace(/ /g, "[ -]")}s?\\b`, "i");

describe("the glossaries", () => {
  it.each(finished)("%s: wherever a product word stands in the English text, the text holds its translation", (code) => {
    const glossary = glossaryOf(code);
    expect(CORE_TERMS.filter((term) => !glossary.terms[term]?.length)).toEqual([]);
    const texts = textsOf(code);
    const latin = code === "sr-latn";
    const missing: string[] = [];
    const stale: string[] = [];
    for (const [term, given] of Object.entries(glossary.terms)) {
      const forms = given.map((form) => (latin ? transliterate(form) : form).toLowerCase());
      const pattern = termPattern(term);
      const apart = glossary.apart[term] ?? {};
      for (const key of keys) {
        const holdsTerm = pattern.test(unplaced(english[key]!));
        const carried = forms.some((form) => texts[key]!.toLowerCase().includes(form));
        if (Object.hasOwn(apart, key)) {
          if (!holdsTerm || carried) stale.push(`${term} ${key}`);
        } else if (holdsTerm && !carried) {
          missing.push(`${term} ${key}: ${texts[key]}`);
        }
      }
    }
    expect(missing).toEqual([]);
    expect(stale).toEqual([]);
  });
});

// Each count key with the key the page shows for exactly one (null where there is none).
const countKeys = readJson<Record<string, string | null>>("count-keys.json");
const NUMBERS = [0, 1, 2, 3, 5, 11, 21, 22, 25, 101];
const NUMBER_NAMES = ["n", "m", "max", "members", "h"];
const PLURAL_LOCALE: Partial<Record<LanguageCode, string>> = { "pt-br": "pt-BR", pt: "pt-PT", "sr-latn": "sr-Latn" };

/**
 * Whether every number in the text stands where its form cannot depend on it: after a colon, in
 * parentheses, before a unit, before a joining word and another number, or with no word after it.
 */
function standsAlone(text: string, glossary: Glossary): boolean {
  const after = (rest: string) =>
    /^\s*($|[^\p{L}\s])/u.test(rest) ||
    glossary.units.some((unit) => new RegExp(`^\\s*${escape(unit)}(?!\\p{L})`, "u").test(rest)) ||
    glossary.joins.some((join) => new RegExp(`^\\s*${escape(join)}\\s*\\{(${NUMBER_NAMES.join("|")})\\}`, "u").test(rest));
  for (const match of text.matchAll(new RegExp(`\\{(${NUMBER_NAMES.join("|")})\\}`, "g"))) {
    const before = text.slice(0, match.index);
    const rest = text.slice(match.index + match[0].length);
    const colon = /[:：]\s*$/.test(before);
    const parenthesised = /\(\s*$/.test(before) && /^\s*\)/.test(rest);
    if (!colon && !parenthesised && !after(rest)) return false;
  }
  return true;
}

const fillNumbers = (text: string, n: number) => text.replace(new RegExp(`\\{(${NUMBER_NAMES.join("|")})\\}`, "g"), String(n));

describe("count keys", () => {
  it("are keys of the tables, each with a number in its English text", () => {
    for (const [key, one] of Object.entries(countKeys)) {
      expect({ key, known: keys.includes(key), one: one === null || keys.includes(one) }).toEqual({ key, known: true, one: true });
      expect({ key, text: english[key], numbered: new RegExp(`\\{(${NUMBER_NAMES.join("|")})\\}`).test(english[key]!) }).toMatchObject({ numbered: true });
    }
  });

  it.each(finished)("%s reads right for 0, 1, 2, 3, 5, 11, 21, 22, 25 and 101", (code) => {
    const glossary = glossaryOf(code);
    const rules = new Intl.PluralRules(PLURAL_LOCALE[code] ?? code);
    const texts = textsOf(code);
    const wrong: string[] = [];
    for (const [key, one] of Object.entries(countKeys)) {
      for (const n of NUMBERS) {
        if (n === 1 && one !== null) {
          // The text for exactly one is written for one; where it carries the number, it shows 1.
          if (/\{n\}/.test(texts[one]!) && !fillNumbers(texts[one]!, 1).includes("1")) wrong.push(`${one} @1`);
          continue;
        }
        const text = texts[key]!;
        const shown = fillNumbers(text, n);
        if (!shown.includes(String(n))) wrong.push(`${key} @${n}: the number is not shown`);
        // A text whose words follow the number is written in the form for "other" numbers.
        const category = rules.select(n);
        if (category !== "other" && !standsAlone(text, glossary) && !Object.hasOwn(glossary.sameForAnyNumber, key)) {
          wrong.push(`${key} @${n} (${category}): ${shown}`);
        }
      }
    }
    expect(wrong).toEqual([]);
    expect(Object.keys(glossary.sameForAnyNumber).filter((key) => !Object.hasOwn(countKeys, key))).toEqual([]);
  });

  it.each([
    ["Встреч: {n}", true],
    ["Удалить ({n})", true],
    ["{n} МБ", true],
    ["{n} из {m}", true],
    ["Встречи {n}", true],
    ["{n} встреч", false],
    ["Удалить {n} встречи?", false],
    ["из {m} частей", false],
    ["({n} встреч)", false],
  ])("a Russian-like count text %j stands alone: %s", (text, alone) => {
    expect(standsAlone(text, { terms: {}, apart: {}, units: ["МБ"], joins: ["из"], sameForAnyNumber: {} })).toBe(alone);
  });
});

const PROMPT_NAMES: Record<keyof ReturnType<typeof promptRow>, string[]> = {
  get: ["id"],
  promised: ["what"],
  to: ["name"],
  by: ["when"],
  write: [],
  connect: ["page"],
};
const placeholders = (text: string) => [...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]).sort();

describe("the assistants' prompt rows", () => {
  it.each(LANGUAGE_CODES)("%s has the six sentences with their placeholders", (code) => {
    const row = promptRow(code);
    expect(Object.keys(row).sort()).toEqual(Object.keys(PROMPT_NAMES).sort());
    for (const [sentence, names] of Object.entries(PROMPT_NAMES)) {
      const text = row[sentence as keyof typeof row];
      expect({ sentence, names: placeholders(text), blank: text.trim() === "" }).toEqual({ sentence, names, blank: false });
    }
  });

  it("a finished language writes its own sentences; the others ask in English for a letter in their language", () => {
    for (const code of LANGUAGE_CODES.filter((c) => c !== "en")) {
      const row = promptRow(code);
      const own = Object.values(row).filter((text, i) => text !== Object.values(promptRow("en"))[i]);
      if (finished.includes(code)) expect({ code, own: own.length }).toEqual({ code, own: 6 });
      else expect({ code, write: row.write }).toMatchObject({ write: expect.stringMatching(/^Write it in (?!English)[A-Z][a-z]+( [A-Z][a-z]+)?, in my name/) });
    }
    expect(promptRow("de").write).toMatch(/^Schreib es auf Deutsch/);
  });

  it("Serbian in Latin letters is the Serbian row transliterated", () => {
    expect(promptRow("sr-latn")).toEqual(transliterateTable(promptRow("sr")));
  });
});
