// Every hand-written language table, for the build, which writes each into a chunk of its own,
// and for the tests of the tables. No page imports this: a page loads its one language's chunk.
import { bg } from "./bg.ts";
import { bs } from "./bs.ts";
import { cs } from "./cs.ts";
import { de } from "./de.ts";
import { el } from "./el.ts";
import { en } from "./en.ts";
import { es } from "./es.ts";
import { fr } from "./fr.ts";
import { hr } from "./hr.ts";
import { hu } from "./hu.ts";
import { it } from "./it.ts";
import { mk } from "./mk.ts";
import { nl } from "./nl.ts";
import { pl } from "./pl.ts";
import { pt } from "./pt.ts";
import { ptbr } from "./pt-br.ts";
import { ro } from "./ro.ts";
import { ru } from "./ru.ts";
import { sk } from "./sk.ts";
import { sr } from "./sr.ts";
import { tr } from "./tr.ts";
import type { LanguageCode } from "./codes.ts";
import { latinTable } from "./translit.ts";
import type { LanguageTable } from "./types.ts";

export const WRITTEN: Readonly<Record<Exclude<LanguageCode, "sr-latn">, LanguageTable>> = {
  bg, en, bs, cs, de, es, fr, hr, it, hu, nl, pl, "pt-br": ptbr, pt, ro, sk, tr, el, mk, ru, sr,
};

/** A language's whole table: the written one, or for Serbian in Latin letters the Serbian transliterated. */
export function builtTable(code: LanguageCode): LanguageTable {
  return code === "sr-latn" ? latinTable(WRITTEN.sr) : WRITTEN[code];
}
