// The pill's tip after a pasted dictation: "hey Vesk, what did we decide with …?" built from the
// user's own meetings, shown at most once a day and three times in all.

import type { Properties } from "../analytics";
import {
  countDictation,
  exampleSentence,
  exampleWords,
  loadRecord,
  localDay,
  tipDismissed,
  tipMayShow,
  tipShown,
  type Example,
} from "./discovery";

export const EXAMPLE_CACHE_MS = 600_000;
export const TIP_DELAY_MS = 1000;

export interface TipSurroundings {
  userId(): string | null;
  user(): { name?: unknown; email?: unknown } | null;
  heyKey(): string | null;
  accountKnown(): boolean;
  usedConversation(): boolean;
  conversationRunning(): boolean;
  /** The user's meetings, as the list endpoint answers them. */
  meetings(): Promise<readonly Record<string, unknown>[]>;
  emit(event: string, payload: unknown): Promise<void>;
  track(event: string, properties: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  now(): number;
  setTimeout(run: () => void, ms: number): unknown;
}

export class ConversationTip {
  private readonly examples = new Map<string, { at: number; example: Example | null }>();
  private sent: { user: string; example: Example } | null = null;

  constructor(private readonly around: TipSurroundings) {}

  /** Everything that lets the tip show for `user` now, except the example. */
  private due(user: string): string | null {
    const a = this.around;
    if (a.userId() !== user) return null;
    const key = a.heyKey();
    if (key === null || !a.accountKnown() || a.usedConversation() || a.conversationRunning()) return null;
    return tipMayShow(loadRecord(user), localDay(a.now())) ? key : null;
  }

  private async example(user: string): Promise<Example | null> {
    const cached = this.examples.get(user);
    if (cached && this.around.now() - cached.at < EXAMPLE_CACHE_MS) return cached.example;
    const meetings = await this.around.meetings();
    const example = exampleSentence(meetings, this.around.user() ?? {});
    this.examples.set(user, { at: this.around.now(), example });
    return example;
  }

  /** A dictation was pasted: count it, and offer the tip when it is due. */
  afterPaste(): void {
    const user = this.around.userId();
    if (user === null) return;
    void this.offer(user).catch((error: unknown) => this.around.reportFailure("hey_tip", error));
  }

  private async offer(user: string): Promise<void> {
    countDictation(user);
    if (this.due(user) === null) return;
    const example = await this.example(user);
    if (example === null) return;
    this.around.setTimeout(() => {
      const key = this.due(user);
      if (key === null) return;
      this.sent = { user, example };
      this.around.emit("vesk://pill-tip", { say: exampleWords(example), key }).catch((error: unknown) => this.around.reportFailure("hey_tip", error));
    }, TIP_DELAY_MS);
  }

  /** The pill showed the tip. */
  shown(): void {
    const user = this.around.userId();
    if (user === null || this.sent?.user !== user) return;
    const count = tipShown(user, localDay(this.around.now()));
    this.around.track("hey_tip_shown", { count, topic: this.sent.example.topic !== null, already_done: this.around.usedConversation() });
  }

  /** The tip went away; why "x" closes it for good. */
  gone(why: unknown): void {
    const user = this.around.userId();
    if (user === null || this.sent?.user !== user) return;
    const count = why === "x" ? tipDismissed(user) : loadRecord(user).shown;
    this.around.track("hey_tip_gone", { why: typeof why === "string" && why !== "" ? why : "unknown", count });
  }
}
