// The meeting files as the screens show them, in jsdom on a fake clock, over the desktop adapter
// and the fake back end's files and the fake account server: the add control, the meeting
// screen's strip with its file view and photo marks, and the recording screens' files row with
// its undo and its removals of files still being sent.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { addControl } from "../main/attachments/add";
import { HELD_FILE_LEFT, REMOVE_AFTER_MS, SENDING_RECHECK_MS, paragraphFor } from "../main/attachments/index";
import { filesRow } from "../main/attachments/row";
import { filesStrip } from "../main/attachments/strip";
import { filesWorld, named, settle, until, type FilesWorld } from "./fixtures/attachments";

const MINTED = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;
const OFFLINE = { fail: "could not connect: error sending request for url" };
const FAILED = "The file could not be uploaded.";

let world: FilesWorld;
let said: [string, boolean][];
beforeEach(async () => {
  world = await filesWorld();
  said = [];
  document.body.replaceChildren();
});
afterEach(async () => {
  await world.stop();
});

const say = (text: string, bad: boolean) => void said.push([text, bad]);
const calls = (pattern: string) => world.server.calls(pattern).length;
const PUT = "PUT /v1/recordings/:id/attachments/:attachmentId";
const DELETE = "DELETE /v1/recordings/:id/attachments/:attachmentId";
const LIST = "GET /v1/recordings/:id/attachments";
const texts = (nodes: Iterable<Element>) => [...nodes].map((n) => n.textContent);

describe("the add control", () => {
  function control(meeting: string, held: { bytes: number }[] = []) {
    let added = 0;
    let asked = 0;
    const picker = world.around.picker;
    const made = addControl(
      { recordingId: () => meeting, held: () => held, say, added: () => void added++ },
      { ...world.around, picker: () => (asked++, picker()) },
    );
    return { made, added: () => added, asked: () => asked };
  }

  it("opens the file dialog at once and sends the file under a new id, without a position, as a file", async () => {
    const meeting = world.recording();
    const { made, added, asked } = control(meeting);
    expect(made.node?.getAttribute("aria-label")).toBe("Add a photo or a file");
    expect(made.node?.textContent).toBe("Photo or file");
    world.files.picks.push(world.files.put("C:\\Users\\rita\\plan.docx", 5000));
    made.node!.click();
    await until(() => added() === 1, "the reload");
    const [file] = world.server.model.recordings.get(meeting)!.attachments as { id: string; at: unknown; origin: string; name: string; mime: string }[];
    expect(file).toMatchObject({ at: null, origin: "file", name: "plan.docx", mime: "application/vnd.openxmlformats-officedocument.wordprocessingml.document" });
    expect(file!.id).toMatch(MINTED);
    expect(named(world.events, "add_sheet")).toEqual([{ action: "file", origin: "file", bytes: 5000, queued: false }]);

    // A cancel does nothing; a failing dialog is reported and said; the platform was asked once.
    world.files.picks.push(null, { fail: "the open panel could not be waited on: gone" });
    await made.open();
    expect([added(), said.length, named(world.events, "add_sheet").length]).toEqual([1, 0, 1]);
    await made.open();
    expect(said).toEqual([[FAILED, true]]);
    expect(world.reports.map(([kind, text]) => [kind, text])).toEqual([["attachment_pick", "the open panel could not be waited on: gone"]]);
    expect(asked()).toBe(1);
  });

  it.each([
    ["a file over 25 MB", [], 26_214_401, "That file is larger than 25 MB."],
    ["a meeting holding 50 files", Array.from({ length: 50 }, () => ({ bytes: 10 })), 10, "This meeting holds 50 files, which is as many as Vesk keeps."],
    ["a meeting that would go over 200 MB", [{ bytes: 209_715_000 }], 201, "This meeting already holds 200 MB of files. Remove one to add another."],
  ])("refuses %s before any upload", async (_name, held, size, text) => {
    const { made, added } = control(world.recording(), held);
    world.files.picks.push(world.files.put("C:\\Users\\rita\\big.mov", size));
    await made.open();
    expect(said).toEqual([[text, true]]);
    expect(world.files.log.map((l) => l.cmd)).toEqual(["pick_file"]);
    expect(added()).toBe(0);
  });

  it("a file that cannot go now still lands: it waits, and the meeting reloads to show it", async () => {
    const { made, added } = control(world.recording());
    world.files.upload = OFFLINE;
    world.files.picks.push(world.files.put("C:\\Users\\rita\\a.pdf", 10));
    await made.open();
    expect(named(world.events, "add_sheet")).toEqual([{ action: "file", origin: "file", bytes: 10, queued: false }]);
    expect([added(), said.length, world.queue.entries().length]).toEqual([1, 0, 1]);
  });

  it("shows nothing where the platform can pick no file", () => {
    expect(addControl({ recordingId: () => "m", held: () => [], say, added: () => {} }, { ...world.around, picker: () => null }).node).toBeNull();
  });
});

