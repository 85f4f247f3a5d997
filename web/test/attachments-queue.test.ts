// The meeting files' queue on a fake clock: the limits and the kind labels, adding and draining
// through the desktop adapter over the fake back end, whose uploads are real PUTs to the fake
// account server, the stored queue and its refusals, held all-day files, and what a file being
// sent refuses.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import {
  ALREADY_SENDING, AttachmentQueue, FILE_CAP_BYTES, GONE, MEETING_CAP_BYTES, NOT_WRITTEN, NO_NETWORK, NO_SENDER, QUEUE_CAP, QUEUE_KEY,
  kindLabel, limitBreach, tileLabel, type AttachmentEntry,
} from "../main/attachments/index";
import { filesWorld, named, until, type FilesWorld } from "./fixtures/attachments";
import { SteeredStorage } from "./fixtures/storage";

const DOCX = "application/vnd.openxmlformats-officedocument.wordprocessingml.document";
const OFFLINE = { fail: "could not connect: error sending request for url" };

describe("the rules of a meeting's files", () => {
  it.each([
    ["one byte over 25 MB", [], FILE_CAP_BYTES + 1, "fileTooBig"],
    ["exactly 25 MB", [], FILE_CAP_BYTES, null],
    ["50 files held", Array.from({ length: 50 }, () => ({ bytes: 1 })), 1, "tooManyFiles"],
    ["49 files held", Array.from({ length: 49 }, () => ({ bytes: 1 })), 1, null],
    ["held and new over 200 MB", [{ bytes: MEETING_CAP_BYTES - 10 }], 11, "meetingFull"],
    ["held and new exactly 200 MB", [{ bytes: MEETING_CAP_BYTES - 10 }], 10, null],
  ])("limits: %s", (_name, held, bytes, breach) => {
    expect(limitBreach(held, bytes)).toBe(breach);
  });

  it.each([
    ["scan.PDF", "application/pdf", "PDF", "PDF"],
    ["a.tar.gz", "application/gzip", "GZ", "GZ"],
    ["noext", DOCX, "VND.O", "•"],
    ["slides.keynote", "application/vnd.apple.keynote", "VND.A", "•"],
    ["diagram", "image/svg+xml", "SVG", "•"],
    ["", "", "?", "•"],
  ])("labels %j (%s): the strip's %s, the row's %s", (name, mime, strip, row) => {
    expect(kindLabel(name, mime)).toBe(strip);
    expect(tileLabel(name)).toBe(row);
  });
});

let world: FilesWorld;
afterEach(async () => {
  if (world) await world.stop();
});

const stored = (): AttachmentEntry[] => JSON.parse(localStorage.getItem(QUEUE_KEY) ?? "[]") as AttachmentEntry[];
const uploads = (): number => world.files.log.filter((l) => l.cmd === "upload_attachment").length;
const onServer = (id: string): string[] => ((world.server.model.recordings.get(id)?.attachments ?? []) as { id: string }[]).map((a) => a.id);
let serial = 0;
const fileId = (): string => `00000000-0000-4000-8000-${String(++serial).padStart(12, "0")}`;
function file(name = "notes.pdf", size = 1200) {
  return { path: world.files.put(`C:\\Users\\rita\\Documents\\${name}`, size), name, mime: "application/pdf", bytes: size };
}

