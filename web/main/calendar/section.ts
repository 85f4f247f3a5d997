// The settings page "Calendar": the connected calendars with Reconnect and Remove, the connect
// suggestions guessed from the identities the user signs in with, and the box that asks a
// company's administrator to approve the service. The section also shows the outcome of a
// connection that finished while it was closed.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { isObject } from "../account/around";
import { actionRow, addButton, confirmingButton, loadState, plainButton, section } from "../kit/rows";
import { openSheet } from "../kit/sheet";
import { CALENDAR_PROVIDERS, calendarSuggestions, providerName, type Identity, type Suggestion } from "../offers/calendar";
import { calendarAround as around } from "./around";
import { connectCalendar, deliver, requestFailed, setCalendarTarget, takeParked, type CalendarOutcome, type ConnectDoor } from "./connect";

export type Say = (text: string, bad: boolean) => void;

/** A connected calendar as GET /v1/calendars lists it. */
export interface Calendar {
  id: string;
  provider: string;
  account: string;
  read_state?: string | null;
  scope_gap?: boolean | null;
}

function calendarsOf(value: unknown): Calendar[] {
  if (!Array.isArray(value)) throw new Error("the server did not answer with a list of calendars");
  return value
    .filter((c) => isObject(c) && typeof c.id === "string" && typeof c.provider === "string")
    .map((c) => ({ ...(c as unknown as Calendar), account: typeof (c as { account?: unknown }).account === "string" ? (c as { account: string }).account : "" }));
}

function identitiesOf(value: unknown): Identity[] {
  if (!Array.isArray(value)) throw new Error("the server did not answer with a list of identities");
  return value.filter((i): i is Identity => isObject(i) && typeof i.provider === "string");
}

/** Reads the calendars and (where the platform connects) the identities together. */
export async function loadCalendarsAndIdentities(canConnect: boolean): Promise<{ calendars: Calendar[]; identities: Identity[] }> {
  const [calendars, identities] = await Promise.all([around.calendars(), canConnect ? around.identities() : Promise.resolve([])]);
  return { calendars: calendarsOf(calendars), identities: identitiesOf(identities) };
}

/** A suggestion's label and the line under it. */
export function suggestionWords(suggestion: Pick<Suggestion, "provider" | "hint" | "kind">): { label: string; sub: string | null } {
  const name = providerName(suggestion.provider);
  if (suggestion.kind === "other") return { label: t("connectCalendarOther"), sub: name };
  return { label: interpolate(t("connectCalendar"), { name }), sub: suggestion.kind === "guess" ? suggestion.hint : null };
}

/** The address a mail program opens with the consent link in its body. */
export function adminMailAddress(link: string): string {
  const subject = encodeURIComponent(t("calendarAdminMailSubject"));
  const body = encodeURIComponent(interpolate(t("calendarAdminMailBody"), { link }));
  return `mailto:?subject=${subject}&body=${body}`;
}

/** The box asking the company's administrator to approve the service: mail the link, or copy it. */
export function adminBox(provider: string, link: string): HTMLElement {
  const box = el("div", "errbox calm admin-box");
  const status = el("p", "admin-status");
  status.setAttribute("role", "status");
  const send = plainButton(t("calendarAdminSend"), async () => {
    status.textContent = "";
    try {
      await around.openExternal(adminMailAddress(link));
      around.track("calendar_admin_link_sent", { provider });
    } catch (error) {
      around.reportFailure("calendar_admin_link_send", error, { provider });
      status.textContent = t("mailDidNotOpen");
    }
  });
  const copyAt = el("div", "copy-at");
  const copy = plainButton(t("copyText"), async () => {
    try {
      await around.copy(link);
      around.track("calendar_admin_link_copied", { provider });
      status.textContent = t("copiedText");
    } catch (error) {
      around.reportFailure("calendar_admin_link_copy", error, { provider });
      status.textContent = t("notCopied");
    }
  });
  copyAt.append(el("span", "copy-val", link), copy);
  box.append(el("p", "calm-head", t("calendarAdminNeeded")), el("p", "calm-how", t("calendarAdminHow")), send, copyAt, status);
  return box;
}

/** A suggestion button: its label, and the line under it when there is one. */
export function suggestionButton(suggestion: Pick<Suggestion, "provider" | "hint" | "kind">, run: () => unknown, primary = false): HTMLButtonElement {
  const { label, sub } = suggestionWords(suggestion);
  const button = primary ? el("button", "btn go cal-offer") : addButton(label, run);
  if (primary) {
    button.type = "button";
    button.append(el("span", "cal-offer-label", label));
    button.addEventListener("click", () => void run());
  } else button.classList.add("cal-offer");
  button.dataset.provider = suggestion.provider;
  if (sub) button.append(el("span", "cal-offer-sub", sub));
  return button;
}

export interface CalendarSectionOptions {
  /** Where the settings were opened from: "list" for the meetings list. */
  via?: string;
}

