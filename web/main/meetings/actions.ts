// What a user does to meetings from the list and the meeting screen: picking rows, the row's
// buttons and its more menu, renaming, labels on and off through the picker, and the meeting
// screen's editable title. Every change is shown at once and undone only when the server
// refused it and it is still what the screen shows.

import { interpolate, lang, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { track as pageTrack, type Properties } from "../analytics";
import { apiRequest } from "../api";
import { ApiError } from "../api-error";
import { inCompany } from "../account/state";
import { deleteMeetings, openDeskMenu, openSheet, perKeyQueue } from "../kit/index";
import { labelForm, labelPill } from "../labels/form";
import { labelSheet, type LabelSheet } from "../labels/sheet";
import { labelMeeting, labels, loadLabels, unlabelMeeting, watchLabels, type Label } from "../labels/store";
import { meetingProposalStrip, type ProposalStrip } from "../labels/proposal";
import { reportFailure as pageReportFailure } from "../reports";

export const TITLE_MAX = 80;

export interface ActionMeeting {
  id: string;
  title?: string | null;
  startedAt?: string | null;
  status?: string | null;
  locked?: boolean;
  mine?: boolean;
  labelIds?: string[];
  [field: string]: unknown;
}

export interface ActionsSurroundings {
  rename(id: string, title: string): Promise<unknown>;
  label(id: string, labelId: string): Promise<string[]>;
  unlabel(id: string, labelId: string): Promise<string[]>;
  track(event: string, properties: Properties): void;
  reportFailure(kind: string, error: unknown, properties: Properties): void;
  /** Right click opens the more menu only with a fine pointer that hovers. */
  finePointer(): boolean;
}

export const actionsAround: ActionsSurroundings = {
  rename: (id, title) => apiRequest(`/v1/recordings/${encodeURIComponent(id)}`, { method: "PATCH", body: JSON.stringify({ title }), headers: { "content-type": "application/json" } }),
  label: labelMeeting,
  unlabel: unlabelMeeting,
  track: pageTrack,
  reportFailure: (kind, error, properties) => void pageReportFailure(kind, error, properties),
  finePointer: () => typeof matchMedia === "function" && matchMedia("(hover: hover) and (pointer: fine)").matches,
};

const statusOf = (error: unknown): number => (error instanceof ApiError ? error.status : 0);

/** The name a typed title saves as: trimmed and cut to 80 characters. */
export function cutTitle(typed: string): string {
  return Array.from(typed.trim()).slice(0, TITLE_MAX).join("").trim();
}

const hasTitle = (m: ActionMeeting) => typeof m.title === "string" && m.title.trim() !== "";
const nameOf = (m: ActionMeeting): string => (hasTitle(m) ? m.title!.trim() : m.startedAt ? new Date(m.startedAt).toLocaleString(lang) : t("untitled"));

// ---- rename from the list ----

export function renameFromList(meeting: ActionMeeting, renamed: (title: string) => void): void {
  actionsAround.track("row_action", { action: "rename", via: "menu", count: 1 });
  const current = hasTitle(meeting) ? meeting.title!.trim() : "";
  openSheet({
    question: t("renameMeeting"),
    input: {
      label: t("rowRenameLabel"),
      placeholder: hasTitle(meeting) ? current : nameOf(meeting),
      value: current,
      maxLength: TITLE_MAX,
      accepts: (typed) => {
        const next = cutTitle(typed);
        return next !== "" && next !== current;
      },
    },
    confirmLabel: t("rowRenameSave"),
    async onConfirm(typed) {
      const title = cutTitle(typed);
      if (title === "" || title === current) return;
      try {
        await actionsAround.rename(meeting.id, title);
      } catch (error) {
        actionsAround.reportFailure("rename", error, { status: statusOf(error), from: "list" });
        throw new Error(t("renameFailed"));
      }
      actionsAround.track("meeting_renamed", { had_title: current !== "", status: meeting.status ?? "unknown", chars: Array.from(title).length, from: "list" });
      renamed(title);
    },
  });
}

// ---- labels on one or several meetings ----

/** Whether every one of the meetings has the label. */
export const allHave = (meetings: readonly ActionMeeting[], labelId: string): boolean =>
  meetings.length > 0 && meetings.every((m) => (m.labelIds ?? []).includes(labelId));

/**
 * Puts the label on (or takes it off) each meeting that lacks (or has) it, one request at a
 * time; each answer replaces that meeting's ids. A failure is reported and the rest still tried.
 */
export async function setLabelOn(meetings: readonly ActionMeeting[], labelId: string, on: boolean, via: string, landed: (id: string, ids: string[]) => void): Promise<void> {
  const todo = meetings.filter((m) => (m.labelIds ?? []).includes(labelId) !== on);
  for (const meeting of todo) {
    try {
      const ids = await (on ? actionsAround.label(meeting.id, labelId) : actionsAround.unlabel(meeting.id, labelId));
      meeting.labelIds = ids;
      landed(meeting.id, ids);
    } catch (error) {
      actionsAround.reportFailure("label_meeting", error, { on, via, count: meetings.length });
    }
  }
}

/** The label picker over the meetings; `landed` hears each meeting's new ids. */
export function labelPicker(meetings: readonly ActionMeeting[], via: string, landed: (id: string, ids: string[]) => void): LabelSheet {
  actionsAround.track("row_action", { action: "label", via, count: meetings.length });
  return labelSheet(t("lblPlace"), (card, close) => {
    const top = card.appendChild(el("div", "lbl-picker-top"));
    top.append(el("h2", "lbl-title", t("lblPlace")));
    const done = top.appendChild(el("button", "link lbl-done", t("lblDone")));
    done.type = "button";
    done.addEventListener("click", () => close());
    const find = card.appendChild(el("input", "lbl-find"));
    find.type = "text";
    find.placeholder = t("lblFind");
    find.setAttribute("aria-label", t("lblFind"));
    const rows = card.appendChild(el("div", "lbl-picker-rows"));
    const sending = new Set<string>();
    function draw(): void {
      const typed = find.value.trim();
      const needle = typed.toLocaleLowerCase();
      const shown = labels().filter((l) => l.name.toLocaleLowerCase().includes(needle));
      const parts: Node[] = shown.map((label) => pickRow(label));
      if (!labels().some((l) => l.name.toLocaleLowerCase() === needle && needle !== "")) {
        const make = el("button", "lbl-option lbl-new", typed ? interpolate(t("lblMakeTyped"), { name: typed }) : t("lblNewPlus"));
        make.type = "button";
        make.addEventListener("click", () => {
          close();
          void labelForm({
            name: typed,
            onDone: (made) => {
              actionsAround.track("label_made_from_meeting", { typed: typed !== "" });
              void setLabelOn(meetings, made.id, true, via, landed);
            },
          });
        });
        parts.push(make);
      }
      if (inCompany()) parts.push(el("p", "lbl-caption", t("lblTeamWide")));
      rows.replaceChildren(...parts);
    }
    function pickRow(label: Label): HTMLElement {
      const row = el("label", "lbl-pick");
      row.dataset.label = label.id;
      const box = row.appendChild(el("input"));
      box.type = "checkbox";
      box.checked = allHave(meetings, label.id);
      box.disabled = sending.has(label.id);
      row.append(labelPill(label));
      box.addEventListener("change", () => {
        const on = box.checked;
        sending.add(label.id);
        box.disabled = true;
        void setLabelOn(meetings, label.id, on, via, landed).finally(() => {
          sending.delete(label.id);
          draw();
        });
      });
      return row;
    }
    find.addEventListener("input", draw);
    const stop = watchLabels(draw);
    draw();
    void loadLabels(true).catch(() => {});
    return stop;
  }, "lbl-picker");
}

// ---- picking rows, the row's buttons and its more menu ----

export interface SelectionHost {
  meetings(): readonly ActionMeeting[];
  open(id: string, options?: Record<string, unknown>): void;
  /** A meeting's title or labels changed; the list redraws. */
  changed(): void;
  deleted(ids: string[]): void;
}

export interface Selection {
  bar: HTMLElement;
  tick(meeting: ActionMeeting): boolean;
  dress(row: HTMLElement, meeting: ActionMeeting): void;
  sync(list: readonly ActionMeeting[]): void;
  picked(): readonly string[];
}

export function rowSelection(host: SelectionHost): Selection {
  const picks = new Set<string>();
  let selectedBefore = false;
  const bar = el("div", "pick-bar");
  bar.setAttribute("role", "toolbar");
  bar.hidden = true;
  const pickedMeetings = () => host.meetings().filter((m) => picks.has(m.id));

  function drawBar(): void {
    bar.hidden = picks.size === 0;
    if (picks.size === 0) return bar.replaceChildren();
    const n = String(picks.size);
    const add = el("button", "btn", t("lblAdd"));
    add.type = "button";
    add.addEventListener("click", () => void labelPicker(pickedMeetings(), "bulk", () => host.changed()));
    const del = el("button", "btn danger", interpolate(t("rowDeleteN"), { n }));
    del.type = "button";
    del.addEventListener("click", () => deleteMeetings(pickedMeetings(), "bulk", (ids) => {
      for (const id of ids) picks.delete(id);
      host.deleted(ids);
      drawBar();
    }));
    const done = el("button", "btn", t("rowDone"));
    done.type = "button";
    done.addEventListener("click", () => {
      picks.clear();
      drawBar();
      host.changed();
    });
    bar.replaceChildren(el("span", "pick-count", interpolate(t("rowPicked"), { n })), add, del, done);
  }

  function tick(meeting: ActionMeeting): boolean {
    if (picks.has(meeting.id)) picks.delete(meeting.id);
    else picks.add(meeting.id);
    drawBar();
    return picks.size > 0;
  }

  function pick(meeting: ActionMeeting, via: string): void {
    if (!picks.has(meeting.id)) tick(meeting);
    if (via === "menu") actionsAround.track("row_action", { action: "select", via, count: 1 });
    host.changed();
  }

  function moreMenu(anchor: HTMLElement, meeting: ActionMeeting, context: boolean): void {
    actionsAround.track("row_action", { action: "menu", via: context ? "menu" : "hover", count: 1, context });
    const items = [
      { label: t("rowRename"), run: () => renameFromList(meeting, (title) => ((meeting.title = title), host.changed())) },
      { label: t((meeting.labelIds ?? []).length > 0 ? "lblPlace" : "lblAdd"), run: () => void labelPicker([meeting], "menu", () => host.changed()) },
      ...(shareable(meeting) ? [{ label: t("rowShare"), run: () => share(meeting, "menu") }] : []),
      { label: t("rowSelectMenu"), run: () => pick(meeting, "menu") },
      { label: t("rowDeleteDots"), danger: true, run: () => deleteMeetings([meeting], "list", (ids) => host.deleted(ids)) },
    ];
    openDeskMenu(anchor, items);
  }

  const shareable = (m: ActionMeeting) => m.status === "done" && m.locked !== true;
  function share(meeting: ActionMeeting, via: string): void {
    actionsAround.track("row_action", { action: "share", via, count: 1 });
    host.open(meeting.id, { share: true });
  }

  function button(cls: string, label: string, run: (b: HTMLButtonElement) => void): HTMLButtonElement {
    const b = el("button", `row-btn ${cls}`);
    b.type = "button";
    b.setAttribute("aria-label", label);
    b.title = label;
    b.addEventListener("click", (event) => {
      event.stopPropagation();
      run(b);
    });
    return b;
  }

  function dress(row: HTMLElement, meeting: ActionMeeting): void {
    if (meeting.mine === false) return;
    const name = nameOf(meeting);
    const box = button("row-pick", interpolate(t("rowSelect"), { name }), () => {
      tick(meeting);
      if (!selectedBefore) {
        selectedBefore = true;
        actionsAround.track("row_action", { action: "select", via: "hover", count: 1 });
      }
      host.changed();
    });
    box.setAttribute("aria-pressed", String(picks.has(meeting.id)));
    box.append(icon(picks.has(meeting.id) ? "check" : "square", 16));
    row.prepend(box);
    const tools = row.appendChild(el("div", "row-tools"));
    tools.append(button("row-labels", t((meeting.labelIds ?? []).length > 0 ? "lblPlace" : "lblAdd"), () => void labelPicker([meeting], "hover", () => host.changed())));
    if (shareable(meeting)) tools.append(button("row-share", t("shareOpen"), () => share(meeting, "hover")));
    tools.append(button("row-del", `${t("delete")} — ${hasTitle(meeting) ? meeting.title!.trim() : t("untitled")}`, () => deleteMeetings([meeting], "list", (ids) => host.deleted(ids))));
    tools.querySelector(".row-labels")?.append(icon("tag", 16));
    tools.querySelector(".row-del")?.append(icon("trash", 16));
    const shareButton = tools.querySelector(".row-share");
    if (shareButton) shareButton.textContent = "↗";
    const more = tools.appendChild(button("row-more", interpolate(t("meetingMore"), { name }), (b) => moreMenu(b, meeting, false)));
    more.textContent = "⋯";
    row.addEventListener("contextmenu", (event) => {
      if (!actionsAround.finePointer()) return;
      event.preventDefault();
      moreMenu(more, meeting, true);
    });
  }

  return {
    bar,
    tick,
    dress,
    sync(list) {
      const ids = new Set(list.map((m) => m.id));
      for (const id of [...picks]) if (!ids.has(id)) picks.delete(id);
      drawBar();
    },
    picked: () => [...picks],
  };
}

// ---- the meeting screen's title ----

export interface TitleEditorOptions {
  meeting: ActionMeeting;
  mayEdit: boolean;
  defaultTitle: string;
  /** The host hears a new title as soon as it shows. */
  shown?(title: string): void;
}

export interface TitleEditor {
  node: HTMLElement;
  /** The title on screen now. */
  showing(): string;
}

export function titleEditor(options: TitleEditorOptions): TitleEditor {
  const { meeting } = options;
  const node = el("div", "title-editor");
  let confirmed = hasTitle(meeting) ? meeting.title!.trim() : "";
  let onScreen = confirmed;
  const error = el("p", "bad title-error", t("renameFailed"));
  error.hidden = true;

  function drawButton(): void {
    const button = el("button", "title-btn", onScreen || options.defaultTitle);
    button.type = "button";
    button.setAttribute("aria-label", onScreen ? `${onScreen} — ${t("renameMeeting")}` : t("renameMeeting"));
    if (options.mayEdit) {
      button.classList.add("editable");
      button.addEventListener("click", edit);
    } else {
      button.disabled = true;
    }
    node.replaceChildren(button, error);
  }

  function edit(): void {
    const input = el("input", "title-input");
    input.maxLength = TITLE_MAX;
    input.autocomplete = "off";
    input.placeholder = options.defaultTitle;
    input.value = onScreen;
    let finished = false;
    const finish = (save: boolean) => {
      if (finished) return;
      finished = true;
      if (save) commit(input.value);
      drawButton();
    };
    input.addEventListener("keydown", (event) => {
      if (event.key === "Enter") {
        event.preventDefault();
        finish(true);
      } else if (event.key === "Escape") {
        event.preventDefault();
        finish(false);
      }
    });
    input.addEventListener("blur", () => finish(true));
    node.replaceChildren(input, error);
    input.focus();
    input.select();
  }

  function commit(typed: string): void {
    const title = cutTitle(typed);
    if (title === "" || title === onScreen) return;
    const hadTitle = onScreen !== "";
    onScreen = title;
    error.hidden = true;
    options.shown?.(title);
    void perKeyQueue(`title:${meeting.id}`, () => actionsAround.rename(meeting.id, title)).then(
      () => {
        confirmed = title;
        actionsAround.track("meeting_renamed", { had_title: hadTitle, status: meeting.status ?? "unknown", chars: Array.from(title).length });
      },
      (failure) => {
        actionsAround.reportFailure("rename", failure, { status: statusOf(failure) });
        if (onScreen !== title) return;
        onScreen = confirmed;
        options.shown?.(confirmed);
        drawButton();
        error.hidden = false;
      },
    );
  }

  drawButton();
  return { node, showing: () => onScreen };
}

// ---- the meeting screen's label strip ----

export interface LabelStripOptions {
  meeting: ActionMeeting & { veskLabelIds?: string[] };
  mayEdit: boolean;
  /** Hears each change as it goes out: the ids it shows and when it has settled. */
  sent?(ids: string[], settled: Promise<void>): void;
}

export interface LabelStrip {
  node: HTMLElement;
  /** The label suggestion line that sits beside the strip, for one who may edit. */
  suggestion: HTMLElement | null;
  /** The ids on screen now (sorted). */
  showing(): string[];
  /** Puts a label on; `suggested` marks it as one Vesk added. */
  add(labelId: string, suggested?: boolean): Promise<void>;
  remove(labelId: string): Promise<void>;
  close(): void;
}

const sorted = (ids: Iterable<string>) => [...new Set(ids)].sort();

export function labelStrip(options: LabelStripOptions): LabelStrip {
  const { meeting } = options;
  const node = el("div", "lbl-meeting-strip");
  let saved = sorted(meeting.labelIds ?? []);
  let shown = saved;
  let automatic = sorted(meeting.veskLabelIds ?? []);
  let closed = false;
  let ticket = 0;
  let signature = "";

  function draw(): void {
    const list = labels().filter((l) => shown.includes(l.id));
    const next = JSON.stringify([closed, options.mayEdit, automatic, list.map((l) => [l.id, l.name, l.colour])]);
    if (next === signature) return;
    signature = next;
    node.hidden = closed || list.length === 0;
    node.replaceChildren(...list.map(chip));
  }

  function chip(label: Label): HTMLElement {
    const byVesk = automatic.includes(label.id);
    if (!options.mayEdit) {
      const pill = labelPill(label);
      if (byVesk) pill.append(el("span", "lbl-by-vesk", ` · ${t("lblByVesk")}`));
      return pill;
    }
    const holder = el("span", "lbl-chip");
    holder.dataset.label = label.id;
    const name = holder.appendChild(el("button", "lbl-chip-name"));
    name.type = "button";
    name.append(labelPill(label));
    if (byVesk) name.append(el("span", "lbl-by-vesk", ` · ${t("lblByVesk")}`));
    name.addEventListener("click", () => void labelPicker([meeting], "strip", (_id, ids) => {
      saved = sorted(ids);
      shown = saved;
      draw();
      options.sent?.(shown, Promise.resolve());
    }));
    const off = holder.appendChild(el("button", "lbl-chip-off", "×"));
    off.type = "button";
    off.setAttribute("aria-label", interpolate(t("lblTakeOff"), { name: label.name }));
    off.addEventListener("click", () => void remove(label.id));
    return holder;
  }

  function change(next: string[], on: boolean, send: () => Promise<string[]>, after: () => void): Promise<void> {
    const mine = ++ticket;
    shown = sorted(next);
    draw();
    const settled = perKeyQueue(`labels:${meeting.id}`, send).then(
      (ids) => {
        saved = sorted(ids);
        meeting.labelIds = saved;
        after();
        if (mine === ticket) shown = saved;
        draw();
      },
      (failure) => {
        actionsAround.reportFailure("label_meeting", failure, { on });
        if (mine === ticket) shown = saved;
        draw();
      },
    );
    options.sent?.(shown, settled);
    return settled;
  }

  function add(labelId: string, suggested = false): Promise<void> {
    return change([...shown, labelId], true, () => actionsAround.label(meeting.id, labelId), () => {
      if (suggested) automatic = sorted([...automatic, labelId]);
    });
  }

  function remove(labelId: string): Promise<void> {
    return change(shown.filter((id) => id !== labelId), false, () => actionsAround.unlabel(meeting.id, labelId), () => {
      automatic = automatic.filter((id) => id !== labelId);
    });
  }

  // A label saved from the suggestion line is already on the meeting: it joins the set and the
  // automatic ids without another request.
  function joined(labelId: string): void {
    if (closed) return;
    saved = sorted([...saved, labelId]);
    shown = sorted([...shown, labelId]);
    automatic = sorted([...automatic, labelId]);
    meeting.labelIds = saved;
    draw();
  }
  const line: ProposalStrip | null = options.mayEdit ? meetingProposalStrip(meeting.id, joined) : null;
  void line?.load();

  const stopStore = watchLabels(draw);
  draw();
  return {
    node,
    suggestion: line?.node ?? null,
    showing: () => shown,
    add,
    remove,
    close() {
      closed = true;
      line?.stop();
      stopStore();
      draw();
    },
  };
}

// ---- the meeting screen's more menu ----

export interface MeetingMenuOptions {
  meeting: ActionMeeting;
  /** Present when attachments can be added. */
  addAttachment?: () => void;
  mayDelete: boolean;
  labelsChanged(ids: string[]): void;
  deleted(ids: string[]): void;
}

export function openMeetingMenu(anchor: HTMLElement, options: MeetingMenuOptions): () => void {
  const { meeting } = options;
  const items = [
    ...(options.addAttachment ? [{ label: t("addOpen"), run: options.addAttachment }] : []),
    { label: t((meeting.labelIds ?? []).length > 0 ? "lblPlace" : "lblAdd"), run: () => void labelPicker([meeting], "menu", (_id, ids) => options.labelsChanged(ids)) },
    ...(options.mayDelete ? [{ label: t("deleteMeeting"), danger: true, run: () => deleteMeetings([meeting], "meeting", options.deleted) }] : []),
  ];
  return openDeskMenu(anchor, items);
}
