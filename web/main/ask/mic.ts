// The page's microphone for spoken questions: mono with echo cancellation and noise suppression,
// read through a processing node in blocks of 2,048 samples at the audio context's rate.

import { BLOCK_SAMPLES } from "./sound";
import type { Microphone } from "./spoken";

/** Whether the page has what spoken questions need: an audio context, WebSocket and media capture. */
export function spokenQuestionsWork(): boolean {
  return (
    typeof window !== "undefined" &&
    typeof (window.AudioContext ?? (window as unknown as { webkitAudioContext?: unknown }).webkitAudioContext) === "function" &&
    typeof window.WebSocket === "function" &&
    typeof navigator !== "undefined" &&
    typeof navigator.mediaDevices?.getUserMedia === "function"
  );
}

export async function openPageMicrophone(): Promise<Microphone> {
  const stream = await navigator.mediaDevices.getUserMedia({
    audio: { channelCount: 1, echoCancellation: true, noiseSuppression: true },
  });
  const track = stream.getAudioTracks()[0];
  const opened = performance.now();
  const startedMuted = track?.muted ?? false;
  let unmutedAfter: number | null = null;
  track?.addEventListener("unmute", () => {
    if (unmutedAfter === null) unmutedAfter = Math.round(performance.now() - opened);
  });
  let context: AudioContext | null = null;
  let source: MediaStreamAudioSourceNode | null = null;
  let node: ScriptProcessorNode | null = null;
  let silent: GainNode | null = null;
  let released = false;
  const stopTracks = () => {
    for (const t of stream.getTracks()) t.stop();
  };
  return {
    get rate() {
      return context?.sampleRate ?? 48_000;
    },
    state: () => context?.state ?? "closed",
    resume: () => void context?.resume().catch(() => {}),
    begin(onBlock, onEnded) {
      context = new AudioContext();
      source = context.createMediaStreamSource(stream);
      // The processing node only runs while it leads somewhere: into a silent gain to the output.
      node = context.createScriptProcessor(BLOCK_SAMPLES, 1, 1);
      silent = context.createGain();
      silent.gain.value = 0;
      node.onaudioprocess = (event) => onBlock(new Float32Array(event.inputBuffer.getChannelData(0)));
      source.connect(node);
      node.connect(silent);
      silent.connect(context.destination);
      track?.addEventListener("ended", onEnded, { once: true });
    },
    muted: () => startedMuted,
    unmuteMs: () => unmutedAfter,
    stopTracks,
    release() {
      if (released) return;
      released = true;
      stopTracks();
      if (node) node.onaudioprocess = null;
      for (const n of [source, node, silent]) n?.disconnect();
      void context?.close().catch(() => {});
    },
  };
}
