// The voice conversation as the page wires it: the conversation itself with the web view's
// media, the tip after a paste, the Ask line, the first-run card of the empty meetings list and
// the key the desktop names for it.

import { invoke } from "../../core/index";
import { emit } from "../../event/index";
import { readTriggers } from "../../trigger-key/index";
import { already, alreadyKnown, watchAccountState } from "../account/index";
import { screenName, track } from "../analytics";
import { apiRequest } from "../api";
import { setAskHook } from "../ask/hooks";
import { deliver } from "../dictation/deliver";
import { followAvailability, dictationArming } from "../dictation/features";
import { setDictationHook } from "../dictation/hooks";
import { dictation } from "../dictation/index";
import { fillMeetingsListSlot } from "../meetings/list";
import { navigator } from "../nav";
import { desktopPlatform, fillSlot, platform } from "../platform/index";
import { fillRegistration, type RegistrationContext } from "../registrations";
import { reportFailure } from "../reports";
import { session } from "../session";
import { recordingState } from "../shared/recording-state";
import { Conversations } from "./conversation";
import { conversationLearned, lineShown } from "./discovery";
import { firstRunCard, notifyLayout } from "./first-run";
import { heyLine, type HeyLine } from "./line";
import { ConversationTip } from "./tip";

export * from "./conversation";
export * from "./discovery";
export * from "./first-run";
export * from "./line";
export * from "./loop";
export * from "./steps";
export * from "./tip";

export const HEY_KEY = "Ctrl + Win";

const userId = (): string | null => {
  const id = session.currentUser()?.id;
  return typeof id === "string" ? id : null;
};
const usedConversation = (): boolean => already().heyVesk === true;

/** The key that starts a conversation: the Ctrl+Win chord, while dictation may listen for it. */
export function heyKey(): string | null {
  return dictation.isEnabled() && dictationArming.readPermitted() === true && readTriggers().fn ? HEY_KEY : null;
}

let place = { surface: "", build: "" };

export const conversations = new Conversations({
  invoke: (cmd, args) => invoke(cmd, args),
  emit: (event, payload) => emit(event, payload),
  request: (path, init) => apiRequest(path, init),
  track: (event, properties) => track(event, properties),
  reportFailure: (kind, error, properties) => void reportFailure(kind, error, properties),
  userId,
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  media: {
    microphone: () => navigator_().mediaDevices.getUserMedia({ audio: { echoCancellation: true, noiseSuppression: true, autoGainControl: true } }),
    peer: () => new RTCPeerConnection(),
    audio: () => {
      const audio = new Audio();
      audio.autoplay = true;
      audio.hidden = true;
      return audio;
    },
    context: () => new AudioContext(),
  },
  recording: () => recordingState.read() !== null,
  deliver: async (text, language, releasedAt) =>
    (
      await deliver(
        {
          invoke: (cmd, args) => invoke(cmd, args),
          emit: (event, payload) => emit(event, payload),
          report: (kind, error, properties) => void reportFailure(kind, error, properties),
          now: () => Date.now(),
          rememberPaste: () => {},
        },
        { text, said: text, language, releasedAt, historyId: null },
      )
    ).outcome,
  openAsk: (question) => void navigator()?.toAsk(question === null ? { via: "hey-vesk" } : { via: "hey-vesk", question }),
  place: () => place,
  screen: () => screenName() || null,
});

// The browser's navigator, not the page's screen navigator.
const navigator_ = (): Navigator => globalThis.navigator;

export const conversationTip = new ConversationTip({
  userId,
  user: () => session.currentUser() as { name?: unknown; email?: unknown } | null,
  heyKey: () => heyKey(),
  accountKnown: alreadyKnown,
  usedConversation,
  conversationRunning: () => conversations.running(),
  meetings: async () => {
    const answer = (await apiRequest("/v1/recordings")) as { recordings?: unknown } | null;
    const list = Array.isArray(answer?.recordings) ? answer.recordings : [];
    return list.filter((m): m is Record<string, unknown> => typeof m === "object" && m !== null);
  },
  emit: (event, payload) => emit(event, payload),
  track: (event, properties) => track(event, properties),
  reportFailure: (kind, error, properties) => void reportFailure(kind, error, properties),
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
});

type Json = Record<string, unknown>;
const objectOf = (payload: unknown): Json => (typeof payload === "object" && payload !== null && !Array.isArray(payload) ? (payload as Json) : {});

/** The registration row: the hooks of the dictation road, the back end's keys and the outside ends. */
export async function installConversation(context: RegistrationContext): Promise<void> {
  place = { surface: context.surface, build: context.build };
  setDictationHook("conversationRunning", () => conversations.running());
  setDictationHook("startConversation", (start) => conversations.start(start));
  setDictationHook("tipAfterPaste", () => conversationTip.afterPaste());
  setDictationHook("takeTipCounters", () => {
    const user = userId();
    return user === null ? {} : conversationLearned(user);
  });
  conversations.reset();
  let first = true;
  followAvailability(() => {
    if (!first) conversations.endRunning("account");
  });
  first = false;
  let recordingBefore = recordingState.read() !== null;
  recordingState.subscribe((state) => {
    const now = state !== null;
    if (now && !recordingBefore) conversations.endRunning("recording");
    recordingBefore = now;
  });
  await context.listen("hey-vesk-key", () => conversations.endRunning("key"));
  await context.listen("hey-vesk-release", () => conversations.endRunning("released"));
  await context.listen("vesk://pill-act", (payload) => {
    const p = objectOf(payload);
    if (p.act === "hey_end" || p.act === "hey_yes" || p.act === "hey_no") conversations.pillAct(p.act);
    else if (p.act === "tip_shown") conversationTip.shown();
    else if (p.act === "tip_gone") conversationTip.gone(p.why);
  });
}

/** The line under the Ask input: one per conversation screen, synced again on every draw. */
let askLine: HeyLine | null = null;

function askHeyLine(): Node | null {
  if (askLine !== null && askLine.node.isConnected) {
    askLine.sync();
    return askLine.node;
  }
  askLine?.close();
  askLine = heyLine(
    () => true,
    "ask",
    () => false,
    {
      heyKey,
      account: userId,
      accountKnown: alreadyKnown,
      usedConversation,
      lineShown,
      track: (event, properties) => track(event, properties),
    },
  );
  return askLine?.node ?? null;
}

function surfaceOf(): string {
  try {
    return platform().surface;
  } catch {
    return "windows";
  }
}

let wired = false;

/** Fills the slots the conversation's pieces live in. */
export function wireConversation(): void {
  if (wired) return;
  wired = true;
  fillRegistration("conversation", (context) => installConversation(context));
  fillSlot(desktopPlatform, "heyKey", heyKey);
  setAskHook("heyLine", askHeyLine);
  watchAccountState(() => askLine?.sync());
  fillMeetingsListSlot("firstRunCard", (toRecord) => {
    const card = firstRunCard(toRecord, surfaceOf());
    queueMicrotask(notifyLayout);
    return card;
  });
}
