// The call sheet: recent calls, contacts and the keypad in three tabs, and at its foot the phone
// settings (where the user talks, the recorded-call message, the own number, the recorder).

import { dayMonth, interpolate, t, type StringKey } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { avatar } from "../../trigger-key/people";
import { listCalls, phone, setPhone } from "../endpoints";
import { SHEET_CLOSE_MS, aSheetIsOpen, openSheet } from "../kit/sheet";
import { isDeskMode, returnFocus, trapTab } from "../kit/focus";
import { callsAround, messageOf, report, send, type CallNav } from "./around";
import { numberFlow, proofSheet, recorderSheet, waitingSheet } from "./own";
import {
  KEYPAD_KEYS,
  PLUS_HOLD_MS,
  contactByNumber,
  contactByPrefix,
  dialable,

  filterContacts,
  formatNumber,
  isLive,
  readContacts,
  talkWords,
  typeKey,
  type Contact,
} from "./numbers";
import { placeCall, type RingMode } from "./screen";

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === "string" ? value : "");

export type CallTab = "recent" | "contacts" | "keypad";
const TABS: readonly { tab: CallTab; key: StringKey }[] = [
  { tab: "recent", key: "callTabRecent" },
  { tab: "contacts", key: "callTabContacts" },
  { tab: "keypad", key: "callTabKeypad" },
];

let current: { close(): void } | null = null;

export function callSheetOpen(): boolean {
  return current !== null;
}

export function closeCallSheet(): void {
  current?.close();
}

/** Opens the call sheet, or first the service-number flow for an account offered a number. */
export async function openCallSheet(nav: CallNav): Promise<void> {
  const account = callsAround.account();
  if (account.calls || account.phoneNumber !== "offered") {
    showCallSheet(nav);
    return;
  }
  let settings: unknown;
  try {
    settings = await phone();
  } catch (error) {
    report("vesk_number_read", error);
    return;
  }
  const s = isObject(settings) ? settings : {};
  if (text(s.number)) {
    await callsAround.refreshAccount();
    showCallSheet(nav);
  } else if (s.settingUp === true) {
    waitingSheet();
  } else {
    numberFlow(() => showCallSheet(nav), s);
  }
}

function capitalised(line: string): string {
  const first = [...line][0];
  return first === undefined ? line : first.toLocaleUpperCase() + line.slice(first.length);
}

function dateWords(value: unknown): string {
  const at = typeof value === "number" ? value : typeof value === "string" ? Date.parse(value) : NaN;
  if (!Number.isFinite(at)) return "";
  const day = new Date(at);
  const thisYear = new Date(callsAround.timers.now()).getFullYear();
  return dayMonth(day.getDate(), day.getMonth(), day.getFullYear() === thisYear ? undefined : day.getFullYear());
}

