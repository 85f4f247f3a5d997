// The strings module: switching the language, filling texts, dates, labels, Serbian in Latin
// letters, and the integrity of all 22 tables against the key list.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  LANGUAGE_CODES,
  captureStatusLabel,
  dayMonth,
  interpolate,
  meetingStatusLabel,
  monthLong,
  switchLanguage,
  languageName,
  loadTable,
  transliterate,
  type LanguageCode,
  type LanguageTable,
  type SwitchSurroundings,
} from "../core/index";

// Every language's table as a page loads it: its own chunk.
const tables = Object.fromEntries(await Promise.all(LANGUAGE_CODES.map(async (code) => [code, await loadTable(code)] as const))) as Record<
  LanguageCode,
  LanguageTable
>;
const tableOf = (code: LanguageCode): LanguageTable => tables[code];

function surroundings(address: string, { current = "en" as LanguageCode, stores = true } = {}) {
  const seen: string[] = [];
  const around: SwitchSurroundings = {
    current,
    store: (code) => (seen.push(`store ${code}`), stores),
    stamp: (code) => void seen.push(`stamp ${code}`),
    address,
    replace: (a) => void seen.push(`replace ${a}`),
    reload: () => void seen.push("reload"),
  };
  return { around, seen };
}

describe("switching the language", () => {
  it.each([
    { what: "the current language again", code: "en", address: "http://v/index.html", stores: true, seen: [] },
    { what: "an unknown code", code: "xx", address: "http://v/index.html", stores: true, seen: [] },
    {
      what: "a new language",
      code: "de",
      address: "http://v/index.html#meetings",
      stores: true,
      seen: ["store de", "stamp de", "reload"],
    },
    {
      what: "a new language with lang in the address",
      code: "fr",
      address: "http://v/index.html?lang=de&x=1",
      stores: true,
      seen: ["store fr", "stamp fr", "replace http://v/index.html?x=1"],
    },
    {
      what: "only lang in the address",
      code: "fr",
      address: "http://v/index.html?lang=de#a",
      stores: true,
      seen: ["store fr", "stamp fr", "replace http://v/index.html#a"],
    },
    { what: "a refusing storage", code: "de", address: "http://v/index.html?lang=de", stores: false, seen: ["store de"] },
  ])("$what", ({ code, address, stores, seen: expected }) => {
    const { around, seen } = surroundings(address, { stores });
    expect(switchLanguage(code, around)).toBe(expected.includes("reload") || expected.some((s) => s.startsWith("replace")));
    expect(seen).toEqual(expected);
  });
});

describe("interpolation", () => {
  it.each([
    ["{n} of {m} MB", { n: "3" }, "3 of {m} MB"],
    ["{n} of {m} MB", { n: "3", m: "9" }, "3 of 9 MB"],
    ["Stopped: {why}.", { why: "done." }, "Stopped: done."],
    ["Stopped: {why}.", { why: "done" }, "Stopped: done."],
    ["Stopped: {why}.", {}, "Stopped: {why}."],
    ["{why}.. end", { why: "done." }, "done.. end"],
    ["{a_1}+{B2}", { a_1: "x", B2: "y" }, "x+y"],
    ["{a-b} {}", { "a-b": "x", "": "y" }, "{a-b} {}"],
    ["{n}{n}", { n: "$&" }, "$&$&"],
    ["{toString} {constructor}", {}, "{toString} {constructor}"],
  ])("%j with %j gives %j", (text, values, expected) => {
    expect(interpolate(text, values)).toBe(expected);
  });
});

describe("dates and months", () => {
  it.each([
    ["en", 5, 2, 2024, "5 Mar 2024"],
    ["en", 5, 2, undefined, "5 Mar"],
    ["hu", 5, 2, 2024, "2024. márc. 5."],
    ["hu", 5, 2, undefined, "márc. 5."],
    ["en", 5, 12, 2024, "5  2024"],
    ["en", 5, -1, undefined, "5 "],
  ] as const)("%s: day %d, month %d, year %s gives %j", (code, day, month, year, expected) => {
    expect(dayMonth(day, month, year, tableOf(code))).toBe(expected);
  });

  it.each([
    [0, "January"],
    [11, "December"],
    [12, ""],
    [-1, ""],
    [1.5, ""],
  ])("month %d is %j", (index, name) => {
    expect(monthLong(index, tableOf("en"))).toBe(name);
  });
});

