// The Snowball stemmers the search cuts words with, by language, each taking a lower-case word:
// a chunk of their own, loaded when a search opens (stem.ts).
import { stemmer as dutch } from "@orama/stemmers/dutch";
import { stemmer as french } from "@orama/stemmers/french";
import { stemmer as german } from "@orama/stemmers/german";
import { stemmer as greek } from "@orama/stemmers/greek";
import { stemmer as hungarian } from "@orama/stemmers/hungarian";
import { stemmer as italian } from "@orama/stemmers/italian";
import { stemmer as portuguese } from "@orama/stemmers/portuguese";
import { stemmer as romanian } from "@orama/stemmers/romanian";
import { stemmer as russian } from "@orama/stemmers/russian";
import { stemmer as serbian } from "@orama/stemmers/serbian";
import { stemmer as spanish } from "@orama/stemmers/spanish";
import { stemmer as turkish } from "@orama/stemmers/turkish";

type Stemmer = (word: string) => string;

export const SNOWBALL = {
  german, spanish, french, italian, hungarian, dutch, portuguese, romanian, serbian, turkish,
  russian, greek,
} as const satisfies Readonly<Record<string, Stemmer>>;