describe("the files strip", () => {
  const meetingOf = async (id: string) => world.around.request(`/v1/recordings/${id}`);

  it("shows waiting files first, then the meeting's files with thumbnails, and reloads once per file that leaves the queue", async () => {
    const meeting = world.recording();
    world.server.model.addAttachment(meeting, { id: "f-photo", name: "board.JPG", mime: "image/jpeg", image: true });
    world.server.model.addAttachment(meeting, { id: "f-broken", name: "blurry.png", mime: "image/png", image: true });
    world.server.model.addAttachment(meeting, { id: "f-doc", name: "notes", mime: "application/vnd.openxmlformats-officedocument.wordprocessingml.document" });
    world.server.fault("GET /v1/recordings/:id/attachments/f-broken", { status: 500, json: { error: "disk" } }, "always");
    world.files.upload = OFFLINE;
    for (const name of ["a.pdf", "b.pdf", "c.pdf"]) {
      await world.queue.add(meeting, `00000000-0000-4000-8000-00000000000${name[0] === "a" ? 1 : name[0] === "b" ? 2 : 3}`, { path: world.files.put(`C:\\${name}`, 5), name, mime: "application/pdf", bytes: 5 }, null, "file");
    }
    const pending: (() => void)[] = [];
    let reloads = 0;
    const strip = filesStrip({ meetingId: meeting, reload: () => (reloads++, new Promise<void>((r) => pending.push(r))), mayEdit: () => true }, world.around);
    expect(world.wakes).toHaveLength(1);
    strip.show(await meetingOf(meeting));
    const tiles = [...strip.node.querySelectorAll<HTMLButtonElement>(".file-tile")];
    expect(tiles.map((t) => [t.getAttribute("aria-label"), t.querySelector(".file-kind")?.textContent, t.disabled])).toEqual([
      ["a.pdf", "PDF", true], ["b.pdf", "PDF", true], ["c.pdf", "PDF", true],
      ["board.JPG", "JPG", false], ["blurry.png", "PNG", false], ["notes", "VND.O", false],
    ]);
    expect(tiles[0]!.querySelector(".file-state")?.textContent).toBe("Waiting for a network");
    await until(() => strip.node.querySelector(".file-thumb") !== null, "the thumbnail");
    expect(strip.node.querySelector<HTMLImageElement>(".file-thumb")!.src).toBe("blob:test/1");
    await until(() => world.reports.length > 0, "the thumbnail's failure");
    expect(world.reports.map(([kind, , p]) => [kind, p])).toEqual([["attachment_thumb", { id: "f-broken" }]]);

    // Three files leave the queue while the first reload runs: it runs once more, not three times.
    world.files.upload = "send";
    await world.queue.drain();
    expect(world.queue.entries()).toEqual([]);
    expect(reloads).toBe(1);
    pending.shift()!();
    await until(() => reloads === 2, "the second reload");
    pending.shift()!();
    await settle();
    expect(reloads).toBe(2);
    strip.stop();
    expect(world.urls.revoked).toEqual(["blob:test/1"]);
  });

  it("hides itself with no file and no message", () => {
    const strip = filesStrip({ meetingId: world.recording(), reload: () => {}, mayEdit: () => false }, world.around);
    strip.show({ attachments: [] });
    expect(strip.node.hidden).toBe(true);
    strip.say(FAILED, true);
    expect([strip.node.hidden, strip.node.querySelector(".files-note")?.textContent, strip.node.querySelector(".files-note.bad") !== null]).toEqual([false, FAILED, true]);
  });

  it("opens a picture in the file view, which Escape closes and whose address it releases", async () => {
    const meeting = world.recording();
    world.server.model.addAttachment(meeting, { id: "f-photo", name: "board.jpg", mime: "image/jpeg", image: true });
    const strip = filesStrip({ meetingId: meeting, reload: () => {}, mayEdit: () => false }, world.around);
    strip.show(await meetingOf(meeting));
    strip.node.querySelector<HTMLButtonElement>(".file-tile")!.click();
    const layer = document.querySelector(".file-viewer")!;
    const close = layer.querySelector<HTMLButtonElement>(".file-viewer-x")!;
    expect([close.textContent, close.getAttribute("aria-label"), document.activeElement]).toEqual(["×", "Close", close]);
    expect(layer.querySelector(".file-remove")).toBeNull();
    await until(() => layer.querySelector<HTMLImageElement>(".file-viewer-img")?.hidden === false, "the picture");
    const shown = layer.querySelector<HTMLImageElement>(".file-viewer-img")!.src;
    document.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true }));
    expect(document.querySelector(".file-viewer")).toBeNull();
    expect(world.urls.revoked).toContain(shown);
  });

  it("a picture that does not come closes the view and says so in the strip", async () => {
    const meeting = world.recording();
    world.server.model.addAttachment(meeting, { id: "f-photo", name: "board.jpg", mime: "image/jpeg", image: true });
    world.server.fault("GET /v1/recordings/:id/attachments/f-photo", { status: 500, json: { error: "disk" } }, "always");
    const strip = filesStrip({ meetingId: meeting, reload: () => {}, mayEdit: () => false }, world.around);
    strip.show(await meetingOf(meeting));
    strip.node.querySelector<HTMLButtonElement>(".file-tile")!.click();
    await until(() => document.querySelector(".file-viewer") === null, "the view to close");
    expect(world.reports.map(([kind]) => kind)).toContain("attachment_view");
    expect(strip.node.querySelector(".files-note")?.textContent).toBe(FAILED);
  });

  it("downloads another file under its name, keeps the address 30 s, and removes it after asking", async () => {
    const meeting = world.recording();
    world.server.model.addAttachment(meeting, { id: "f-doc", name: "budget.xlsx", mime: "application/vnd.ms-excel", origin: "file" });
    let reloads = 0;
    const strip = filesStrip({ meetingId: meeting, reload: () => void reloads++, mayEdit: () => true }, world.around);
    strip.show(await meetingOf(meeting));
    const downloads: [string, string][] = [];
    const catchDownload = (event: Event) => {
      if (!(event.target instanceof HTMLAnchorElement)) return;
      downloads.push([event.target.download, event.target.href]);
      event.preventDefault();
    };
    document.addEventListener("click", catchDownload, true);
    strip.node.querySelector<HTMLButtonElement>(".file-tile")!.click();
    const layer = document.querySelector(".file-viewer")!;
    layer.querySelector<HTMLButtonElement>(".file-open")!.click();
    await until(() => downloads.length === 1, "the download");
    document.removeEventListener("click", catchDownload, true);
    const [name, url] = downloads[0]!;
    expect(name).toBe("budget.xlsx");
    world.clock.advance(29_999);
    expect(world.urls.revoked).not.toContain(url);
    world.clock.advance(1);
    expect(world.urls.revoked).toContain(url);

    layer.querySelector<HTMLButtonElement>(".file-remove")!.click();
    const sheet = document.querySelector(".sheet")!;
    expect(sheet.querySelector(".sheet-ask")?.textContent).toBe("Remove «budget.xlsx»?");
    expect(sheet.querySelector(".sheet-stakes")).toBeNull();
    const confirm = sheet.querySelector<HTMLButtonElement>(".sheet-btn.danger")!;
    expect(confirm.textContent).toBe("Remove");
    confirm.click();
    await until(() => reloads === 1, "the reload after the removal");
    expect(calls(DELETE)).toBe(1);
    expect(world.server.model.recordings.get(meeting)!.attachments).toEqual([]);
    expect(document.querySelector(".file-viewer")).toBeNull();
  });

  it("a photo taken with the phone's camera warns that it is the only copy", async () => {
    const meeting = world.recording();
    world.server.model.addAttachment(meeting, { id: "f-cam", name: "IMG_1.heic", mime: "image/heic", image: true, origin: "camera" });
    const strip = filesStrip({ meetingId: meeting, reload: () => {}, mayEdit: () => true }, world.around);
    strip.show(await meetingOf(meeting));
    strip.node.querySelector<HTMLButtonElement>(".file-tile")!.click();
    document.querySelector<HTMLButtonElement>(".file-viewer .file-remove")!.click();
    expect(document.querySelector(".sheet-stakes")?.textContent).toBe(
      "This photograph was taken in Vesk during the meeting and is not in the phone’s library. It is the only copy.",
    );
  });

  it.each([
    [3, 0], [10, 0], [29.9, 0], [30, 1], [45, 1], [60, 2], [999, 2],
  ])("a file at %s s belongs to paragraph %s of those starting at 10, 30 and 60 s", (at, index) => {
    expect(paragraphFor([{ startSec: 10 }, { startSec: 30 }, { startSec: 60 }], at)).toBe(index);
  });

  it("places photo marks after their paragraphs, once, and a mark opens the file", async () => {
    const meeting = world.recording();
    world.server.model.addAttachment(meeting, { id: "f-late", name: "late.jpg", mime: "image/jpeg", image: true, at: 75 });
    world.server.model.addAttachment(meeting, { id: "f-mid", name: "mid.jpg", mime: "image/jpeg", image: true, at: 45 });
    world.server.model.addAttachment(meeting, { id: "f-early", name: "early.jpg", mime: "image/jpeg", image: true, at: 2 });
    world.server.model.addAttachment(meeting, { id: "f-none", name: "none.pdf" });
    const strip = filesStrip({ meetingId: meeting, reload: () => {}, mayEdit: () => false }, world.around);
    strip.show(await meetingOf(meeting));
    const transcript = document.body.appendChild(document.createElement("div"));
    const paragraphs = [10, 30, 60].map((startSec) => {
      const node = transcript.appendChild(document.createElement("p"));
      node.textContent = `from ${startSec}`;
      return { node, startSec };
    });
    strip.placeMarks(paragraphs);
    strip.placeMarks(paragraphs);
    expect([...transcript.children].map((n) => n.getAttribute("aria-label") ?? n.textContent)).toEqual([
      "from 10", "Photo at 00:02", "from 30", "Photo at 00:45", "from 60", "Photo at 01:15",
    ]);
    expect(texts(transcript.querySelectorAll(".photo-mark"))).toEqual(["Photo", "Photo", "Photo"]);
    transcript.querySelectorAll<HTMLButtonElement>(".photo-mark")[1]!.click();
    expect(document.querySelector(".file-viewer")?.getAttribute("aria-label")).toBe("mid.jpg");
    strip.stop();
    expect(document.querySelector(".file-viewer")).toBeNull();
    expect(transcript.querySelectorAll(".photo-mark")).toHaveLength(0);
  });
});

