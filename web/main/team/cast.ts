// The cast of a meeting's speakers: a chip per shown voice, and for an editor the picker that
// names it. Renames of one voice go out in order; the newest change alone decides what the
// chips show once answered, and a failed newest change shows the saved name again.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { avatar } from "../../trigger-key/people";
import { speakerName } from "../../trigger-key/markup";
import { ApiError } from "../api-error";
import { nameSpeaker, refuseSpeaker } from "../endpoints";
import { fieldState, openSheet, perKeyQueue } from "../kit/index";
import { isNetworkFailure } from "../reports";
import { teamAround } from "./around";
import { refreshRoster, roster, rosterList } from "./people";
import { candidatePeople, pickerRows, placeList, shownLabels, stableOrder, type Candidate, type Speaker } from "./speakers";

export interface CastMeeting {
  id: string;
  transcript?: unknown;
  speakers?: unknown;
  invitees?: unknown;
}

export interface CastOptions {
  canEdit: boolean;
  meetingId: string;
  speakers: readonly Speaker[];
  transcript?: string;
  invitees?: readonly string[];
  onNames?: (speakers: Speaker[]) => void;
  /** Whether the user may still edit the meeting (false once it was deleted). */
  stillEditable?: () => boolean;
}

const WHERE = "cast";

function readSpeakers(value: unknown): Speaker[] {
  if (!Array.isArray(value)) return [];
  return value
    .filter((s): s is Record<string, unknown> => typeof s === "object" && s !== null && typeof (s as { label?: unknown }).label === "string")
    .map((s) => ({ label: s.label as string, name: typeof s.name === "string" ? s.name : "", source: typeof s.source === "string" ? s.source : undefined, tentative: s.tentative === true }));
}

const withName = (list: readonly Speaker[], label: string, name: string): Speaker[] => {
  const found = list.some((s) => s.label === label);
  const next = list.map((s) => (s.label === label ? { ...s, name, tentative: false } : s));
  return found ? next : [...next, { label, name }];
};

const namesOf = (list: readonly Speaker[]): Record<string, string> => Object.fromEntries(list.map((s) => [s.label, s.name]));

export interface SpeakerCast {
  node: HTMLElement;
  update(meeting: CastMeeting): void;
  setNames(speakers: unknown): void;
  /** Opens the name picker in place of another chip of the same voice (the player's, say). */
  name(chip: HTMLElement, label: string): void;
}

