// Who can see a meeting: the share button in the meeting screen's bar and the sheet it opens.
// The owner keeps the meeting private, shows it to a team audience, or gives it a public link
// with a level, copies the link, shows it as a QR code and stops it. Every change shows at once
// through the screen's link and visibility fields and goes out after the meeting's earlier
// changes of the same kind.

import { interpolate, t, type StringKey } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { dayAndTime } from "../../trigger-key/times";
import { isTeamLoaded, watchTeam } from "../account/state";
import { perKeyQueue, type Field } from "../kit/index";
import { labelSheet, type LabelSheet } from "../labels/sheet";
import type { MeetingRecord, ShareContext, ShareControls } from "../meeting/parts";
import { requestFailedTo } from "../reports";
import type { Timers } from "../shared/timers";
import { pastShareBox, setVisibility, visibilityChoices, visibilityWords, type Visibility } from "../team/visibility";
import { encodable } from "./qr";
import { qrArt } from "./qr-art";

type Properties = Record<string, unknown>;

/** While the QR code shows, the meeting is read again this often, so its open count stays fresh. */
export const QR_REFRESH_MS = 30_000;

export type LinkLevel = "summary" | "transcript" | "everything";
export const LINK_LEVELS: readonly LinkLevel[] = ["summary", "transcript", "everything"];
const LEVEL_ROWS: Record<LinkLevel, StringKey> = { summary: "shareLevelSummary", transcript: "shareLevelFull", everything: "shareLevelAll" };
const LEVEL_SAYS: Record<LinkLevel, StringKey> = { summary: "linkOnSays", transcript: "linkOnSaysFull", everything: "linkOnSaysAll" };

/** What failed, in the report: making the link, choosing who sees, the level, stopping. */
type Act = "make" | "who" | "level" | "stop";

export interface ShareSurroundings {
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  copy(text: string): Promise<void>;
  makeLink(id: string): Promise<unknown>;
  changeLink(id: string, level: LinkLevel, token: unknown): Promise<unknown>;
  removeLink(id: string): Promise<unknown>;
  /** The HTTP status of a refusal, or null. */
  status(error: unknown): number | null;
  timers: Timers;
  /** The page shows modal dialogs (the QR code is one). */
  modalDialogs(): boolean;
  document: Document;
}

export interface LinkRecord {
  url: string;
  opens: number;
  level: LinkLevel;
  token: string | null;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);
const text = (v: unknown): string => (typeof v === "string" ? v : "");

/** The meeting's link as the sheet reads it; an absent or unknown level counts as "summary". */
export function readLink(value: unknown): LinkRecord | null {
  if (!isObject(value)) return null;
  const level = LINK_LEVELS.includes(value.level as LinkLevel) ? (value.level as LinkLevel) : "summary";
  const opens = typeof value.opens === "number" && Number.isFinite(value.opens) && value.opens > 0 ? Math.floor(value.opens) : 0;
  return { url: text(value.url), opens, level, token: text(value.token) || null };
}

const own = (m: MeetingRecord): boolean => m.mine !== false;

/** The user's own meeting that has a link already, or a summary to link to. */
export const mayHaveLink = (m: MeetingRecord): boolean => own(m) && (readLink(m.link) !== null || text(m.summary).trim() !== "");

/** One's own meeting still visible to a company it was recorded in. */
const pastShared = (m: MeetingRecord): boolean => own(m) && m.share === "past" && m.visibility !== "private";

/** The share button shows for the owner who can link the meeting, choose a team audience, or take it back from a former company. */
export function shareButtonShown(m: MeetingRecord): boolean {
  return own(m) && (mayHaveLink(m) || visibilityChoices(m).length > 0 || pastShared(m));
}

/** The QR code is offered for a link of an unlocked meeting whose address encodes, where the page shows modal dialogs. */
export function qrOffered(m: MeetingRecord, around: Pick<ShareSurroundings, "modalDialogs">): boolean {
  const link = readLink(m.link);
  return link !== null && m.locked !== true && encodable(link.url) && around.modalDialogs();
}