describe("adding and draining", () => {
  beforeEach(async () => {
    world = await filesWorld();
  });

  it("a file added offline waits with its first try counted, and the drain sends it with the wait and the tries", async () => {
    const meeting = world.recording();
    world.files.upload = OFFLINE;
    const id = fileId();
    expect(await world.queue.add(meeting, id, file(), null, "file")).toEqual({ landed: true });
    expect(named(world.events, "attachment_queued")).toEqual([{ origin: "file", bytes: 1200, why: OFFLINE.fail }]);
    expect(stored()).toMatchObject([{ recordingId: meeting, attachmentId: id, tries: 1, since: world.clock.now(), at: null, origin: "file" }]);

    world.clock.advance(90_500);
    world.files.upload = "send";
    await world.queue.drain();
    expect(named(world.events, "attachment_sent")).toEqual([
      { origin: "file", mime: "application/pdf", bytes: 1200, at_sec: null, queued: true, waited_sec: 91, tries: 2 },
    ]);
    expect(world.queue.entries()).toEqual([]);
    expect(localStorage.getItem(QUEUE_KEY)).toBeNull();
    expect(onServer(meeting)).toEqual([id]);
    const put = world.server.calls("PUT /v1/recordings/:id/attachments/:attachmentId")[0]!;
    expect(put.headers["x-vesk-name"]).toBe("notes.pdf");
    expect(put.raw.length).toBe(1200);
  });

  it("a file sent at once leaves no entry behind and counts one try", async () => {
    const meeting = world.recording();
    expect(await world.queue.add(meeting, fileId(), file(), 12, "file")).toEqual({ landed: true });
    expect(named(world.events, "attachment_sent")).toEqual([
      { origin: "file", mime: "application/pdf", bytes: 1200, at_sec: 12, queued: false, waited_sec: 0, tries: 1 },
    ]);
    expect(world.queue.entries()).toEqual([]);
    expect(world.server.calls("PUT /v1/recordings/:id/attachments/:attachmentId")[0]!.headers["x-vesk-at-sec"]).toBe("12");
  });

  it.each([
    ["a transport failure stops the pass", { fail: "timed out: no answer within 30 s" }, 1],
    ["a server failure stops the pass", { status: 500 }, 1],
    ["a file that cannot be read is passed over", { fail: "Cannot read C:\\Users\\rita\\a.pdf: denied" }, 3],
    ["a refusal of the one file is passed over", { status: 404 }, 3],
  ])("%s", async (_name, first, tried) => {
    const meeting = world.recording();
    world.files.upload = OFFLINE;
    const ids = [fileId(), fileId(), fileId()];
    for (const [i, id] of ids.entries()) await world.queue.add(meeting, id, file(`f${i}.pdf`), null, "file");
    const before = uploads();
    world.files.upload = "send";
    world.files.uploads.push(first);
    await world.queue.drain();
    expect(uploads() - before).toBe(tried);
    // The failed file keeps its place with one more try; the ones a stopped pass never reached keep theirs.
    expect(world.queue.entries().map((e) => [e.attachmentId, e.tries])).toEqual(
      tried === 1 ? [[ids[0], 2], [ids[1], 1], [ids[2], 1]] : [[ids[0], 2]],
    );
    expect(onServer(meeting)).toEqual(tried === 1 ? [] : [ids[1], ids[2]]);
  });

  it("a meeting the server let go releases its file once, and the file is never sent again", async () => {
    const meeting = world.recording();
    world.files.upload = OFFLINE;
    await world.queue.add(meeting, fileId(), file(), null, "file");
    world.clock.advance(4_000);
    world.files.upload = "send";
    world.server.fault("PUT /v1/recordings/:id/attachments/:attachmentId", { status: 410, json: { error: "gone" } });
    await world.queue.drain();
    expect(named(world.events, "attachment_released")).toEqual([{ origin: "file", bytes: 1200, waited_sec: 4 }]);
    const sent = uploads();
    await world.queue.drain();
    expect(uploads()).toBe(sent);
    expect(world.queue.entries()).toEqual([]);
  });

  it.each([
    ["no sender in this build", false, undefined, NO_SENDER],
    ["a failure without words", true, { fail: "" }, NO_NETWORK],
    ["a server failure", true, { status: 503 }, "the server answered 503"],
    ["a meeting that is gone", true, { status: 410 }, GONE],
  ])("a file the queue could not hold does not land: %s", async (_name, sender, how, why) => {
    await world.stop();
    const storage = new SteeredStorage().refuse(QUEUE_KEY);
    world = await filesWorld({ storage: () => storage, sender });
    if (how) world.files.uploads.push(how);
    expect(await world.queue.add(world.recording(), fileId(), file(), null, "file")).toEqual({ landed: false, why });
    expect(named(world.events, "attachment_queued")).toEqual([]);
  });

  it("the triggers are registered once, and every start drains", async () => {
    const meeting = world.recording();
    world.files.upload = OFFLINE;
    await world.queue.add(meeting, fileId(), file(), null, "file");
    world.files.upload = "send";
    world.queue.startDraining();
    world.queue.startDraining();
    expect(world.wakes).toHaveLength(1);
    await expect.poll(() => world.queue.entries().length).toBe(0);
  });
});

