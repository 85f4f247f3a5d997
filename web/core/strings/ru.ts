// The Russian table. Until its translations are written it reads the English texts;
// its own are the language's name, the month names.

import { general, topics } from "./en";
import { assemble } from "./topics";
import type { GeneralStrings, LanguageTable } from "./types";

const own: GeneralStrings = {
  ...general,
  langName: "Русский",
};

export const ru: LanguageTable = {
  months: ["янв.", "февр.", "март", "апр.", "май", "июнь", "июль", "авг.", "сент.", "окт.", "нояб.", "дек."],
  monthsLong: ["январь", "февраль", "март", "апрель", "май", "июнь", "июль", "август", "сентябрь", "октябрь", "ноябрь", "декабрь"],
  strings: assemble(own, ...topics),
};
