// One person's page: the head with the name, the facts the server gathered, the actions
// (rename, merge, split), the notes for next time, one state line and the meetings with them.

import { t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { avatar } from "../../trigger-key/people";
import { dayAndTime, durationWords } from "../../trigger-key/times";
import { isApiError } from "../api-error";
import { person as readPerson } from "../endpoints";
import { backButton, type BackNavigation } from "../shared/back";
import { dropFromRoster, roster, rosterList } from "../team/people";
import { peopleAround as around } from "./around";
import { openedFacts, readDetail, type PersonDetail, type PersonMeeting } from "./detail";
import { openMergeSheet, splitMerge } from "./merge";
import { notesSection } from "./notes";
import type { PersonPage } from "./page";
import { renameField, renamer } from "./rename";

export interface PersonNavigator extends BackNavigation {
  toDetail(id: string, options?: { from?: { screen: string; id?: string } }): unknown;
}

export interface PersonScreen {
  name: "person";
  node: HTMLElement;
  stop(): void;
}

function button(cls: string, label: string): HTMLButtonElement {
  const node = el("button", cls, label);
  node.type = "button";
  return node;
}

/** When a meeting with the person was: its day and time, and how long it ran. */
function meetingWhen(meeting: PersonMeeting): string {
  const parts: string[] = [];
  if (Number.isFinite(Date.parse(meeting.startedAt))) parts.push(dayAndTime(meeting.startedAt));
  if (meeting.durationSec > 0) parts.push(durationWords(meeting.durationSec));
  return parts.join(" · ");
}

export function personScreen(options: { id: string; nav: PersonNavigator }): PersonScreen {
  const { nav } = options;
  const node = el("section", "screen person");
  node.dataset.screen = "person";
  node.append(backButton(nav, { screen: "people" }));
  const head = node.appendChild(el("header", "person-head"));
  const facts = node.appendChild(el("div", "person-facts-block"));
  const actions = node.appendChild(el("div", "person-actions"));
  const notes = notesSection();
  node.append(notes.node);
  notes.node.hidden = true;
  const state = node.appendChild(el("p", "person-state"));
  state.setAttribute("role", "status");
  state.hidden = true;
  const meetings = node.appendChild(el("div", "person-meetings"));

  let id = options.id;
  let name = rosterList().find((p) => p.id === id)?.name ?? "";
  let detail: PersonDetail | null = null;
  let dead = false;
  let loads = 0;
  // While the name field is open the head keeps it; a redraw asked meanwhile waits for it to close.
  let field: HTMLInputElement | null = null;

  const page: PersonPage = {
    id: () => id,
    name: () => name,
    showName(shown) {
      name = shown;
      drawHead();
    },
    meetingCount: () => Math.max(rosterList().find((p) => p.id === id)?.meetings ?? 0, detail?.meetings.length ?? 0),
    say(text, bad = false) {
      if (dead) return;
      state.textContent = text;
      state.hidden = text === "";
      state.classList.toggle("bad", bad);
    },
    switchTo(next) {
      id = next;
      void load();
    },
    reload: () => void load(),
    ended: () => dead,
  };
  const rename = renamer(page);

  function drawHead(): void {
    if (dead || field) return;
    const title = el("h1", "person-name", name);
    head.replaceChildren(avatar(name, detail?.email || null, 48), title);
  }

  function startRename(): void {
    if (field || dead) return;
    const title = head.querySelector("h1");
    const input = renameField(name, (value) => {
      field = null;
      drawHead();
      if (value !== null) rename.commit(value);
    });
    field = input;
    if (title) title.replaceWith(input);
    else head.append(input);
    input.focus();
    input.select();
  }

  function drawFacts(d: PersonDetail): void {
    const parts: Node[] = [];
    const work = [d.role, d.organization].filter((s) => s !== "").join(" · ");
    if (work) parts.push(el("p", "person-work", work));
    if (d.email) {
      const line = el("p", "person-email-line");
      const link = line.appendChild(el("a", "person-email", d.email));
      link.href = `mailto:${d.email}`;
      const said = line.appendChild(el("span", "person-email-state"));
      said.setAttribute("role", "status");
      link.addEventListener("click", (event) => {
        event.preventDefault();
        said.textContent = "";
        around.openExternal(`mailto:${d.email}`).then(
          () => around.track("person_email_opened", { from: "dossier" }),
          (error: unknown) => {
            around.reportFailure("person_email", error);
            if (!dead) said.textContent = t("mailDidNotOpen");
          },
        );
      });
      parts.push(line);
    }
    if (d.dossier) parts.push(el("p", "person-dossier", d.dossier));
    if (d.topics.length > 0) {
      const topics = el("ul", "person-topics");
      topics.append(...d.topics.map((topic) => el("li", "", topic)));
      parts.push(el("h2", "person-cap", t("personTopics")), topics);
    }
    if (d.notes) parts.push(el("h2", "person-cap", t("personNote")), el("p", "person-note", d.notes));
    facts.replaceChildren(...parts);
  }

  function drawActions(d: PersonDetail): void {
    const renameButton = button("btn person-rename", t("renamePerson"));
    renameButton.addEventListener("click", startRename);
    const mergeButton = button("btn person-merge", t("mergePerson"));
    mergeButton.addEventListener("click", () => openMergeSheet(page));
    actions.replaceChildren(renameButton, mergeButton);
    if (d.unmerge) {
      const at = d.unmerge.at;
      const split = actions.appendChild(button("link-btn person-split", t("unmergePerson")));
      split.addEventListener("click", () => void splitMerge(page, split, at));
    }
  }

  function drawMeetings(d: PersonDetail): void {
    if (d.meetings.length === 0) {
      meetings.replaceChildren(el("p", "muted", t("personNoMeetings")));
      return;
    }
    const rows = d.meetings.map((meeting) => {
      const row = button("person-meeting", "");
      row.dataset.meeting = meeting.id;
      row.append(el("span", "row-title", meeting.title || t("untitled")));
      if (meeting.note) row.append(el("span", "person-meeting-note", meeting.note));
      else if (meeting.mentions.length > 0) {
        const said = el("ul", "person-mentions");
        said.append(...meeting.mentions.map((m) => el("li", "", m)));
        row.append(said);
      }
      const when = meetingWhen(meeting);
      if (when) row.append(el("span", "row-when", when));
      row.addEventListener("click", () => void nav.toDetail(meeting.id, { from: { screen: "person", id } }));
      return row;
    });
    meetings.replaceChildren(el("h2", "person-cap", t("personMeetingsCap")), ...rows);
  }

  async function load(): Promise<void> {
    const mine = ++loads;
    const asked = id;
    let answer: unknown;
    try {
      answer = await readPerson(asked);
    } catch (error) {
      if (dead || mine !== loads) return;
      if (isApiError(error) && error.status === 404) {
        dropFromRoster(asked);
        around.track("person_gone");
        void nav.toPeople();
        return;
      }
      page.say(around.reportFailure("people", error, { where: "dossier" }), true);
      return;
    }
    if (dead || mine !== loads) return;
    const d = readDetail(answer);
    detail = d;
    if (d.name) name = d.name;
    drawHead();
    drawFacts(d);
    drawActions(d);
    notes.node.hidden = false;
    notes.show(asked, d.email !== "");
    drawMeetings(d);
    around.track("person_opened", openedFacts(d));
  }

  drawHead();
  // Renaming and merging compare against the roster: it is read when this page opens first.
  void roster();
  void load();

  return {
    name: "person",
    node,
    stop() {
      dead = true;
      notes.stop();
    },
  };
}