describe("the stored queue", () => {
  beforeEach(async () => {
    world = await filesWorld();
  });

  it("keeps only the entries that can be sent, and the first 200", () => {
    const good = { recordingId: "r1", attachmentId: "a1", path: "C:\\a.pdf", name: "a.pdf", mime: "application/pdf", bytes: 5, tries: 2, since: 7 };
    const broken = [
      { ...good, attachmentId: "b1", bytes: undefined },
      { ...good, attachmentId: "b2", bytes: "5" },
      { ...good, attachmentId: "b3", path: "" },
      { ...good, attachmentId: "b4", recordingId: 4 },
      "junk",
    ];
    const many = Array.from({ length: 205 }, (_, i) => ({ ...good, attachmentId: `m${i}` }));
    localStorage.setItem(QUEUE_KEY, JSON.stringify([good, ...broken, ...many]));
    const entries = world.queue.entries();
    expect(entries).toHaveLength(QUEUE_CAP);
    expect(entries[0]).toEqual({ ...good, at: null, origin: "file" });
    expect(entries.map((e) => e.attachmentId)).not.toContain("b1");
    expect(entries.at(-1)!.attachmentId).toBe("m198");
  });

  it("an entry appended to a full queue is cut off: the queue could not be written", async () => {
    const day = "all-day:1765886400000";
    const full = Array.from({ length: QUEUE_CAP }, (_, i) => ({
      recordingId: day, attachmentId: `f${i}`, path: `C:\\f${i}.jpg`, name: `f${i}.jpg`, mime: "image/jpeg", bytes: 1, tries: 0, since: 1, heldAt: 1,
    }));
    localStorage.setItem(QUEUE_KEY, JSON.stringify(full));
    expect(await world.queue.add(day, fileId(), file(), null, "file")).toEqual({ landed: false, why: NOT_WRITTEN });
    expect(stored()).toHaveLength(QUEUE_CAP);
    expect(world.queue.entries().map((e) => e.attachmentId)).toEqual(full.map((e) => e.attachmentId));
  });

  it.each([["throws", "throw"], ["silently drops it", "drop"]] as const)("a write storage refuses (it %s) drops the memory copy", async (_name, how) => {
    await world.stop();
    const storage = new SteeredStorage();
    world = await filesWorld({ storage: () => storage });
    const day = "all-day:1765886400000";
    const kept = fileId();
    expect(await world.queue.add(day, kept, file("kept.pdf"), null, "file")).toEqual({ landed: true });
    expect(await world.queue.add(day, fileId(), file("also.pdf"), null, "file")).toEqual({ landed: true });
    storage.refuse(QUEUE_KEY, how);
    expect(await world.queue.add(day, fileId(), file("lost.pdf"), null, "file")).toEqual({ landed: false, why: NOT_WRITTEN });
    // What storage holds is read again.
    expect(world.queue.entries().map((e) => e.name)).toEqual(["kept.pdf", "also.pdf"]);
    expect(world.queue.rekey(kept, world.recording(), 3)).toBe(false);
    expect(world.queue.find(kept)?.recordingId).toBe(day);
    // A withdrawal that storage would not keep is no withdrawal: the file would still go up.
    expect(() => world.queue.withdraw(kept)).toThrow(NOT_WRITTEN);
    expect(world.queue.entries().map((e) => e.name)).toEqual(["kept.pdf", "also.pdf"]);
  });
});

