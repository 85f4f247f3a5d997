// Renaming a person: the name field in place of the heading, and what a committed name does.
// A name another entry already holds asks to merge the two; a refusal because the name was
// taken meanwhile asks again for whoever holds it now.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { isApiError } from "../api-error";
import { renamePerson } from "../endpoints";
import { openSheet } from "../kit/index";
import { lastMeetingDate, meetingCount, NAME_MAX, refreshRoster, rosterFailed, type Person } from "../team/people";
import { peopleAround as around, isObject, text } from "./around";
import { mergeDetail, mergeQuestion, namesake, type PersonPage } from "./page";

/**
 * The name field: Enter or leaving it commits (`done` with the text), Escape cancels (`done`
 * with null). `done` runs once.
 */
export function renameField(current: string, done: (value: string | null) => void): HTMLInputElement {
  const input = el("input", "person-name-field");
  input.type = "text";
  input.maxLength = NAME_MAX;
  input.value = current.slice(0, NAME_MAX);
  input.setAttribute("aria-label", t("renamePerson"));
  let finished = false;
  const finish = (value: string | null) => {
    if (finished) return;
    finished = true;
    done(value);
  };
  input.addEventListener("keydown", (event) => {
    if (event.key === "Enter") {
      event.preventDefault();
      finish(input.value);
    } else if (event.key === "Escape") {
      event.preventDefault();
      event.stopPropagation();
      finish(null);
    }
  });
  input.addEventListener("blur", () => finish(input.value));
  return input;
}

interface Attempt {
  name: string;
  /** The name shown before this rename. */
  old: string;
  /** The entry this rename merges with, or null. */
  merge: string | null;
}

/** The words that place an entry: its meeting count and the date of its last meeting. */
const entryMeta = (person: Person): string => [meetingCount(person.meetings), lastMeetingDate(person.last_at)].filter((s) => s !== "").join(", ");

export interface Renamer {
  /** The text the field committed. */
  commit(typed: string): void;
}

export function renamer(page: PersonPage): Renamer {
  // Each rename takes a number; only the newest may change what the page shows.
  let latest = 0;

  function askMerge(attempt: Omit<Attempt, "merge">, holder: Person, refused?: string): void {
    const detail = mergeDetail({ name: attempt.old, meetings: page.meetingCount() }, holder.name);
    openSheet({
      question: mergeQuestion(attempt.old, holder.name),
      detail: refused === undefined ? `${t("renameTaken")} ${detail}` : detail,
      ...(refused === undefined ? {} : { refused }),
      confirmLabel: t("mergeDo"),
      tone: "reversible",
      onConfirm: () => void send({ ...attempt, merge: holder.id }),
    });
  }

  async function send(attempt: Attempt): Promise<void> {
    const mine = ++latest;
    const id = page.id();
    page.showName(attempt.name);
    let answer: unknown;
    try {
      answer = await renamePerson(id, attempt.name, attempt.merge ?? undefined);
    } catch (error) {
      await refused(attempt, mine, error);
      return;
    }
    if (page.ended()) return;
    void refreshRoster();
    const merged = isObject(answer) && answer.merged === true;
    around.track("person_renamed", { merged });
    if (!merged) {
      if (mine === latest) page.say("");
      return;
    }
    page.say(t("personMerged"));
    const into = isObject(answer) ? text(answer.id) : "";
    if (into !== "") page.switchTo(into);
    else page.reload();
  }

  async function refused(attempt: Attempt, mine: number, error: unknown): Promise<void> {
    const report = () => around.reportFailure("people", error, { where: "rename" });
    if (page.ended() || mine !== latest) {
      report();
      return;
    }
    page.showName(attempt.old);
    if (!(isApiError(error) && error.status === 409)) {
      page.say(report(), true);
      return;
    }
    await refreshRoster();
    if (page.ended() || mine !== latest) return;
    const holder = namesake(attempt.name, page.id());
    if (holder && holder.id !== attempt.merge) {
      const moved = attempt.merge === null ? undefined : interpolate(t("renameMoved"), { meta: entryMeta(holder) });
      askMerge({ name: attempt.name, old: attempt.old }, holder, moved);
      return;
    }
    report();
    page.say(t(rosterFailed() ? "offline" : "renameFailed"), true);
  }

  return {
    commit(typed) {
      const name = typed.trim();
      const old = page.name();
      if (name === "" || name === old) return;
      const holder = namesake(name, page.id());
      if (holder) askMerge({ name, old }, holder);
      else void send({ name, old, merge: null });
    },
  };
}
