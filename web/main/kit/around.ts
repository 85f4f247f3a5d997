// What the kit reaches outside itself: the page's own modules by default, tests hand in theirs.

import { track as pageTrack, type Properties } from "../analytics";
import { deleteRecording } from "../endpoints";
import { platform } from "../platform/index";
import { uploadQueue, type UploadState } from "../queue/index";
import { reportFailure as pageReport } from "../reports";

export interface KitQueue {
  uploadState(id: string): UploadState | null;
  currentIdOf(id: string): string | null;
  removeQueued(id: string): Promise<void>;
}

export interface KitSurroundings {
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  /** Deletes a meeting on the server; one already gone counts as deleted. */
  deleteRecording(id: string): Promise<void>;
  queue: KitQueue;
  /** Puts text on the system's clipboard through the platform. */
  copy(text: string): Promise<void>;
  /** Saves a text file through the platform; null when the platform cannot save. */
  save: ((name: string, text: string) => Promise<"saved" | "cancelled">) | null;
  setTimeout(run: () => void, ms: number): unknown;
  clearTimeout(handle: unknown): void;
  now(): number;
}

export const kitAround: KitSurroundings = {
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  deleteRecording: (id) => deleteRecording(id),
  queue: uploadQueue,
  copy: (text) => platform().copy(text),
  get save() {
    return (name: string, text: string) => platform().save(name, text);
  },
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  now: () => Date.now(),
};

export function configureKit(given: Partial<KitSurroundings>): void {
  for (const [name, value] of Object.entries(given)) {
    Object.defineProperty(kitAround, name, { value, writable: true, configurable: true, enumerable: true });
  }
}
