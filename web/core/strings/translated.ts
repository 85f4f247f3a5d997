// Which hand-written tables are translated in full. A finished language is held to every rule
// of the table tests: no text left as the English one but those in same-as-english.json, the
// product's words of its glossary, count texts that read right for any number. The others still
// read the English texts and are held to the shape alone: the keys, the placeholders, no empty
// text. Each language stands on its own line under its name, so finishing one changes one line.
// Serbian in Latin letters follows Serbian Cyrillic.
import type { LanguageCode } from "./index";

export const TRANSLATED: Readonly<Record<Exclude<LanguageCode, "en" | "sr-latn">, boolean>> = {
  // Български
  bg: true,
  // Bosanski
  bs: true,
  // Čeština
  cs: true,
  // Deutsch
  de: true,
  // Español
  es: true,
  // Français
  fr: true,
  // Hrvatski
  hr: true,
  // Italiano
  it: true,
  // Magyar
  hu: true,
  // Nederlands
  nl: true,
  // Polski
  pl: true,
  // Português (Brasil)
  "pt-br": true,
  // Português (Portugal)
  pt: true,
  // Română
  ro: true,
  // Slovenčina
  sk: true,
  // Türkçe
  tr: true,
  // Ελληνικά
  el: true,
  // Македонски
  mk: true,
  // Русский
  ru: true,
  // Српски
  sr: true,
};
