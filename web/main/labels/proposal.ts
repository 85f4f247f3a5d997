// The server's proposals of new labels: the sheet for the pending one (once per proposal per
// run) and the strip on a meeting's screen that offers one label for that meeting's topic.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { accountAround } from "../account/around";
import { labelPill, meetingCount } from "./form";
import { labelSheet, type LabelSheet } from "./sheet";
import { answerProposal, labelsLoaded, meetingProposal, pendingProposal, type Proposal } from "./store";

const shownThisRun = new Set<string>();

/** For tests: every proposal may show again. */
export function forgetShownProposals(): void {
  shownThisRun.clear();
}

/**
 * The list asks for the pending proposal's sheet: shown only once the labels loaded, at most once
 * per proposal id in this run. Null when there is nothing to show.
 */
export function offerProposal(headerHidden = false): LabelSheet | null {
  const proposal = pendingProposal();
  if (headerHidden || !labelsLoaded() || !proposal || proposal.topics.length === 0 || shownThisRun.has(proposal.id)) return null;
  shownThisRun.add(proposal.id);
  accountAround.track("label_proposal_shown", { kind: proposal.kind, topics: proposal.topics.length });
  return proposalSheet(proposal);
}

/** The sheet of a proposal: its topics ticked, saved or declined. */
export function proposalSheet(proposal: Proposal): LabelSheet {
  return labelSheet(
    t("lblSuggestHead"),
    (card, close) => {
      const one = proposal.topics.length === 1;
      card.append(
        el("h2", "lbl-title", t("lblSuggestHead")),
        el("p", "lbl-line", one ? t("lblSuggestLineOne") : interpolate(t("lblSuggestLine"), { n: String(proposal.topics.length) })),
      );
      const chosen = new Set(proposal.topics.map((_, i) => i));
      const list = card.appendChild(el("div", "lbl-topics"));
      proposal.topics.forEach((topic, i) => {
        const row = list.appendChild(el("label", "lbl-topic check-row"));
        const box = row.appendChild(el("input", "lbl-topic-box"));
        box.type = "checkbox";
        box.checked = true;
        box.dataset.topic = String(i);
        box.addEventListener("change", () => {
          if (box.checked) chosen.add(i);
          else chosen.delete(i);
          redraw();
        });
        const words = row.appendChild(el("span", "lbl-topic-words"));
        const line = words.appendChild(el("span", "lbl-topic-line"));
        line.append(labelPill(topic), " · ", meetingCount(topic.meetings));
        words.append(el("span", "lbl-topic-for", topic.description));
      });
      const error = card.appendChild(el("p", "lbl-error"));
      error.setAttribute("role", "alert");
      error.hidden = true;
      const buttons = card.appendChild(el("div", "lbl-buttons"));
      const no = buttons.appendChild(el("button", "btn lbl-no", t("lblSuggestNo")));
      no.type = "button";
      const save = buttons.appendChild(el("button", "btn go lbl-save"));
      save.type = "button";
      let running = false;
      function redraw(): void {
        save.textContent = chosen.size === 1 ? t("lblSuggestSaveOne") : interpolate(t("lblSuggestSave"), { n: String(chosen.size) });
        save.disabled = running || chosen.size === 0;
      }
      redraw();
      save.addEventListener("click", () => {
        if (running || chosen.size === 0) return;
        running = true;
        error.hidden = true;
        redraw();
        answerProposal(proposal.id, "save", [...chosen].sort((a, b) => a - b)).then(
          () => close(),
          (failure: unknown) => {
            running = false;
            accountAround.reportFailure("label_proposal", failure, { answer: "save" });
            error.textContent = t("lblFailed");
            error.hidden = false;
            redraw();
          },
        );
      });
      no.addEventListener("click", () => {
        answerProposal(proposal.id, "decline").catch((failure: unknown) => accountAround.reportFailure("label_proposal", failure, { answer: "decline" }));
        close();
      });
    },
    "lbl-suggest",
  );
}

export interface ProposalStrip {
  node: HTMLElement;
  load(): Promise<void>;
  stop(): void;
}

/** The strip on a meeting's screen; `made` is handed each label id a "save" made. */
export function meetingProposalStrip(meetingId: string, made: (labelId: string) => void): ProposalStrip {
  const node = el("div", "lbl-strip");
  node.hidden = true;
  let asked: Promise<void> | null = null;
  let stopped = false;

  function show(proposal: Proposal): void {
    const topic = proposal.topics[0];
    if (!topic || stopped) return;
    const more = Math.max(0, topic.meetings - 1);
    const words = el("p", "lbl-strip-words", interpolate(t("lblSuggestMeeting"), { name: topic.name, n: String(more) }));
    const no = el("button", "btn lbl-strip-no", t("lblSuggestMeetingNo"));
    no.type = "button";
    const yes = el("button", "btn go lbl-strip-yes", t("lblCreate"));
    yes.type = "button";
    no.addEventListener("click", () => {
      node.hidden = true;
      answerProposal(proposal.id, "decline").catch((failure: unknown) => accountAround.reportFailure("label_proposal", failure, { answer: "decline" }));
    });
    yes.addEventListener("click", () => {
      no.disabled = yes.disabled = true;
      answerProposal(proposal.id, "save").then(
        (ids) => {
          node.hidden = true;
          for (const id of ids) made(id);
        },
        (failure: unknown) => {
          no.disabled = yes.disabled = false;
          accountAround.reportFailure("label_proposal", failure, { answer: "save" });
        },
      );
    });
    node.replaceChildren(words, no, yes);
    node.hidden = false;
    accountAround.track("label_proposal_shown", { kind: "meeting", topics: 1 });
  }

  return {
    node,
    load() {
      asked ??= meetingProposal(meetingId).then(
        (proposal) => {
          if (proposal) show(proposal);
        },
        () => {
          // Asked again on the next load.
          asked = null;
        },
      );
      return asked;
    },
    stop() {
      stopped = true;
      node.hidden = true;
    },
  };
}
