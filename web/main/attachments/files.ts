// A meeting's files as the account server lists them, the limits a new file is held to, and
// the short kind labels the tiles show in place of a picture.

import type { StringKey } from "../../core/index";
import { extensionOf } from "../platform/facts";

/** One file of a meeting on the account server. */
export interface ServerAttachment {
  id: string;
  name: string;
  mime: string;
  bytes: number;
  /** Seconds into the recording, or null. */
  at: number | null;
  /** "file", "camera" or "library". */
  origin: string;
  addedAt: string | null;
  image: boolean;
}

/** One file may hold at most 25 MiB. */
export const FILE_CAP_BYTES = 26_214_400;
/** A meeting keeps at most 50 files. */
export const FILES_CAP = 50;
/** A meeting's files may hold at most 200 MiB together. */
export const MEETING_CAP_BYTES = 209_715_200;

type Json = Record<string, unknown>;
const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** One server record as the page reads it; null for anything without a text id. */
export function readAttachment(value: unknown): ServerAttachment | null {
  if (!isObject(value) || typeof value.id !== "string" || value.id === "") return null;
  const mime = text(value.mime);
  return {
    id: value.id,
    name: text(value.name),
    mime,
    bytes: finite(value.bytes) && value.bytes > 0 ? value.bytes : 0,
    at: finite(value.at) && value.at >= 0 ? value.at : null,
    origin: text(value.origin) || "file",
    addedAt: typeof value.addedAt === "string" ? value.addedAt : null,
    image: value.image === true,
  };
}

/** The files of an answer that holds them (a meeting, or the list's own answer). */
export function attachmentsOf(answer: unknown): ServerAttachment[] {
  const list = isObject(answer) ? answer.attachments : undefined;
  return Array.isArray(list) ? list.map(readAttachment).filter((a): a is ServerAttachment => a !== null) : [];
}

/** The limit a new file of `bytes` breaks, checked against the files the meeting holds; null when none. */
export function limitBreach(held: readonly Pick<ServerAttachment, "bytes">[], bytes: number): StringKey | null {
  if (bytes > FILE_CAP_BYTES) return "fileTooBig";
  if (held.length >= FILES_CAP) return "tooManyFiles";
  const total = held.reduce((sum, a) => sum + a.bytes, 0);
  if (total + bytes > MEETING_CAP_BYTES) return "meetingFull";
  return null;
}

const SHORT_EXTENSION = /^[\p{L}\p{N}]{1,5}$/u;

/** The file's extension in capitals when it is 1 to 5 letters or digits, else null. */
function shortExtension(name: string): string | null {
  const ext = extensionOf(name);
  return ext !== null && SHORT_EXTENSION.test(ext) ? ext.toUpperCase() : null;
}

/** The files strip's label: the short extension, else the MIME subtype before any "+" (5 characters), else "?". */
export function kindLabel(name: string, mime: string): string {
  const ext = shortExtension(name);
  if (ext) return ext;
  const slash = mime.indexOf("/");
  const subtype = (slash < 0 ? "" : mime.slice(slash + 1)).split("+")[0]!.trim();
  return subtype ? subtype.slice(0, 5).toUpperCase() : "?";
}

/** The recording screens' tile label: the short extension, else a dot. */
export function tileLabel(name: string): string {
  return shortExtension(name) ?? "•";
}

/** Whether a file is a picture: the server says so, or its type does. */
export function isPicture(file: { image?: boolean; mime: string }): boolean {
  return file.image === true || file.mime.toLowerCase().startsWith("image/");
}
