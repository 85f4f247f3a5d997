// The main page's dictation road, and what the start and the other dictation features reach of it.

import { invoke, lang } from "../../core/index";
import { emit, listen } from "../../event/index";
import { track } from "../analytics";
import { apiRequest } from "../api";
import { reportFailure } from "../reports";
import { session } from "../session";
import { dictationHooks } from "./hooks";
import { DictationRoad, type DictationSurroundings } from "./road";

export * from "./deliver";
export * from "./hooks";
export * from "./key";
export * from "./pending";
export * from "./road";
export * from "./wake";

export function pageDictationSurroundings(): DictationSurroundings {
  return {
    invoke: (cmd, args) => invoke(cmd, args),
    listen: (event, handler) => listen(event, (e) => handler(e.payload)),
    emit: (event, payload) => emit(event, payload),
    request: (path, init) => apiRequest(path, init),
    track: (event, properties) => track(event, properties),
    reportFailure: (kind, error, properties) => reportFailure(kind, error, properties),
    userId: () => session.currentUser()?.id ?? null,
    lang: () => lang,
    now: () => Date.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    hidden: () => typeof document !== "undefined" && document.visibilityState === "hidden",
    hooks: dictationHooks,
  };
}

export const dictation = new DictationRoad(pageDictationSurroundings());

/** Registers the dictation listeners once at start, with the platform's surface and build. */
export function installDictation(place: { surface: string; build: string }): Promise<void> {
  return dictation.install(place);
}

export * from "./arming";
export * from "./history";
export * from "./learned";
export * from "./rescue";
