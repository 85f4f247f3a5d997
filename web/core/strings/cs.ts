// The Czech table. Until its translations are written it reads the English texts;
// its own are the language's name, the month names, the date forms.

import { general, topics } from "./en";
import { assemble } from "./topics";
import type { GeneralStrings, LanguageTable } from "./types";

const own: GeneralStrings = {
  ...general,
  langName: "Čeština",
  dateDay: "{d}. {m}",
  dateDayYear: "{d}. {m} {y}",
};

export const cs: LanguageTable = {
  months: ["led", "úno", "bře", "dub", "kvě", "čvn", "čvc", "srp", "zář", "říj", "lis", "pro"],
  monthsLong: ["leden", "únor", "březen", "duben", "květen", "červen", "červenec", "srpen", "září", "říjen", "listopad", "prosinec"],
  strings: assemble(own, ...topics),
};