export function speakerCast(options: CastOptions): SpeakerCast {
  const node = el("div", "speaker-cast");
  const state = fieldState(["speakers"]).field<Speaker[]>("speakers");
  state.saved = [...options.speakers];
  state.showing = [...options.speakers];
  let transcript = options.transcript ?? "";
  let invitees = [...(options.invitees ?? [])];
  const order = stableOrder();
  const latest = new Map<string, number>();
  let openPicker_: Picker | null = null;
  const editable = (): boolean => options.canEdit && (options.stillEditable?.() ?? true);

  const draw = (): void => {
    const shown = state.showing ?? [];
    const labels = order(`${options.meetingId}:${options.canEdit}`, shownLabels(transcript, shown, options.canEdit));
    const names = namesOf(shown);
    // A redraw takes an open picker out of the page: what was typed in it is dropped.
    openPicker_?.drop();
    openPicker_ = null;
    node.replaceChildren(...labels.map((label) => chip(label, names)));
    if (labels.some((l) => !(names[l] ?? "").trim())) void roster();
  };

  const chip = (label: string, names: Record<string, string>): HTMLElement => {
    const name = (names[label] ?? "").trim();
    const display = speakerName(label, names);
    const box = el(options.canEdit ? "button" : "span", "speaker-chip");
    box.dataset.label = label;
    box.append(name ? avatar(name, null, 24) : el("span", "avatar empty"), el("span", "speaker-chip-name", display));
    box.setAttribute("aria-label", name ? `${name} — ${t("nameSpeaker")}` : t("nameSpeaker"));
    if (box instanceof HTMLButtonElement) {
      box.type = "button";
      const pen = box.appendChild(el("span", "speaker-pencil", "✎"));
      pen.setAttribute("aria-hidden", "true");
      box.addEventListener("click", () => openPicker(box, label));
    }
    return box;
  };

  const send = (label: string, name: string, confirm: boolean, retries: number, typed: number, fromRoster: boolean): void => {
    const before = (state.saved ?? []).find((s) => s.label === label);
    const n = state.send(withName(state.showing ?? [], label, name));
    latest.set(label, n);
    draw();
    void perKeyQueue(`speaker:${options.meetingId}:${label}`, async () => {
      if (!editable()) return;
      try {
        const answer = readSpeakers(await nameSpeaker(options.meetingId, label, name, confirm));
        state.land(n, answer);
        if (latest.get(label) === n) {
          state.showing = answer;
          draw();
          options.onNames?.(answer);
        }
        const list = rosterList();
        teamAround.track("speaker_named", {
          cleared: name === "",
          replaced_auto: before?.source === "auto" && (before.name ?? "") !== "",
          where: WHERE,
          from_roster: fromRoster,
          roster_size: list.length,
          typed_chars: typed,
          retries,
          invitees: invitees.length,
          from_invite: invitees.includes(name),
        });
        void refreshRoster();
      } catch (error) {
        failed(error, { n, label, name, confirm, retries, typed, fromRoster });
      }
    });
  };

  const failed = (error: unknown, c: { n: number; label: string; name: string; confirm: boolean; retries: number; typed: number; fromRoster: boolean }): void => {
    const status = error instanceof ApiError ? error.status : 0;
    const isLatest = state.fail(c.n) || latest.get(c.label) === c.n;
    if (isLatest) {
      state.showing = state.saved ?? [];
      draw();
    }
    if (status === 404 || status === 410 || !editable()) return;
    teamAround.reportFailure("speaker_name", error, {
      where: WHERE,
      meeting: options.meetingId,
      label: c.label,
      retries: c.retries,
      answered: status !== 0,
      status,
      superseded: !isLatest,
    });
    if (!isLatest || status === 401 || !teamAround.session.currentUser()) return;
    const reason = isNetworkFailure(error) || !(error instanceof Error) ? t("offline") : error.message;
    openSheet({
      question: `${t(c.name === "" ? "nameNotCleared" : "nameNotSaved")}${c.name ? ` «${c.name}»` : ""}`,
      detail: reason,
      tone: "plain",
      confirmLabel: t("retry"),
      onConfirm: () => send(c.label, c.name, c.confirm, c.retries + 1, c.typed, c.fromRoster),
      onCancel: () => teamAround.track("speaker_name_gave_up", { where: WHERE, cleared: c.name === "", retries: c.retries, typed_chars: c.typed }),
    });
  };

  const refuse = (label: string): void => {
    void refuseSpeaker(options.meetingId, label).then(
      (answer) => {
        const speakers = readSpeakers(answer);
        state.saved = speakers;
        state.showing = speakers;
        draw();
        options.onNames?.(speakers);
        teamAround.track("tentative_refused", { where: WHERE });
        void refreshRoster();
      },
      (error: unknown) => teamAround.reportFailure("tentative_refuse", error, { where: WHERE }),
    );
  };

  const openPicker = (chipNode: HTMLElement, label: string): void => {
    const speaker = (state.showing ?? []).find((s) => s.label === label);
    const current = speaker?.name ?? "";
    const tentative = speaker?.tentative && current ? current : null;
    const picker = speakerPicker({
      value: current,
      candidates: () => candidatePeople(invitees, rosterList()),
      tentative,
      commit: (choice) => {
        openPicker_ = null;
        chipNode.hidden = false;
        if (!choice) return;
        if (choice.kind === "not") return refuse(label);
        const confirm = choice.kind === "yes";
        const name = choice.kind === "person" ? choice.person.name : choice.name;
        if (!confirm && name.trim() === current.trim()) return;
        send(label, name.trim(), confirm, 0, choice.kind === "person" ? 0 : name.length, choice.kind === "person" && !choice.invitee);
      },
    });
    openPicker_ = picker;
    chipNode.hidden = true;
    chipNode.after(picker.node);
    picker.field.focus();
    picker.field.select();
  };

  draw();
  return {
    node,
    update(meeting) {
      transcript = typeof meeting.transcript === "string" ? meeting.transcript : transcript;
      if (Array.isArray(meeting.invitees)) invitees = meeting.invitees.filter((s): s is string => typeof s === "string");
      if (meeting.speakers !== undefined) this.setNames(meeting.speakers);
      else draw();
    },
    setNames(speakers) {
      state.saved = readSpeakers(speakers);
      if (state.pending === 0) state.showing = state.saved;
      draw();
    },
    name(chip, label) {
      if (editable()) openPicker(chip, label);
    },
  };
}