/** What a pushed meeting must change for an open sheet to draw again. */
function signature(m: MeetingRecord): string {
  const link = readLink(m.link);
  return JSON.stringify([link?.url ?? null, link?.opens ?? null, link?.level ?? null, m.visibility ?? null, m.locked === true, m.title ?? null]);
}

/** Each field's latest change, whichever sheet sent it: only its answer is shown. */
const latestSent = new WeakMap<Field<unknown>, number>();

let openSheet: ShareSheet | null = null;

/** Closes the open share sheet, if any. */
export function closeShareSheet(): void {
  openSheet?.close();
}

// ---- the QR dialog ----

interface QrDialog {
  address: string;
  name(text: string): void;
  shut(): void;
}

function qrDialog(address: string, name: string, around: ShareSurroundings, closed: () => void): QrDialog | null {
  const art = qrArt(address, (kind, error, properties) => around.reportFailure(kind, error, properties));
  if (!art) return null;
  const doc = around.document;
  const dialog = el("dialog", "qr-dialog");
  dialog.setAttribute("aria-label", t("shareQrAlt"));
  const nameLine = dialog.appendChild(el("p", "qr-name", name));
  const card = dialog.appendChild(el("div", "qr-card"));
  card.append(art);
  const close = dialog.appendChild(el("button", "btn qr-close", t("menuClose")));
  close.type = "button";
  let open = true;
  const shut = (): void => {
    if (!open) return;
    open = false;
    if (dialog.open) dialog.close();
    dialog.remove();
  };
  // Escape belongs to the share sheet, which closes only the code.
  dialog.addEventListener("cancel", (event) => event.preventDefault());
  // However the browser closes it, the sheet hears of it.
  dialog.addEventListener("close", () => {
    if (!open) return;
    shut();
    closed();
  });
  close.addEventListener("click", () => {
    shut();
    closed();
  });
  doc.body.append(dialog);
  dialog.showModal();
  close.focus();
  return { address, name: (shown) => (nameLine.textContent = shown), shut };
}

// ---- the sheet ----

class ShareSheet {
  private readonly sheet: LabelSheet;
  private readonly body: HTMLElement;
  private readonly closeButton: HTMLButtonElement;
  private drawn = "";
  private busy = false;
  private failed = false;
  private closed = false;
  private wishQr = false;
  private qr: QrDialog | null = null;
  private qrTimer: unknown = null;
  private pastBox: HTMLElement | null = null;
  private copied: "yes" | "no" | null = null;
  private readonly offTeam: () => void;

  constructor(
    private host: MeetingRecord,
    private readonly context: ShareContext,
    private readonly around: ShareSurroundings,
  ) {
    openSheet?.close();
    openSheet = this;
    let body!: HTMLElement;
    let closeButton!: HTMLButtonElement;
    this.sheet = labelSheet(
      t("shareTitle"),
      (card) => {
        const head = card.appendChild(el("div", "share-head"));
        head.append(el("h2", "share-title", t("shareTitle")));
        closeButton = head.appendChild(el("button", "btn ghost share-close", t("menuClose")));
        closeButton.type = "button";
        closeButton.addEventListener("click", () => this.close());
        body = card.appendChild(el("div", "share-body"));
        return () => this.closing();
      },
      "share-sheet",
      { escape: () => this.escape() },
    );
    this.body = body;
    this.closeButton = closeButton;
    this.offTeam = watchTeam(() => {
      if (!this.busy) this.draw();
    });
    const m = this.meeting();
    around.track("share_sheet_opened", { published: readLink(m.link) !== null, company: visibilityChoices(m).length > 0 });
    this.draw();
    closeButton.focus();
  }

  close(): void {
    this.sheet.close();
  }