describe("the files row of the recording screens", () => {
  let shown: boolean[];
  const row = (meetingId: string) => filesRow({ meetingId: () => meetingId, say, shown: (has) => void shown.push(has) }, world.around);
  beforeEach(() => {
    shown = [];
  });
  const tiles = (node: HTMLElement) => [...node.querySelectorAll<HTMLElement>(".nf-item")];
  const undo = (node: HTMLElement) => node.querySelector<HTMLButtonElement>(".nf-undo");

  it("shows waiting files, then the server's newest first without those still queued, and removes one after 6 s unless undone", async () => {
    const meeting = world.recording();
    world.server.model.addAttachment(meeting, { id: "f-old", name: "old.pdf", addedAt: "2026-12-16T11:00:00Z" });
    world.server.model.addAttachment(meeting, { id: "f-new", name: "board.png", mime: "image/png", image: true, addedAt: "2026-12-16T11:30:00Z" });
    const waiting = "00000000-0000-4000-8000-000000000009";
    world.server.model.addAttachment(meeting, { id: waiting, name: "slides.pptx", addedAt: "2026-12-16T11:45:00Z" });
    world.files.upload = OFFLINE;
    await world.queue.add(meeting, waiting, { path: world.files.put("C:\\slides.pptx", 9), name: "slides.pptx", mime: "application/pdf", bytes: 9 }, null, "file");
    const made = row(meeting);
    document.body.append(made.node);
    await until(() => tiles(made.node).length === 3, "the server's files");
    expect(tiles(made.node).map((t) => [t.querySelector(".nf-tile")?.getAttribute("aria-label"), t.querySelector(".nf-label")?.textContent, t.querySelector(".nf-tile")?.className])).toEqual([
      ["slides.pptx", "PPTX", "nf-tile waiting nf-doc"],
      ["board.png", "PNG", "nf-tile"],
      ["old.pdf", "PDF", "nf-tile nf-doc"],
    ]);
    expect(tiles(made.node)[0]!.querySelector<HTMLButtonElement>(".nf-tile")!.disabled).toBe(true);
    expect(shown).toEqual([true]);
    await until(() => made.node.querySelector(".nf-thumb") !== null, "the thumbnail");

    // Undone within the 6 s: nothing leaves.
    const x = tiles(made.node)[2]!.querySelector<HTMLButtonElement>(".nf-x")!;
    expect(x.getAttribute("aria-label")).toBe("Remove old.pdf");
    x.click();
    expect(texts(tiles(made.node)[2]!.querySelectorAll(".nf-undo span"))).toEqual(["Removed", "Undo"]);
    expect(document.activeElement).toBe(undo(made.node));
    world.clock.advance(REMOVE_AFTER_MS - 1);
    undo(made.node)!.click();
    world.clock.advance(REMOVE_AFTER_MS);
    await settle();
    expect(calls(DELETE)).toBe(0);
    expect(named(world.events, "attachment_take_out")).toEqual([{ action: "undone", origin: "file", waiting: false, screen: "record" }]);

    // Not undone: after 6 s it is removed on the server.
    tiles(made.node)[1]!.querySelector<HTMLButtonElement>(".nf-x")!.click();
    world.clock.advance(REMOVE_AFTER_MS);
    await until(() => tiles(made.node).length === 2, "the removal");
    expect(world.server.calls(DELETE).map((r) => r.path)).toEqual([`/v1/recordings/${meeting}/attachments/f-new`]);
    expect(named(world.events, "attachment_take_out").at(-1)).toEqual({ action: "removed", origin: "file", waiting: false, screen: "record" });
    expect(world.urls.revoked).toEqual(["blob:test/1"]);
    made.stop();
  });

  it("removing a file that is being sent waits until it went up, then removes it on the server", async () => {
    const meeting = world.recording();
    const id = "00000000-0000-4000-8000-000000000042";
    world.files.hold = true;
    const adding = world.queue.add(meeting, id, { path: world.files.put("C:\\scan.pdf", 30), name: "scan.pdf", mime: "application/pdf", bytes: 30 }, null, "file");
    const made = row(meeting);
    await until(() => world.files.held() === 1, "the upload to start");
    tiles(made.node)[0]!.querySelector<HTMLButtonElement>(".nf-x")!.click();
    world.clock.advance(REMOVE_AFTER_MS);
    // Still being sent: the removal is not final and can be undone; it asks again after 3 s.
    expect(undo(made.node)!.disabled).toBe(false);
    world.clock.advance(SENDING_RECHECK_MS);
    expect(undo(made.node)!.disabled).toBe(false);
    expect(calls(DELETE)).toBe(0);
    world.files.hold = false;
    world.files.release();
    await adding;
    await until(() => calls(DELETE) === 1, "the removal on the server");
    await until(() => tiles(made.node).length === 0, "the undo tile to go");
    expect(calls(PUT)).toBe(1);
    expect(world.server.model.recordings.get(meeting)!.attachments).toEqual([]);
    expect(named(world.events, "attachment_take_out")).toEqual([{ action: "removed", origin: "file", waiting: true, screen: "record" }]);
    expect(shown).toEqual([true, false]);
    expect(made.node.hidden).toBe(true);
  });

  it("a day's file is never asked of the server, and one that left the queue unseen fails the removal", async () => {
    const day = "all-day:1765886400000";
    const id = "00000000-0000-4000-8000-000000000043";
    await world.queue.add(day, id, { path: world.files.put("C:\\board.jpg", 30), name: "board.jpg", mime: "image/jpeg", bytes: 30 }, null, "file");
    const made = row(day);
    expect(tiles(made.node)).toHaveLength(1);
    tiles(made.node)[0]!.querySelector<HTMLButtonElement>(".nf-x")!.click();
    world.queue.withdraw(id);
    world.clock.advance(REMOVE_AFTER_MS);
    await settle();
    expect(world.reports.map(([kind, text, p]) => [kind, text, p])).toEqual([["attachment_take_out", HELD_FILE_LEFT, { id }]]);
    expect(said).toEqual([[FAILED, true]]);
    expect(world.server.requests.filter((r) => r.path.includes("/attachments"))).toEqual([]);
  });

  it.each([
    ["a meeting the server does not have yet", { status: 404, json: { error: "no such recording" } }, [], []],
    ["no network", { drop: true as const }, ["attachment_list_unsent"], []],
    ["a server failure", { status: 500, json: { error: "disk" } }, [], [["attachment_list", { screen: "record" }]]],
  ])("a list that fails with %s", async (_name, fault, tracked, reported) => {
    const meeting = world.recording();
    world.server.fault(LIST, fault);
    row(meeting);
    await until(() => calls(LIST) === 1, "the list");
    await settle();
    expect(world.events.map(([e]) => e)).toEqual(tracked);
    if (tracked.length) expect(world.events[0]![1]).toEqual({ reason: expect.any(String), net_kind: null, screen: "record" });
    expect(world.reports.map(([kind, , p]) => [kind, p])).toEqual(reported);
    // Coming online asks again.
    world.server.model.addAttachment(meeting, { id: "f-1", name: "a.pdf" });
    world.onlines.forEach((run) => run());
    await until(() => calls(LIST) === 2, "the list again");
  });
});
