// The audience card on a meeting (or on the meetings of a running recording): which spaces it
// is in, who therefore reads it, and the chooser that moves it between spaces. Space names and
// people's names come from the server and only ever go into text nodes.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { accountAround, type Json } from "../account/around";
import { inCompany } from "../account/state";
import { labelSheet, type LabelSheet } from "../labels/sheet";
import { audienceSentence, knownSpaces, spaceName } from "./audience";
import { addMeetingToSpace, createSpace, loadSpaces, removeMeetingFromSpace, spaces, type Space } from "./store";

export const WIDE_CHOOSER = "(min-width: 900px)";
export const SPACE_NAME_MAX = 60;

export interface AudienceMeeting {
  id: string;
  mine?: boolean;
  workspaceIds?: readonly string[] | null;
  link?: unknown;
  share?: unknown;
}

/** The meeting screen's live-field token: told when a change was sent, how it landed, or that it failed. */
export interface LiveFieldToken {
  sent?(): void;
  shows?(value: string): void;
  landed?(ids: string[]): void;
  failed?(error: unknown): void;
}

export interface AudienceOptions {
  when?: "during" | "after";
  scope?: "recording";
  /** Own add and remove operations in place of the meeting calls. */
  place?: { add(spaceId: string): Promise<string[]>; remove(spaceId: string): Promise<string[]> };
  field?: LiveFieldToken;
  onPress?(space: Space, adding: boolean): void;
  onBusy?(on: boolean): void;
  onPlaced?(ids: string[], known: Space[]): void;
  /** True to send no error reports. */
  quiet?(): boolean;
}

export interface AudienceCard {
  node: HTMLElement;
  /** The meeting's sorted space ids joined by "|", once drawn. */
  shows(): string;
  asking(): boolean;
  picking(): boolean;
  stop(): void;
}

/** Whether the card belongs on this meeting: in a team, the user's own, with spaces, not shared by link. */
export function audienceCardFits(meeting: AudienceMeeting): boolean {
  return inCompany() && meeting.mine !== false && !meeting.link && meeting.share !== "past" && (meeting.workspaceIds?.length ?? 0) > 0;
}

let openChooser: (() => void) | null = null;
const listFailedFor = new Set<string>();

