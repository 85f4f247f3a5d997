// Words learned from the user's corrections: after a pasted dictation the back end watches the
// field and reports the words the user changed; each pair is added to the account's word list,
// but only for the account the dictation was pasted under.

import type { Properties } from "../analytics";
import type { DictationSettings } from "../dictation-settings";

const PASTES_CAP = 20;

export interface LearnedSurroundings {
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  userId(): string | null;
  /** The dictation settings store. */
  settings: {
    read(): DictationSettings | null;
    save(patch: Record<string, unknown>, say: (text: string) => void): Promise<boolean>;
  };
}

export interface Pair {
  heard: string;
  written: string;
}

type Json = Record<string, unknown>;

function isObject(value: unknown): value is Json {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Whether the word list holds the pair: the heard form alike ignoring case, the written form exactly. */
export function holdsPair(settings: DictationSettings | null, pair: Pair): boolean {
  const words = settings !== null && Array.isArray(settings.words) ? settings.words : [];
  const heard = pair.heard.toLowerCase();
  return words.some((w) => isObject(w) && typeof w.heard === "string" && typeof w.written === "string" && w.heard.toLowerCase() === heard && w.written === pair.written);
}

function pairsOf(value: unknown): Pair[] {
  if (!Array.isArray(value)) return [];
  return value.filter((p): p is Pair => isObject(p) && typeof p.heard === "string" && typeof p.written === "string").map((p) => ({ heard: p.heard, written: p.written }));
}

export class LearnedWords {
  /** Pasted dictations by id: the account signed in at the paste. */
  private readonly pastes = new Map<string, string | null>();

  constructor(private readonly around: LearnedSurroundings) {}

  rememberPaste(dictationId: unknown, user: string | null): void {
    if (dictationId === null || dictationId === undefined) return;
    const key = String(dictationId);
    this.pastes.delete(key);
    this.pastes.set(key, user);
    while (this.pastes.size > PASTES_CAP) this.pastes.delete(this.pastes.keys().next().value!);
  }

  /** The back end's `vesk://dictation-learned` event. */
  async learned(payload: unknown): Promise<void> {
    const p = isObject(payload) ? payload : {};
    const outcome = p.outcome ?? null;
    try {
      const key = p.id === null || p.id === undefined ? null : String(p.id);
      const user = key === null ? null : (this.pastes.get(key) ?? null);
      if (key !== null) this.pastes.delete(key);
      const pairs = pairsOf(p.pairs);
      let added = 0;
      let already = 0;
      let failed = 0;
      let unread = 0;
      let otherAccount = false;
      for (const pair of pairs) {
        if (user === null || user !== this.around.userId()) {
          otherAccount = true;
          break;
        }
        const before = holdsPair(this.around.settings.read(), pair);
        const ok = await this.around.settings.save({ addWord: { heard: pair.heard, written: pair.written, learned: true }, from: "learned" }, () => {
          // Learning runs in the background: nothing is shown.
        });
        const after = this.around.settings.read();
        if (!ok) failed++;
        else if (after === null) unread++;
        else if (holdsPair(after, pair) && !before) added++;
        else already++;
      }
      this.around.track("dictation_learned", {
        outcome,
        learned: pairs.length,
        added,
        already,
        failed,
        unread,
        other_account: otherAccount,
        reads: p.reads ?? null,
        answer_ms: p.answerMs ?? null,
      });
    } catch (error) {
      this.around.reportFailure("dictation_learned", error, { outcome: typeof outcome === "string" ? outcome : null });
    }
  }
}
