// The company settings an admin sets for everyone's company account: each setting open to each
// person, suggested on or off, or locked on or off, with the allowed suggestions and locks the
// server names; and the line about the last change.

import { interpolate, t, type StringKey } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { dayWord } from "../../trigger-key/times";
import { isObject, type Json } from "../account/around";
import { LOCKED_LABELS } from "../account/summary";
import { narrowRefusal } from "../api-error";
import { orgSettings, setOrgSetting } from "../endpoints";
import { choiceRow } from "../kit/index";
import { teamAround, text } from "./around";

export type SettingState = "open" | "suggested" | "locked";

export interface CompanySetting {
  key: string;
  state: SettingState;
  value: boolean;
  suggests: boolean[];
  locks: boolean[];
}

export interface SettingChange {
  key: string;
  by: string | null;
  byName: string;
  to: { state: SettingState; value: boolean };
  at: string;
}

export interface Choice {
  state: SettingState;
  value: boolean;
}

const HINTS: Readonly<Record<string, StringKey>> = {
  improve: "csImproveHint",
  aloud: "csAloudHint",
  assistants: "csAssistantsHint",
  voices: "csVoicesHint",
};

const stateOf = (value: unknown): SettingState => (value === "suggested" || value === "locked" ? value : "open");
const booleans = (value: unknown): boolean[] => (Array.isArray(value) ? value.filter((v): v is boolean => typeof v === "boolean") : []);

export function readCompanySettings(answer: unknown): { settings: CompanySetting[]; changes: SettingChange[] } {
  const given = isObject(answer) ? answer : {};
  const settings = (Array.isArray(given.settings) ? given.settings : [])
    .filter(isObject)
    .map((s: Json) => ({ key: text(s.key), state: stateOf(s.state), value: s.value === true, suggests: booleans(s.suggests), locks: booleans(s.locks) }))
    // Only the settings the page can name are shown.
    .filter((s) => Object.hasOwn(LOCKED_LABELS, s.key));
  const changes = (Array.isArray(given.changes) ? given.changes : []).filter(isObject).map((c: Json) => {
    const to = isObject(c.to) ? c.to : {};
    return { key: text(c.key), by: typeof c.by === "string" && c.by !== "" ? c.by : null, byName: text(c.byName).trim(), to: { state: stateOf(to.state), value: to.value === true }, at: text(c.at) };
  });
  return { settings, changes };
}

/** The choices of a setting: open, then each allowed suggestion, then each allowed lock. */
export function choicesOf(setting: CompanySetting): Choice[] {
  return [
    { state: "open", value: setting.value },
    ...setting.suggests.map((value) => ({ state: "suggested" as const, value })),
    ...setting.locks.map((value) => ({ state: "locked" as const, value })),
  ];
}

export function choiceWord(choice: Choice): string {
  if (choice.state === "open") return t("csOpen");
  if (choice.state === "suggested") return t(choice.value ? "csSuggestOn" : "csSuggestOff");
  return t(choice.value ? "csLockOn" : "csLockOff");
}

const sameChoice = (a: Choice, b: Choice): boolean => a.state === b.state && (a.state === "open" || a.value === b.value);

/** The line about the newest change, or null when there is none or it is about a setting the page does not know. */
export function lastChangeLine(changes: readonly SettingChange[], memberIds: readonly string[]): string | null {
  const newest = [...changes].sort((a, b) => (a.at < b.at ? 1 : a.at > b.at ? -1 : 0))[0];
  if (!newest || !Object.hasOwn(LOCKED_LABELS, newest.key)) return null;
  const gone = newest.by === null || !memberIds.includes(newest.by);
  const who = gone ? t("csSomeone") : newest.byName || t("csAnAdmin");
  return interpolate(t("csLast"), {
    who,
    setting: t(LOCKED_LABELS[newest.key]!),
    value: choiceWord(newest.to),
    date: newest.at ? dayWord(newest.at) : "",
  });
}

export interface CompanySettings {
  orgId: string;
  node: HTMLElement;
  stop(): void;
}

export function companySettings(orgId: string, org: string, memberIds: readonly string[]): CompanySettings {
  const node = el("div", "tm-company");
  node.append(el("h4", "set-cap", t("csTitle")), el("p", "set-hint", interpolate(t("csSays"), { org })));
  const body = node.appendChild(el("div", "tm-company-body"));
  body.append(el("p", "set-hint", t("loadingPrivacy")));
  const last = el("p", "set-hint tm-last");
  let settings: CompanySetting[] = [];
  let stopped = false;

  const take = (answer: unknown): void => {
    const read = readCompanySettings(answer);
    settings = read.settings;
    const line = lastChangeLine(read.changes, memberIds);
    last.textContent = line ?? "";
    last.hidden = line === null;
  };

  const row = (key: string): HTMLElement => {
    const now = (): CompanySetting | undefined => settings.find((s) => s.key === key);
    const options = choicesOf(now()!);
    const made = choiceRow<Choice>({
      setting: `company-${key}`,
      label: t(LOCKED_LABELS[key]!),
      hint: HINTS[key] ? t(HINTS[key]) : null,
      wraps: true,
      options,
      nameOf: choiceWord,
      current: () => {
        const s = now();
        return options.find((o) => s && sameChoice(o, s)) ?? options[0]!;
      },
      pick: async (choice) => {
        const s = now();
        if (s && sameChoice(choice, s)) return;
        const answer = await setOrgSetting(orgId, key, choice.state, choice.value);
        teamAround.track("company_setting_set", { setting: key, state: choice.state, value: choice.value, from: "settings" });
        if (!stopped) take(answer);
      },
    });
    made.dataset.setting = `company-${key}`;
    return made;
  };

  orgSettings(orgId).then(
    (answer) => {
      if (stopped) return;
      take(answer);
      body.replaceChildren(...settings.map((s) => row(s.key)), last);
    },
    (error: unknown) => {
      if (stopped) return;
      teamAround.reportFailure("company_settings_load", narrowRefusal(error));
      body.replaceChildren(el("p", "set-hint bad", t("sectionFailed")));
    },
  );

  return {
    orgId,
    node,
    stop: () => {
      stopped = true;
    },
  };
}
