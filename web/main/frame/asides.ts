// The asides column beside the meetings list: the permissions card, the legal-notice card and
// the card of recordings waiting for a connection. A card's "shown" event is sent only while
// nothing covers the column (the page hidden, an over-screen open).

import { interpolate, lang, t } from "../../core/index";
import { el, icon, timeOfDay } from "../../trigger-key/index";
import { track as pageTrack, type Properties } from "../analytics";
import { apiRequest } from "../api";
import { reportFailure as pageReport } from "../reports";
import type { Json } from "../account/around";

export type CoverReason = "tab" | "float";

export interface Notice {
  key: string;
  head?: string;
  body?: string;
  effective?: string;
  doc?: string;
}

export interface Waiting {
  recordingId: string;
  startedAt: string;
  at: number;
}

export interface AsidesSurroundings {
  notice(): Json | null;
  watchNotice(watcher: () => void): () => void;
  dismissNotice(key: string): void;
  waiting(): Waiting[];
  watchWaiting(watcher: () => void): () => void;
  request(path: string, init?: RequestInit): Promise<unknown>;
  openExternal(url: string): Promise<unknown>;
  siteHost(): string;
  build(): string;
  lang(): string;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  /** The next task. */
  later(run: () => void): void;
  now(): number;
  /** The permissions card (the computer's section builds it). */
  permissions(): Node | null;
}

export interface AsidesColumn {
  node: HTMLElement;
  /** The meetings the list shows, for the waiting rows' titles. */
  listed(meetings: ReadonlyArray<{ id: string; title?: string | null }>): void;
  covered(reason: CoverReason, on: boolean): void;
  stop(): void;
}

/** "From {day} {month}" for an exact YYYY-MM-DD date, read as a UTC date; null otherwise. */
export function noticeFromLine(effective: unknown, language: string): string | null {
  if (typeof effective !== "string") return null;
  const m = /^(\d{4})-(\d{2})-(\d{2})$/.exec(effective);
  if (!m) return null;
  const date = new Date(Date.UTC(Number(m[1]), Number(m[2]) - 1, Number(m[3])));
  if (date.getUTCMonth() !== Number(m[2]) - 1 || date.getUTCDate() !== Number(m[3])) return null;
  let month: string;
  try {
    month = new Intl.DateTimeFormat(language, { month: "long", timeZone: "UTC" }).format(date);
  } catch {
    month = new Intl.DateTimeFormat("en", { month: "long", timeZone: "UTC" }).format(date);
  }
  return interpolate(t("noticeFrom"), { day: String(date.getUTCDate()), month });
}

/** The web site's legal page for the doc; Bulgarian readers get their own. */
export function legalPage(host: string, doc: string, language: string): string {
  return `https://${host}/${doc}${language === "bg" ? "-bg" : ""}`;
}

function readNotice(value: Json | null): Notice | null {
  if (!value || typeof value.key !== "string" || value.key === "") return null;
  const text = (v: unknown): string | undefined => (typeof v === "string" ? v : undefined);
  return { key: value.key, head: text(value.head), body: text(value.body), effective: text(value.effective), doc: text(value.doc) };
}