  /** The host's newer meeting: drawn when what the sheet shows changed, never while an action runs. */
  push(meeting: MeetingRecord): void {
    this.host = meeting;
    if (this.busy || this.closed) return;
    if (signature(this.meeting()) !== this.drawn) this.draw();
  }

  /** The host's meeting with the link and visibility the screen's fields show now. */
  private meeting(): MeetingRecord {
    const m: MeetingRecord = { ...this.host };
    for (const name of ["link", "visibility"] as const) {
      const showing = this.context.fields.field(name).showing;
      if (showing !== undefined) m[name] = showing;
    }
    return m;
  }

  private escape(): boolean {
    if (!this.qr) return false;
    this.qrClosed();
    return true;
  }

  private closing(): void {
    this.closed = true;
    if (openSheet === this) openSheet = null;
    this.shutQr();
    this.wishQr = false;
    this.offTeam();
  }

  // ---- drawing ----

  private draw(): void {
    if (this.closed) return;
    const m = this.meeting();
    this.drawn = signature(m);
    const link = readLink(m.link);
    const locked = m.locked === true;
    const parts: Node[] = [];

    if (link) {
      const row = el("div", "share-link");
      row.append(el("span", "share-url", link.url));
      const copy = row.appendChild(this.button("btn share-copy", t(this.copied === "yes" ? "copiedText" : this.copied === "no" ? "notCopied" : "copyText"), () => void this.copy(link.url)));
      copy.prepend(icon("copy", 16));
      parts.push(row);
    }
    if (link && qrOffered(m, this.around)) {
      const qr = this.button("btn share-qr", t("shareQr"), () => this.showQr());
      qr.prepend(icon("qr-code", 16));
      parts.push(qr);
    }
    if (pastShared(m)) {
      this.pastBox ??= pastShareBox({ ...m }, () => this.madePrivate());
      if (this.pastBox) parts.push(this.pastBox);
    } else if (isTeamLoaded()) parts.push(this.audience(m, link, locked));

    const status = el("p", "share-status bad", t("shareFailed"));
    status.setAttribute("role", "alert");
    status.hidden = !this.failed;
    parts.push(status);

    if (link) {
      const opens = link.opens > 0 ? interpolate(t(locked ? "linkOpensBefore" : "linkOpens"), { n: String(link.opens) }) : t("linkNeverOpened");
      parts.push(el("p", "share-opens", opens));
      parts.push(this.button("btn danger share-stop", t("linkStop"), () => this.stop()));
    }

    this.body.replaceChildren(...parts);
    this.body.classList.toggle("busy", this.busy);
    this.body.setAttribute("aria-busy", String(this.busy));
    this.decideQr(m);
  }

  private audience(m: MeetingRecord, link: LinkRecord | null, locked: boolean): HTMLElement {
    const section = el("div", "share-audience");
    const choices = visibilityChoices(m);
    const rows: { value: string; label: string }[] = choices.length > 0 ? [...choices] : [{ value: "own", label: t("shareWhoMe") }];
    if (mayHaveLink(m)) rows.push({ value: "link", label: t("shareWhoLink") });
    const current = link ? "link" : choices.length === 0 ? "own" : choices.some((c) => c.value === m.visibility) ? String(m.visibility) : "own";
    const list = section.appendChild(el("div", "share-rows"));
    for (const row of rows) {
      const b = list.appendChild(this.button("share-row", row.label, () => this.choose(row.value, current, choices.length > 0)));
      b.dataset.value = row.value;
      if (row.value === current) b.setAttribute("aria-current", "true");
    }

    let says: string;
    if (link) says = locked ? t("linkLockedSays") : t(LEVEL_SAYS[link.level]);
    else if (choices.length > 0) says = visibilityWords(current);
    else says = t(mayHaveLink(m) ? "linkOffSays" : "shareOwnerSays");
    section.append(el("p", "share-says", says));

    if (link && !locked && link.token) {
      const levels = section.appendChild(el("div", "share-levels"));
      levels.append(el("h3", "share-levels-head", t("shareLevelHead")));
      const choices = levels.appendChild(el("div", "share-level-rows"));
      for (const level of LINK_LEVELS) {
        const b = choices.appendChild(this.button("share-row", t(LEVEL_ROWS[level]), () => this.level(level)));
        b.dataset.level = level;
        if (level === link.level) b.setAttribute("aria-current", "true");
      }
      levels.append(el("p", "share-level-note", t("shareLevelNote")));
    }
    return section;
  }

