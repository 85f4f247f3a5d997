// What the adapter asks of stores that other parts of the page own. Each starts with the
// answer the page gives before its owner exists and is filled in by that owner at start-up.

export interface ChosenDevices {
  micUid: string | null;
  outputUid: string | null;
}

export interface UploadReach {
  recordingId: unknown;
  sent: unknown;
  total: unknown;
}

export interface AdapterHooks {
  /** The devices the user chose for recording; null for the system's defaults. */
  chosenDevices(): ChosenDevices;
  /** Takes the permission marks a start answer carries. */
  permissionMarks(answer: unknown): void;
  /** The id of the ask conversation open on screen, or null. */
  openConversation(): string | null;
  /** The upload queue's progress, as the back end reports bytes going out. */
  uploadReach(reach: UploadReach): void;
  /** The account's recording hours for an all-day limit; null leaves the back end's default. */
  recordingHours(): number | null;
}

const defaults: AdapterHooks = {
  chosenDevices: () => ({ micUid: null, outputUid: null }),
  permissionMarks: () => {},
  openConversation: () => null,
  uploadReach: () => {},
  recordingHours: () => null,
};

export const hooks: AdapterHooks = { ...defaults };

export function setHook<K extends keyof AdapterHooks>(name: K, hook: AdapterHooks[K]): void {
  hooks[name] = hook;
}

/** Puts every hook back to its default (for tests). */
export function resetHooks(): void {
  Object.assign(hooks, defaults);
}
