// The voice-model service's stand-in for the conversation tests: it answers the page's offer,
// opens the negotiated "oai-events" channel, plays an oscillator as the assistant's voice when
// told, and sends the messages the test scripts. The Node fake account server hands it each offer.

interface Peer {
  pc: RTCPeerConnection;
  channel: RTCDataChannel;
  gain: GainNode;
}

const received: unknown[] = [];
let peer: Peer | null = null;

async function answer(offer: string): Promise<string> {
  peer?.pc.close();
  const pc = new RTCPeerConnection();
  const channel = pc.createDataChannel("oai-events", { negotiated: true, id: 4 });
  channel.onmessage = (e) => received.push(JSON.parse(String(e.data)));
  const context = new AudioContext();
  const oscillator = context.createOscillator();
  oscillator.frequency.value = 330;
  const gain = context.createGain();
  gain.gain.value = 0;
  const out = context.createMediaStreamDestination();
  oscillator.connect(gain).connect(out);
  oscillator.start();
  for (const track of out.stream.getAudioTracks()) pc.addTrack(track, out.stream);
  await pc.setRemoteDescription({ type: "offer", sdp: offer });
  await pc.setLocalDescription(await pc.createAnswer());
  // No trickling: the answer carries every candidate, as the service's answer does.
  await new Promise<void>((resolve) => {
    if (pc.iceGatheringState === "complete") return resolve();
    pc.addEventListener("icegatheringstatechange", () => pc.iceGatheringState === "complete" && resolve());
  });
  peer = { pc, channel, gain };
  return pc.localDescription!.sdp;
}

(window as unknown as Record<string, unknown>).__HEY_PEER__ = {
  answer,
  received: () => received,
  open: () => peer?.channel.readyState === "open",
  send: (message: unknown) => peer!.channel.send(JSON.stringify(message)),
  speak: (on: boolean) => void (peer!.gain.gain.value = on ? 0.5 : 0),
};
