// The prompt sentences handed to an outside assistant, one row per language, kept beside each
// language's table. Serbian in Latin letters is the Serbian Cyrillic row transliterated.

import { prompts as bg } from "./bg";
import { prompts as bs } from "./bs";
import { prompts as cs } from "./cs";
import { prompts as de } from "./de";
import { prompts as el } from "./el";
import { prompts as en } from "./en";
import { prompts as es } from "./es";
import { prompts as fr } from "./fr";
import { prompts as hr } from "./hr";
import { prompts as hu } from "./hu";
import { prompts as it } from "./it";
import { prompts as mk } from "./mk";
import { prompts as nl } from "./nl";
import { prompts as pl } from "./pl";
import { prompts as pt } from "./pt";
import { prompts as ptbr } from "./pt-br";
import { prompts as ro } from "./ro";
import { prompts as ru } from "./ru";
import { prompts as sk } from "./sk";
import { prompts as sr } from "./sr";
import { prompts as tr } from "./tr";
import { transliterateTable } from "./translit";
import type { LanguageCode } from "./index";
import type { PromptRow } from "./types";

const ROWS = {
  bg, en, bs, cs, de, es, fr, hr, it, hu, nl, pl,
  "pt-br": ptbr, pt, ro, sk, "sr-latn": transliterateTable(sr), tr, el, mk, ru, sr,
} as const satisfies Record<LanguageCode, PromptRow>;

/** The prompt sentences of a language, by its code. */
export function promptRow(code: LanguageCode): PromptRow {
  return ROWS[code];
}
