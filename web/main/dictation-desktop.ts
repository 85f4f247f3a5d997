// The desktop's own dictation pieces, handed to the platform and the start: the dictation
// availability taken from the account answer, the dictation settings section, the history screen
// and its count as the platform's slots, the pill's style list (the "pill" registration row, the
// refresh after each delivery) and the pill's style acts.

import { invoke, lang } from "../core/index";
import { emit, listen } from "../event/index";
import { writeStyles } from "../trigger-key/index";
import { watchHowRow } from "./account/video";
import { dictationAvailable, dictationKnown, dictationOn, requestFailed, setDictationKeptOn, watchAccountState } from "./account/index";
import { track } from "./analytics";
import { apiRequest } from "./api";
import {
  DICTATION_SETTINGS_PATH,
  addDictationStyle,
  changeDictationStyle,
  deleteDictationStyle,
  dictateAgain,
  dictationSettings,
  listDictations,
} from "./dictation-settings";
import { dictationArming, followAvailability, setDictationAvailabilitySource, type AvailabilitySource } from "./dictation/features";
import { countDictations, historyScreen, type AnchoredSay, type HistorySurroundings, type SoundContext } from "./dictation/history-screen";
import { hostDictation, type HostSurroundings } from "./dictation/host";
import { setDictationHook } from "./dictation/hooks";
import { openAddWord } from "./dictation/places";
import { PillStyles } from "./dictation/styles";
import { stylesSection } from "./dictation/styles-section";
import { setDictation } from "./endpoints";
import { openSheet } from "./kit/index";
import { navigator } from "./nav";
import { fillSlot, type DesktopPlatform } from "./platform/index";
import { fillRegistration, registrations, type RegistrationContext } from "./registrations";
import { reportFailure } from "./reports";
import { session } from "./session";
import { openProblemReport } from "./settings/index";

// A signed-in account counts as having dictation until its answer says whether it may dictate;
// from then on the account's word and the user's own switch decide. An account switch is told as
// a change too: the owner of new dictations changes with it.
const accountSource: AvailabilitySource = {
  current: () => session.currentUser() !== null && (!dictationKnown() || dictationOn()),
  subscribe(listener) {
    let last = accountSource.current();
    const check = (always: boolean) => {
      const now = accountSource.current();
      if (!always && now === last) return;
      last = now;
      listener(now);
    };
    const stops = [session.onSignedIn(() => check(false)), session.onAccountSwitched(() => check(true)), watchAccountState(() => check(false))];
    return () => stops.forEach((stop) => stop());
  },
};

export const pillStyles = new PillStyles({
  readSettings: () => apiRequest(DICTATION_SETTINGS_PATH, { method: "GET" }),
  userId: () => session.currentUser()?.id ?? null,
  writeStyles,
  emit: (event, payload) => emit(event, payload),
  invoke: (cmd, args) => invoke(cmd, args),
  track: (event, properties) => track(event, properties),
  reportFailure: (kind, error, properties) => reportFailure(kind, error, properties),
  openStyleSettings: () => void navigator()?.toProfile({ door: "dictation" }),
});

const hostAround: HostSurroundings = {
  allowed: () => dictationAvailable(),
  available: () => accountSource.current(),
  watchAvailability: (listener) => accountSource.subscribe(() => listener()),
  setDictation: (on) => setDictation(on),
  keepOn: (on) => setDictationKeptOn(on),
  listen: (event, handler) => listen(event, (e) => handler(e.payload)),
  invoke: (cmd, args) => invoke(cmd, args),
  applyTriggers: () => dictationArming.applyTriggers(),
  applyTick: () => dictationArming.applyTick(),
  reportNow: () => dictationArming.reportNow(),
  track: (event, properties) => track(event, properties),
  reportFailure: (kind, error, properties) => reportFailure(kind, error, properties),
  watchHow: () => watchHowRow(),
  styles: (say, options) =>
    stylesSection(
      {
        store: dictationSettings,
        addStyle: addDictationStyle,
        changeStyle: changeDictationStyle,
        deleteStyle: deleteDictationStyle,
        openSheet,
      },
      say,
      options,
    ),
};

function historyAround(platform: DesktopPlatform): HistorySurroundings {
  return {
    invoke: (cmd, args) => invoke(cmd, args),
    listPage: (before) => listDictations(before),
    again: (id) => dictateAgain(id),
    copy: (text) => platform.copy(text),
    track: (event, properties) => track(event, properties),
    reportFailure: (kind, error, properties) => reportFailure(kind, error, properties),
    requestFailed: (kind, error, properties) => requestFailed(kind, error, properties),
    dictationAvailable: () => accountSource.current(),
    openReport: (options) => openProblemReport("dictation", options),
    openWordFix: (heard, done, say) => openAddWord({ store: dictationSettings }, heard, done, say),
    openSheet,
    audioContext: () => new AudioContext() as unknown as SoundContext,
    now: () => Date.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    frame: (run) => requestAnimationFrame(() => run()),
    cancelFrame: (handle) => cancelAnimationFrame(handle as number),
    lang,
  };
}

/** Registration 9: the pill follows the availability, with the style list it shows. */
function followPill(context: RegistrationContext): void {
  followAvailability((available) => {
    if (available) void pillStyles.refresh();
    else pillStyles.clear();
    context.invoke("pill_shown", { on: available }).then(
      (shown) => context.track("dictation_pill", { asked: available, shown, distribution: "direct" }),
      (error: unknown) => context.reportFailure("dictation_pill", error, { asked: available }),
    );
  });
}

let installed = false;

export function installDictationDesktop(target: DesktopPlatform): void {
  if (installed) return;
  installed = true;
  setDictationAvailabilitySource(accountSource);

  fillSlot(target, "hostDictation", (say, parts) => {
    const { doors, cleanup } = parts;
    if (!(doors instanceof Node) || !(cleanup instanceof Node)) return null;
    return hostDictation(hostAround, (text, bad) => say(text, bad), { doors, cleanup });
  });
  const history = historyAround(target);
  fillSlot(target, "hostDictations", (say: AnchoredSay) => historyScreen(history, say));
  fillSlot(target, "dictationCount", () => countDictations(history));

  fillRegistration("pill", followPill);
  // The pill's acts go to the styles first; the row's own handling stays as it was.
  const acts = registrations.find((r) => r.name === "pill-acts")?.run;
  if (acts) fillRegistration("pill-acts", (context) => acts({ ...context, styleAct: (payload) => pillStyles.act(payload) || context.styleAct(payload) }));
  setDictationHook("refreshPillStyles", () => void pillStyles.refresh());
}
