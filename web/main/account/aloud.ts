// The recording announcement: the sentence in the UI language and its clip, built into the page.

import { lang, t } from "../../core/index";
import { ALOUD_CLIPS } from "./aloud/clips";

export const ALOUD_MIME = "audio/mpeg";

/** The sentence and its clip for the platform's speak operation; null for a language without one. */
export function aloudClip(language: string = lang): { text: string; audio: string; mime: string } | null {
  const audio = ALOUD_CLIPS[language];
  return audio ? { text: t("aloudSentence"), audio, mime: ALOUD_MIME } : null;
}