/** The call sheet itself. */
export function showCallSheet(nav: CallNav): void {
  current?.close();
  const around = callsAround;
  const timers = around.timers;
  const before = document.activeElement;

  let settings: Json | null = null;
  let recent: Json[] | null = null;
  let recentError: string | null = null;
  let book: Contact[] = [];
  let granted = false;
  let tab: CallTab = "recent";
  let tabPicked = false;
  let typed = "";
  let query = "";
  let closed = false;
  let footError = "";

  const back = el("div", isDeskMode() || around.wide() ? "sheet-back desk" : "sheet-back");
  const dialog = back.appendChild(el("div", "sheet call-sheet"));
  dialog.setAttribute("role", "dialog");
  dialog.setAttribute("aria-modal", "true");
  const close = dialog.appendChild(el("button", "sheet-x", "×"));
  close.type = "button";
  close.setAttribute("aria-label", t("callCancel"));
  const title = dialog.appendChild(el("h2", "sheet-ask", t("callSheetTitle")));
  title.id = "call-sheet-title";
  title.append(" ", el("span", "tag beta", t("callBeta")));
  dialog.setAttribute("aria-labelledby", title.id);

  const tabList = dialog.appendChild(el("div", "call-tabs"));
  tabList.setAttribute("role", "tablist");
  const panels = {} as Record<CallTab, HTMLElement>;
  const tabButtons = {} as Record<CallTab, HTMLButtonElement>;
  for (const { tab: name, key } of TABS) {
    const button = tabList.appendChild(el("button", "call-tab", t(key)));
    button.type = "button";
    button.setAttribute("role", "tab");
    button.id = `call-tab-${name}`;
    button.dataset.tab = name;
    tabButtons[name] = button;
    const panel = el("div", `call-panel call-${name}`);
    panel.setAttribute("role", "tabpanel");
    panel.setAttribute("aria-labelledby", button.id);
    panels[name] = panel;
    button.addEventListener("click", () => {
      tabPicked = true;
      showTab(name);
      send("call_sheet", { action: "tab", tab: name });
    });
  }
  for (const { tab: name } of TABS) dialog.append(panels[name]);
  const foot = dialog.appendChild(el("div", "call-foot"));

  // The contacts a name is looked up in: the address book and the named recent calls.
  const known = (): Contact[] => {
    const named: Contact[] = [];
    for (const call of recent ?? []) {
      const name = text(call.name);
      const to = text(call.to);
      if (!name || !to) continue;
      if (named.some((c) => c.name === name && c.phones.some((p) => p.number === to))) continue;
      named.push({ name, phones: [{ label: "", number: to }] });
    }
    return [...book, ...named.filter((n) => !book.some((b) => b.phones.some((p) => p.number === n.phones[0]!.number)))];
  };
  const canCall = () => settings !== null;
  const ringMode = (): RingMode | null => (settings?.callsVia === "app" || settings?.callsVia === "phone" ? settings.callsVia : null);

  function pick(number: string, name: string, fromContacts: boolean): void {
    if (!canCall()) return;
    const mode = ringMode();
    const from = tab;
    shut();
    send("call_sheet", { action: "picked", tab: from, from_contacts: fromContacts, contacts: known().length });
    placeCall(number, name, nav, mode);
  }

  function showTab(name: CallTab): void {
    tab = name;
    for (const { tab: each } of TABS) {
      const on = each === name;
      tabButtons[each].setAttribute("aria-selected", on ? "true" : "false");
      tabButtons[each].tabIndex = on ? 0 : -1;
      panels[each].hidden = !on;
    }
    if (name === "contacts") drawContacts();
    if (name === "keypad") drawKeypad();
  }

  // ---- recent ----

  function drawRecent(): void {
    const panel = panels.recent;
    panel.replaceChildren();
    if (recentError !== null) {
      panel.append(el("p", "call-none bad", recentError));
      return;
    }
    if (recent === null) return;
    if (recent.length === 0) {
      panel.append(el("p", "call-none", t("callRecentNone")));
      return;
    }
    const contacts = book;
    for (const call of recent) {
      const to = text(call.to);
      const found = to ? contactByNumber(contacts, to) : null;
      const name = text(call.name) || found?.name || "";
      const row = panel.appendChild(el("div", "call-row"));
      const main = row.appendChild(el("button", "call-row-main"));
      main.type = "button";
      main.disabled = isLive(call.status) || !canCall() || !to;
      main.append(name ? avatar(name, null, 34) : icon("user", 20));
      const words = main.appendChild(el("span", "call-row-words"));
      words.append(el("span", "call-row-name", name || formatNumber(to)));
      const parts = [found?.label ?? "", dateWords(call.createdAt), talkWords(call) ?? ""].filter((p) => p !== "");
      words.append(el("span", "call-row-line", capitalised(parts.join(" · "))));
      main.addEventListener("click", () => pick(to, name, false));
      const meetingId = text(call.meetingId);
      if (meetingId) {
        const info = row.appendChild(el("button", "icon-btn call-row-info"));
        info.type = "button";
        info.setAttribute("aria-label", t("callOpenMeeting"));
        info.append(icon("info", 20));
        info.addEventListener("click", () => {
          shut();
          send("call_sheet", { action: "opened_meeting" });
          void nav.toDetail(meetingId);
        });
      }
    }
  }

  // ---- contacts ----

  const search = el("input", "call-search");
  search.type = "search";
  search.placeholder = t("callSearch");
  search.setAttribute("aria-label", t("callSearch"));
  const contactList = el("div", "call-contact-list");
  const contactNote = el("p", "call-none");
  panels.contacts.append(search, contactList, contactNote);
  search.addEventListener("input", () => {
    query = search.value;
    drawContacts();
  });

  function contactRow(label: string, number: string, name: string, fromContacts: boolean): HTMLButtonElement {
    const row = el("button", "call-row call-contact");
    row.type = "button";
    row.disabled = !canCall();
    const words = row.appendChild(el("span", "call-row-words"));
    if (name) words.append(el("span", "call-row-name", name));
    if (label) words.append(el("span", "call-row-label", label));
    words.append(el("span", "call-row-number", formatNumber(number)));
    row.append(el("span", "call-row-action", `${t("callRowAction")} ›`));
    row.addEventListener("click", () => pick(number, name, fromContacts));
    return row;
  }

  function drawContacts(): void {
    contactList.replaceChildren();
    const typedNumber = dialable(query);
    if (typedNumber) {
      const row = el("button", "call-row call-typed", interpolate(t("callTyped"), { number: formatNumber(typedNumber) }));
      row.type = "button";
      row.disabled = !canCall();
      row.addEventListener("click", () => pick(typedNumber, contactByNumber(known(), typedNumber)?.name ?? "", false));
      contactList.append(row);
    }
    for (const contact of filterContacts(known(), query)) {
      for (const p of contact.phones) contactList.append(contactRow(p.label, p.number, contact.name, true));
    }
    const nothing = contactList.childElementCount === 0;
    const note = !nothing ? "" : !granted ? t("callNoContacts") : query.trim() !== "" ? t("callNoMatch") : "";
    contactNote.textContent = note;
    contactNote.hidden = note === "";
  }

  // ---- keypad ----

  const display = el("p", "call-typed-number");
  display.setAttribute("aria-live", "polite");
  const backspace = el("button", "icon-btn call-backspace");
  backspace.type = "button";
  backspace.setAttribute("aria-label", t("callBackspace"));
  backspace.append(icon("delete", 20));
  const keypadName = el("p", "call-keypad-name");
  const keys = el("div", "call-keys");
  const dial = el("button", "btn go call-dial");
  dial.type = "button";
  dial.setAttribute("aria-label", t("callRowAction"));
  dial.append(icon("phone", 20));
  const displayRow = el("div", "call-display");
  displayRow.append(display, backspace);
  panels.keypad.append(displayRow, keypadName, keys, dial);
  const keyButtons: HTMLButtonElement[] = [];
  let holdTimer: unknown = null;
  let held = false;
  for (const { key, letters } of KEYPAD_KEYS) {
    const button = keys.appendChild(el("button", "key"));
    button.type = "button";
    button.dataset.key = key;
    button.append(el("span", "key-digit", key), el("span", "key-letters", letters));
    keyButtons.push(button);
    if (key === "0") {
      const stopHold = () => {
        if (holdTimer !== null) timers.clearTimeout(holdTimer);
        holdTimer = null;
      };
      button.addEventListener("pointerdown", () => {
        stopHold();
        held = false;
        holdTimer = timers.setTimeout(() => {
          holdTimer = null;
          held = true;
          type("+");
        }, PLUS_HOLD_MS);
      });
      button.addEventListener("pointerup", stopHold);
      button.addEventListener("pointerleave", stopHold);
      button.addEventListener("pointercancel", stopHold);
    }
    button.addEventListener("click", () => {
      if (key === "0" && held) {
        held = false;
        return;
      }
      type(key);
    });
  }
  backspace.addEventListener("click", () => erase());
  dial.addEventListener("click", () => callTyped());

  function type(key: string): void {
    const next = typeKey(typed, key);
    if (next === typed) return;
    typed = next;
    drawKeypad();
  }

  function erase(): void {
    if (typed === "") return;
    const focused = document.activeElement === backspace;
    typed = typed.slice(0, -1);
    drawKeypad();
    if (typed === "" && focused) keyButtons[0]?.focus();
  }

  function callTyped(): void {
    const number = dialable(typed);
    if (!number || !canCall()) return;
    const contacts = known();
    pick(number, contactByNumber(contacts, number)?.name ?? contactByPrefix(contacts, number) ?? "", false);
  }

  function drawKeypad(): void {
    display.textContent = typed;
    backspace.hidden = typed === "";
    const contacts = known();
    keypadName.textContent = typed === "" ? "" : contactByNumber(contacts, typed)?.name ?? contactByPrefix(contacts, typed) ?? "";
    dial.disabled = dialable(typed) === null || !canCall();
  }

  // ---- the foot: the phone settings ----

  const failedWords = (error: unknown) => interpolate(t("callFailed"), { why: messageOf(error) });

  function applied(answer: unknown): void {
    if (!isObject(answer)) return;
    settings = answer;
    around.applyPhone(answer);
    drawAll();
  }

  async function change(body: Json, kind: string): Promise<boolean> {
    try {
      applied(await setPhone(body));
      footError = "";
      return true;
    } catch (error) {
      report(kind, error);
      footError = failedWords(error);
      drawFoot();
      return false;
    }
  }

  const ownFlow = { kind: "own" as const, confirmed: (answer: Json) => applied(answer) };

  function drawFoot(): void {
    foot.replaceChildren();
    const s = settings;
    if (footError) foot.append(el("p", "call-foot-error bad", footError));
    if (s && (s.callsVia === "app" || s.callsVia === "phone")) {
      const via = foot.appendChild(el("div", "call-via"));
      via.append(el("p", "call-cap", t("callViaCap")));
      const group = via.appendChild(el("div", "strip"));
      group.setAttribute("role", "radiogroup");
      group.setAttribute("aria-label", t("callViaCap"));
      for (const [value, key] of [["app", "callViaApp"], ["phone", "callViaPhone"]] as const) {
        const option = group.appendChild(el("button", "strip-seg", t(key)));
        option.type = "button";
        option.setAttribute("role", "radio");
        option.dataset.via = value;
        const on = s.callsVia === value;
        option.classList.toggle("on", on);
        option.setAttribute("aria-checked", on ? "true" : "false");
        option.addEventListener("click", async () => {
          if (settings?.callsVia === value) return;
          if (await change({ callsVia: value }, "call_via")) send("call_sheet", { action: "via", via: value });
        });
      }
      via.append(el("p", "call-via-says", t(s.callsVia === "app" ? "callViaAppSays" : "callViaPhoneSays")));
    }

    const announce = foot.appendChild(el("div", "set-row call-announce"));
    announce.append(el("span", "set-name", t("callAnnounce")));
    const toggle = announce.appendChild(el("button", "switch"));
    toggle.type = "button";
    toggle.setAttribute("role", "switch");
    toggle.setAttribute("aria-label", t("callAnnounce"));
    toggle.append(el("span", "switch-knob"));
    const on = s?.announce !== false;
    toggle.classList.toggle("on", s !== null && on);
    toggle.setAttribute("aria-checked", s !== null && on ? "true" : "false");
    toggle.disabled = s === null;
    toggle.addEventListener("click", () => {
      if (!settings) return;
      if (settings.announce === false) {
        void change({ announce: true }, "call_announce");
        return;
      }
      openSheet({
        question: t("callDutyTitle"),
        detail: t("callDutyLaw"),
        stakes: t("callDutyStake"),
        discloses: t("callDutyConfirm"),
        confirmLabel: t("callDutyOff"),
        cancelLabel: t("callDutyKeep"),
        tone: "danger",
        onConfirm: () => change({ announce: false }, "call_announce"),
      });
    });

    if (s) {
      const own = text(s.own);
      if (!own) {
        const prefill = formatNumber(text(s.mobile));
        if (s.promptDismissed === true) {
          const go = foot.appendChild(el("button", "link-btn own-go", t("ownPromptGo")));
          go.type = "button";
          go.addEventListener("click", () => {
            send("own_number", { action: "quiet_pressed" });
            proofSheet(ownFlow, prefill);
          });
        } else {
          const card = foot.appendChild(el("div", "own-card"));
          card.append(el("p", "own-card-title", t("ownPromptTitle")), el("p", "own-card-body", t("ownPromptBody")));
          const go = card.appendChild(el("button", "btn go own-go", t("ownPromptGo")));
          go.type = "button";
          go.addEventListener("click", () => {
            send("own_number", { action: "prompt_pressed" });
            proofSheet(ownFlow, prefill);
          });
          const later = card.appendChild(el("button", "btn own-later", t("ownPromptLater")));
          later.type = "button";
          later.addEventListener("click", async () => {
            if (await change({ dismissPrompt: true }, "own_number_dismiss")) send("own_number", { action: "prompt_dismissed" });
          });
        }
      } else {
        const choice = foot.appendChild(el("div", "own-choice"));
        choice.append(el("p", "call-cap", t("ownChoiceCap")));
        const group = choice.appendChild(el("div", "strip"));
        group.setAttribute("role", "radiogroup");
        group.setAttribute("aria-label", t("ownChoiceCap"));
        for (const [value, key] of [["vesk", "ownChoiceVesk"], ["own", "ownChoiceOwn"]] as const) {
          const option = group.appendChild(el("button", "strip-seg", t(key)));
          option.type = "button";
          option.setAttribute("role", "radio");
          option.dataset.shows = value;
          const picked = (s.shows === "own" ? "own" : "vesk") === value;
          option.classList.toggle("on", picked);
          option.setAttribute("aria-checked", picked ? "true" : "false");
          option.addEventListener("click", async () => {
            if (await change({ shows: value }, "own_number_choose")) send("own_number", { action: "chosen", shows: value });
          });
        }
      }
      const shownOwn = s.shows === "own" && own !== "";
      const shownNumber = shownOwn ? own : text(s.number);
      if (shownNumber) {
        foot.append(el("p", "call-from-line", interpolate(t(shownOwn ? "ownFromOwn" : "ownFromVesk"), { number: formatNumber(shownNumber) })));
      }
      if (text(s.recorder) && text(s.recorderCard)) {
        const rec = foot.appendChild(el("button", "btn call-recorder", t("recPress")));
        rec.type = "button";
        const snapshot = s;
        rec.addEventListener("click", () => recorderSheet(snapshot));
      }
    }
  }

  function drawAll(): void {
    drawRecent();
    drawContacts();
    drawKeypad();
    drawFoot();
  }

  // ---- opening and closing ----

  function shut(): void {
    if (closed) return;
    closed = true;
    if (current === sheet) current = null;
    if (holdTimer !== null) timers.clearTimeout(holdTimer);
    document.removeEventListener("keydown", key, true);
    back.classList.remove("on");
    let removed = false;
    const remove = () => {
      if (removed) return;
      removed = true;
      back.remove();
    };
    back.addEventListener("transitionend", (event) => event.target === back && remove());
    timers.setTimeout(remove, SHEET_CLOSE_MS);
    returnFocus(back, before);
  }

  const key = (event: KeyboardEvent) => {
    if (closed || aSheetIsOpen()) return;
    if (event.key === "Escape") {
      event.preventDefault();
      shut();
      return;
    }
    if (event.key === "Tab") {
      trapTab(dialog, event);
      return;
    }
    if (tab !== "keypad" || event.ctrlKey || event.altKey || event.metaKey) return;
    const target = event.target as HTMLElement | null;
    if (target && (target.tagName === "INPUT" || target.tagName === "TEXTAREA" || target.isContentEditable)) return;
    if (event.key === "Enter") {
      if (target && target.tagName === "BUTTON") return;
      event.preventDefault();
      callTyped();
    } else if (event.key === "Backspace") {
      event.preventDefault();
      erase();
    } else if (/^[0-9*#+]$/.test(event.key)) {
      event.preventDefault();
      type(event.key);
    }
  };

  back.addEventListener("click", (event) => {
    if (event.target === back) shut();
  });
  close.addEventListener("click", () => shut());
  document.addEventListener("keydown", key, true);

  const sheet = { close: shut };
  current = sheet;
  showTab("recent");
  drawAll();
  document.body.append(back);
  const show = () => {
    if (closed) return;
    back.classList.add("on");
    // The empty recent list may already have moved the focus into the contacts' search.
    if (!back.contains(document.activeElement)) close.focus();
  };
  if (typeof requestAnimationFrame === "function") requestAnimationFrame(show);
  else timers.setTimeout(show, 0);

  // ---- the loads, side by side ----

  const toContacts = () => {
    if (closed || tabPicked || typed !== "") return;
    showTab("contacts");
    search.focus();
  };
  void listCalls().then(
    (calls) => {
      if (closed) return;
      recent = Array.isArray(calls) ? calls.filter(isObject) : [];
      send("call_sheet", { action: "recent", calls: recent.length });
      drawAll();
      if (recent.length === 0) toContacts();
    },
    (error: unknown) => {
      if (closed) return;
      report("call_recent", error);
      recentError = messageOf(error);
      drawRecent();
      toContacts();
    },
  );
  void phone().then(
    (answer) => {
      if (closed) return;
      applied(answer);
      if (settings && !text(settings.own) && settings.promptDismissed !== true) send("own_number", { action: "prompt_shown" });
    },
    (error: unknown) => {
      if (closed) return;
      report("call_line", error);
      footError = failedWords(error);
      drawFoot();
    },
  );
  const contacts = around.contacts;
  if (contacts) {
    void contacts().then(
      (list) => {
        if (closed) return;
        book = readContacts(list);
        granted = true;
        send("call_sheet", { action: "shown", contacts_granted: true, contacts: book.length });
        drawAll();
      },
      (error: unknown) => {
        report("call_contacts", error);
        send("call_sheet", { action: "shown", contacts_granted: false, contacts: 0 });
      },
    );
  } else {
    send("call_sheet", { action: "shown", contacts_granted: false, contacts: 0, host_has_contacts: false });
  }
}

