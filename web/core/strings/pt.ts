// The European Portuguese table. Until its translations are written it reads the English texts;
// its own are the language's name, the month names.

import { general, topics } from "./en";
import { assemble } from "./topics";
import type { GeneralStrings, LanguageTable } from "./types";

const own: GeneralStrings = {
  ...general,
  langName: "Português (Portugal)",
};

export const pt: LanguageTable = {
  months: ["jan.", "fev.", "mar.", "abr.", "mai.", "jun.", "jul.", "ago.", "set.", "out.", "nov.", "dez."],
  monthsLong: ["janeiro", "fevereiro", "março", "abril", "maio", "junho", "julho", "agosto", "setembro", "outubro", "novembro", "dezembro"],
  strings: assemble(own, ...topics),
};