export function asidesColumn(around: AsidesSurroundings): AsidesColumn {
  const node = el("div", "asides");
  const covers = new Set<CoverReason>();
  const cleanups: Array<() => void> = [];
  const titles = new Map<string, string>();
  const noticesSent = new Set<string>();
  let stallSent = false;
  let stopped = false;

  const permissions = around.permissions();
  if (permissions) node.append(permissions);

  // ---- the notice card ----
  const noticeCard = node.appendChild(el("section", "aside-card notice-card"));
  noticeCard.setAttribute("role", "status");
  noticeCard.hidden = true;
  let noticeShown: Notice | null = null;

  function facts(n: Notice): Properties {
    return { key: n.key, effective: n.effective ?? null, doc: n.doc ?? null, lang: around.lang(), build: around.build() };
  }

  function sendNoticeShown(): void {
    const n = noticeShown;
    if (!n || covers.size > 0 || noticesSent.has(n.key)) return;
    around.later(() => {
      if (stopped || noticeShown !== n || noticeCard.hidden || covers.size > 0 || noticesSent.has(n.key)) return;
      noticesSent.add(n.key);
      around.track("notice_shown", facts(n));
    });
  }

  function drawNotice(): void {
    const n = readNotice(around.notice());
    if (n && noticeShown && n.key === noticeShown.key && !noticeCard.hidden) return;
    noticeShown = n;
    if (!n) {
      noticeCard.hidden = true;
      noticeCard.replaceChildren();
      return;
    }
    const doc = n.doc === "privacy" ? "privacy" : "terms";
    const glyph = el("span", "aside-glyph");
    glyph.append(icon("shield", 18));
    const parts: Node[] = [glyph, el("h3", "aside-head", n.head ?? "")];
    const from = noticeFromLine(n.effective, around.lang());
    if (from) parts.push(el("p", "notice-from", from));
    parts.push(el("p", "aside-body", n.body ?? ""));
    const read = el("button", "btn ghost notice-read", t(doc === "terms" ? "noticeReadTerms" : "noticeReadPrivacy"));
    read.type = "button";
    const status = el("span", "notice-status");
    const got = el("button", "btn notice-got", t("noticeGot"));
    got.type = "button";
    read.addEventListener("click", () => {
      status.textContent = "";
      around.openExternal(legalPage(around.siteHost(), doc, around.lang())).then(
        () => around.track("notice_opened", { key: n.key, doc, lang: around.lang(), build: around.build() }),
        (error: unknown) => {
          around.reportFailure("notice_open", error, { key: n.key, doc });
          status.textContent = t("planOpenFailed");
        },
      );
    });
    got.addEventListener("click", () => {
      around.track("notice_acked", { key: n.key, effective: n.effective ?? null, lang: around.lang(), build: around.build() });
      around.dismissNotice(n.key);
      noticeShown = null;
      noticeCard.hidden = true;
      around
        .request("/v1/me/notice", { method: "POST", body: JSON.stringify({ key: n.key }), headers: { "content-type": "application/json" } })
        .catch((error: unknown) => around.reportFailure("notice_read", error, { key: n.key }));
    });
    parts.push(read, status, got);
    noticeCard.replaceChildren(...parts);
    noticeCard.hidden = false;
    sendNoticeShown();
  }

  // ---- the waiting-recordings card ----
  const waitCard = node.appendChild(el("section", "aside-card waiting-card"));
  waitCard.hidden = true;
  let rowsText: string | null = null;

  function checkWaiting(): void {
    const waiting = around.waiting();
    const rows = waiting.map((w) => {
      const time = timeOfDay(w.startedAt);
      const title = titles.get(w.recordingId);
      return title ? `${title} · ${time}` : time;
    });
    const text = rows.join("\n");
    if (text !== rowsText) {
      rowsText = text;
      if (waiting.length === 0) {
        waitCard.hidden = true;
        waitCard.replaceChildren();
      } else {
        const glyph = el("span", "aside-glyph");
        glyph.append(icon("wifi-off", 18));
        const headText = waiting.length === 1 ? t("stalledOne") : interpolate(t("stalledMany"), { n: String(waiting.length) });
        const list = el("ul", "waiting-rows");
        for (const row of rows) list.append(el("li", "waiting-row", row));
        waitCard.replaceChildren(glyph, el("h3", "aside-head", headText), el("p", "aside-body", t("stalledHint")), list);
        waitCard.hidden = false;
      }
    }
    if (waiting.length > 0 && !stallSent && covers.size === 0) {
      around.later(() => {
        if (stopped || stallSent || covers.size > 0) return;
        const still = around.waiting();
        if (still.length === 0) return;
        stallSent = true;
        around.track("upload_stall_shown", { count: still.length, oldest_sec: Math.max(0, Math.floor((around.now() - still[0]!.at) / 1000)) });
      });
    }
  }

  cleanups.push(around.watchNotice(() => drawNotice()));
  cleanups.push(around.watchWaiting(() => checkWaiting()));
  drawNotice();
  checkWaiting();

  return {
    node,
    listed(meetings) {
      for (const m of meetings) titles.set(m.id, m.title?.trim() || t("untitled"));
      checkWaiting();
    },
    covered(reason, on) {
      if (on) covers.add(reason);
      else covers.delete(reason);
      if (covers.size === 0) {
        sendNoticeShown();
        checkWaiting();
      }
    },
    stop() {
      stopped = true;
      for (const cleanup of cleanups.splice(0)) cleanup();
    },
  };
}

export const pageAsidesBase = {
  request: (path: string, init?: RequestInit) => apiRequest(path, init),
  track: pageTrack,
  reportFailure: pageReport,
  lang: () => lang,
  later: (run: () => void) => void setTimeout(run, 0),
  now: () => Date.now(),
};
