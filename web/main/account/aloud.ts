// The recording announcement: the sentence in the UI language and its clip. Each language's clip
// is a chunk of its own, loaded by the screens that may announce when they are built, so a page
// carries one clip, and only once it may speak it.

import { lang, t, isLanguageCode, type LanguageCode } from "../../core/index";

export const ALOUD_MIME = "audio/mpeg";

// The names are spelt out so the build sees every chunk.
const CHUNKS: Readonly<Record<LanguageCode, () => Promise<{ default: string }>>> = {
  bg: () => import("vesk-aloud:bg"),
  en: () => import("vesk-aloud:en"),
  bs: () => import("vesk-aloud:bs"),
  cs: () => import("vesk-aloud:cs"),
  de: () => import("vesk-aloud:de"),
  es: () => import("vesk-aloud:es"),
  fr: () => import("vesk-aloud:fr"),
  hr: () => import("vesk-aloud:hr"),
  it: () => import("vesk-aloud:it"),
  hu: () => import("vesk-aloud:hu"),
  nl: () => import("vesk-aloud:nl"),
  pl: () => import("vesk-aloud:pl"),
  "pt-br": () => import("vesk-aloud:pt-br"),
  pt: () => import("vesk-aloud:pt"),
  ro: () => import("vesk-aloud:ro"),
  sk: () => import("vesk-aloud:sk"),
  "sr-latn": () => import("vesk-aloud:sr-latn"),
  tr: () => import("vesk-aloud:tr"),
  el: () => import("vesk-aloud:el"),
  mk: () => import("vesk-aloud:mk"),
  ru: () => import("vesk-aloud:ru"),
  sr: () => import("vesk-aloud:sr"),
};

const loaded = new Map<LanguageCode, string>();
const loading = new Map<LanguageCode, Promise<boolean>>();

/**
 * Loads a language's clip, once; answers whether it is there. A chunk that does not load leaves
 * the language without a clip, as a language without one, and the next call tries again.
 */
export function loadAloudClip(language: string = lang): Promise<boolean> {
  if (!isLanguageCode(language)) return Promise.resolve(false);
  let load = loading.get(language);
  if (!load) {
    load = CHUNKS[language]().then(
      (chunk) => {
        loaded.set(language, chunk.default);
        return true;
      },
      () => {
        loading.delete(language);
        return false;
      },
    );
    loading.set(language, load);
  }
  return load;
}

/** The sentence and its clip for the platform's speak operation; null while the clip is not loaded. */
export function aloudClip(language: string = lang): { text: string; audio: string; mime: string } | null {
  const audio = isLanguageCode(language) ? loaded.get(language) : undefined;
  return audio ? { text: t("aloudSentence"), audio, mime: ALOUD_MIME } : null;
}
