// The Italian table. Until its translations are written it reads the English texts;
// its own are the language's name, the month names.

import { general, topics } from "./en";
import { assemble } from "./topics";
import type { GeneralStrings, LanguageTable } from "./types";

const own: GeneralStrings = {
  ...general,
  langName: "Italiano",
};

export const it: LanguageTable = {
  months: ["gen", "feb", "mar", "apr", "mag", "giu", "lug", "ago", "set", "ott", "nov", "dic"],
  monthsLong: ["gennaio", "febbraio", "marzo", "aprile", "maggio", "giugno", "luglio", "agosto", "settembre", "ottobre", "novembre", "dicembre"],
  strings: assemble(own, ...topics),
};
