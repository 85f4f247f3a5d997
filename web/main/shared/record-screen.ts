// When the router wants the recording screen: whether to take the recording the launch step
// handed over, settle the launch wait, and build the screen.

export interface RecordScreenSituation {
  /** A recording runs now. */
  live: boolean;
  /** The launch step handed a recording over (never on this platform, but the table holds). */
  handedOver: boolean;
  /** Another screen is shown. */
  anotherScreen: boolean;
  signedIn: boolean;
}

export interface RecordScreenDecision {
  useHandedOver: boolean;
  settleLaunchWait: boolean;
  build: boolean;
}

export function recordScreenDecision(s: RecordScreenSituation): RecordScreenDecision {
  if (s.live) return { useHandedOver: false, settleLaunchWait: s.handedOver, build: true };
  if (!s.signedIn) return { useHandedOver: false, settleLaunchWait: s.handedOver, build: false };
  if (!s.handedOver) return { useHandedOver: false, settleLaunchWait: false, build: true };
  if (s.anotherScreen) return { useHandedOver: false, settleLaunchWait: true, build: false };
  return { useHandedOver: true, settleLaunchWait: false, build: true };
}

/** The launch step's hand-over: taken once, then empty. */
export class HandedOver<T> {
  private value: T | null = null;

  give(value: T): void {
    this.value = value;
  }

  has(): boolean {
    return this.value !== null;
  }

  take(): T | null {
    const value = this.value;
    this.value = null;
    return value;
  }
}
