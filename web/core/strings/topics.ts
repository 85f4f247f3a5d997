// The five small topics. Each is a constructor that takes one language's texts in a fixed
// order, so every language fills the same keys in the same order and a missing text is a
// type error at the call, not a hole found on screen.

/** Duplicates found by an import. */
export const importDuplicates = (importDuplicate: string, importDuplicateSome: string) => ({
  importDuplicate,
  importDuplicateSome,
});

/** The pill's words for the hands-free conversation. */
export const pillConversation = (
  hcListening: string,
  hcSpeaking: string,
  hcChecking: string,
  hcAsks: string,
  hcYes: string,
  hcNo: string,
  hcOrSay: string,
  hcEnd: string,
  hcConnecting: string,
  hcFailed: string,
  hcKeyEnds: string,
  hcLetGoEnds: string,
) => ({ hcListening, hcSpeaking, hcChecking, hcAsks, hcYes, hcNo, hcOrSay, hcEnd, hcConnecting, hcFailed, hcKeyEnds, hcLetGoEnds });

/** The talk panel. */
export const talkPanel = (
  tpTitle: string,
  tpMicOn: string,
  tpHint: string,
  tpRecording: string,
  tpNoMic: string,
  tpAgain: string,
  tpClose: string,
  tpNoConnect: string,
  tpRemove: string,
) => ({ tpTitle, tpMicOn, tpHint, tpRecording, tpNoMic, tpAgain, tpClose, tpNoConnect, tpRemove });

/** The hands-free wake words. */
export const wakeWords = (
  hwTitle: string,
  hwOffer: string,
  hwDot: string,
  hwNothing: string,
  hwSwitchOn: string,
  hwPractice: string,
  hwCount: string,
  hwPracticeHint: string,
  hwCancel: string,
  hwDone: string,
  hwListening: string,
  hwTryAgain: string,
  hwOnlyWireless: string,
  hwNoMic: string,
  hwFailed: string,
) => ({
  hwTitle, hwOffer, hwDot, hwNothing, hwSwitchOn, hwPractice, hwCount, hwPracticeHint, hwCancel, hwDone,
  hwListening, hwTryAgain, hwOnlyWireless, hwNoMic, hwFailed,
});

/** The tip that introduces the conversation. */
export const conversationTip = (
  hdTipTitle: string,
  hdWas: string,
  hdTry: string,
  hdSayWith: string,
  hdSayName: string,
  hdLine: string,
  hdDictation: string,
  hdDictationDoes: string,
  hdConversation: string,
  hdConversationDoes: string,
  hdSampleSaid: string,
  hdSampleAsk: string,
  hdSampleAnswer: string,
) => ({
  hdTipTitle, hdWas, hdTry, hdSayWith, hdSayName, hdLine, hdDictation, hdDictationDoes, hdConversation,
  hdConversationDoes, hdSampleSaid, hdSampleAsk, hdSampleAnswer,
});

type Merged<P extends readonly object[]> = P extends readonly [infer H, ...infer R extends readonly object[]] ? H & Merged<R> : unknown;

/** A language's string map: its general texts, then each part; a later part wins for the same key. */
export function assemble<P extends readonly object[]>(...parts: P): Merged<P> {
  return Object.assign({}, ...parts) as Merged<P>;
}
