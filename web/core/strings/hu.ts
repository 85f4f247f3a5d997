// The Hungarian table. Until its translations are written it reads the English texts;
// its own are the language's name, the month names, the date forms.

import { general, topics } from "./en";
import { assemble } from "./topics";
import type { GeneralStrings, LanguageTable } from "./types";

const own: GeneralStrings = {
  ...general,
  langName: "Magyar",
  dateDay: "{m} {d}.",
  dateDayYear: "{y}. {m} {d}.",
};

export const hu: LanguageTable = {
  months: ["jan.", "febr.", "márc.", "ápr.", "máj.", "jún.", "júl.", "aug.", "szept.", "okt.", "nov.", "dec."],
  monthsLong: ["január", "február", "március", "április", "május", "június", "július", "augusztus", "szeptember", "október", "november", "december"],
  strings: assemble(own, ...topics),
};
