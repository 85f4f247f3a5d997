// The files row of the recording screens: under the notes, the files of the recording being
// made, those still waiting to be sent first, then those on the server newest first. A file
// opens in the file view, and is removed with six seconds to undo it.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { blobOf, filePath, filesPath, type FilesSurroundings } from "./around";
import { attachmentsOf, isPicture, tileLabel, type ServerAttachment } from "./files";
import type { FilesRow, FilesRowOptions } from "./index";
import { isDayKey } from "./queue";
import { openFileViewer } from "./viewer";

/** A removal runs this long after the press, unless undone. */
export const REMOVE_AFTER_MS = 6_000;
/** A file being sent is asked about again after this long, or when the queue changes. */
export const SENDING_RECHECK_MS = 3_000;
export const HELD_FILE_LEFT = "a held file left the queue for a meeting this row never saw";

interface Item {
  key: string;
  name: string;
  origin: string;
  picture: boolean;
  waiting: boolean;
  /** The server's record, for a file on the server. */
  file: ServerAttachment | null;
}

interface Removal {
  timer: unknown;
  item: Item;
  final: boolean;
  recordingId: string;
}

const SCREEN = "record";

export function filesRow(options: FilesRowOptions, around: FilesSurroundings): FilesRow {
  const { queue } = around;
  let list: ServerAttachment[] = [];
  const removals = new Map<string, Removal>();
  const removed = new Set<string>();
  const thumbs = new Map<string, string>();
  const thumbsAsked = new Set<string>();
  let loads = 0;
  let stopped = false;
  let has = false;

  const node = el("div", "notes-files");
  node.hidden = true;

  // ---- drawing ----

  function items(): Item[] {
    const waiting = queue.entries(options.meetingId()).map<Item>((e) => ({
      key: e.attachmentId, name: e.name, origin: e.origin, picture: isPicture({ mime: e.mime }), waiting: true, file: null,
    }));
    const queued = new Set(waiting.map((i) => i.key));
    const server = list
      .filter((a) => !queued.has(a.id) && !removed.has(a.id))
      .sort((a, b) => (b.addedAt ?? "").localeCompare(a.addedAt ?? ""))
      .map<Item>((a) => ({ key: a.id, name: a.name, origin: a.origin, picture: isPicture(a), waiting: false, file: a }));
    return [...waiting, ...server];
  }

  function loadThumb(file: ServerAttachment, recordingId: string): void {
    if (thumbsAsked.has(file.id)) return;
    thumbsAsked.add(file.id);
    around.request(filePath(recordingId, file.id), {}, "blob").then((blob) => {
      if (stopped) return;
      thumbs.set(file.id, around.objectUrl(blobOf(blob)));
      draw();
    }).catch((error: unknown) => {
      if (!stopped) around.reportFailure("attachment_thumb", error, { id: file.id, screen: SCREEN });
    });
  }

  function tile(item: Item): HTMLElement {
    const box = el("div", item.waiting ? "nf-item waiting" : "nf-item");
    box.dataset.key = item.key;
    const open = box.appendChild(el("button", item.waiting ? "nf-tile waiting" : "nf-tile"));
    open.type = "button";
    open.setAttribute("aria-label", item.name);
    open.title = item.name;
    open.append(el("span", "nf-label", tileLabel(item.name)));
    if (item.picture) {
      const url = item.file ? thumbs.get(item.file.id) : undefined;
      if (url) {
        const img = open.appendChild(el("img", "nf-thumb"));
        img.src = url;
        img.alt = "";
      } else if (item.file) {
        loadThumb(item.file, options.meetingId());
      }
    } else {
      open.classList.add("nf-doc");
      open.append(el("span", "nf-name", item.name));
    }
    if (item.waiting) {
      open.disabled = true;
      open.title = t("fileWaiting");
    } else {
      const file = item.file!;
      open.addEventListener("click", () => {
        openFileViewer(
          { recordingId: options.meetingId(), file, mayEdit: true, say: options.say, removed: () => void load() },
          around,
        );
      });
    }
    const x = box.appendChild(el("button", "nf-x", "×"));
    x.type = "button";
    x.setAttribute("aria-label", interpolate(t("fileRemoveNamed"), { name: item.name }));
    x.addEventListener("click", () => startRemoval(item));
    return box;
  }

  function undoTile(key: string, removal: Removal): HTMLElement {
    const box = el("div", "nf-item nf-gone");
    box.dataset.key = key;
    const undo = box.appendChild(el("button", "nf-undo"));
    undo.type = "button";
    undo.disabled = removal.final;
    undo.append(el("span", "nf-removed", t("fileRemoved")), el("span", "nf-undo-word", t("menuUndo")));
    undo.addEventListener("click", () => undoRemoval(key));
    return box;
  }

  /** The focused control of the row, by its item and its class, so a redraw can give the focus back. */
  function focusedPlace(): { key: string; cls: string } | null {
    const active = around.document.activeElement;
    if (!(active instanceof HTMLElement) || !node.contains(active)) return null;
    const key = active.closest<HTMLElement>(".nf-item")?.dataset.key;
    return key ? { key, cls: active.classList[0] ?? "" } : null;
  }

  function focusIn(key: string, cls: string): void {
    for (const box of node.querySelectorAll<HTMLElement>(".nf-item")) {
      if (box.dataset.key !== key) continue;
      const target = box.querySelector<HTMLElement>(`.${cls}`) ?? box.querySelector<HTMLElement>("button");
      target?.focus();
    }
  }

  function draw(): void {
    if (stopped) return;
    const place = focusedPlace();
    const shownItems = items();
    const listed = new Set(shownItems.map((i) => i.key));
    const drawn = shownItems.map((item) => {
      const removal = removals.get(item.key);
      return removal ? undoTile(item.key, removal) : tile(item);
    });
    // A removal whose file is no longer listed keeps its undo tile.
    for (const [key, removal] of removals) if (!listed.has(key)) drawn.push(undoTile(key, removal));
    node.replaceChildren(...drawn);
    if (place) focusIn(place.key, place.cls);
    node.hidden = drawn.length === 0;
    const now = drawn.length > 0;
    if (now !== has) {
      has = now;
      options.shown(has);
    }
  }

  // ---- removing ----

  function startRemoval(item: Item): void {
    if (removals.has(item.key)) return;
    const recordingId = (item.waiting ? queue.find(item.key)?.recordingId : undefined) ?? options.meetingId();
    const removal: Removal = { timer: null, item, final: false, recordingId };
    removal.timer = around.setTimeout(() => void runRemoval(item.key), REMOVE_AFTER_MS);
    removals.set(item.key, removal);
    draw();
    focusIn(item.key, "nf-undo");
  }

  function undoRemoval(key: string): void {
    const removal = removals.get(key);
    if (!removal || removal.final) return;
    around.clearTimeout(removal.timer);
    removals.delete(key);
    around.track("attachment_take_out", { action: "undone", origin: removal.item.origin, waiting: removal.item.waiting, screen: SCREEN });
    draw();
    focusIn(key, "nf-tile");
  }

  /** Waits until the queue changes or the recheck time passes. */
  function queueChangeOrRecheck(): Promise<void> {
    return new Promise((resolve) => {
      let timer: unknown = null;
      const done = () => {
        unsubscribe();
        around.clearTimeout(timer);
        resolve();
      };
      const unsubscribe = queue.subscribe(done);
      timer = around.setTimeout(done, SENDING_RECHECK_MS);
    });
  }

  async function deleteOnServer(recordingId: string, key: string): Promise<void> {
    try {
      await around.request(filePath(recordingId, key), { method: "DELETE" });
    } catch (error) {
      // A file the server no longer has, or a meeting it no longer has, is removed all the same.
      const status = around.status(error);
      if (status !== 404 && status !== 410) throw error;
    }
  }

  function finish(key: string, removal: Removal): void {
    removals.delete(key);
    removed.add(key);
    list = list.filter((a) => a.id !== key);
    const url = thumbs.get(key);
    if (url) around.revokeUrl(url);
    thumbs.delete(key);
    around.track("attachment_take_out", { action: "removed", origin: removal.item.origin, waiting: removal.item.waiting, screen: SCREEN });
    draw();
  }

  async function runRemoval(key: string): Promise<void> {
    const removal = removals.get(key);
    if (!removal) return;
    try {
      for (;;) {
        // Undone meanwhile: nothing to do.
        if (removals.get(key) !== removal) return;
        removal.final = true;
        draw();
        // The file may have moved to another recording meanwhile (an all-day meeting was filed).
        const entry = queue.find(key);
        if (entry) removal.recordingId = entry.recordingId;
        const outcome = queue.withdraw(key);
        if (outcome === "sending") {
          removal.final = false;
          draw();
          await queueChangeOrRecheck();
          continue;
        }
        if (outcome === "absent") {
          if (isDayKey(removal.recordingId)) throw new Error(HELD_FILE_LEFT);
          await deleteOnServer(removal.recordingId, key);
        } else if (!isDayKey(removal.recordingId)) {
          // Withdrawn before it went up; it may have reached the server on an earlier try all the same.
          await deleteOnServer(removal.recordingId, key).catch((error: unknown) => {
            around.reportFailure("attachment_take_out_server", error, { id: key });
          });
        }
        finish(key, removal);
        return;
      }
    } catch (error) {
      around.reportFailure("attachment_take_out", error, { id: key });
      if (removals.get(key) === removal) removals.delete(key);
      draw();
      if (!stopped) options.say(t("fileFailed"), true);
    }
  }

  // ---- loading ----

  async function load(): Promise<void> {
    if (stopped) return;
    const recordingId = options.meetingId();
    if (isDayKey(recordingId)) {
      // A day's files have no meeting on the server yet: only the queue shows.
      list = [];
      draw();
      return;
    }
    const asked = ++loads;
    try {
      const answer = await around.request(filesPath(recordingId));
      if (asked !== loads || stopped) return;
      list = attachmentsOf(answer).filter((a) => !removed.has(a.id));
      draw();
    } catch (error) {
      if (asked !== loads || stopped) return;
      // The meeting's row may not be on the server yet.
      if (around.status(error) === 404) return;
      if (around.isOffline(error)) around.track("attachment_list_unsent", { ...around.netFields(error), screen: SCREEN });
      else around.reportFailure("attachment_list", error, { screen: SCREEN });
    }
  }

  let count = queue.entries(options.meetingId()).length;
  const unsubscribe = queue.subscribe(() => {
    const now = queue.entries(options.meetingId()).length;
    if (now < count) void load();
    count = now;
    for (const [key, removal] of removals) {
      const entry = queue.find(key);
      if (entry) removal.recordingId = entry.recordingId;
    }
    draw();
  });
  const stopOnline = around.onOnline(() => void load());

  draw();
  void load();

  return {
    node,
    held: () => list.map((a) => ({ ...a })),
    reload: load,
    hasFiles: () => has,
    stop() {
      if (stopped) return;
      stopped = true;
      unsubscribe();
      stopOnline();
      for (const url of thumbs.values()) around.revokeUrl(url);
      thumbs.clear();
      // A removal already asked for still runs: the user pressed it.
    },
  };
}
