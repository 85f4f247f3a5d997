// The German table. Until its translations are written it reads the English texts;
// its own are the language's name, the month names, the date forms.

import { general, topics } from "./en";
import { assemble } from "./topics";
import type { GeneralStrings, LanguageTable } from "./types";

const own: GeneralStrings = {
  ...general,
  langName: "Deutsch",
  dateDay: "{d} {m}",
  dateDayYear: "{d} {m} {y}",
};

export const de: LanguageTable = {
  months: ["Jan", "Feb", "Mär", "Apr", "Mai", "Jun", "Jul", "Aug", "Sep", "Okt", "Nov", "Dez"],
  monthsLong: ["Januar", "Februar", "März", "April", "Mai", "Juni", "Juli", "August", "September", "Oktober", "November", "Dezember"],
  strings: assemble(own, ...topics),
};
