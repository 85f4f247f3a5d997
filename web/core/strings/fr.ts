// The French table. Until its translations are written it reads the English texts;
// its own are the language's name, the month names.

import { general, topics } from "./en";
import { assemble } from "./topics";
import type { GeneralStrings, LanguageTable } from "./types";

const own: GeneralStrings = {
  ...general,
  langName: "Français",
};

export const fr: LanguageTable = {
  months: ["janv.", "févr.", "mars", "avr.", "mai", "juin", "juil.", "août", "sept.", "oct.", "nov.", "déc."],
  monthsLong: ["janvier", "février", "mars", "avril", "mai", "juin", "juillet", "août", "septembre", "octobre", "novembre", "décembre"],
  strings: assemble(own, ...topics),
};
