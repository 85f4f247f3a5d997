// The public links place: every meeting shared by a link, when it was published and how often it
// was opened, a press that opens the meeting and the stop of its link. The dates are drawn again
// when the local date changes.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { daysBetween, dayAndTime, timeOfDay } from "../../trigger-key/times";
import { accountAround, isObject, requestFailed, type Json } from "../account/around";
import { listLinks, removeLink } from "../endpoints";
import { confirmingButton, onDayTurn, openSheet, section, sectionLoad } from "../kit/index";
import { settingsAround } from "./around";

export interface PublicLink {
  id: string;
  title: string;
  startedAt: string;
  createdAt: string;
  opens: number;
  token: string;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function readLinks(list: readonly unknown[]): PublicLink[] {
  return list
    .filter(isObject)
    .map((l: Json) => ({
      id: text(l.id),
      title: text(l.title).trim(),
      startedAt: text(l.startedAt),
      createdAt: text(l.createdAt),
      opens: typeof l.opens === "number" && Number.isFinite(l.opens) && l.opens > 0 ? Math.floor(l.opens) : 0,
      token: text(l.token),
    }))
    .filter((l) => l.id !== "");
}

/** The line under a link: when it was published, and who opened it. */
export function linkLine(link: PublicLink): string {
  const since = interpolate(t("sharedSince"), { when: link.createdAt ? dayAndTime(link.createdAt) : "" });
  const opened = link.opens > 0 ? interpolate(t("linkOpens"), { n: String(link.opens) }) : t("linkNeverOpened");
  return `${since} ${opened}`;
}

export function linksSection(): { node: HTMLElement; stop(): void } {
  const box = section("link", t("sharedLinks"));
  const body = box.body;
  body.append(el("p", "set-hint", t("loadingSharedLinks")));
  let links: PublicLink[] | null = null;
  let listed = false;
  let stopped = false;

  const reload = sectionLoad({
    node: body,
    kind: "shared_links",
    load: async () => readLinks(await listLinks()),
    live: () => !stopped,
    show: (list) => {
      links = list;
      if (!listed) {
        listed = true;
        accountAround.track("shared_links_listed", { count: list.length, opened_total: list.reduce((sum, l) => sum + l.opens, 0) });
      }
      draw();
    },
  });

  function draw(): void {
    // Not over the failure row: a day's turn redraws only a list that is shown.
    if (!links || body.dataset.load !== "ok") return;
    if (links.length === 0) {
      body.replaceChildren(el("p", "set-hint", t("nothingShared")));
      return;
    }
    body.replaceChildren(...links.map(row));
  }

  function row(link: PublicLink): HTMLElement {
    const name = link.title || t("untitled");
    const line = el("div", "set-row link-row");
    line.dataset.link = link.id;
    const open = line.appendChild(el("button", "set-words link-open"));
    open.type = "button";
    open.append(el("span", "set-name", name));
    if (link.startedAt) open.append(el("span", "set-hint", dayAndTime(link.startedAt)));
    open.append(el("span", "set-hint", linkLine(link)));
    open.addEventListener("click", () => {
      accountAround.track("shared_link_opened", { opens: link.opens });
      void settingsAround.nav()?.toDetail(link.id);
    });
    line.append(confirmingButton(t("linkStop"), () => stop(link, name)));
    return line;
  }

  function stop(link: PublicLink, name: string): void {
    const today = link.startedAt !== "" && daysBetween(link.startedAt, Date.now()) === 0;
    const when = link.startedAt ? (today ? timeOfDay(link.startedAt) : dayAndTime(link.startedAt)) : "";
    openSheet({
      question: interpolate(t(today ? "linkStopAskDay" : "linkStopAsk"), { name, when }),
      discloses: t("linkStopWho"),
      disclosesFirst: true,
      detail: t("linkStopDetail"),
      confirmLabel: t("linkStop"),
      onConfirm: async () => {
        try {
          await removeLink(link.id, link.token || undefined);
        } catch (error) {
          requestFailed("meeting_link", error, { act: "stop", from: "settings" });
          throw new Error(t("shareFailed"));
        }
        accountAround.track("meeting_link_stopped", { opens: link.opens, from: "settings" });
        await reload();
      },
    });
  }

  const unturn = onDayTurn(() => draw());
  void reload();
  return {
    node: box.node,
    stop: () => {
      stopped = true;
      unturn();
    },
  };
}