export interface PickerOptions {
  value: string;
  candidates: () => { person: import("./people").Person; invitee: boolean }[];
  tentative: string | null;
  /** The chosen row, the typed name as a new entry, or null when closed without a change. */
  commit: (choice: Candidate | null) => void;
}

export interface Picker {
  node: HTMLElement;
  field: HTMLInputElement;
  /** The picker leaves the page without a commit; typed text is counted as dropped. */
  drop(): void;
}

/** The name picker: a field and the list of rows placed beside it in the window. */
export function speakerPicker(options: PickerOptions): Picker {
  const box = el("div", "speaker-picker");
  const field = box.appendChild(el("input", "speaker-field"));
  field.type = "text";
  field.maxLength = 60;
  field.placeholder = t("nameSpeaker");
  field.value = options.value;
  const list = box.appendChild(el("div", "speaker-list"));
  list.setAttribute("role", "listbox");
  let done = false;

  const finish = (choice: Candidate | null): void => {
    if (done) return;
    done = true;
    stop();
    box.remove();
    options.commit(choice);
  };
  const typedChoice = (): Candidate => ({ kind: "new", name: field.value.trim() });

  const place = (): void => {
    const r = field.getBoundingClientRect();
    const view = window.visualViewport;
    const placed = placeList({ top: r.top, bottom: r.bottom, left: r.left, width: r.width }, { width: view?.width ?? window.innerWidth, height: view?.height ?? window.innerHeight });
    list.style.position = "fixed";
    list.style.left = `${placed.left}px`;
    list.style.width = `${placed.width}px`;
    list.style.maxHeight = `${placed.maxHeight}px`;
    list.style.top = placed.below ? `${placed.edge}px` : "";
    list.style.bottom = placed.below ? "" : `${window.innerHeight - placed.edge}px`;
    list.dataset.side = placed.below ? "below" : "above";
  };
  const rowLabel = (row: Candidate): string => {
    if (row.kind === "yes") return interpolate(t("speakerIsThem"), { name: row.name });
    if (row.kind === "not") return interpolate(t("speakerIsNotThem"), { name: row.name });
    if (row.kind === "new") return `${t("newPerson")} «${row.name}»`;
    return row.kind === "person" ? row.person.name : row.name;
  };
  const fill = (): void => {
    const rows = pickerRows(field.value, options.candidates(), options.tentative);
    list.replaceChildren(
      ...rows.map((row) => {
        const item = el("button", `speaker-row ${row.kind}`);
        item.type = "button";
        item.append(el("span", "", rowLabel(row)));
        if (row.kind === "not") item.append(el("span", "speaker-row-note", t("speakerNotThemNote")));
        item.addEventListener("mousedown", (event) => event.preventDefault());
        item.addEventListener("click", () => finish(row));
        return item;
      }),
    );
    place();
  };

  field.addEventListener("input", fill);
  field.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      finish(typedChoice());
    } else if (event.key === "Escape") {
      event.preventDefault();
      finish(null);
    }
  });
  box.addEventListener("focusout", (event) => {
    if (event.relatedTarget instanceof Node && box.contains(event.relatedTarget)) return;
    finish(typedChoice());
  });
  const follow = (): void => place();
  window.addEventListener("scroll", follow, true);
  window.addEventListener("resize", follow);
  window.visualViewport?.addEventListener("resize", follow);
  window.visualViewport?.addEventListener("scroll", follow);
  const stop = (): void => {
    window.removeEventListener("scroll", follow, true);
    window.removeEventListener("resize", follow);
    window.visualViewport?.removeEventListener("resize", follow);
    window.visualViewport?.removeEventListener("scroll", follow);
  };
  queueMicrotask(fill);
  const drop = (): void => {
    if (done) return;
    done = true;
    stop();
    box.remove();
    const typed = field.value.trim();
    if (typed !== options.value.trim()) teamAround.track("speaker_name_dropped", { where: WHERE, chars: typed.length });
  };
  return { node: box, field, drop };
}

