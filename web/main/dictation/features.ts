// The main page's dictation features beside the road: arming and the trigger preferences, the
// history upload with the rescue, and the learned words. The start registers each once, in its
// place among the long-lived registrations:
//   5. installArming({surface, build})   (the road's listeners, then the arming)
//   7. installLearnedWords()
//   8. installHistoryUploader()

import { invoke } from "../../core/index";
import { emit, listen } from "../../event/index";
import { track, type Properties } from "../analytics";
import { apiRequest, requestAs } from "../api";
import { dictationSettings } from "../dictation-settings";
import { reportFailure } from "../reports";
import { session } from "../session";
import { DictationArming } from "./arming";
import { HistoryUploader, AVAILABLE_PASS_MS, ONLINE_PASS_MS, START_PASS_MS } from "./history";
import { setDictationHook } from "./hooks";
import { dictation, installDictation } from "./index";
import { LearnedWords } from "./learned";
import { DictationRescue } from "./rescue";

/** Where the dictation availability comes from: the account status allows it and the user has it on. */
export interface AvailabilitySource {
  current(): boolean;
  /** Calls `listener` on every change; answers the unsubscribe. */
  subscribe(listener: (available: boolean) => void): () => void;
}

// Until the account state names the account's dictation status, a signed-in account counts as
// having dictation; an account switch is told as a change too (the owner of new dictations changes).
const signedInSource: AvailabilitySource = {
  current: () => session.currentUser() !== null,
  subscribe(listener) {
    let first = true;
    const offSignedIn = session.onSignedIn((signedIn) => {
      if (first) return;
      listener(signedIn);
    });
    first = false;
    const offSwitched = session.onAccountSwitched(() => listener(session.currentUser() !== null));
    return () => {
      offSignedIn();
      offSwitched();
    };
  },
};

let availability: AvailabilitySource = signedInSource;

/** The account state hands in the dictation availability here. */
export function setDictationAvailabilitySource(source: AvailabilitySource): void {
  availability = source;
}

/** Runs `follower` with the availability now, and on every change. */
export function followAvailability(follower: (available: boolean) => void): () => void {
  follower(availability.current());
  return availability.subscribe(follower);
}

const timers = {
  now: () => Date.now(),
  setTimeout: (run: () => void, ms: number): unknown => setTimeout(run, ms),
  clearTimeout: (handle: unknown) => clearTimeout(handle as ReturnType<typeof setTimeout>),
};

const report = (kind: string, error: unknown, properties?: Properties) => reportFailure(kind, error, properties);
const userId = () => session.currentUser()?.id ?? null;

export const dictationArming = new DictationArming({
  invoke: (cmd, args) => invoke(cmd, args),
  emit: (event, payload) => emit(event, payload),
  request: (path, init) => apiRequest(path, init),
  track: (event, properties) => track(event, properties),
  reportFailure: report,
  userId,
  setTimeout: timers.setTimeout,
  clearTimeout: timers.clearTimeout,
  reportAvailability: (available) => dictation.reportAvailability(available),
});

export const dictationHistory = new HistoryUploader({
  invoke: (cmd, args) => invoke(cmd, args),
  requestAs: (account, path, init) => requestAs(account, path, init),
  track: (event, properties) => track(event, properties),
  reportFailure: report,
  ...timers,
});

export const dictationRescue = new DictationRescue({
  invoke: (cmd, args) => invoke(cmd, args),
  emit: (event, payload) => emit(event, payload),
  requestAs: (account, path, init) => requestAs(account, path, init),
  track: (event, properties) => track(event, properties),
  reportFailure: report,
  userId,
  ...timers,
  settleNow: (historyId, user, measured) => dictationHistory.settle(historyId, user, measured, 0),
  waitForUpload: (historyId, ms) => dictationHistory.waitForUpload(historyId, ms),
  highestId: () => dictation.highestId(),
  currentEpoch: () => dictation.currentEpoch(),
  finishRescued: (final, press, rescued) => dictation.finishRescued(final, press, rescued),
});

export const learnedWords = new LearnedWords({
  track: (event, properties) => track(event, properties),
  reportFailure: report,
  userId,
  settings: dictationSettings,
});

let armingInstalled = false;
let learnedInstalled = false;
let historyInstalled = false;

/** Registration 5: the road's listeners, then the arming that follows the availability. */
export async function installArming(place: { surface: string; build: string }): Promise<void> {
  await installDictation(place);
  if (armingInstalled) return;
  armingInstalled = true;
  dictationArming.setSurface(place.surface);
  followAvailability((available) => dictationArming.follow(available));
  window.addEventListener("focus", () => dictationArming.focused());
  // Storage events come only from the other pages of the program (the pill, a settings window).
  window.addEventListener("storage", (event) => dictationArming.storageChanged(event.key));
}

/** Registration 7: the words learned from corrections of pasted dictations. */
export async function installLearnedWords(): Promise<void> {
  if (learnedInstalled) return;
  learnedInstalled = true;
  setDictationHook("rememberPaste", (dictationId, user) => learnedWords.rememberPaste(dictationId, user));
  try {
    await listen("vesk://dictation-learned", (event) => void learnedWords.learned(event.payload));
  } catch (error) {
    report("dictation_listen", error, { event: "learned" });
  }
}

/** Registration 8: the history uploader, its settle after each finish, and the rescue riding on it. */
export function installHistoryUploader(): void {
  if (historyInstalled) return;
  historyInstalled = true;
  setDictationHook("settleHistory", (historyId, user, measured) => void dictationHistory.settle(historyId, user, measured));
  setDictationHook("registerFailure", (id, press, stage) => dictationRescue.registerFailure(id, press, stage));
  setDictationHook("registerKept", (id, historyId, ms) => dictationRescue.registerKept(id, historyId, ms));
  dictationHistory.schedule(START_PASS_MS);
  availability.subscribe((available) => {
    if (available) dictationHistory.schedule(AVAILABLE_PASS_MS);
  });
  window.addEventListener("online", () => dictationHistory.schedule(ONLINE_PASS_MS));
}
