// The API keys place: the keys that let a server of the user's send meetings in, each with its
// stop, and the form that makes a new one. A new key's secret is shown once, in its box only:
// "Done" and leaving the settings empty the box for good, and the secret goes into no usage
// event, report, breadcrumb or console line (the page's redaction holds it while it shows).

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { dayWord } from "../../trigger-key/times";
import { accountAround, isObject, requestFailed, type Json } from "../account/around";
import { listApiKeys, makeApiKey, removeApiKey } from "../endpoints";
import { actionRow, copyText, goButton, openSheet, plainButton, section, sectionLoad, type StateSay } from "../kit/index";
import { holdSecret } from "../secrets";

export const KEY_NAME_MAX = 60;

export interface ApiKey {
  id: string;
  name: string;
  madeBy: string;
  createdAt: string;
  lastUsedAt: string;
  mine: boolean;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");

export function readKeys(list: unknown): ApiKey[] {
  return (Array.isArray(list) ? list : [])
    .filter(isObject)
    .map((k: Json) => ({ id: text(k.id), name: text(k.name), madeBy: text(k.madeBy), createdAt: text(k.createdAt), lastUsedAt: text(k.lastUsedAt), mine: k.mine === true }))
    .filter((k) => k.id !== "");
}

/** A date as a key's line writes it: its blanks do not break. */
const dateOf = (at: string): string => (at ? dayWord(at).replace(/ /g, "\u00a0") : "");

/** A key's line under its name: the maker, the date it was made and its last use. */
export function keyLine(key: ApiKey): string {
  const used = key.lastUsedAt ? interpolate(t("akUsed"), { when: dateOf(key.lastUsedAt) }) : t("akNever");
  return [key.madeBy, dateOf(key.createdAt), used].filter((part) => part !== "").join(" · ");
}

export function apiKeysSection(say: StateSay): { node: HTMLElement; stop(): void } {
  const box = section("globe", t("akPlace"));
  box.node.classList.add("ak-section");
  box.body.append(el("p", "set-hint", t("akIntro")));
  const list = box.body.appendChild(el("div", "ak-list"));
  list.append(el("p", "set-hint", t("akLoading")));
  let stopped = false;

  // ---- the list ----

  const reload = sectionLoad({
    node: list,
    kind: "api_keys",
    load: async () => readKeys(await listApiKeys()),
    live: () => !stopped,
    show: (keys) =>
      list.replaceChildren(
        ...keys.map((key) => {
          const row = actionRow({ label: key.name, hint: keyLine(key), button: plainButton(t("akStop"), () => stop(key)), wraps: true });
          row.dataset.key = key.id;
          return row;
        }),
      ),
  });

  function stop(key: ApiKey): void {
    openSheet({
      question: interpolate(t("akStopAsk"), { name: key.name, when: dateOf(key.createdAt) }),
      confirmLabel: t("akStop"),
      onConfirm: async () => {
        try {
          await removeApiKey(key.id);
        } catch (error) {
          requestFailed("api_key_stop", error);
          throw new Error(t("akStopFailed"));
        }
        accountAround.track("api_key_stopped", { mine: key.mine, used: key.lastUsedAt !== "" });
        await reload();
      },
    });
  }

  // ---- a new key ----

  const form = box.body.appendChild(el("div", "ak-form"));
  const field = el("input", "ak-name");
  field.type = "text";
  field.maxLength = KEY_NAME_MAX;
  field.placeholder = t("akNamePh");
  const label = form.appendChild(el("label", "ak-field"));
  label.append(el("span", "set-name", t("akNew")), field);
  const go = form.appendChild(goButton(t("akMake"), () => void make()));
  field.addEventListener("keydown", (event) => {
    if (event.key !== "Enter") return;
    event.preventDefault();
    void make();
  });

  const shown = box.body.appendChild(el("div", "ak-box"));
  shown.hidden = true;
  let secret: string | null = null;
  let release: (() => void) | null = null;

  /** The key's text goes from the page for good, and the form comes back. */
  function empty(): void {
    secret = null;
    release?.();
    release = null;
    shown.replaceChildren();
    shown.hidden = true;
    form.hidden = false;
  }

  function show(key: string, name: string): void {
    secret = key;
    release = holdSecret(key);
    const copy = plainButton(t("akCopy"), () => void copyKey());
    copy.classList.add("ak-copy");
    const done = goButton(t("akDone"), () => {
      empty();
      field.focus();
    });
    done.classList.add("ak-done");
    const words = el("code", "ak-key", key);
    shown.replaceChildren(el("h4", "set-cap", interpolate(t("akKeyFor"), { name })), words, el("p", "set-hint ak-once", t("akOnce")), copy, done);
    form.hidden = true;
    shown.hidden = false;
    // The focus was on the form just hidden: it goes to the key, with Copy next.
    words.tabIndex = -1;
    words.focus();
  }

  async function copyKey(): Promise<void> {
    if (secret === null) return;
    try {
      await copyText(secret);
    } catch (error) {
      accountAround.reportFailure("api_key_copy", error);
      say(t("akCopyFailed"), true, shown);
      return;
    }
    accountAround.track("api_key_copied");
    say(t("akCopied"), false, shown);
  }

  let making = false;
  async function make(): Promise<void> {
    if (making) return;
    const name = field.value.trim().slice(0, KEY_NAME_MAX);
    if (name === "") {
      say(t("akNeedName"), true, form);
      field.focus();
      return;
    }
    making = true;
    go.disabled = true;
    let answer: unknown;
    try {
      answer = await makeApiKey(name);
    } catch (error) {
      requestFailed("api_key_make", error);
      say(t("akMakeFailed"), true, form);
      return;
    } finally {
      making = false;
      go.disabled = false;
    }
    const key = isObject(answer) && typeof answer.key === "string" ? answer.key : "";
    if (key === "") {
      accountAround.reportFailure("api_key_make", new Error("the server answered a new key without its text"));
      say(t("akMakeFailed"), true, form);
      return;
    }
    // Left meanwhile: the key is not shown, so nothing holds it.
    if (stopped) return;
    const made = isObject(answer) && isObject(answer.apiKey) ? text(answer.apiKey.name) : "";
    field.value = "";
    say("", false);
    show(key, made || name);
    void reload();
  }

  void reload();
  return {
    node: box.node,
    stop: () => {
      stopped = true;
      empty();
    },
  };
}
