// The devices place: the row that leads to the assistants screen (or says the company does not
// allow them), and the sessions signed in to the account, each other one with its sign-out, and
// the sign-out of every other device. The times are drawn again when the local date changes.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { dayAndTime } from "../../trigger-key/times";
import { accountAround, isObject, requestFailed, type Json } from "../account/around";
import { watchAccountState } from "../account/state";
import { lockedBy, lockedRow } from "../account/summary";
import { endAllSessions, endSession, listSessions } from "../endpoints";
import { actionRow, confirmingButton, onDayTurn, openSheet, plainButton, section, sectionLoad, type StateSay } from "../kit/index";
import { settingsAround } from "./around";

export interface Session {
  id: string;
  name: string;
  current: boolean;
  lastSeen: string;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function readSessions(list: unknown): Session[] {
  return (Array.isArray(list) ? list : [])
    .filter(isObject)
    .map((s: Json) => ({ id: text(s.id), name: text(s.name), current: s.current === true, lastSeen: text(s.last_seen_at) }))
    .filter((s) => s.id !== "");
}

/** What a session's row says on the right: this device, its last activity, or none. */
export function sessionValue(session: Session): string {
  if (session.current) return t("thisDevice");
  return session.lastSeen ? dayAndTime(session.lastSeen) : t("neverSeen");
}

let assistantRowSeen = false;

/** For tests: the assistants row counts as not yet seen. */
export function resetDevicesPlace(): void {
  assistantRowSeen = false;
}

function assistantsRow(): HTMLElement {
  const by = lockedBy("assistants");
  if (by !== null) {
    const locked = lockedRow("assistants", t("assistantsNotAllowed"), by, "assistantsLockedHint");
    if (locked) return locked;
  }
  const row = actionRow({
    label: t("askTitle"),
    open: () => {
      accountAround.track("assistant_row_pressed");
      void settingsAround.nav()?.toAssistant();
    },
  });
  row.dataset.setting = "assistants";
  if (!assistantRowSeen) {
    assistantRowSeen = true;
    accountAround.track("assistant_row_seen");
  }
  return row;
}

export function devicesSection(say: StateSay): { node: HTMLElement; stop(): void } {
  const box = section("monitor-smartphone", t("devices"));
  const assistants = box.body.appendChild(el("div", "dv-assistants"));
  const body = box.body.appendChild(el("div", "dv-sessions"));
  body.append(el("p", "set-hint", t("loadingDevices")));
  let sessions: Session[] | null = null;
  let listed = false;
  let stopped = false;

  const drawAssistants = () => assistants.replaceChildren(assistantsRow());

  const reload = sectionLoad({
    node: body,
    kind: "sessions",
    load: async () => readSessions(await listSessions()),
    live: () => !stopped,
    show: (list) => {
      sessions = list;
      if (!listed) {
        listed = true;
        accountAround.track("devices_listed", { count: list.length });
      }
      draw();
    },
  });

  function draw(): void {
    // Not over the failure row: a day's turn redraws only a list that is shown.
    if (!sessions || body.dataset.load !== "ok") return;
    const rows: HTMLElement[] = sessions.map((session) => {
      const row = actionRow({
        label: session.name,
        value: sessionValue(session),
        button: session.current ? null : plainButton(t("revokeDevice"), () => signOutOne(session)),
      });
      row.dataset.session = session.id;
      return row;
    });
    if (sessions.length < 2) rows.push(el("p", "set-hint dv-none", t("noOtherDevices")));
    else {
      const all = confirmingButton(t("signOutOthers"), () => signOutOthers());
      all.classList.add("dv-others");
      rows.push(all);
    }
    body.replaceChildren(...rows);
  }

  function signOutOne(session: Session): void {
    openSheet({
      question: interpolate(t("revokeDeviceAsk"), { name: session.name }),
      confirmLabel: t("revokeDevice"),
      onConfirm: async () => {
        try {
          await endSession(session.id);
        } catch (error) {
          requestFailed("session_revoke", error, { self: false });
          throw new Error(t("deviceSignOutFailed"));
        }
        accountAround.track("session_revoked", { self: false });
        await reload();
      },
    });
  }

  function signOutOthers(): void {
    openSheet({
      question: t("signOutOthersAsk"),
      confirmLabel: t("signOutOthers"),
      onConfirm: async () => {
        let count: unknown;
        try {
          count = await endAllSessions();
        } catch (error) {
          requestFailed("other_sessions_revoke", error);
          throw new Error(t("signOutOthersFailed"));
        }
        const n = typeof count === "number" && Number.isFinite(count) ? count : 0;
        accountAround.track("other_sessions_revoked", { count: n });
        await reload();
        say(`${t("signedOutOthers")} ${n}`, false);
      },
    });
  }

  drawAssistants();
  const stops = [watchAccountState(() => !stopped && drawAssistants()), onDayTurn(() => draw())];
  void reload();
  return {
    node: box.node,
    stop: () => {
      stopped = true;
      stops.splice(0).forEach((s) => s());
    },
  };
}
