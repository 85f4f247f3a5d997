// A call's quality figures, from its peer connection's statistics.

import type { KitPeer } from "./kit";

export interface Heard {
  format?: string;
  heard_lost?: number;
  heard_jitter_ms?: number;
  heard_packets?: number;
  sent_lost?: number;
  rtt_ms?: number;
}

type Stat = Record<string, unknown>;

const isStat = (value: unknown): value is Stat => typeof value === "object" && value !== null;
const num = (value: unknown): number | undefined => (typeof value === "number" && Number.isFinite(value) ? value : undefined);

function entriesOf(report: unknown): Stat[] {
  const out: Stat[] = [];
  if (!report || typeof report !== "object") return out;
  const r = report as { forEach?: (fn: (v: unknown) => void) => void };
  if (typeof r.forEach === "function") r.forEach((v) => void (isStat(v) && out.push(v)));
  else if (Symbol.iterator in r) for (const v of r as Iterable<unknown>) if (isStat(v)) out.push(v);
  return out;
}

const isAudio = (s: Stat) => s.kind === "audio" || s.mediaType === "audio";

/** The figures of one statistics report. */
export function figuresOf(report: unknown): Heard {
  const stats = entriesOf(report);
  const heard: Heard = {};
  const codec = stats.find((s) => s.type === "codec" && typeof s.mimeType === "string" && s.mimeType.startsWith("audio/"));
  if (codec) {
    const rate = num(codec.clockRate);
    heard.format = `${(codec.mimeType as string).slice("audio/".length)}/${rate === undefined ? "?" : rate}`;
  }
  const inbound = stats.find((s) => s.type === "inbound-rtp" && isAudio(s));
  if (inbound) {
    const lost = num(inbound.packetsLost);
    const jitter = num(inbound.jitter);
    const packets = num(inbound.packetsReceived);
    if (lost !== undefined) heard.heard_lost = lost;
    if (jitter !== undefined) heard.heard_jitter_ms = Math.round(jitter * 1000);
    if (packets !== undefined) heard.heard_packets = packets;
  }
  const remote = stats.find((s) => s.type === "remote-inbound-rtp" && isAudio(s));
  if (remote) {
    const lost = num(remote.packetsLost);
    const rtt = num(remote.roundTripTime);
    if (lost !== undefined) heard.sent_lost = lost;
    if (rtt !== undefined) heard.rtt_ms = Math.round(rtt * 1000);
  }
  return heard;
}

/** The figures of a peer connection now; none when it has no statistics to give. */
export async function takeFigures(peer: KitPeer | undefined): Promise<Heard> {
  try {
    if (!peer || typeof peer.getStats !== "function") return {};
    return figuresOf(await peer.getStats());
  } catch {
    return {};
  }
}
