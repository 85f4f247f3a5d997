// One dictation between its press and its final, as the main page keeps it.

export interface ScreenText {
  text: string;
  ms: unknown;
}

export interface ScreenWords {
  words: string[];
  ms: unknown;
  nodes: unknown;
  cut: unknown;
}

/** An answer that may still be coming, readable at once once it came. */
export class Later<T> {
  done = false;
  value: T | null = null;
  readonly arrived: Promise<void>;

  constructor(answer: Promise<T | null>) {
    this.arrived = answer.then(
      (value) => {
        this.value = value;
        this.done = true;
      },
      () => {
        this.done = true;
      },
    );
  }
}

export interface PendingDictation {
  id: number;
  source: unknown;
  device: unknown;
  deviceRate: unknown;
  micOpenMs: unknown;
  wanted: boolean;
  fellBack: boolean;
  recording: boolean;
  /** The dictation epoch when the press arrived. */
  epoch: number;
  /** The signed-in account at the press. */
  user: string | null;
  pillShownMs: number | null;
  before: Later<ScreenText>;
  screen: Later<ScreenWords>;
  keyMs: number | null;
  keyTries: number;
  screenEngine: boolean;
  screenWaitMs: number | null;
}