  /** A button of the sheet's body: disabled while an action runs. */
  private button(cls: string, label: string, run: () => void): HTMLButtonElement {
    const b = el("button", cls, label);
    b.type = "button";
    b.disabled = this.busy;
    b.addEventListener("click", () => {
      if (!this.busy) run();
    });
    return b;
  }

  // ---- the actions ----

  private async copy(url: string): Promise<void> {
    try {
      await this.around.copy(url);
      this.copied = "yes";
      this.around.track("meeting_link_copied");
    } catch (error) {
      this.copied = "no";
      this.around.reportFailure("meeting_link_copy", error);
    }
    if (!this.busy) this.draw();
  }

  /** One action at a time: it disables the sheet, and its outcome is drawn whatever it was. */
  private async act(act: Act, run: () => Promise<void>): Promise<void> {
    if (this.busy) return;
    this.busy = true;
    this.failed = false;
    this.copied = null;
    this.draw();
    try {
      await run();
    } catch (error) {
      this.failed = true;
      requestFailedTo(this.around, "share_sheet", error, { act });
    } finally {
      this.busy = false;
      this.draw();
    }
  }

  /**
   * A change of the link or the visibility: shown at once through the screen's field, sent, and
   * on failure taken back only when no later change of the field was sent meanwhile.
   */
  private async change<T>(name: "link" | "visibility", shown: T, send: () => Promise<T>): Promise<T> {
    const field = this.context.fields.field<T>(name);
    const n = field.send(shown);
    latestSent.set(field as Field<unknown>, n);
    this.draw();
    let saved: T;
    try {
      saved = await send();
    } catch (error) {
      if (field.fail(n)) field.showing = field.saved;
      throw error;
    }
    field.land(n, saved);
    if (latestSent.get(field as Field<unknown>) === n) field.showing = saved;
    return saved;
  }

  private linkQueue<T>(run: () => Promise<T>): Promise<T> {
    return perKeyQueue(`link:${this.host.id}`, run);
  }

  private make(): void {
    const id = this.host.id;
    void this.act("make", async () => {
      await this.change("link", this.meeting().link ?? null, () => this.linkQueue(() => this.around.makeLink(id)));
      this.around.track("meeting_link_made");
      this.context.linkChanged();
    });
  }

  private level(to: LinkLevel): void {
    const m = this.meeting();
    const link = readLink(m.link);
    if (!link || to === link.level) return;
    const id = this.host.id;
    void this.act("level", async () => {
      let gone: unknown = null;
      await this.change("link", { ...(m.link as Record<string, unknown>), level: to }, () =>
        this.linkQueue(async () => {
          try {
            return await this.around.changeLink(id, to, link.token);
          } catch (error) {
            // The link was stopped elsewhere: the meeting has none now.
            if (this.around.status(error) !== 404) throw error;
            gone = error;
            return null;
          }
        }),
      );
      if (gone !== null) throw gone;
      this.around.track("meeting_link_level", { level: to, from: "meeting", opens: link.opens });
      this.context.linkChanged();
    });
  }

  private async removeLink(link: LinkRecord): Promise<void> {
    const id = this.host.id;
    await this.change("link", null, () => this.linkQueue(async () => (await this.around.removeLink(id)) ?? null));
    this.around.track("meeting_link_stopped", { opens: link.opens, from: "meeting" });
    this.context.linkChanged();
  }

  private stop(): void {
    const link = readLink(this.meeting().link);
    if (!link) return;
    void this.act("stop", () => this.removeLink(link));
  }

