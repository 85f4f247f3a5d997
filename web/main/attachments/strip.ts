// The meeting screen's strip of files: the files still waiting to be sent first, then the
// meeting's files on the server, each opening the file view; and the photo marks the strip
// places after the transcript's paragraphs.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { clock } from "../../trigger-key/times";
import { blobOf, filePath, type FilesSurroundings } from "./around";
import { attachmentsOf, isPicture, kindLabel, type ServerAttachment } from "./files";
import type { FilesStrip, FilesStripOptions, TranscriptParagraph } from "./index";
import { openFileViewer, type FileViewer } from "./viewer";

/** The index of the last paragraph starting at or before `at`, else the first. */
export function paragraphFor(paragraphs: readonly { startSec: number }[], at: number): number {
  let found = 0;
  for (let i = 0; i < paragraphs.length; i++) if (paragraphs[i]!.startSec <= at) found = i;
  return found;
}

export function filesStrip(options: FilesStripOptions, around: FilesSurroundings): FilesStrip {
  const { meetingId } = options;
  const { queue } = around;
  let files: ServerAttachment[] = [];
  let message = "";
  let messageBad = false;
  let stopped = false;
  let viewer: FileViewer | null = null;
  const thumbs = new Map<string, string>();
  const thumbsAsked = new Set<string>();
  const marks: HTMLElement[] = [];

  const node = el("div", "files-strip");
  const tiles = node.appendChild(el("div", "files-tiles"));
  const note = node.appendChild(el("p", "files-note"));
  note.setAttribute("role", "status");

  const say = (text: string, bad = false): void => {
    message = text;
    messageBad = bad;
    draw();
  };

  function view(file: ServerAttachment): void {
    viewer = openFileViewer(
      { recordingId: meetingId, file, mayEdit: options.mayEdit(), say, removed: () => void reload() },
      around,
    );
  }

  function loadThumb(file: ServerAttachment): void {
    if (thumbsAsked.has(file.id)) return;
    thumbsAsked.add(file.id);
    around.request(filePath(meetingId, file.id), {}, "blob").then(
      (blob) => {
        if (stopped) return;
        thumbs.set(file.id, around.objectUrl(blobOf(blob)));
        draw();
      },
    ).catch((error: unknown) => {
      if (!stopped) around.reportFailure("attachment_thumb", error, { id: file.id });
    });
  }

  function draw(): void {
    if (stopped) return;
    const waiting = queue.entries(meetingId);
    const queued = new Set(waiting.map((e) => e.attachmentId));
    const drawn: HTMLElement[] = waiting.map((entry) => {
      const tile = el("button", "file-tile waiting");
      tile.type = "button";
      tile.disabled = true;
      tile.setAttribute("aria-label", entry.name);
      tile.title = entry.name;
      tile.append(el("span", "file-kind", kindLabel(entry.name, entry.mime)), el("span", "file-state", t("fileWaiting")));
      return tile;
    });
    for (const file of files) {
      if (queued.has(file.id)) continue;
      const tile = el("button", isPicture(file) ? "file-tile picture" : "file-tile");
      tile.type = "button";
      tile.setAttribute("aria-label", file.name);
      tile.title = file.name;
      tile.append(el("span", "file-kind", kindLabel(file.name, file.mime)));
      if (isPicture(file)) {
        const url = thumbs.get(file.id);
        if (url) {
          const img = tile.appendChild(el("img", "file-thumb"));
          img.src = url;
          img.alt = "";
        } else {
          loadThumb(file);
        }
      } else {
        tile.append(el("span", "file-name", file.name));
      }
      tile.addEventListener("click", () => view(file));
      drawn.push(tile);
    }
    tiles.replaceChildren(...drawn);
    note.textContent = message;
    note.hidden = message === "";
    note.classList.toggle("bad", messageBad);
    node.hidden = drawn.length === 0 && message === "";
  }

  // Reloads run one at a time; one asked meanwhile runs once more after it.
  let reloading = false;
  let again = false;
  async function reload(): Promise<void> {
    if (reloading) {
      again = true;
      return;
    }
    reloading = true;
    try {
      do {
        again = false;
        try {
          await options.reload();
        } catch {
          // The screen's own load reports its failures and tries again.
        }
      } while (again && !stopped);
    } finally {
      reloading = false;
    }
  }

  let count = queue.entries(meetingId).length;
  const unsubscribe = queue.subscribe(() => {
    const now = queue.entries(meetingId).length;
    // A file left the queue: it is on the server now, or gone.
    if (now < count) void reload();
    count = now;
    draw();
  });

  function placeMarks(paragraphs: readonly TranscriptParagraph[]): void {
    for (const mark of marks.splice(0)) mark.remove();
    if (stopped || paragraphs.length === 0) return;
    const timed = files.filter((f) => f.at !== null).sort((a, b) => a.at! - b.at!);
    const after = new Map<number, HTMLElement[]>();
    for (const file of timed) {
      const mark = el("button", "photo-mark", t("takePhoto"));
      mark.type = "button";
      mark.setAttribute("aria-label", interpolate(t("photoAt"), { name: clock(file.at!) }));
      mark.addEventListener("click", () => view(file));
      const at = paragraphFor(paragraphs, file.at!);
      after.set(at, [...(after.get(at) ?? []), mark]);
      marks.push(mark);
    }
    for (const [at, list] of after) paragraphs[at]!.node.after(...list);
  }

  around.queue.startDraining();
  draw();

  return {
    node,
    show(meeting) {
      if (stopped) return;
      files = attachmentsOf(meeting);
      const listed = new Set(files.map((f) => f.id));
      for (const [id, url] of thumbs) {
        if (listed.has(id)) continue;
        around.revokeUrl(url);
        thumbs.delete(id);
        thumbsAsked.delete(id);
      }
      draw();
    },
    held: () => files.map((f) => ({ ...f })),
    say,
    placeMarks,
    stop() {
      if (stopped) return;
      stopped = true;
      unsubscribe();
      viewer?.close();
      for (const mark of marks.splice(0)) mark.remove();
      for (const url of thumbs.values()) around.revokeUrl(url);
      thumbs.clear();
    },
  };
}
