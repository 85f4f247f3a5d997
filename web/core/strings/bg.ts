// The Bulgarian table. Until its translations are written it reads the English texts;
// its own are the language's name, the month names and the product's name.

import { general, topics } from "./en";
import { assemble } from "./topics";
import type { GeneralStrings, LanguageTable } from "./types";

const own: GeneralStrings = {
  ...general,
  langName: "Български",
  appName: "Веск",
};

export const bg: LanguageTable = {
  months: ["яну", "фев", "март", "апр", "май", "юни", "юли", "авг", "сеп", "окт", "ное", "дек"],
  monthsLong: ["януари", "февруари", "март", "април", "май", "юни", "юли", "август", "септември", "октомври", "ноември", "декември"],
  strings: assemble(own, ...topics),
};
