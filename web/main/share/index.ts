// Sharing a meeting as the page does it: the share button and sheet in the meeting screen's
// share slot, over the account server's link routes and the platform's clipboard.

import { track as pageTrack } from "../analytics";
import { ApiError } from "../api-error";
import { changeLink, makeLink, removeLink } from "../endpoints";
import { fillMeetingPart } from "../meeting/parts";
import { platform } from "../platform/index";
import { reportFailure as pageReport } from "../reports";
import { pageTimers } from "../shared/timers";
import { shareControls, type ShareSurroundings } from "./sheet";

export * from "./qr";
export * from "./qr-art";
export * from "./sheet";

const pageModalDialogs = (): boolean =>
  typeof HTMLDialogElement === "function" && typeof HTMLDialogElement.prototype.showModal === "function";

export const shareAround: ShareSurroundings = {
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
  copy: (text) => platform().copy(text),
  makeLink: (id) => makeLink(id),
  changeLink: (id, level, token) => changeLink(id, level, token),
  // The sheet stops the link it shows, whatever its token.
  removeLink: (id) => removeLink(id),
  status: (error) => (error instanceof ApiError ? error.status : null),
  timers: pageTimers,
  modalDialogs: pageModalDialogs,
  get document() {
    return document;
  },
};

let installed = false;

/** Hands the share button and sheet to the meeting screen. */
export function installShare(): void {
  if (installed) return;
  installed = true;
  fillMeetingPart("share", (meeting, context) => shareControls(meeting, context, shareAround));
}