  private choose(value: string, current: string, team: boolean): void {
    if (value === current) return;
    if (value === "link") {
      this.make();
      return;
    }
    void this.act("who", async () => {
      const link = readLink(this.meeting().link);
      if (link) await this.removeLink(link);
      const before = this.meeting().visibility;
      if (!team || before === value) return;
      const to = value as Visibility;
      // The team's change reads the old visibility for its usage event.
      await this.change("visibility", to, async () => {
        await setVisibility({ id: this.host.id, visibility: before }, to, "after");
        return to;
      });
    });
  }

  private madePrivate(): void {
    const field = this.context.fields.field<string>("visibility");
    field.land(field.send("private"), "private");
    this.pastBox = null;
    if (!this.busy) this.draw();
  }

  // ---- the QR code ----

  private showQr(): void {
    const link = readLink(this.meeting().link);
    if (!link) return;
    this.wishQr = true;
    this.around.track("meeting_link_qr_shown", { opens: link.opens });
    this.decideQr(this.meeting());
  }

  private nameOf(m: MeetingRecord): string {
    const title = text(m.title).trim();
    if (title) return title;
    return typeof m.startedAt === "string" ? dayAndTime(m.startedAt, this.around.timers.now()) : t("untitled");
  }

  /** Keeps the dialog for the same address, shuts it for no wish or another address, opens it for a wish and an address that encodes. */
  private decideQr(m: MeetingRecord): void {
    const link = readLink(m.link);
    if (this.qr) {
      if (this.wishQr && link && link.url === this.qr.address) {
        this.qr.name(this.nameOf(m));
        return;
      }
      this.shutQr();
      this.wishQr = false;
      return;
    }
    if (this.wishQr && link && encodable(link.url)) {
      this.qr = qrDialog(link.url, this.nameOf(m), this.around, () => this.qrClosed());
      if (this.qr) {
        this.refreshWhileShown();
        return;
      }
    }
    this.wishQr = false;
  }

  private refreshWhileShown(): void {
    this.context.reload();
    this.qrTimer = this.around.timers.setTimeout(() => {
      this.qrTimer = null;
      if (this.qr) this.refreshWhileShown();
    }, QR_REFRESH_MS);
  }

  private shutQr(): void {
    if (this.qrTimer !== null) this.around.timers.clearTimeout(this.qrTimer);
    this.qrTimer = null;
    this.qr?.shut();
    this.qr = null;
  }

  /** The user closed the code: the sheet stays, with the focus back on "QR code". */
  private qrClosed(): void {
    this.shutQr();
    this.wishQr = false;
    const again = this.body.querySelector<HTMLButtonElement>(".share-qr");
    (again ?? this.closeButton).focus();
  }
}

// ---- the button ----

/** The share button of one meeting screen, and the sheet it opens; null for a meeting of someone else. */
export function shareControls(meeting: MeetingRecord, context: ShareContext, around: ShareSurroundings): ShareControls | null {
  if (!own(meeting)) return null;
  let latest = meeting;
  let sheet: ShareSheet | null = null;
  const node = el("button", "icon-btn detail-share");
  node.type = "button";
  node.setAttribute("aria-label", t("shareOpen"));
  node.title = t("shareOpen");
  node.append(icon("share-2", 18));
  const shown = () => {
    node.hidden = !shareButtonShown(latest);
  };
  const press = () => {
    if (!shareButtonShown(latest)) return;
    // The open count under the link should be fresh.
    if (readLink(latest.link) !== null) context.reload();
    sheet = new ShareSheet(latest, context, around);
  };
  node.addEventListener("click", press);
  // Team choices arrive with the team.
  const offTeam = watchTeam(shown);
  shown();
  return {
    node,
    press,
    update(m) {
      latest = m;
      shown();
      sheet?.push(m);
    },
    stop() {
      offTeam();
      sheet?.close();
      sheet = null;
    },
  };
}
