// The page's one upload queue, and the slots of the platform adapter, the account-server client
// and the endpoint catalogue that it fills at start-up.

import { track } from "../analytics";
import { apiRequest, configureClient, newId } from "../api";
import { setCatalogueHook } from "../endpoints";
import type { RecordingFacts } from "../platform/facts";
import { platform, setHook } from "../platform/index";
import { reportFailure } from "../reports";
import { session } from "../session";
import { BUILD_ID } from "../build";
import { FoundRecordings } from "./found";
import { LiveUpload, type InstructionHandler, type LivePlatform } from "./live-upload";
import { UploadPass, type PassSurroundings } from "./pass";
import { UploadQueue, type QueueSurroundings } from "./queue";
import { pageStorage } from "../storage";

export * from "./queue";
export * from "./notes";
export * from "./words";
export * from "./lock";
export * from "./pass";
export * from "./found";
export * from "./live-upload";
export * from "./loss";

let passStarter: () => void = () => {};

/** The upload pass registers how it is started; until then a request for a pass does nothing. */
export function setPassStarter(start: () => void): void {
  passStarter = start;
}

export function pageQueueSurroundings(): QueueSurroundings {
  return {
    storage: pageStorage,
    now: () => Date.now(),
    track: (event, properties) => track(event, properties),
    reportFailure: (kind, error, properties) => void reportFailure(kind, error, properties),
    session,
    discard: (item) => platform().discard(item),
    getRecording: (id) => apiRequest(`/v1/recordings/${encodeURIComponent(id)}`),
    startPass: () => passStarter(),
  };
}

export const uploadQueue = new UploadQueue(pageQueueSurroundings());

let adopter: () => Promise<unknown> = async () => 0;

/** The adoption of recordings found on disk registers itself; until then adoption does nothing. */
export function setAdopter(adopt: () => Promise<unknown>): void {
  adopter = adopt;
}

export function pagePassSurroundings(queue: UploadQueue): PassSurroundings {
  return {
    queue,
    now: () => Date.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    track: (event, properties) => track(event, properties),
    reportFailure: (kind, error, properties) => void reportFailure(kind, error, properties),
    session,
    // The adapter reads only the fields a stop summary and an adopted file both have.
    upload: (recordingId, capture) => platform().upload(recordingId, capture as unknown as RecordingFacts),
    discard: (item) => platform().discard(item),
    request: (path, init, token) => apiRequest(path, init, "json", token),
    newId,
    adopt: () => adopter(),
    window: typeof window === "undefined" ? null : window,
    document: typeof document === "undefined" ? null : document,
  };
}

export const uploadPass = new UploadPass(pagePassSurroundings(uploadQueue));

/** Starts the page's uploads once signed in: adoption and a pass now, and on visibility and coming online. */
export function startUploads(pass: UploadPass = uploadPass): Promise<void> {
  return pass.startUploads();
}

/** The recordings found on disk, adopted through the platform's listing. */
export const foundRecordings = new FoundRecordings({
  queue: uploadQueue,
  listing: () => platform().recorder.orphans(),
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  track: (event, properties) => track(event, properties),
  reportFailure: (kind, error, properties) => void reportFailure(kind, error, properties),
  session,
  newId,
  build: BUILD_ID,
  runPass: () => uploadPass.runUploadPass(),
  schedulePass: () => uploadPass.scheduleUploadPass(),
});
setAdopter(() => foundRecordings.adoptFoundRecordings());

export const adoptFoundRecordings = (): Promise<number> => foundRecordings.adoptFoundRecordings();
export const closeAdoptionGate = (): void => foundRecordings.closeAdoptionGate();
export const openAdoptionGate = (): void => foundRecordings.openAdoptionGate();

/** The platform's optional members the cadence reads, when this platform has them. */
function livePlatform(): LivePlatform | null {
  try {
    return (platform() as { live?: LivePlatform }).live ?? null;
  } catch {
    return null;
  }
}

/** The live upload cadence of the recording being made. */
export const liveUpload = new LiveUpload({
  live: livePlatform,
  networkKind: () => {
    const p = platform() as { networkKind?: () => Promise<unknown> };
    return p.networkKind ? p.networkKind() : Promise.resolve(null);
  },
  now: () => Date.now(),
  setTimeout: (run, ms) => setTimeout(run, ms),
  clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  track: (event, properties) => track(event, properties),
  reportFailure: (kind, error, properties) => void reportFailure(kind, error, properties),
  removedSince: (key) => uploadQueue.removedSince(key),
  markRemoved: (keys) => uploadQueue.markRemoved(keys),
  document: typeof document === "undefined" ? null : document,
  get surface() {
    try {
      return platform().surface;
    } catch {
      return "";
    }
  },
  build: BUILD_ID,
});

export const startLiveUpload = (recordingId: string): void => liveUpload.startLiveUpload(recordingId);
export const stopLiveUpload = (): void => liveUpload.stopLiveUpload();
export const abandonLiveUpload = (recordingId: string): Promise<void> => liveUpload.abandonLiveUpload(recordingId);
export const onServerInstruction = (handler: InstructionHandler | null): void => liveUpload.onServerInstruction(handler);

/** Fills the slots the adapter, the client and the catalogue left for the queue. */
export function installUploadQueue(queue: UploadQueue = uploadQueue, pass: UploadPass = uploadPass): void {
  setPassStarter(() => void pass.runUploadPass());
  setHook("uploadReach", (reach) => {
    if (typeof reach.recordingId === "string") queue.setUploadProgress(reach.recordingId, reach.sent, reach.total);
  });
  configureClient({ isQueued: (id) => queue.isQueued(id) });
  setCatalogueHook("refuseAudioOf", (id) => queue.refuseAudioOf(id));
}
