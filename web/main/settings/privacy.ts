// The privacy place's own sections: improving the service with the user's meetings and
// own-voice recognition (each a switch, or a locked row when the company decides), and how long
// meeting audio is kept, for the user and, for a company admin, for the whole company. Both come
// from one account answer; the privacy writes go out one after another.

import { interpolate, lang, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { accountAround, isObject, type Json } from "../account/around";
import { lockedRow, setSummaryPrivacy } from "../account/summary";
import { me, setAudioKeep, setOrgAudioKeep, setPrivacy, setVoices, type AudioKeepAnswer } from "../endpoints";
import { actionRow, choiceRow, openSheet, perKeyQueue, section, sectionLoad, switchRow, type StateSay } from "../kit/index";
import { settingFailed } from "../reports";

/** Days kept, or null for ever. */
export type KeepDays = number | null;
export type KeepScope = "account" | "company";

// The privacy switches' changes go out in this one queue, in the order they were made.
const PRIVACY_WRITES = "privacy";

export const KEEP_CHOICES: readonly KeepDays[] = [null, 365, 90, 30, 7];

export interface AudioKeep {
  canChange: boolean;
  days: KeepDays;
  mine: KeepDays;
  company: { id: string; name: string; days: KeepDays; admin: boolean } | null;
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const daysOf = (value: unknown): KeepDays => (typeof value === "number" && Number.isInteger(value) && value > 0 ? value : null);

export function readAudioKeep(value: unknown): AudioKeep | null {
  if (!isObject(value)) return null;
  const company = isObject(value.company) && text(value.company.id) !== "" ? value.company : null;
  return {
    canChange: value.canChange === true,
    days: daysOf(value.days),
    mine: daysOf(value.mine),
    company: company ? { id: text(company.id), name: text(company.name), days: daysOf(company.days), admin: company.admin === true } : null,
  };
}

/** The standard choices, and the value in force after them when it is none of these. */
export function keepChoices(current: KeepDays): KeepDays[] {
  return KEEP_CHOICES.includes(current) ? [...KEEP_CHOICES] : [...KEEP_CHOICES, current];
}

export function keepName(days: KeepDays, scope: KeepScope = "account"): string {
  if (days === null) return t(scope === "company" ? "akEachChooses" : "akForever");
  if (days === 365) return t("akYear");
  if (days === 1) return t("akOneDay");
  return interpolate(t("akDays"), { n: String(days) });
}

/** The confirmation's words for what a limit would remove now: w in all, d of them dictations. */
export function removalWords(w: number, d: number): { detail: string; confirm: string } {
  const m = w - d;
  const n = (count: number) => ({ n: String(count) });
  if (m <= 0) {
    return {
      detail: d === 1 ? t("akAskDictOne") : interpolate(t("akAskDict"), n(d)),
      confirm: d === 1 ? t("akRemoveDictOne") : interpolate(t("akRemoveDict"), n(d)),
    };
  }
  const meetings = m === 1 ? t("akAskOne") : interpolate(t("akAsk"), n(m));
  const also = d <= 0 ? "" : d === 1 ? t("akAskAlsoDictOne") : interpolate(t("akAskAlsoDict"), n(d));
  return {
    detail: also ? `${meetings} ${also}` : meetings,
    confirm: m === 1 ? t("akRemoveOne") : interpolate(t("akRemove"), n(m)),
  };
}

interface Privacy {
  improve: boolean;
  lockedBy: string;
}

interface Voices {
  on: boolean;
  lockedBy: string;
}

const readPrivacy = (value: unknown): Privacy => (isObject(value) ? { improve: value.improve === true, lockedBy: text(value.lockedBy) } : { improve: false, lockedBy: "" });
const readVoices = (value: unknown): Voices | null => (isObject(value) ? { on: value.on === true, lockedBy: text(value.lockedBy) } : null);

const withSetting = <E extends HTMLElement>(row: E, setting: string): E => {
  row.dataset.setting = setting;
  return row;
};

export function privacySections(say: StateSay): { node: HTMLElement; stop(): void } {
  const node = el("div", "set-sections");
  const privacyBox = section("shield", t("settingsPrivacy"));
  const keepBox = section("volume-x", t("akHead"));
  keepBox.node.hidden = true;
  node.append(privacyBox.node, keepBox.node);
  privacyBox.body.append(el("p", "set-hint", t("loadingPrivacy")));
  let privacy: Privacy = { improve: false, lockedBy: "" };
  let voices: Voices | null = null;
  let keep: AudioKeep | null = null;
  let inTeam = false;
  let stopped = false;

  const reload = sectionLoad({
    node: privacyBox.body,
    kind: "privacy",
    load: () => me(),
    live: () => !stopped,
    show: (answer: Json) => {
      privacy = readPrivacy(answer.privacy);
      voices = readVoices(answer.voices);
      keep = readAudioKeep(answer.audioKeep);
      inTeam = isObject(answer.team);
      drawPrivacy();
      drawKeep();
    },
  });

  // ---- improving and voices ----

  function drawPrivacy(): void {
    const rows: HTMLElement[] = [];
    const improve = privacy.lockedBy
      ? lockedRow("improve", t(privacy.improve ? "lockedOn" : "lockedOff"), privacy.lockedBy)
      : withSetting(
          switchRow({
            setting: "improve",
            label: t("improve"),
            hint: t("improveHint"),
            wraps: true,
            on: () => privacy.improve,
            set: (on) =>
              perKeyQueue(PRIVACY_WRITES, async () => {
                privacy = readPrivacy(await setPrivacy(on));
                setSummaryPrivacy({ improve: privacy.improve });
                accountAround.track("improve_changed", { improve: on });
              }),
          }),
          "improve",
        );
    if (improve) rows.push(improve);
    if (voices?.lockedBy) {
      const locked = lockedRow("voices", t("lockedOff"), voices.lockedBy);
      if (locked) rows.push(locked);
    } else if (voices) {
      rows.push(
        withSetting(
          switchRow({
            setting: "voices",
            label: t("voicesRow"),
            hint: t("voicesHint"),
            wraps: true,
            on: () => voices?.on === true,
            set: (on) =>
              perKeyQueue(PRIVACY_WRITES, async () => {
                // The exact words the user saw, with the language they were shown in.
                const answer = await setVoices(on, `${t("voicesRow")}. ${t("voicesHint")}`, lang);
                voices = readVoices(answer) ?? { on, lockedBy: "" };
                accountAround.track("voices_changed", { on });
              }),
          }),
          "voices",
        ),
      );
    }
    privacyBox.body.replaceChildren(...rows);
  }

  // ---- keeping the audio ----

  function drawKeep(): void {
    keepBox.node.hidden = keep === null;
    if (!keep) {
      keepBox.body.replaceChildren();
      return;
    }
    const now = keep;
    const rows: HTMLElement[] = [];
    if (now.canChange) {
      rows.push(keepRow("account", "audio-keep", t("akRow"), null, now.mine));
      rows.push(el("p", "set-hint", t("akHint")));
    } else {
      rows.push(withSetting(actionRow({ label: t("akRow"), value: keepName(now.days) }), "audio-keep"));
      rows.push(el("p", "set-hint", interpolate(t("akSetBy"), { org: now.company?.name ?? "" })));
    }
    const company = now.company;
    if (company?.admin && (inTeam || company.days !== null)) {
      rows.push(keepRow("company", "audio-keep-company", interpolate(t("akCompanyRow"), { org: company.name }), t("akCompanyHint"), company.days));
    }
    keepBox.body.replaceChildren(...rows);
  }

  function keepRow(scope: KeepScope, setting: string, label: string, hint: string | null, current: KeepDays): HTMLElement {
    let row: HTMLElement | null = null;
    const rowSay = (words: string, bad: boolean) => say(words, bad, row);
    row = withSetting(
      choiceRow<KeepDays>({
        setting,
        label,
        hint,
        wraps: true,
        options: keepChoices(current),
        nameOf: (days) => keepName(days, scope),
        current: () => (scope === "company" ? (keep?.company?.days ?? null) : (keep?.mine ?? null)),
        pick: async (days) => {
          if (days === current) return;
          const token = accountAround.session.tokenOrNull();
          answered(scope, setting, days, await send(scope, days, 0), token, rowSay);
        },
        say: rowSay,
      }),
      setting,
    );
    return row;
  }

  const send = (scope: KeepScope, days: KeepDays, confirmed: number): Promise<AudioKeepAnswer> =>
    scope === "company" ? setOrgAudioKeep(keep?.company?.id ?? "", days, confirmed) : setAudioKeep(days, confirmed);

  function take(answer: Json): void {
    const next = readAudioKeep(answer.audioKeep);
    if (next) keep = next;
    if (!stopped) drawKeep();
  }

  /** A limit's answer: taken, or (when it would remove audio now) asked about first. */
  function answered(scope: KeepScope, setting: string, days: KeepDays, answer: AudioKeepAnswer, token: string | null, rowSay: (words: string, bad: boolean) => void): void {
    if (answer.ok) {
      take(answer);
      return;
    }
    const w = answer.wouldRemove;
    const d = answer.dictations;
    accountAround.track("audio_keep_asked", { scope, days, would_remove: w, dictations: d });
    // Asked only of the person who chose it, while they look at it.
    if (stopped || !node.isConnected || accountAround.session.tokenOrNull() !== token) return;
    const words = removalWords(w, d);
    const name = keepName(days, scope);
    let again: AudioKeepAnswer | null = null;
    openSheet({
      question: scope === "company" ? interpolate(t("akAskHeadCompany"), { org: keep?.company?.name ?? "", d: name }) : interpolate(t("akAskHead"), { d: name }),
      detail: words.detail,
      confirmLabel: words.confirm,
      cancelLabel: t("akCancel"),
      onCancel: () => accountAround.track("audio_keep_declined", { scope, days, would_remove: w }),
      onConfirm: async () => {
        if (accountAround.session.tokenOrNull() !== token) {
          accountAround.track("audio_keep_declined", { scope, days, would_remove: w, stale: true });
          return;
        }
        try {
          again = await send(scope, days, w);
        } catch (error) {
          settingFailed(setting, error, rowSay);
          throw new Error(t("settingsFailed"));
        }
      },
      // New counts from the server ask again, with them.
      afterConfirm: () => again && answered(scope, setting, days, again, token, rowSay),
    });
  }

  void reload();
  return {
    node,
    stop: () => {
      stopped = true;
    },
  };
}
