// The settings' labels place: what a label does, the waiting topic proposal, the switch for
// labelling by itself, and the table of labels with their description, meetings and maker, with
// editing and deleting. It draws from the labels store and again whenever the store changes.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { accountAround, requestFailed } from "../account/around";
import { inCompany } from "../account/state";
import { narrowRefusal } from "../api-error";
import { addButton, moreButton, openSheet, plainButton, section, sectionLoad, switchRow } from "../kit/index";
import { labelForm, labelPill } from "./form";
import { proposalSheet } from "./proposal";
import { autoLabels, deleteLabel, deletePlan, labels, labelsLoaded, loadLabels, pendingProposal, setAutoLabels, watchLabels, type Label } from "./store";

/** The store answered without knowing the labels: the place cannot say anything yet. */
export const LABELS_SILENT = "labels did not answer";

/** Who made a label, as the table names them. */
export function makerName(label: Label, me: string): string {
  if (label.createdBy?.userId && label.createdBy.userId === me) return t("lblYou");
  return label.createdBy?.name.trim() || "—";
}

/** The words of a delete plan: the detail, and the stakes when it also comes off colleagues' meetings. */
export function deleteWords(plan: { meetings: number; team: boolean }): { detail: string; stakes?: string } {
  const detail = plan.meetings <= 0 ? t("lblDeleteNone") : plan.meetings === 1 ? t("lblDeleteOne") : interpolate(t("lblDeleteMany"), { n: String(plan.meetings) });
  return plan.team ? { detail, stakes: t("lblDeleteElse") } : { detail };
}

export function labelsPlace(): { node: HTMLElement; stop(): void } {
  const box = section("tag", t("lblPlace"));
  box.node.classList.add("lbl-settings");
  const body = box.body;
  let ready = false;
  let stopped = false;
  const me = (): string => accountAround.session.currentUser()?.id ?? "";

  const reload = sectionLoad({
    node: body,
    kind: "labels",
    load: async () => {
      await loadLabels(true);
      if (!labelsLoaded()) throw new Error(LABELS_SILENT);
    },
    live: () => !stopped,
    reported: (error) => ({ kind: "labels", error: narrowRefusal(error) }),
    show: () => {
      ready = true;
      draw();
    },
  });

  function draw(): void {
    // Not over the failure row: a change of the store redraws only a place that is shown.
    if (!ready || stopped || body.dataset.load !== "ok") return;
    const team = inCompany();
    const nodes: Node[] = [el("p", "set-hint lbl-note", t(team ? "lblSettingsTeam" : "lblSettingsOwn"))];
    const proposal = pendingProposal();
    if (proposal && proposal.topics.length) {
      const line = el("div", "lbl-waiting");
      line.append(el("span", "", t("lblSuggestWaiting")), plainButton(t("lblSuggestSee"), () => void proposalSheet(proposal)));
      nodes.push(line);
    }
    const auto = autoLabels();
    if (auto !== null) {
      const row = switchRow({
        setting: "labels-auto",
        label: t("lblAuto"),
        hint: t(team ? "lblAutoLineTeam" : "lblAutoLine"),
        wraps: true,
        on: () => autoLabels() === true,
        set: (on) => setAutoLabels(on),
      });
      row.dataset.setting = "labels-auto";
      nodes.push(row);
    }
    const list = labels();
    nodes.push(list.length ? table(list) : el("p", "set-hint lbl-none", t("lblNone")));
    nodes.push(addButton(t("lblNew"), () => void labelForm()));
    body.replaceChildren(...nodes);
  }

  function table(list: readonly Label[]): HTMLElement {
    const grid = el("table", "lbl-table");
    const head = grid.appendChild(el("thead")).appendChild(el("tr"));
    for (const key of ["lblColLabel", "lblColMeetings", "lblColMaker"] as const) head.append(el("th", "", t(key)));
    head.append(el("th"));
    const rows = grid.appendChild(el("tbody"));
    for (const label of list) {
      const row = rows.appendChild(el("tr", "lbl-row"));
      row.dataset.label = label.id;
      const what = row.appendChild(el("td", "lbl-what"));
      what.append(labelPill(label));
      if (label.description) what.append(el("p", "set-hint lbl-for", label.description));
      else {
        what.append(el("p", "set-hint lbl-for", t("lblNoFor")));
        if (label.mayChange) {
          const add = what.appendChild(el("button", "link-btn lbl-add-for", t("lblAddFor")));
          add.type = "button";
          add.addEventListener("click", () => void labelForm({ label }));
        }
      }
      row.append(el("td", "lbl-count", String(label.meetings)), el("td", "lbl-maker", makerName(label, me())));
      const more = row.appendChild(el("td", "lbl-more"));
      if (label.mayChange) {
        more.append(
          moreButton(interpolate(t("lblMore"), { name: label.name }), (anchor) =>
            openSheet({
              question: label.name,
              anchor,
              choices: [
                { label: t("lblEdit"), run: () => void labelForm({ label }) },
                { label: t("lblDelete"), danger: true, run: () => void askDelete(label) },
              ],
            }),
          ),
        );
      }
    }
    return grid;
  }

  async function askDelete(label: Label): Promise<void> {
    let plan: { meetings: number; team: boolean };
    try {
      plan = await deletePlan(label.id);
    } catch (error) {
      // Without the plan nothing is asked: the user would not know what goes.
      requestFailed("label_delete_plan", narrowRefusal(error));
      return;
    }
    if (stopped) return;
    const words = deleteWords(plan);
    openSheet({
      question: interpolate(t("lblDeleteAsk"), { name: label.name }),
      detail: words.detail,
      ...(words.stakes ? { stakes: words.stakes } : {}),
      confirmLabel: t("lblDelete"),
      onConfirm: async () => {
        try {
          await deleteLabel(label.id);
        } catch (error) {
          requestFailed("label_delete", narrowRefusal(error));
          throw new Error(t("lblFailed"));
        }
      },
    });
  }

  const unwatch = watchLabels(() => draw());
  void reload();
  return {
    node: box.node,
    stop: () => {
      stopped = true;
      unwatch();
    },
  };
}
