// The settings' spaces place: the spaces the user is in, a new space, and one space's people
// with adding, removing and leaving. The list is the page's space store; a change of a space's
// people reloads it, and only the newest load is drawn.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { accountAround, requestFailed } from "../account/around";
import { currentTeam } from "../account/state";
import { narrowRefusal } from "../api-error";
import { addButton, confirmingButton, doorRow, moreButton, openSheet, plainButton, section, sectionLoad, type StateSay } from "../kit/index";
import { spaceName } from "./audience";
import { addSpaceMember, createSpace, loadSpaces, removeSpaceMember, spaces, watchSpaceChanges, watchSpaces, type Person, type Space } from "./store";

export const SPACE_NAME_MAX = 60;

export interface SpacesPlaceOptions {
  say: StateSay;
  /** The space to show, or null for the list. */
  space: string | null;
  /** Opens the place on a space, or on the list. */
  open(space: string | null): void;
  /** The panel form has no back button of its own. */
  panel?: boolean;
}

/** A person's display name: the name, else the e-mail, else a dash. */
export const personName = (p: Person): string => p.name.trim() || p.email || "—";

export function peopleText(space: Space): string {
  if (space.kind === "personal") return t("wsmAlone");
  const n = space.people.length;
  return n === 1 ? t("wsmPeopleOne") : interpolate(t("wsmPeopleMany"), { n: String(n) });
}

export const meetingsText = (n: number): string => (n === 1 ? t("wsmMeetingsOne") : interpolate(t("wsmMeetingsMany"), { n: String(n) }));

/** Who has a more-button in a space: in a shared space, everybody but the user and its maker. */
export function removable(space: Space, person: Person, me: string): boolean {
  return space.kind === "shared" && person.userId !== me && person.userId !== space.maker;
}

/** The whole team's people not yet in the space. */
export function candidates(space: Space, all: readonly Space[]): Person[] {
  const team = all.find((s) => s.kind === "team");
  const inside = new Set(space.people.map((p) => p.userId));
  return (team?.people ?? []).filter((p) => !inside.has(p.userId));
}

const failed = (kind: string, error: unknown): void => requestFailed(kind, narrowRefusal(error));

