// The Dutch table. Until its translations are written it reads the English texts;
// its own are the language's name, the month names.

import { general, topics } from "./en";
import { assemble } from "./topics";
import type { GeneralStrings, LanguageTable } from "./types";

const own: GeneralStrings = {
  ...general,
  langName: "Nederlands",
};

export const nl: LanguageTable = {
  months: ["jan", "feb", "mrt", "apr", "mei", "jun", "jul", "aug", "sep", "okt", "nov", "dec"],
  monthsLong: ["januari", "februari", "maart", "april", "mei", "juni", "juli", "augustus", "september", "oktober", "november", "december"],
  strings: assemble(own, ...topics),
};
