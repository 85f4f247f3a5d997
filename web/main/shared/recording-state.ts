// The running recording's state as the whole page shares it: the gate, the frame and the
// recording screens read and watch one store.

export interface RecordingState {
  writtenSec: number;
  state: string;
  eventKey: string | null;
  meetingId: string | null;
  held: boolean;
  allDay: boolean;
  /** Toggles the pause, as the pill asks. */
  hold?(): void;
  /** Stops and keeps the recording, as the pill asks. */
  stop?(): void;
}

type Listener = (state: RecordingState | null) => void;

const FIELDS = ["writtenSec", "state", "eventKey", "meetingId", "held", "allDay"] as const;

function same(a: RecordingState | null, b: RecordingState | null): boolean {
  if (a === null || b === null) return a === b;
  return FIELDS.every((f) => Object.is(a[f], b[f]));
}

export class RecordingStateStore {
  private value: RecordingState | null = null;
  private readonly listeners = new Set<Listener>();

  read(): RecordingState | null {
    return this.value;
  }

  /** Calls the listener now and on every change; answers its remover. */
  subscribe(listener: Listener): () => void {
    this.listeners.add(listener);
    this.call(listener);
    return () => void this.listeners.delete(listener);
  }

  /** A value equal to the one held (none over none too) tells nobody. */
  publish(next: RecordingState | null): void {
    if (same(this.value, next)) return;
    this.value = next === null ? null : { ...next };
    for (const listener of [...this.listeners]) this.call(listener);
  }

  private call(listener: Listener): void {
    try {
      listener(this.value);
    } catch {
      // One screen's broken listener must not keep the others from hearing of the recording.
    }
  }
}

export const recordingState = new RecordingStateStore();