/** The calendar section; `say` speaks its outcomes. Hidden until it has something to show. */
export function calendarSection(say: Say, options: CalendarSectionOptions = {}): { node: HTMLElement; reload: () => Promise<void>; stop: () => void } {
  const { node, head, body } = section("calendar", t("calendars"));
  node.classList.add("calendars");
  node.hidden = true;
  const state = loadState(node, "calendars");
  body.append(el("p", "set-hint", t("loadingCalendars")));
  const canConnect = () => around.door() !== null;

  let calendars: Calendar[] | null = null;
  let identities: Identity[] = [];
  let admin: { provider: string; link: string } | null = null;
  let loads = 0;
  let listedOnce = false;
  let stopped = false;
  /** The suggestions and rows whose connection runs, kept disabled over redraws until each settles. */
  const connecting = new Set<string>();

  const parked = takeParked();
  const door: ConnectDoor = parked ? "return" : options.via === "list" ? "list" : "profile";

  function apply(outcome: CalendarOutcome): void {
    if ("error" in outcome) {
      say(outcome.error, true);
    } else if ("connected" in outcome) {
      say(`${t("calendarConnected")} ${outcome.connected.account}`, false);
      around.resetPlanning();
    } else if (outcome.refusal.kind === "admin" && outcome.refusal.adminUrl) {
      admin = { provider: outcome.refusal.provider, link: outcome.refusal.adminUrl };
      draw();
    } else {
      say(outcome.refusal.kind === "declined" ? t("calendarDeclined") : outcome.refusal.message, true);
    }
  }

  function connect(key: string, provider: string, hint: string | null, how: string): void {
    if (connecting.has(key)) return;
    connecting.add(key);
    admin = null;
    draw();
    void connectCalendar({
      provider,
      hint,
      how,
      door,
      // Applied here while the section is on show; kept for its next opening once it is not.
      onOutcome: (outcome) => deliver(outcome),
      onSettled: () => {
        connecting.delete(key);
        draw();
      },
    });
  }

  function remove(calendar: Calendar): void {
    const name = providerName(calendar.provider);
    openSheet({
      question: interpolate(t("disconnectCalendarAsk"), { name: calendar.account }),
      stakes: t("disconnectCalendarDetail"),
      stakesFirst: true,
      detail: t("disconnectCalendarUndo"),
      confirmLabel: t("disconnectCalendar"),
      tone: "reversible",
      onConfirm: async () => {
        around.resetPlanning();
        let answer: unknown;
        try {
          answer = await around.remove(calendar.id);
        } catch (error) {
          requestFailed("calendar_disconnect", error, { provider: calendar.provider });
          throw error;
        }
        const gone = isObject(answer) ? answer : {};
        around.track("calendar_disconnected", { provider: calendar.provider, revoked: gone.revoked ?? null, events: gone.events ?? null });
        say(`${t("calendarDisconnected")} ${name}`, false);
        void reload();
      },
    });
  }

  function draw(): void {
    if (!calendars || stopped) return;
    const connectable = canConnect();
    node.hidden = !connectable && calendars.length === 0;
    const rows = el("div", "cal-rows");
    const erase: HTMLElement[] = [];
    for (const calendar of calendars) {
      const name = providerName(calendar.provider);
      const removeButton = () => confirmingButton(t("disconnectCalendar"), () => remove(calendar));
      let row: HTMLElement;
      if (connectable && calendar.read_state === "reconnect") {
        const key = `again:${calendar.id}`;
        const again = plainButton(t("reconnectCalendarShort"), () => connect(key, calendar.provider, calendar.account || null, "again"));
        again.disabled = connecting.has(key);
        row = actionRow({ label: name, value: calendar.account, hint: calendar.scope_gap ? t("calendarBoxUnticked") : null, button: again });
        const eraseRow = actionRow({ label: name, value: calendar.account, button: removeButton() });
        eraseRow.classList.add("cal-erase");
        erase.push(eraseRow);
      } else {
        row = actionRow({ label: name, value: calendar.account, button: removeButton() });
      }
      row.classList.add("cal-row");
      row.dataset.provider = calendar.provider;
      rows.append(row);
    }
    const parts: Node[] = [rows];
    if (admin) parts.push(adminBox(admin.provider, admin.link));
    if (connectable) {
      const group = el("div", "cal-offers");
      calendarSuggestions(CALENDAR_PROVIDERS, identities, calendars).forEach((suggestion, i) => {
        const key = `offer:${i}:${suggestion.provider}:${suggestion.kind}`;
        const button = suggestionButton(suggestion, () => connect(key, suggestion.provider, suggestion.hint, suggestion.kind === "guess" ? "guess" : "picker"));
        button.disabled = connecting.has(key);
        group.append(button);
      });
      parts.push(group);
    }
    parts.push(...erase);
    body.replaceChildren(...parts);
  }

  async function reload(): Promise<void> {
    const mine = ++loads;
    let loaded: { calendars: Calendar[]; identities: Identity[] };
    try {
      loaded = await loadCalendarsAndIdentities(canConnect());
    } catch (error) {
      if (mine !== loads || stopped) return;
      node.hidden = false;
      state.failed(error, () => void reload());
      return;
    }
    if (mine !== loads || stopped) return;
    ({ calendars, identities } = loaded);
    state.ok();
    // A failed load's error box stood in the section's place.
    if (!node.contains(body)) node.replaceChildren(head, body);
    if (!listedOnce) {
      listedOnce = true;
      around.track("calendars_listed", {
        count: calendars.length,
        providers: calendars.map((c) => c.provider).sort().join(","),
        reconnect: calendars.filter((c) => c.read_state === "reconnect").length,
      });
    }
    draw();
  }

  if (parked) apply(parked);
  const untarget = setCalendarTarget({
    node,
    apply: (outcome) => {
      apply(outcome);
      void reload();
    },
  });
  void reload();
  return {
    node,
    reload,
    stop() {
      stopped = true;
      untarget();
    },
  };
}
