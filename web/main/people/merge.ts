// Merging another entry into the person on show (pick, then confirm), and splitting a recent
// merge apart again.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { mergePerson, unmergePerson } from "../endpoints";
import { openSheet } from "../kit/index";
import { personRow, refreshRoster, roster, rosterList, type Person } from "../team/people";
import { peopleAround as around, count, hoursSince, isObject, text } from "./around";
import { mergeDetail, mergeQuestion, samePrefix, type PersonPage } from "./page";

/** The sheet that asks who else is this person: every other roster entry, or nobody. */
export function openMergeSheet(page: PersonPage): void {
  let closed = false;
  const holder = el("div", "merge-pick");
  const draw = (people: readonly Person[]) => {
    const others = people.filter((p) => p.id !== page.id());
    if (others.length === 0) holder.replaceChildren(el("p", "muted", t("mergeNobody")));
    else holder.replaceChildren(...others.map((p) => personRow(p, (picked) => confirmMerge(page, picked))));
  };
  draw(rosterList());
  openSheet({
    question: t("mergePick"),
    detail: interpolate(t("mergeKeeps"), { name: page.name() }),
    door: holder,
    cancelLabel: t("cancel"),
    onCancel: () => {
      closed = true;
    },
  });
  void roster().then((people) => {
    if (!closed && !page.ended()) draw(people);
  });
}

/** Asks whether `picked` is the person on show; confirming merges `picked` into them. */
function confirmMerge(page: PersonPage, picked: Person): void {
  const kept = { id: page.id(), name: page.name() };
  // Opening this sheet closes the picking one.
  openSheet({
    question: mergeQuestion(picked.name, kept.name),
    detail: mergeDetail(picked, kept.name),
    confirmLabel: t("mergeDo"),
    tone: "reversible",
    onConfirm: async () => {
      let answer: unknown;
      try {
        answer = await mergePerson(picked.id, kept.id);
      } catch (error) {
        // The sheet stays open with the failure's words.
        throw new Error(around.reportFailure("people", error, { where: "merge" }));
      }
      if (page.ended()) return;
      const into = (isObject(answer) ? text(answer.id) : "") || kept.id;
      around.track("person_merge_confirmed", {
        meetings: picked.meetings,
        roster_size: rosterList().length,
        same_prefix: samePrefix(picked.name, kept.name),
        redirected: into !== kept.id,
      });
      void refreshRoster();
      page.say(t("personMerged"));
      page.switchTo(into);
    },
  });
}

/** Splits the person's recent merge apart; `at` is when that merge was made. */
export async function splitMerge(page: PersonPage, button: HTMLButtonElement, at: string): Promise<void> {
  button.disabled = true;
  let answer: unknown;
  try {
    answer = await unmergePerson(page.id());
  } catch (error) {
    const words = around.reportFailure("people", error, { where: "unmerge" });
    button.disabled = false;
    if (!page.ended()) page.say(words, true);
    return;
  }
  if (page.ended()) return;
  const restored = isObject(answer) && isObject(answer.restored) ? answer.restored : {};
  const name = text(restored.name).trim();
  around.track("person_unmerge_confirmed", { age_hours: hoursSince(at, around.timers.now()), meetings: count(restored.meetings) });
  void refreshRoster();
  page.say(name ? interpolate(t("personUnmerged"), { name }) : t("personUnmergedPlain"));
  page.reload();
}
