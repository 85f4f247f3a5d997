// The dictation video: a modal sheet that plays the platform's cut in the UI language, then
// in English, from the videos' base address (a build setting).

import { lang, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { SITE_HOST } from "../build";
import { returnFocus, trapTab } from "../kit/focus";
import { actionRow } from "../kit/rows";
import { accountAround } from "./around";

declare const __VESK_VIDEO_BASE__: string;

export type Cut = "mac" | "windows" | "iphone" | "android";
export const VIDEO_CLOSE_MS = 400;
export const NO_CUT_LOADED = "no cut would load";
export const VIDEO_STOPPED = "the video stopped with an error";

const CUTS: Readonly<Record<string, Cut>> = { macos: "mac", windows: "windows", ios: "iphone", android: "android" };

/** The platform's cut of the video, or null where there is none. */
export function cutOf(surface: string): Cut | null {
  return CUTS[surface] ?? null;
}

export function videoBase(): string {
  const base = typeof __VESK_VIDEO_BASE__ === "string" && __VESK_VIDEO_BASE__ ? __VESK_VIDEO_BASE__ : `https://${SITE_HOST}/videos`;
  return base.replace(/\/+$/, "");
}

export const videoUrl = (cut: Cut, language: string): string => `${videoBase()}/dictation-${cut}-${language}.webm`;
export const stillUrl = (cut: Cut): string => `${videoBase()}/dictation-${cut}-en.webp`;

/** The sources in the order they are tried: the UI language, then English. */
export function videoSources(cut: Cut, language: string = lang): { lang: string; url: string }[] {
  const langs = language === "en" ? ["en"] : [language, "en"];
  return langs.map((l) => ({ lang: l, url: videoUrl(cut, l) }));
}

const oneDecimal = (n: number): number => Math.round(n * 10) / 10;

let openVideo: { close: () => void } | null = null;

/** Opens the video sheet; `from` is "card" or "settings". */
export function openDictationVideo(from: "card" | "settings", language: string = lang): void {
  const cut = cutOf(accountAround.surface());
  if (!cut) return;
  openVideo?.close();
  const before = document.activeElement;
  const back = el("div", "video-back");
  const sheet = back.appendChild(el("div", "video-sheet"));
  sheet.setAttribute("role", "dialog");
  sheet.setAttribute("aria-modal", "true");
  const title = sheet.appendChild(el("h2", "video-title", t("dvTitle")));
  title.id = "video-title";
  sheet.setAttribute("aria-labelledby", title.id);
  const close = sheet.appendChild(el("button", "video-close", "×"));
  close.type = "button";
  close.setAttribute("aria-label", t("dvClose"));
  const video = sheet.appendChild(el("video", "video-play"));
  video.controls = true;
  video.autoplay = true;
  video.playsInline = true;
  video.preload = "auto";
  // The video takes the focus by Tab, as the close button and Retry do.
  video.tabIndex = 0;
  video.poster = stillUrl(cut);
  const english = sheet.appendChild(el("p", "video-english", t("dvEnglish")));
  english.hidden = true;
  const failedBox = sheet.appendChild(el("div", "errbox video-failed"));
  failedBox.hidden = true;
  failedBox.append(el("p", "bad", t("dvFailed")));
  const retry = failedBox.appendChild(el("button", "btn", t("retry")));
  retry.type = "button";

  let failed = false;
  let finished = false;
  let playing: string | null = null;
  let closed = false;

  const sources = videoSources(cut, language);
  function load(): void {
    failed = false;
    playing = null;
    english.hidden = true;
    failedBox.hidden = true;
    video.hidden = false;
    video.replaceChildren();
    sources.forEach((source, i) => {
      const node = video.appendChild(el("source"));
      node.src = source.url;
      node.type = "video/webm";
      node.dataset.lang = source.lang;
      // The last source failing means nothing could be played.
      if (i === sources.length - 1) node.addEventListener("error", () => fail(NO_CUT_LOADED, null));
    });
    video.load();
  }
  function fail(text: string, code: number | null): void {
    if (failed || closed) return;
    failed = true;
    video.hidden = true;
    english.hidden = true;
    failedBox.hidden = false;
    accountAround.reportFailure("dictation_video", new Error(text), { cut, from, lang: language, code });
  }
  video.addEventListener("loadedmetadata", () => {
    playing = sources.find((s) => video.currentSrc === new URL(s.url, document.baseURI).href)?.lang ?? null;
    english.hidden = !(playing === "en" && language !== "en");
  });
  video.addEventListener("error", () => fail(VIDEO_STOPPED, video.error?.code ?? null));
  video.addEventListener("ended", () => (finished = true));
  retry.addEventListener("click", () => {
    accountAround.track("dictation_video_retried", { cut, from });
    load();
  });

  function played(): number {
    let total = 0;
    for (let i = 0; i < video.played.length; i++) total += video.played.end(i) - video.played.start(i);
    return oneDecimal(total);
  }

  function shut(): void {
    if (closed) return;
    closed = true;
    if (openVideo?.close === shut) openVideo = null;
    document.removeEventListener("keydown", key, true);
    window.removeEventListener("pagehide", shut);
    video.pause();
    const duration = Number.isFinite(video.duration) ? oneDecimal(video.duration) : null;
    accountAround.track("dictation_video_played", { cut, from, seconds: played(), duration, lang: playing, failed, finished });
    back.classList.remove("on");
    let removed = false;
    const remove = () => {
      if (removed) return;
      removed = true;
      back.remove();
    };
    back.addEventListener("transitionend", (event) => event.target === back && remove());
    setTimeout(remove, VIDEO_CLOSE_MS);
    returnFocus(back, before);
  }

  const key = (event: KeyboardEvent) => {
    if (event.key === "Escape") {
      event.preventDefault();
      shut();
    } else if (event.key === "Tab") {
      trapTab(sheet, event);
    }
  };
  close.addEventListener("click", shut);
  back.addEventListener("click", (event) => event.target === back && shut());
  document.addEventListener("keydown", key, true);
  window.addEventListener("pagehide", shut);
  openVideo = { close: shut };
  document.body.append(back);
  load();
  requestAnimationFrame(() => {
    if (closed) return;
    back.classList.add("on");
    close.focus();
  });
}

/** The dictation settings' row "Watch how"; none where the platform has no cut. */
export function watchHowRow(): HTMLElement | null {
  if (!cutOf(accountAround.surface())) return null;
  return actionRow({ label: t("cardDictOpen"), open: () => openDictationVideo("settings") });
}