export function audienceCard(meeting: AudienceMeeting, options: AudienceOptions = {}): AudienceCard | null {
  if (!audienceCardFits(meeting)) return null;
  const node = el("div", "ws-card");
  node.setAttribute("role", "group");
  node.setAttribute("aria-label", t("wsAsk"));
  node.hidden = true;
  let ids = [...(meeting.workspaceIds ?? [])];
  let drawn = "";
  let asking = true;
  let busy = false;
  let failed = false;
  let stopped = false;
  let closeChooser: (() => void) | null = null;
  let chosenSince = 0;
  const quiet = () => options.quiet?.() === true;

  const setBusy = (on: boolean) => {
    busy = on;
    node.classList.toggle("busy", on);
    options.onBusy?.(on);
  };

  function draw(): void {
    if (stopped) return;
    const { known, unknown } = knownSpaces(ids);
    node.hidden = ids.length === 0 || spaces().length === 0;
    const onlyPrivate = known.length === 1 && unknown === 0 && known[0]!.kind === "personal";
    const names = known.length ? known.map(spaceName).join(" · ") : unknown === 1 ? t("wsUnseenOne") : interpolate(t("wsUnseenMany"), { n: String(unknown) });
    const head = el("div", "ws-card-head");
    head.append(icon(onlyPrivate ? "lock" : "folder", 16), el("span", "ws-card-names", names));
    const says = el("p", "ws-card-says", known.length ? audienceSentence(known, "card") : t("wsUnseenSays"));
    const parts: Node[] = [head, says];
    if (known.length && unknown > 0) {
      parts.push(el("p", "ws-card-elsewhere", unknown === 1 ? t("wsElsewhereOne") : interpolate(t("wsElsewhereMany"), { n: String(unknown) })));
    }
    if (options.scope === "recording") parts.push(el("p", "ws-card-scope", t("wsRecScope")));
    if (failed) {
      const line = el("p", "ws-card-failed", t("shareFailed"));
      line.setAttribute("role", "alert");
      parts.push(line);
    }
    const change = el("button", "btn ws-change", t("wsChange"));
    change.type = "button";
    change.disabled = busy;
    change.addEventListener("click", () => void openChooserNow());
    parts.push(change);
    node.replaceChildren(...parts);
    drawn = [...ids].sort().join("|");
    options.field?.shows?.(drawn);
  }

  /** Reads the list afresh; a failure marks the card failed and is reported when `report` says so. */
  async function readList(report: () => boolean): Promise<boolean> {
    try {
      await loadSpaces(true);
      return true;
    } catch (error) {
      if (report() && !quiet()) accountAround.reportFailure("space_list", error);
      failed = true;
      return false;
    }
  }

  async function press(space: Space, redrawChooser: () => void): Promise<void> {
    if (busy) return;
    const ticked = ids.includes(space.id);
    const privateOnly = space.kind === "personal" && ticked && ids.length === 1;
    // A meeting is never left without a space.
    if (privateOnly) return;
    const adding = space.kind === "personal" || !ticked;
    chosenSince += 1;
    options.onPress?.(space, adding);
    setBusy(true);
    failed = false;
    options.field?.sent?.();
    draw();
    redrawChooser();
    try {
      const place = options.place;
      const answer = adding
        ? await (place ? place.add(space.id) : addMeetingToSpace(meeting.id, space.id))
        : await (place ? place.remove(space.id) : removeMeetingFromSpace(meeting.id, space.id));
      ids = answer;
      options.field?.landed?.(ids);
      options.onPlaced?.([...ids], knownSpaces(ids).known);
    } catch (error) {
      failed = true;
      options.field?.failed?.(error);
      if (!quiet()) accountAround.reportFailure("space_place", error, { when: options.when ?? "after", kind: space.kind, adding } as Json);
    } finally {
      setBusy(false);
      draw();
      redrawChooser();
    }
  }

  function chooserList(redraw: () => void): HTMLElement {
    const list = el("div", "ws-choices");
    list.setAttribute("role", "list");
    const all = spaces();
    const privates = all.filter((s) => s.kind === "personal");
    const others = all.filter((s) => s.kind !== "personal");
    const item = (space: Space, radio: boolean) => {
      const ticked = ids.includes(space.id);
      const button = el("button", `ws-choice${radio ? " radio" : " check"}${ticked ? " on" : ""}`);
      button.type = "button";
      button.setAttribute("role", radio ? "menuitemradio" : "menuitemcheckbox");
      button.setAttribute("aria-checked", String(ticked));
      button.dataset.space = space.id;
      button.disabled = busy;
      const words = el("span", "ws-choice-words");
      words.append(el("span", "ws-choice-name", spaceName(space)), el("span", "ws-choice-says", audienceSentence(space, "option")));
      button.append(el("span", radio ? "ws-box round" : "ws-box"), words);
      if (ticked) button.append(el("span", "ws-choice-tick", "✓"));
      button.addEventListener("click", () => void press(space, redraw));
      return button;
    };
    for (const s of privates) list.append(item(s, true));
    if (privates.length && others.length) list.append(el("hr", "ws-sep"));
    for (const s of others) list.append(item(s, false));
    list.append(newSpaceItem(redraw));
    return list;
  }

  function newSpaceItem(redraw: () => void): HTMLElement {
    const holder = el("div", "ws-new");
    const start = el("button", "ws-choice ws-new-btn", t("wsNew"));
    start.type = "button";
    start.addEventListener("click", () => {
      const form = el("form", "ws-new-form");
      const name = el("input", "ws-new-name");
      name.type = "text";
      name.maxLength = SPACE_NAME_MAX;
      name.placeholder = t("wsNewName");
      name.setAttribute("aria-label", t("wsNewName"));
      const make = el("button", "btn go ws-new-make", t("wsNewMake"));
      make.type = "submit";
      const error = el("p", "ws-new-error");
      error.hidden = true;
      form.append(name, make, error);
      form.addEventListener("submit", (event) => {
        event.preventDefault();
        const wanted = name.value.trim().slice(0, SPACE_NAME_MAX);
        if (!wanted || make.disabled) return;
        make.disabled = true;
        const chosenBefore = chosenSince;
        createSpace(wanted).then(
          (made) => {
            redraw();
            // Nothing else was chosen meanwhile: the meeting goes where the user just made room.
            if (chosenSince === chosenBefore) void press(made, redraw);
          },
          (failure: unknown) => {
            make.disabled = false;
            error.textContent = t("shareFailed");
            error.hidden = false;
            if (!quiet()) accountAround.reportFailure("space_create", failure);
          },
        );
      });
      holder.replaceChildren(form);
      name.focus();
    });
    holder.append(start);
    return holder;
  }

  async function openChooserNow(): Promise<void> {
    openChooser?.();
    const fresh = await readList(() => true);
    if (stopped) return;
    draw();
    if (!fresh) return;
    const wide = typeof window !== "undefined" && typeof window.matchMedia === "function" && window.matchMedia(WIDE_CHOOSER).matches;
    const recording = options.scope === "recording";
    if (wide) {
      const drop = el("div", "ws-drop");
      drop.append(el("p", "ws-drop-head", t(recording ? "wsLaterRec" : "wsTicked")));
      let body = chooserList(() => redraw());
      const redraw = () => {
        const next = chooserList(() => redraw());
        body.replaceWith(next);
        body = next;
      };
      drop.append(body);
      node.after(drop);
      const outside = (event: Event) => {
        if (!drop.contains(event.target as Node) && !node.contains(event.target as Node)) close();
      };
      const key = (event: KeyboardEvent) => event.key === "Escape" && close();
      const close = () => {
        document.removeEventListener("pointerdown", outside, true);
        document.removeEventListener("keydown", key, true);
        drop.remove();
        if (closeChooser === close) closeChooser = null;
        if (openChooser === close) openChooser = null;
      };
      document.addEventListener("pointerdown", outside, true);
      document.addEventListener("keydown", key, true);
      closeChooser = close;
      openChooser = close;
      return;
    }
    let sheet: LabelSheet | null = null;
    sheet = labelSheet(
      t(recording ? "wsWhereRec" : "wsWhere"),
      (card, closeSheet) => {
        card.append(el("h2", "lbl-title", t(recording ? "wsWhereRec" : "wsWhere")), el("p", "lbl-line", t(recording ? "wsLaterRec" : "wsLater")));
        let body = chooserList(() => redraw());
        const redraw = () => {
          const next = chooserList(() => redraw());
          body.replaceWith(next);
          body = next;
        };
        const done = el("button", "btn go ws-done", t("wsDone"));
        done.type = "button";
        done.addEventListener("click", () => closeSheet());
        card.append(body, done);
        return () => {
          if (closeChooser === closeSheet) closeChooser = null;
          if (openChooser === closeSheet) openChooser = null;
        };
      },
      "ws-sheet",
    );
    closeChooser = sheet.close;
    openChooser = sheet.close;
  }

  // The list is read as the card is made; a failure is reported once per meeting.
  void (async () => {
    await readList(() => {
      if (listFailedFor.has(meeting.id)) return false;
      listFailedFor.add(meeting.id);
      return true;
    });
    asking = false;
    draw();
  })();

  return {
    node,
    shows: () => drawn,
    asking: () => asking,
    picking: () => closeChooser !== null,
    stop() {
      stopped = true;
      closeChooser?.();
    },
  };
}