export function spacesPlace(options: SpacesPlaceOptions): { node: HTMLElement; stop(): void } {
  const say = options.say;
  const box = section("folder", t("wsmPlace"));
  box.node.classList.add("wsm-section");
  const body = box.body;
  body.append(el("p", "set-hint", t("wsmLoading")));
  let wanted = options.space;
  let loaded = false;
  let stopped = false;

  const me = (): string => accountAround.session.currentUser()?.id ?? "";
  const iAmAdmin = (): boolean => currentTeam()?.role === "owner";

  const reload = sectionLoad({
    node: body,
    kind: "space_list",
    load: () => loadSpaces(true),
    live: () => !stopped,
    reported: (error) => ({ kind: "space_list", error: narrowRefusal(error) }),
    show: () => {
      loaded = true;
      draw();
    },
  });

  function draw(): void {
    // Not over the failure row: a change of the store redraws only a place that is shown.
    if (!loaded || stopped || body.dataset.load !== "ok") return;
    const space = wanted ? spaces().find((s) => s.id === wanted) : undefined;
    // A space the user is no longer in (left elsewhere, say) falls back to the list.
    box.head.hidden = space !== undefined;
    body.replaceChildren(...(space ? oneSpace(space) : list()));
  }

  // ---- the list ----

  function list(): Node[] {
    const all = spaces();
    const rows = all.map((space) => {
      const door = doorRow({
        glyph: "folder",
        label: spaceName(space),
        value: () => `${peopleText(space)} · ${meetingsText(space.meetings)}`,
        onTap: () => {
          accountAround.track("workspace_opened", { kind: space.kind, people: space.people.length, meetings: space.meetings });
          options.open(space.id);
        },
      });
      door.node.dataset.space = space.id;
      return door.node;
    });
    const personal = t("wsPersonal");
    const notes: Node[] = [el("p", "set-hint", interpolate(t("wsmNewGo"), { personal }))];
    const admins = (all.find((s) => s.kind === "team")?.people ?? []).filter((p) => p.admin === true);
    if (admins.length) notes.push(el("p", "set-hint", interpolate(t("wsmAdmins"), { who: admins.map(personName).join(", "), personal })));
    const make = addButton(t("wsmNew"), () => newSpace());
    make.classList.add("wsm-new");
    return [...rows, ...notes, make];
  }

  function newSpace(): void {
    openSheet({
      question: t("wsmNew"),
      detail: t("wsmNameWhy"),
      input: { accepts: (name) => name !== "", label: t("wsmNameLabel"), placeholder: t("wsmNameHint"), maxLength: SPACE_NAME_MAX },
      confirmLabel: t("wsmCreate"),
      tone: "plain",
      onConfirm: async (name) => {
        let made: Space;
        try {
          made = await createSpace(name.slice(0, SPACE_NAME_MAX));
        } catch (error) {
          failed("workspace_create", error);
          throw new Error(t("wsmFailed"));
        }
        options.open(made.id);
      },
    });
  }

  // ---- one space ----

  function personRow(space: Space, person: Person, alsoSees: boolean): HTMLElement {
    const mine = person.userId === me();
    const row = el("div", "set-row wsm-person");
    row.dataset.user = person.userId;
    const words = row.appendChild(el("div", "set-words"));
    words.append(el("span", "set-name", mine ? t("wsmYou") : personName(person)));
    const hint = alsoSees ? t("wsmAdmin") : person.userId === space.maker ? t("wsmMaker") : person.admin ? t("wsmAdmin") : "";
    if (hint) words.append(el("span", "set-hint", hint));
    if (!alsoSees && removable(space, person, me())) {
      const who = personName(person);
      row.append(
        moreButton(interpolate(t("wsmMore"), { who }), (anchor) =>
          openSheet({ question: who, anchor, choices: [{ label: t("wsmRemove"), danger: true, run: () => removePerson(space, person) }] }),
        ),
      );
    }
    return row;
  }

  function oneSpace(space: Space): Node[] {
    const ws = spaceName(space);
    const nodes: Node[] = [];
    if (options.panel) {
      const back = el("button", "link-btn wsm-back", `‹ ${t("wsmBack")}`);
      back.type = "button";
      back.addEventListener("click", () => options.open(null));
      nodes.push(back);
    }
    const title = el("div", "wsm-title");
    title.append(icon("folder", 18), el("h3", "set-title", ws));
    nodes.push(title, el("p", "set-hint wsm-count", meetingsText(space.meetings)), el("h4", "set-cap", t("wsmAccess")));
    const people = [...space.people.filter((p) => p.userId === me()), ...space.people.filter((p) => p.userId !== me())];
    nodes.push(...people.map((p) => personRow(space, p, false)));
    if (space.kind === "personal") nodes.push(el("p", "set-hint", t("wsmPersonalSays")));
    else if (space.kind === "team") nodes.push(el("p", "set-hint", t("wsmTeamSays")));
    else {
      const add = plainButton(t("wsmAdd"), () => addPerson(space, add));
      add.classList.add("wsm-add");
      nodes.push(add);
    }
    if (space.alsoSee.length) {
      nodes.push(el("h4", "set-cap", t("wsmAlsoSee")), ...space.alsoSee.map((p) => personRow(space, p, true)));
    }
    if (space.kind === "shared" && space.people.some((p) => p.userId === me())) {
      const admin = iAmAdmin();
      const leave = (admin ? plainButton : confirmingButton)(t("wsmLeave"), () => leaveSpace(space, admin));
      leave.classList.add("wsm-leave");
      nodes.push(leave);
    }
    return nodes;
  }

  function addPerson(space: Space, button: HTMLElement): void {
    const ws = spaceName(space);
    const people = candidates(space, spaces());
    if (people.length === 0) {
      say(t("wsmNobody"), false, button);
      return;
    }
    openSheet({
      question: t("wsmPick"),
      anchor: button,
      choices: people.map((person) => ({
        label: personName(person),
        run: () => {
          const who = personName(person);
          openSheet({
            question: interpolate(t("wsmAddAsk"), { who, ws }),
            discloses: interpolate(t("wsmAddDetail"), { who, ws }),
            confirmLabel: t("wsmAddYes"),
            tone: "plain",
            onConfirm: async () => {
              try {
                await addSpaceMember(space.id, person.userId);
              } catch (error) {
                failed("workspace_add", error);
                throw new Error(t("wsmFailed"));
              }
              say(interpolate(t("wsmAdded"), { who, ws }), false);
            },
          });
        },
      })),
    });
  }

  function removePerson(space: Space, person: Person): void {
    const who = personName(person);
    const ws = spaceName(space);
    openSheet({
      question: interpolate(t("wsmRemoveAsk"), { who, ws }),
      detail: interpolate(t("wsmRemoveDetail"), { who, ws }),
      confirmLabel: t("wsmRemove"),
      tone: "reversible",
      onConfirm: async () => {
        try {
          await removeSpaceMember(space.id, person.userId);
        } catch (error) {
          failed("workspace_remove", error);
          throw new Error(t("wsmFailed"));
        }
        say(interpolate(t("wsmRemoved"), { who, ws }), false);
      },
    });
  }

  function leaveSpace(space: Space, admin: boolean): void {
    const ws = spaceName(space);
    openSheet({
      question: interpolate(t("wsmLeaveAsk"), { ws }),
      detail: interpolate(t(admin ? "wsmLeaveDetailAdmin" : "wsmLeaveDetail"), { ws }),
      confirmLabel: t("wsmLeave"),
      ...(admin ? { tone: "plain" } : {}),
      onConfirm: async () => {
        try {
          await removeSpaceMember(space.id, me());
        } catch (error) {
          failed("workspace_leave", error);
          throw new Error(t("wsmFailed"));
        }
        // Back to the list, here, so the words stay with it.
        wanted = null;
        draw();
        say(interpolate(t("wsmLeft"), { ws }), false);
      },
    });
  }

  // The store's list changes (a new space) redraw; a change of a space's people reloads it.
  const stops = [watchSpaces(() => draw()), watchSpaceChanges(() => void reload())];
  void reload();
  return {
    node: box.node,
    stop: () => {
      stopped = true;
      stops.splice(0).forEach((s) => s());
    },
  };
}