describe("status labels", () => {
  it.each([
    ["created", "Queued"],
    ["recording", "Queued"],
    ["uploaded", "Queued"],
    ["transcribing", "Transcribing"],
    ["summarising", "Summarising"],
    ["done", "Done"],
    ["failed", "Failed"],
    ["walled", tableOf("en").strings.walled],
    ["archived", "archived"],
    ["toString", "toString"],
  ])("meeting %s reads %j", (status, label) => {
    expect(meetingStatusLabel(status)).toBe(label);
  });

  it.each([
    ["stopping", "Stopping…"],
    ["stalled", "Interrupted"],
    ["paused", "Paused"],
    ["recording", "Recording"],
    ["idle", ""],
    ["constructor", ""],
  ])("capture %s reads %j", (state, label) => {
    expect(captureStatusLabel(state)).toBe(label);
  });
});

describe("Serbian Cyrillic to Latin", () => {
  it.each([
    ["Џеп", "Džep"],
    ["ЏЕП", "DŽEP"],
    ["ЉУБ", "LJUB"],
    ["Љуб", "Ljub"],
    ["Њ", "Nj"],
    ["Ђорђе Ћосић", "Đorđe Ćosić"],
    ["мој", "moj"],
    ["Йод и мој", "Йод i moj"],
    ["Щука", "Щука"],
    ["Привет", "Privet"],
    ["Vesk и Веск", "Vesk i Vesk"],
    ["ЉA", "LJA"],
    ["Vesk, 5 Mar — {n}", "Vesk, 5 Mar — {n}"],
    ["", ""],
  ])("%j gives %j", (cyrillic, latin) => {
    expect(transliterate(cyrillic)).toBe(latin);
  });
});

const fixtureKeys = readFileSync(join(import.meta.dirname, "fixtures", "string-keys.txt"), "utf8").split("\n").filter(Boolean);
const placeholders = (text: string) => new Set([...text.matchAll(/\{([A-Za-z0-9_]+)\}/g)].map((m) => m[1]));
// Characters no text may carry: control characters, invisible marks that change direction or
// join words, the byte-order mark, and the stand-in for a character that was lost.
const STRAY = /[\u0000-\u001f\u007f-\u009f\u200b-\u200f\u2028-\u202e\u2060-\u2064\u2066-\u2069\ufeff\ufffd]/u;
// Half of a surrogate pair: a text that cannot be written as UTF-8.
const LONE_SURROGATE = /[\ud800-\udbff](?![\udc00-\udfff])|(?<![\ud800-\udbff])[\udc00-\udfff]/;
const english = tableOf("en");

const NAMES: Record<LanguageCode, string> = {
  bg: "Български", en: "English", bs: "Bosanski", cs: "Čeština", de: "Deutsch", es: "Español",
  fr: "Français", hr: "Hrvatski", it: "Italiano", hu: "Magyar", nl: "Nederlands", pl: "Polski",
  "pt-br": "Português (Brasil)", pt: "Português (Portugal)", ro: "Română", sk: "Slovenčina",
  "sr-latn": "Srpski", tr: "Türkçe", el: "Ελληνικά", mk: "Македонски", ru: "Русский", sr: "Српски",
};

// The locale whose stand-alone month names each table carries.
const INTL_LOCALE: Partial<Record<LanguageCode, string>> = { "pt-br": "pt-BR", pt: "pt-PT", sr: "sr-Cyrl" };

// The names a month takes standing alone: a short month formatted by itself, and a full
// month as written beside a year (formatted by itself, Greek gives the form of a date,
// "5 Ιανουαρίου", where a heading needs "Ιανουάριος").
function intlMonths(locale: string, month: "short" | "long"): string[] {
  const format = new Intl.DateTimeFormat(locale, month === "short" ? { month, timeZone: "UTC" } : { month, year: "numeric", timeZone: "UTC" });
  return Array.from({ length: 12 }, (_, i) => format.formatToParts(Date.UTC(2024, i, 15)).find((p) => p.type === "month")?.value ?? "");
}

