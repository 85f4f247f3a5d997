// The meeting-offer rules shared by the main page and the call card: what was already offered,
// answered and counted per call, which programs hold which calendar meetings, and how loudly to
// offer.

/** How long a call card offers itself before it expires, in seconds. */
export const CARD_LIFETIME_SEC = 10;

/** A loud offer is shown as a call card rather than a system notice. */
export const OFFER_PRESENTATION = "card";

export type Surface = "macos" | "windows";

/** Whether a loud offer may interrupt the user on each surface. */
export const MAY_INTERRUPT: Readonly<Record<Surface, boolean>> = { macos: true, windows: false };

export type CardAction = "record" | "dismiss" | "open" | "mute" | "settings" | "expire";
export const CARD_ACTIONS: readonly CardAction[] = ["record", "dismiss", "open", "mute", "settings", "expire"];

/** A call source as the main page reads it from the capture plugin. */
export interface CallSource {
  id: string;
  name: string;
  inCall: boolean;
  micOpen: boolean;
}

/** Display name of a meeting program → the online meeting kind of calendar events, or none. */
export const MEETING_PROGRAMS: ReadonlyMap<string, string | null> = new Map<string, string | null>([
  ["Zoom", "zoom"],
  ["Microsoft Teams", "teams"],
  ["Webex", null],
  ["Chrome", null],
  ["Safari", null],
  ["Firefox", null],
  ["Edge", null],
  ["Discord", null],
  ["Slack", null],
  ["WhatsApp", null],
  ["Telegram", null],
  ["FaceTime", null],
  ["Jitsi", null],
  ["8x8 Work", null],
]);

/** Whether a calendar meeting of `kind` may be attached to a call in the program `name`. */
export function agrees(kind: string, name: string): boolean {
  const programKind = MEETING_PROGRAMS.get(name) ?? null;
  if (programKind === null || kind === "other") return true;
  return programKind === kind;
}

/** The sources that are in a call and not answered yet. */
export function inCall<S extends CallSource>(sources: readonly S[], answered: (id: string) => boolean): S[] {
  return sources.filter((s) => s.inCall && !answered(s.id));
}

/** The first source with its microphone open, else the first source, else none. */
export function pick<S extends CallSource>(sources: readonly S[]): S | null {
  return sources.find((s) => s.micOpen) ?? sources[0] ?? null;
}

export type Verdict = "recording" | "bar" | "banner";

export interface VerdictFacts {
  recording: boolean;
  front: boolean;
  told: boolean;
  mayInterrupt: boolean;
}

export function verdict(source: CallSource, facts: VerdictFacts): Verdict {
  if (facts.recording) return "recording";
  if (facts.front || facts.told || !source.micOpen || !facts.mayInterrupt) return "bar";
  return "banner";
}

/** Only a running recording settles a call by itself. */
export function settledByVerdict(v: Verdict): boolean {
  return v === "recording";
}

export interface LedgerHeld {
  settled: string[];
  told: string[];
  counted: string[];
  noted: string[];
}

/** Polls in a row out of call after which a call is forgotten. */
const MISSES_TO_FORGET = 2;

/**
 * What was offered, answered and counted per call. `withdraw` is called once for every call
 * that was told loudly, when that call ends, is settled or the ledger is forgotten.
 */
export class OfferLedger<Note = unknown> {
  private readonly settledIds = new Set<string>();
  private readonly toldIds = new Set<string>();
  private readonly countedIds = new Set<string>();
  private readonly notes = new Map<string, Note>();
  private readonly misses = new Map<string, number>();

  constructor(private readonly withdraw: (id: string) => void) {}

  private known(): Set<string> {
    return new Set([...this.settledIds, ...this.toldIds, ...this.countedIds, ...this.notes.keys()]);
  }

  private untell(id: string): void {
    if (!this.toldIds.delete(id)) return;
    this.withdraw(id);
  }

  /** One poll of the calls: ids out of call on two polls in a row are forgotten. */
  poll(inCallNow: Iterable<string>): void {
    const now = new Set(inCallNow);
    for (const id of this.known()) {
      if (now.has(id)) {
        this.misses.delete(id);
        continue;
      }
      const missed = (this.misses.get(id) ?? 0) + 1;
      if (missed < MISSES_TO_FORGET) {
        this.misses.set(id, missed);
        continue;
      }
      this.untell(id);
      this.settledIds.delete(id);
      this.countedIds.delete(id);
      this.notes.delete(id);
      this.misses.delete(id);
    }
  }

  answered(id: string): boolean {
    return this.settledIds.has(id);
  }

  told(id: string): boolean {
    return this.toldIds.has(id);
  }

  counted(id: string): boolean {
    return this.countedIds.has(id);
  }

  note(id: string): Note | undefined {
    return this.notes.get(id);
  }

  /** Settles a call: withdraws what was shown, and owes one withdrawal again for its end. */
  settle(id: string): void {
    this.settledIds.add(id);
    this.untell(id);
    this.toldIds.add(id);
  }

  tell(id: string): void {
    this.toldIds.add(id);
  }

  count(id: string): void {
    this.countedIds.add(id);
  }

  jot(id: string, note: Note): void {
    this.notes.set(id, note);
  }

  /** Replaces the note only while it is still exactly `expected`; answers whether it did. */
  keep(id: string, expected: Note, note: Note): boolean {
    if (!this.notes.has(id) || this.notes.get(id) !== expected) return false;
    this.notes.set(id, note);
    return true;
  }

  /** Withdraws every told call and clears everything. */
  forget(): void {
    for (const id of this.known()) this.untell(id);
    this.settledIds.clear();
    this.toldIds.clear();
    this.countedIds.clear();
    this.notes.clear();
    this.misses.clear();
  }

  held(): LedgerHeld {
    const sorted = (ids: Iterable<string>) => [...ids].sort();
    return {
      settled: sorted(this.settledIds),
      told: sorted(this.toldIds),
      counted: sorted(this.countedIds),
      noted: sorted(this.notes.keys()),
    };
  }
}

export function createLedger<Note = unknown>(withdraw: (id: string) => void): OfferLedger<Note> {
  return new OfferLedger<Note>(withdraw);
}
