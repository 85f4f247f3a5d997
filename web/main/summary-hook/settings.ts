// The settings card of the summary hook ("The summary — elsewhere too"): where the summaries go
// and how the last one fared, the test, the change and the stop; or the form that takes the
// address and an optional key. The key is the user's secret for that address: it goes out once,
// in the save, and is never shown, logged, counted or reported; the page only learns `keyed`.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { dayAndTime } from "../../trigger-key/times";
import { ApiError, statusOnly } from "../api-error";
import { section } from "../kit/index";
import { requestFailedTo } from "../reports";
import { holdSecret } from "../secrets";
import { isObject, serverCode } from "../summary-mail/offer";
import { hookAround } from "./around";
import { hookWhy } from "./reasons";

/** Where the hook's summaries go, as the account record and the hook's answers name it. */
export interface Destination {
  label: string;
  /** The last delivery: "ok" on success, else what the address answered. */
  last: { code: string; at: string } | null;
  keyed: boolean;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function readDestination(value: unknown): Destination | null {
  if (!isObject(value) || text(value.label) === "") return null;
  const last = isObject(value.last) && text(value.last.code) !== "" ? { code: text(value.last.code), at: text(value.last.at) } : null;
  return { label: text(value.label), last, keyed: value.keyed === true };
}

/** The line under "Goes to": the last failure, or when the last one went, and whether a key is stored. */
export function destinationLine(destination: Destination, now: number): string {
  const last = destination.last;
  if (last && last.code !== "ok") return interpolate(t("shFailed"), { why: hookWhy(last.code, destination.keyed) });
  if (last) {
    const when = interpolate(t("shLast"), { when: dayAndTime(last.at, now) });
    return destination.keyed ? `${t("shKeyed")} · ${when}` : when;
  }
  return destination.keyed ? t("shKeyed") : "";
}

/** The words for a save the server refused, or null for a failure to report. */
function refusedSave(error: unknown, keyGiven: boolean): string | null {
  const code = serverCode(error);
  if (code === "hook_refused") {
    const detail = error instanceof ApiError && isObject(error.detail) ? error.detail : {};
    return interpolate(t("shRefused"), { why: hookWhy(detail.why, keyGiven) });
  }
  if (code === "hook_slack_key") return t("shSlackKey");
  if (code === "hook_bad_key") return t("shErr");
  if (error instanceof ApiError && error.status === 400) return t("shBad");
  return null;
}

export type Say = (text: string, bad: boolean) => void;

export interface HookSettingsCard {
  node: HTMLElement;
  reload(): void;
  stop(): void;
}

type Busy = "save" | "test" | "stop" | null;

interface Form {
  node: HTMLElement;
  address: HTMLInputElement;
  key: HTMLInputElement;
  save: HTMLButtonElement;
}

/** The card; it draws nothing until the account record says the hook is offered. */
export function hookSettingsCard(say: Say): HookSettingsCard {
  const box = section("share-2", t("shTitle"));
  box.node.dataset.setting = "summary-hook";
  box.node.hidden = true;
  const body = box.body;
  let offered = false;
  let destination: Destination | null = null;
  let changing = false;
  let busy: Busy = null;
  let form: Form | null = null;
  let stopped = false;
  let loads = 0;

  const button = (label: string, run: () => void, cls = "btn"): HTMLButtonElement => {
    const b = el("button", cls, label);
    b.type = "button";
    b.disabled = busy !== null;
    b.addEventListener("click", () => busy === null && run());
    return b;
  };

  function makeForm(): Form {
    const node = el("div", "sh-form");
    const address = el("input", "sh-address");
    address.type = "url";
    address.inputMode = "url";
    address.autocomplete = "off";
    address.spellcheck = false;
    address.setAttribute("autocapitalize", "off");
    address.placeholder = "https://…";
    address.setAttribute("aria-label", t("shAddress"));
    const key = el("input", "sh-key");
    key.type = "password";
    key.autocomplete = "off";
    key.spellcheck = false;
    key.setAttribute("aria-label", t("shKey"));
    const save = el("button", "btn go", t("shSave"));
    save.type = "button";
    save.addEventListener("click", () => void saveHook());
    for (const field of [address, key]) {
      field.addEventListener("keydown", (event) => {
        if (event.key !== "Enter") return;
        event.preventDefault();
        void saveHook();
      });
    }
    const addressLabel = el("label", "sh-label");
    addressLabel.append(el("span", "set-name", t("shAddress")), address);
    const keyLabel = el("label", "sh-label");
    keyLabel.append(el("span", "set-name", t("shKey")), key);
    node.append(addressLabel, keyLabel, el("p", "set-note", t("shKeyNote")), el("p", "set-note", t("shPrivate")), save);
    return { node, address, key, save };
  }

  function draw(): void {
    if (stopped) return;
    box.node.hidden = !offered;
    if (!offered) {
      body.replaceChildren();
      form = null;
      return;
    }
    const lead = el("p", "set-hint", t("shLead"));
    if (destination && !changing) {
      form = null;
      const line = destinationLine(destination, hookAround.now());
      const failed = destination.last !== null && destination.last.code !== "ok";
      const buttons = el("div", "btn-group sh-buttons");
      buttons.append(
        button(busy === "test" ? t("shTesting") : t("shTest"), () => void testHook()),
        button(t("shChange"), () => {
          changing = true;
          say("", false);
          draw();
        }),
        button(t("shStop"), () => void dropHook(), "btn danger"),
      );
      const where = el("p", "sh-where", interpolate(t("shGoesTo"), { where: destination.label }));
      body.replaceChildren(lead, where);
      if (line) body.append(el("p", failed ? "sh-last bad" : "sh-last", line));
      body.append(buttons, el("p", "set-note", t("shPrivate")));
      return;
    }
    form ??= makeForm();
    form.address.disabled = busy !== null;
    form.key.disabled = busy !== null;
    form.save.disabled = busy !== null;
    form.save.textContent = busy === "save" ? t("shSaving") : t("shSave");
    if (!body.contains(form.node)) body.replaceChildren(lead, form.node);
  }

  async function load(): Promise<void> {
    const mine = ++loads;
    let answer: unknown;
    try {
      answer = await hookAround.account();
    } catch {
      // Without the account record the card stays away; the account state says why elsewhere.
      if (stopped || mine !== loads) return;
      offered = false;
      draw();
      return;
    }
    if (stopped || mine !== loads || busy !== null) return;
    const hook = isObject(answer) ? answer.summaryHook : undefined;
    offered = isObject(hook);
    destination = offered ? readDestination((hook as Record<string, unknown>).destination) : null;
    draw();
  }

  async function saveHook(): Promise<void> {
    if (busy !== null || !form) return;
    const url = form.address.value.trim();
    if (url === "") return;
    const key = form.key.value.trim();
    busy = "save";
    loads += 1;
    say("", false);
    draw();
    // A slip into a report or an event is written over while the save is on its way.
    const releases = [holdSecret(url), ...(key ? [holdSecret(key)] : [])];
    try {
      const answer = await (key ? hookAround.save(url, key) : hookAround.save(url));
      if (stopped) return;
      if (form) form.key.value = "";
      destination = readDestination(answer);
      changing = false;
      form = null;
    } catch (error) {
      if (stopped) return;
      const words = refusedSave(error, key !== "");
      if (words === null) requestFailedTo(hookAround, "summary_hook_save", statusOnly(error));
      say(words ?? t("shErr"), true);
    } finally {
      releases.forEach((release) => release());
      busy = null;
      draw();
    }
  }

  /** Runs the test or the stop with every button held; a failure is counted or reported as `kind`. */
  async function act(what: Busy, kind: string, request: () => Promise<unknown>, done: (answer: unknown) => void): Promise<void> {
    busy = what;
    loads += 1;
    say("", false);
    draw();
    try {
      const answer = await request();
      if (!stopped) done(answer);
    } catch (error) {
      if (stopped) return;
      requestFailedTo(hookAround, kind, statusOnly(error));
      say(t("shErr"), true);
    } finally {
      busy = null;
      draw();
    }
  }

  const testHook = () =>
    act("test", "summary_hook_test", () => hookAround.test(), (answer) => {
      const a = isObject(answer) ? answer : {};
      destination = readDestination(a.destination) ?? destination;
      if (a.ok === true) say(interpolate(t("shTestOk"), { where: destination?.label ?? "" }), false);
      else say(interpolate(t("shTestBad"), { why: hookWhy(a.code, destination?.keyed === true) }), true);
    });

  const dropHook = () =>
    act("stop", "summary_hook_drop", () => hookAround.drop(), () => {
      destination = null;
      changing = false;
    });

  void load();
  return {
    node: box.node,
    reload: () => void load(),
    stop: () => {
      stopped = true;
      // A key typed and never saved goes with the card.
      if (form) form.key.value = "";
    },
  };
}
