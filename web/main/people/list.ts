// The people list: the account's roster at once from memory, then read again; a name search
// that puts whole-name matches before later-word matches; pull to refresh and Retry.

import { t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { avatarButton } from "../../trigger-key/people";
import { pullToRefresh } from "../../trigger-key/pull";
import { searchButton, searchField, type SearchField } from "../search/field";
import { personRow, refreshRoster, rosterFailed, rosterList, searchPeople, type Person } from "../team/people";
import { peopleAround as around, text } from "./around";

export interface PeopleNavigator {
  toPerson(id: string): unknown;
  toProfile(options?: { from?: { screen: string } }): unknown;
}

export interface PeopleScreen {
  name: "people";
  node: HTMLElement;
  openSearch(): void;
  stop(): void;
}

const SCOPE = "people";

function emptyBox(title: string, hint: string): HTMLElement {
  const box = el("div", "empty-box");
  box.append(el("h2", "", title), el("p", "hint", hint));
  return box;
}

/** The entries a typed query keeps, in roster order: whole-name matches first, then later words. */
export function matchingPeople(people: readonly Person[], query: string): Person[] {
  return searchPeople(people, query, Infinity);
}

export function peopleScreen(nav: PeopleNavigator): PeopleScreen {
  const node = el("section", "screen people");
  node.dataset.screen = "people";
  const head = node.appendChild(el("header", "screen-head"));
  head.append(el("h1", "", t("people")));
  const searchOpener = head.appendChild(searchButton(() => openSearch()));
  searchOpener.classList.add("people-search");
  const user = around.currentUser();
  const profile = head.appendChild(avatarButton(text(user?.name) || null, text(user?.email) || null));
  profile.classList.add("profile-btn");
  profile.setAttribute("aria-label", t("profile"));
  profile.addEventListener("click", () => void nav.toProfile({ from: { screen: "people" } }));
  const body = node.appendChild(el("div", "people-list"));

  let dead = false;
  let field: SearchField | null = null;
  let hidden: [HTMLElement, boolean][] = [];
  let picked = false;
  let failure: { text: string } | null = null;
  let reloading = false;

  const query = (): string => field?.input.value.trim() ?? "";

  function open(person: Person): void {
    if (field) {
      picked = true;
      around.track("search_result_opened", { scope: SCOPE, chars: query().length });
    }
    void nav.toPerson(person.id);
  }

  function retryBox(words: string, reason: "offline" | "error"): HTMLElement {
    const box = el("div", "errbox");
    box.append(el("div", "bad", words));
    const retry = box.appendChild(el("button", "btn", t("retry")));
    retry.type = "button";
    retry.addEventListener("click", () => {
      retry.disabled = true;
      around.track("people_retried", { reason });
      void reload();
    });
    return box;
  }

  function draw(): void {
    if (dead) return;
    const people = rosterList();
    if (failure) {
      body.replaceChildren(retryBox(failure.text, "error"));
      return;
    }
    if (people.length === 0) {
      if (reloading) body.replaceChildren(el("p", "muted", t("loadingPeople")));
      else if (rosterFailed()) body.replaceChildren(retryBox(t("offline"), "offline"));
      else body.replaceChildren(emptyBox(t("peopleEmpty"), t("peopleEmptyHint")));
      return;
    }
    const shown = field ? matchingPeople(people, query()) : [...people];
    if (shown.length === 0) {
      body.replaceChildren(emptyBox(t("noPeopleMatch"), t("noPeopleMatchHint")));
      return;
    }
    body.replaceChildren(...shown.map((person) => personRow(person, open)));
  }

  async function reload(): Promise<void> {
    reloading = true;
    failure = null;
    draw();
    try {
      const people = await refreshRoster();
      reloading = false;
      if (dead) return;
      draw();
      if (!rosterFailed()) {
        around.track("people_listed", {
          count: people.length,
          with_meetings: people.filter((p) => p.meetings > 0).length,
          meetings_total: people.reduce((sum, p) => sum + p.meetings, 0),
        });
      }
    } catch (error) {
      reloading = false;
      if (dead) return;
      failure = { text: around.reportFailure("people", error, { where: "screen" }) };
      draw();
    }
  }

  function openSearch(): void {
    if (field) {
      field.focus();
      return;
    }
    hidden = [...head.children].filter((c): c is HTMLElement => c instanceof HTMLElement).map((c) => [c, c.hidden]);
    for (const [child] of hidden) child.hidden = true;
    picked = false;
    field = searchField({ placeholder: t("searchPeople"), onInput: () => draw(), onClose: closeSearch });
    head.append(field.node);
    field.focus();
    around.track("search_opened", { scope: SCOPE, roster: rosterList().length });
    draw();
  }

  function closeSearch(): void {
    if (!field) return;
    if (!picked) {
      const results = rosterList().length === 0 ? 0 : matchingPeople(rosterList(), query()).length;
      around.track("search_abandoned", { scope: SCOPE, chars: query().length, results });
    }
    field.node.remove();
    field = null;
    for (const [child, was] of hidden) child.hidden = was;
    hidden = [];
    draw();
  }

  const stopPull = pullToRefresh(node, () => reload());
  void reload();

  return {
    name: "people",
    node,
    openSearch,
    stop() {
      dead = true;
      stopPull();
    },
  };
}
