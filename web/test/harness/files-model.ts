// The file side of the fake back end: files on "this computer" by path, the open-file dialog's
// next answers (a path, a cancel or a failure) and the attachment upload, which sends the file
// with a real PUT to the account server the request names, as the native side does, or answers
// a scripted status or failure, after a delay or once released. Every call is logged. Its
// `handlers` answer the commands for the fake back end or an adapter's `invoke`.

type Json = Record<string, unknown>;

export interface FilesClock {
  setTimeout(run: () => void, ms: number): unknown;
}

/** What `pick_file` answers next: a path on the disk, null for a cancel, or a failure text. */
export type DialogAnswer = string | null | { fail: string };

/** How `upload_attachment` answers: a real PUT, a scripted status, or a failure text. */
export type Upload = "send" | { status: number } | { fail: string };

const MINTED = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;

export class FakeFiles {
  /** Files by path: their name and size; the bytes are made when a file is sent. */
  readonly disk = new Map<string, { name: string; size: number }>();
  readonly picks: DialogAnswer[] = [];
  /** How every upload answers until changed; `uploads` names single answers first, one each. */
  upload: Upload = "send";
  readonly uploads: Upload[] = [];
  delayMs = 0;
  /** While set, uploads wait until `release` is called. */
  hold = false;
  private readonly waiting: Array<() => void> = [];
  readonly log: { cmd: string; args: Json }[] = [];

  constructor(private readonly clock: FilesClock = { setTimeout: (run, ms) => setTimeout(run, ms) }) {}

  /** Puts a file of `size` bytes on the disk at `path`; answers the path. */
  put(path: string, size: number, name = path.split(/[\\/]/).pop() ?? path): string {
    this.disk.set(path, { name, size });
    return path;
  }

  /** Lets the held uploads go on. */
  release(): void {
    for (const go of this.waiting.splice(0)) go();
  }

  /** How many uploads are waiting for `release`. */
  held(): number {
    return this.waiting.length;
  }

  handlers(): Record<string, (args: Json) => unknown> {
    return {
      pick_file: (args) => this.pick(args),
      upload_attachment: (args) => this.send(args),
      discard_local: (args) => (this.log.push({ cmd: "discard_local", args }), null),
      discard_import: (args) => this.letGo(args),
    };
  }

  /** An adapter's `invoke` answering from the handlers; unknown commands fail as the shell's do. */
  invoke = async (cmd: string, args: Json = {}): Promise<unknown> => {
    const handler = this.handlers()[cmd];
    if (!handler) throw `command ${cmd} not found`;
    return handler(args);
  };

  /** While set, `discard_import` fails with this text. */
  letGoFailure: string | null = null;

  private letGo(args: Json): unknown {
    this.log.push({ cmd: "discard_import", args });
    if (this.letGoFailure !== null) throw this.letGoFailure;
    return null;
  }

  private pick(args: Json): unknown {
    this.log.push({ cmd: "pick_file", args });
    const next = this.picks.length > 0 ? this.picks.shift()! : null;
    if (next === null) return null;
    if (typeof next === "object") throw next.fail;
    const file = this.disk.get(next);
    if (!file) throw `the chosen file could not be read (${next})`;
    return { path: next, name: file.name, bytes: file.size };
  }

  private async send(args: Json): Promise<unknown> {
    this.log.push({ cmd: "upload_attachment", args });
    const req = (typeof args.req === "object" && args.req !== null ? args.req : {}) as Json;
    if (this.delayMs > 0) await new Promise<void>((resolve) => this.clock.setTimeout(resolve, this.delayMs));
    if (this.hold) await new Promise<void>((resolve) => this.waiting.push(resolve));
    const how = this.uploads.length > 0 ? this.uploads.shift()! : this.upload;
    if (typeof how === "object" && "fail" in how) throw how.fail;
    if (typeof how === "object") return { status: how.status };
    const { apiBase, token, recordingId, attachmentId, path, name, mime, atSec, origin } = req;
    if (!MINTED.test(String(recordingId)) || !MINTED.test(String(attachmentId))) throw "that is not an id веск minted";
    const file = this.disk.get(String(path));
    if (!file) throw `cannot read ${String(path)}: no such file`;
    const content = new Uint8Array(file.size);
    for (let i = 0; i < file.size; i++) content[i] = i % 251;
    const headers: Record<string, string> = {
      authorization: `Bearer ${String(token)}`,
      "content-type": String(mime),
      "x-vesk-name": String(name),
      "x-vesk-origin": String(origin),
    };
    if (typeof atSec === "number") headers["x-vesk-at-sec"] = String(Math.floor(atSec));
    const url = `${String(apiBase)}/v1/recordings/${encodeURIComponent(String(recordingId))}/attachments/${encodeURIComponent(String(attachmentId))}`;
    let answer: Response;
    try {
      answer = await fetch(url, { method: "PUT", headers, body: content });
    } catch (error) {
      throw `could not connect: ${String(error)}`;
    }
    await answer.arrayBuffer();
    return { status: answer.status };
  }
}
