// The file view: a layer over the whole window with the file's name and a close button; a
// picture is fetched and shown, another file is downloaded under its own name, and a file the
// user may edit can be removed after a question.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { aSheetIsOpen, openSheet, returnFocus, trapTab } from "../kit/index";
import { blobOf, filePath, type FilesSurroundings } from "./around";
import { isPicture, kindLabel, type ServerAttachment } from "./files";

/** A downloaded file's temporary address outlives the click by this long. */
export const DOWNLOAD_KEEP_MS = 30_000;

export interface ViewerOptions {
  recordingId: string;
  file: ServerAttachment;
  /** Whether "Remove" is offered. */
  mayEdit: boolean;
  /** Speaks where the screen that opened the view speaks. */
  say(text: string, bad: boolean): void;
  /** After the file was removed on the server. */
  removed(): void;
}

export interface FileViewer {
  node: HTMLElement;
  close(): void;
}

let open: FileViewer | null = null;

/** Opens the view of one server file; an open view closes first. */
export function openFileViewer(options: ViewerOptions, around: FilesSurroundings): FileViewer {
  open?.close();
  const doc = around.document;
  const { file } = options;
  const path = filePath(options.recordingId, file.id);
  const before = doc.activeElement;
  const urls: string[] = [];
  let closed = false;

  const layer = el("div", "file-viewer");
  layer.setAttribute("role", "dialog");
  layer.setAttribute("aria-modal", "true");
  layer.setAttribute("aria-label", file.name);
  const bar = layer.appendChild(el("div", "file-viewer-bar"));
  bar.append(el("span", "file-viewer-name", file.name));
  const close = bar.appendChild(el("button", "file-viewer-x", "×"));
  close.type = "button";
  close.setAttribute("aria-label", t("menuClose"));
  const body = layer.appendChild(el("div", "file-viewer-body"));
  const actions = layer.appendChild(el("div", "file-viewer-actions"));

  function shut(): void {
    if (closed) return;
    closed = true;
    if (open === viewer) open = null;
    doc.removeEventListener("keydown", key, true);
    layer.remove();
    for (const url of urls.splice(0)) around.revokeUrl(url);
    returnFocus(layer, before);
  }

  const fetchBlob = async (): Promise<Blob> => blobOf(await around.request(path, {}, "blob"));

  if (isPicture(file)) {
    const picture = body.appendChild(el("img", "file-viewer-img"));
    picture.alt = file.name;
    picture.hidden = true;
    fetchBlob().then(
      (blob) => {
        if (closed) return;
        const url = around.objectUrl(blob);
        urls.push(url);
        picture.src = url;
        picture.hidden = false;
      },
      (error: unknown) => {
        if (closed) return;
        around.reportFailure("attachment_view", error, { id: file.id });
        options.say(t("fileFailed"), true);
        shut();
      },
    );
  } else {
    body.append(el("div", "file-viewer-kind", kindLabel(file.name, file.mime)));
    const openButton = actions.appendChild(el("button", "btn file-open", t("openFile")));
    openButton.type = "button";
    openButton.addEventListener("click", () => {
      openButton.disabled = true;
      fetchBlob().then(
        (blob) => {
          // The address stays a while after the click: the download reads it after this turn.
          const url = around.objectUrl(blob);
          const link = el("a");
          link.href = url;
          link.download = file.name;
          link.hidden = true;
          doc.body.append(link);
          link.click();
          link.remove();
          around.setTimeout(() => around.revokeUrl(url), DOWNLOAD_KEEP_MS);
        },
        (error: unknown) => {
          around.reportFailure("attachment_open", error, { id: file.id });
          options.say(t("fileFailed"), true);
        },
      ).finally(() => {
        openButton.disabled = false;
      });
    });
  }

  if (options.mayEdit) {
    const remove = actions.appendChild(el("button", "btn danger file-remove", t("removeFile")));
    remove.type = "button";
    remove.addEventListener("click", () => {
      openSheet({
        question: interpolate(t("removeFileAsk"), { name: file.name }),
        stakes: file.origin === "camera" ? t("removeFileOnly") : undefined,
        tone: "danger",
        confirmLabel: t("removeFile"),
        onConfirm: async () => {
          try {
            await around.request(path, { method: "DELETE" });
          } catch (error) {
            // A file the server no longer has is removed all the same.
            const status = around.status(error);
            if (status !== 404 && status !== 410) throw new Error(t("fileFailed"));
          }
        },
        afterConfirm: () => {
          shut();
          options.removed();
        },
      });
    });
  }

  const key = (event: KeyboardEvent): void => {
    if (closed || event.defaultPrevented || aSheetIsOpen()) return;
    if (event.key === "Escape") {
      event.preventDefault();
      shut();
    } else if (event.key === "Tab") {
      trapTab(layer, event);
    }
  };
  // A click beside the picture (on the layer or the picture's frame) closes the view.
  layer.addEventListener("click", (event) => {
    if (event.target === layer || event.target === body) shut();
  });
  close.addEventListener("click", shut);
  doc.addEventListener("keydown", key, true);
  doc.body.append(layer);
  close.focus();

  const viewer: FileViewer = { node: layer, close: shut };
  open = viewer;
  return viewer;
}