describe("the 22 tables", () => {
  it("list the languages in registry order", () => {
    expect(LANGUAGE_CODES).toEqual(Object.keys(NAMES));
  });

  it("the key list fixture holds 1,810 distinct keys", () => {
    expect(fixtureKeys).toHaveLength(1810);
    expect(new Set(fixtureKeys).size).toBe(1810);
  });

  it.each(LANGUAGE_CODES)("%s holds exactly the listed keys, each a clean text with the English placeholders", (code) => {
    const { strings } = tableOf(code);
    expect(Object.keys(strings).sort()).toEqual([...fixtureKeys].sort());
    for (const key of fixtureKeys) {
      const text = (strings as Record<string, unknown>)[key];
      expect({ key, type: typeof text }).toEqual({ key, type: "string" });
      const own = [...placeholders(text as string)].sort();
      const englishOnes = [...placeholders((english.strings as Record<string, string>)[key] ?? "")].sort();
      expect({ key, placeholders: own }).toEqual({ key, placeholders: englishOnes });
      expect({ key, empty: (text as string).trim() === "" }).toEqual({ key, empty: false });
      expect({ key, halfCharacter: LONE_SURROGATE.test(text as string), stray: (text as string).match(STRAY) }).toEqual({ key, halfCharacter: false, stray: null });
    }
  });

  it.each(LANGUAGE_CODES)("%s names itself and the product, and the page names it so before loading it", (code) => {
    const { strings } = tableOf(code);
    expect(strings.langName).toBe(NAMES[code]);
    expect(languageName(code)).toBe(strings.langName);
    expect(strings.appName).toBe(code === "bg" ? "Веск" : "Vesk");
  });

  it("writes the product's Bulgarian name in Cyrillic letters", () => {
    expect(Buffer.from(tableOf("bg").strings.appName, "utf8").toString("hex")).toBe("d092d0b5d181d0ba");
  });

  it("derives Serbian in Latin letters from Serbian Cyrillic, all but its name", () => {
    const sr = tableOf("sr");
    const latin = tableOf("sr-latn");
    for (const key of fixtureKeys as (keyof typeof sr.strings)[]) {
      if (key === "langName") continue;
      expect({ key, text: latin.strings[key] }).toEqual({ key, text: transliterate(sr.strings[key]) });
    }
    expect(latin.months).toEqual(sr.months.map(transliterate));
    expect(latin.monthsLong).toEqual(sr.monthsLong.map(transliterate));
    expect(latin.monthsLong[0]).toMatch(/^[a-zšđčćž]+$/);
  });

  it("loads each table once, however often a page asks for it", async () => {
    const [latin, again] = await Promise.all([loadTable("sr-latn"), loadTable("sr-latn")]);
    expect(latin).toBe(tableOf("sr-latn"));
    expect(again).toBe(latin);
  });

  it.each(LANGUAGE_CODES.filter((c) => c !== "sr-latn"))("%s carries the stand-alone month names of its language", (code) => {
    const table = tableOf(code);
    expect(table.months).toHaveLength(12);
    expect(table.monthsLong).toHaveLength(12);
    const locale = INTL_LOCALE[code] ?? code;
    const short = intlMonths(locale, "short");
    if (code === "en") {
      expect(table.months).toEqual(["Jan", "Feb", "Mar", "Apr", "May", "Jun", "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"]);
    } else if (short.every((m) => /^\d+$/.test(m))) {
      // Where the platform has only month numbers (Bulgarian), the table keeps the language's
      // abbreviations: each begins as its full name does.
      table.months.forEach((m, i) => expect(table.monthsLong[i]!.startsWith(m.slice(0, 3))).toBe(true));
    } else {
      expect(table.months).toEqual(short);
    }
    expect(table.monthsLong).toEqual(intlMonths(locale, "long"));
  });

  it.each([
    ["en", "{d} {m}", "{d} {m} {y}"],
    ["de", "{d} {m}", undefined],
    ["cs", "{d}. {m}", undefined],
    ["hu", "{m} {d}.", "{y}. {m} {d}."],
    ["pt-br", undefined, "{d} de {m} de {y}"],
  ] as const)("%s writes dates as %j and %j", (code, day, dayYear) => {
    const { strings } = tableOf(code);
    if (day) expect(strings.dateDay).toBe(day);
    if (dayYear) expect(strings.dateDayYear).toBe(dayYear);
  });

  it("English has a text for one and a text for any other number where a count needs them", () => {
    const { strings } = english;
    expect([strings.oneMeeting, strings.meetingsCount]).toEqual(["1 meeting", "{n} meetings"]);
    for (const key of fixtureKeys) {
      const text = (english.strings as Record<string, string>)[key]!;
      expect({ key, empty: text.trim() === "" }).toEqual({ key, empty: false });
    }
  });
});

describe("words for this program's system", () => {
  it.each(LANGUAGE_CODES)("%s: the output hint names Windows, never macOS", (code) => {
    const hint = tableOf(code).strings.settingsOutputHint;
    expect(hint).toMatch(/Windows/);
    expect(hint).not.toMatch(/mac ?OS/i);
  });
});
