// The meeting reminders section: how meetings of the calendar are announced, how long before,
// and which meetings count. Each press moves its row to the next choice and saves the whole
// preference through the account state, which keeps it in storage and sends it to the server.

import { t, type StringKey } from "../core/index";
import { el } from "../trigger-key/dom";
import type { Properties } from "./analytics";
import type { Reminder } from "./account/index";

type Say = (text: string, bad?: boolean) => void;
type How = Reminder["how"];

/** The operating system's alarms, where the platform has them. */
export interface Alarms {
  status(): Promise<{ supported?: unknown; state?: unknown }>;
  request(): Promise<{ state?: unknown }>;
}

export interface RemindersSurroundings {
  reminder(): Reminder;
  /** Keeps and sends the preference; rejects when the server refused it. */
  change(value: Reminder): Promise<void>;
  watch(watcher: () => void): () => void;
  alarms(): Alarms | null;
  track(event: string, properties?: Properties): void;
  /** A failed account-server request: counted when offline, else reported. */
  requestFailed(kind: string, error: unknown, properties?: Properties): void;
}

const HOW_WORD: Record<How, StringKey> = { off: "reminderOff", card: "reminderCard", alarm: "reminderAlarm" };
const LEADS = [0, 1, 5] as const;

export const howWord = (how: How): string => t(HOW_WORD[how] ?? "reminderCard");
/** Any lead the choices do not hold reads as five minutes. */
export const leadWord = (lead: number): string => t(lead === 0 ? "reminderAtStart" : lead === 1 ? "reminderOneMin" : "reminderFiveMin");
export const whoWord = (who: Reminder["who"]): string => t(who === "all" ? "reminderAll" : "reminderWithOthers");

export function nextHow(how: How, withAlarms: boolean): How {
  const order: How[] = withAlarms ? ["off", "card", "alarm"] : ["off", "card"];
  const at = order.indexOf(how);
  return order[(at + 1) % order.length] ?? "off";
}

export function nextLead(lead: number): Reminder["leadMin"] {
  const at = (LEADS as readonly number[]).indexOf(lead);
  // A stored lead outside the choices stands for five minutes, so the next is the start.
  return at < 0 ? 0 : LEADS[(at + 1) % LEADS.length]!;
}

export interface RemindersSection {
  node: HTMLElement;
  whoNode: HTMLElement;
  reload(): void;
  stop(): void;
}

function pressRow(setting: string, name: string, value: string, disabled: boolean, press: () => void): HTMLButtonElement {
  const row = el("button", "set-row tappable");
  row.type = "button";
  row.dataset.setting = setting;
  row.disabled = disabled;
  const words = row.appendChild(el("span", "set-words"));
  words.append(el("span", "set-name", name));
  row.append(el("span", "set-value", value), el("span", "set-chevron", "›"));
  row.addEventListener("click", () => press());
  return row;
}

export function remindersSection(around: RemindersSurroundings, say: Say, notices: { node: Node } | null, sayWho: Say): RemindersSection {
  const node = el("section", "set-section");
  node.dataset.section = "reminders";
  const head = node.appendChild(el("div", "set-head"));
  head.append(el("h3", "set-title", t("reminderGroup")));
  const body = node.appendChild(el("div", "set-body"));
  const whoNode = el("section", "set-section set-section-more");
  whoNode.dataset.section = "reminder-who";

  let asking = false;
  let denied = false;
  let withAlarms = false;
  let stopped = false;
  // The rows whose change is being saved: drawn disabled until it is done, redraws or not.
  const saving = new Set<string>();

  async function alarmPermission(): Promise<string> {
    const alarms = around.alarms();
    if (!alarms) return "denied";
    try {
      const now = await alarms.status();
      if (now.supported === false || now.state === "unsupported") return "denied";
      if (now.state === "authorized") return "authorized";
      const asked = await alarms.request();
      const to = typeof asked.state === "string" ? asked.state : "denied";
      around.track("alarm_permission", { from: typeof now.state === "string" ? now.state : null, to });
      return to;
    } catch {
      return "denied";
    }
  }

  async function choose(setting: string, next: Reminder, sayTo: Say): Promise<void> {
    if (asking || saving.has(setting)) return;
    saving.add(setting);
    draw();
    try {
      if (next.how === "alarm" && around.reminder().how !== "alarm") {
        asking = true;
        try {
          denied = (await alarmPermission()) !== "authorized";
        } finally {
          asking = false;
        }
        if (denied) next = { ...next, how: "card" };
      } else {
        denied = false;
      }
      const saved = around.change(next);
      around.track("reminder_chosen", { how: next.how, lead: next.leadMin, who: next.who });
      await saved;
    } catch (error) {
      sayTo(t("failed"), true);
      around.requestFailed("reminder_set", error, { surface_screen: "profile" });
    } finally {
      saving.delete(setting);
      draw();
    }
  }

  function draw(): void {
    if (stopped) return;
    const r = around.reminder();
    const rows: Node[] = [];
    if (notices) rows.push(notices.node);
    const now = () => around.reminder();
    rows.push(pressRow("reminder-how", t("reminderHow"), howWord(r.how), saving.has("reminder-how"), () =>
      void choose("reminder-how", { ...now(), how: nextHow(now().how, withAlarms) }, say),
    ));
    if (denied) rows.push(el("p", "set-note", t("reminderAlarmDenied")));
    if (r.how !== "off") {
      rows.push(pressRow("reminder-when", t("reminderWhen"), leadWord(r.leadMin), saving.has("reminder-when"), () =>
        void choose("reminder-when", { ...now(), leadMin: nextLead(now().leadMin) }, say),
      ));
    }
    body.replaceChildren(...rows);
    const who = pressRow("reminder-who", t("reminderWho"), whoWord(r.who), saving.has("reminder-who"), () =>
      void choose("reminder-who", { ...now(), who: now().who === "all" ? "others" : "all" }, sayWho),
    );
    whoNode.replaceChildren(who, el("p", "set-note", t("reminderWhoNote")));
  }

  const learnAlarms = () => {
    const alarms = around.alarms();
    if (!alarms) return;
    alarms.status().then(
      (s) => {
        const supported = s.supported === true && s.state !== "unsupported";
        if (supported !== withAlarms) {
          withAlarms = supported;
          draw();
        }
      },
      () => {},
    );
  };

  const unwatch = around.watch(() => draw());
  draw();
  learnAlarms();
  return {
    node,
    whoNode,
    reload() {
      draw();
      learnAlarms();
    },
    stop() {
      stopped = true;
      unwatch();
    },
  };
}
