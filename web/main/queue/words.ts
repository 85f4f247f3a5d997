// How the page reads the native upload's failure texts. The native side reports a server
// refusal as text holding "HTTP " and the status; a transport failure writes "HTTP-" before a
// digit in whatever it quotes, so it never reads as a refusal here.

const CLIENT_REFUSAL = /HTTP 4\d\d/;
const REVIVABLE = ["HTTP 401", "HTTP 404", "HTTP 410", "HTTP 413", "HTTP 422"];

const text = (t: unknown): string => (typeof t === "string" ? t : "");

/** A refusal worth trying again on a later launch (the account, the meeting or the size may change). */
export const isRevivable = (t: unknown): boolean => REVIVABLE.some((s) => text(t).includes(s));
/** A client refusal of the server ("HTTP 4xx"), revivable or not. */
export const isClientRefusal = (t: unknown): boolean => CLIENT_REFUSAL.test(text(t));
/** A refusal for good: a client refusal that is not revivable. */
export const isRefused = (t: unknown): boolean => isClientRefusal(t) && !isRevivable(t);
/** The status of the first "HTTP 4xx" in the text, or null. */
export function refusalStatus(t: unknown): number | null {
  const m = CLIENT_REFUSAL.exec(text(t));
  return m ? Number(m[0].slice(5)) : null;
}
export const isUnauthorised = (t: unknown): boolean => text(t).includes("HTTP 401");
export const isMissing = (t: unknown): boolean => text(t).includes("HTTP 404");
export const isForeign = (t: unknown): boolean =>
  text(t).includes("HTTP 409") && text(t).includes("belongs to another account");
export const isGone = (t: unknown): boolean => text(t).includes("HTTP 410");
export const isTooLarge = (t: unknown): boolean => text(t).includes("HTTP 413");
export const isUnjoinable = (t: unknown): boolean => text(t).includes("HTTP 422");
export const isNoAudio = (t: unknown): boolean => text(t).startsWith("no audio at ");
export const isUnreadable = (t: unknown): boolean => text(t).startsWith("cannot read ");

/**
 * A failure that belongs to this one recording rather than to the connection or the account:
 * the pass sets such a row aside and goes on. Never true for a failure to rebuild a meeting.
 */
export function isPerRecording(t: unknown, rebuild = false): boolean {
  if (rebuild) return false;
  return isNoAudio(t) || isUnreadable(t) || (isClientRefusal(t) && !isUnauthorised(t));
}

/** The part of a path after its last "/" or "\" (native paths on Windows use the second). */
export function fileName(path: string): string {
  const cut = Math.max(path.lastIndexOf("/"), path.lastIndexOf("\\"));
  return path.slice(cut + 1);
}

/** The file name without its last extension. */
export function baseName(path: string): string {
  const name = fileName(path);
  const dot = name.lastIndexOf(".");
  return dot > 0 ? name.slice(0, dot) : name;
}