describe("held files and files being sent", () => {
  beforeEach(async () => {
    world = await filesWorld();
  });

  it("an all-day meeting's files are held and never sent until re-keyed to the meeting", async () => {
    const day = "all-day:1765886400000";
    const id = fileId();
    expect(await world.queue.add(day, id, file("board.jpg"), null, "file")).toEqual({ landed: true });
    expect(named(world.events, "attachment_held")).toEqual([{ origin: "file", bytes: 1200 }]);
    expect(world.queue.held(day)).toMatchObject([{ attachmentId: id, heldAt: world.clock.now() }]);
    // A file without a path has nowhere to wait.
    expect(await world.queue.add(day, fileId(), { ...file(), path: "" }, null, "file")).toEqual({ landed: false, why: "nowhere to hold it" });

    const meeting = world.recording();
    // Moved to the meeting but still held: the drain passes it over.
    expect(world.queue.rekey(id, meeting, 95, world.clock.now())).toBe(true);
    await world.queue.drain();
    expect(uploads()).toBe(0);
    expect(world.queue.rekey(id, meeting, 95)).toBe(true);
    await world.queue.drain();
    expect(uploads()).toBe(1);
    expect(onServer(meeting)).toEqual([id]);
    expect(world.server.calls("PUT /v1/recordings/:id/attachments/:attachmentId")[0]!.headers["x-vesk-at-sec"]).toBe("95");
  });

  it("a file being sent is sent once, and is neither re-keyed nor withdrawn meanwhile", async () => {
    const meeting = world.recording();
    const id = fileId();
    world.files.hold = true;
    const adding = world.queue.add(meeting, id, file(), null, "file");
    await expect.poll(() => world.files.held()).toBe(1);
    expect(world.queue.rekey(id, world.recording(), null)).toBe(false);
    expect(world.queue.withdraw(id)).toBe("sending");
    expect(await world.queue.add(meeting, id, file(), null, "file")).toEqual({ landed: true, why: ALREADY_SENDING });
    await world.queue.drain();
    expect(uploads()).toBe(1);
    world.files.hold = false;
    world.files.release();
    expect(await adding).toEqual({ landed: true });
    expect(world.queue.withdraw(id)).toBe("absent");
  });

  it("withdrawing keeps the user's own file and hands its path back, so it is no longer one the user chose to send", async () => {
    const meeting = world.recording();
    world.files.upload = OFFLINE;
    const id = fileId();
    const chosen = file();
    await world.queue.add(meeting, id, chosen, null, "file");
    expect(world.queue.withdraw(id)).toBe("withdrawn");
    expect(world.queue.entries()).toEqual([]);
    expect(world.files.log.filter((l) => l.cmd === "discard_import").map((l) => l.args)).toEqual([{ path: chosen.path }]);
    world.files.upload = "send";
    await world.queue.add(meeting, fileId(), file(), null, "file");
    await world.queue.drain();
    expect(world.files.log.map((l) => l.cmd)).not.toContain("discard_local");
    expect(world.files.disk.has(chosen.path)).toBe(true);
  });

  it("a path the native side would not take back is reported, and the withdrawal stands", async () => {
    const meeting = world.recording();
    world.files.upload = OFFLINE;
    world.files.letGoFailure = "cannot delete: the data folder is not there";
    const id = fileId();
    await world.queue.add(meeting, id, file(), null, "file");
    expect(world.queue.withdraw(id)).toBe("withdrawn");
    await until(() => world.reports.some(([kind]) => kind === "attachment_undiscarded"));
    expect(world.reports.filter(([kind]) => kind === "attachment_undiscarded")).toEqual([
      ["attachment_undiscarded", "cannot delete: the data folder is not there", { origin: "file" }],
    ]);
    expect(world.queue.entries()).toEqual([]);
  });
});

describe("a queue without storage", () => {
  it("sends at once and reports why a file that failed cannot wait", async () => {
    world = await filesWorld({ storage: () => null });
    world.files.upload = OFFLINE;
    const queue: AttachmentQueue = world.queue;
    expect(await queue.add(world.recording(), fileId(), file(), null, "file")).toEqual({ landed: false, why: OFFLINE.fail });
  });
});
