// Two small settings rows fed by the account answer: "Offer to send the summary" (the account's
// `notesNudge`) and "Promised to-dos go to" (its `todoDest`). Each keeps its field of every
// account answer, unless a change of its own began after that answer was asked for.

import { t } from "../core/index";
import { el } from "../trigger-key/dom";
import { icon } from "../trigger-key/elements";
import { takeFromAnswer } from "./account/index";
import { section as settingsSection, switchRow } from "./kit/index";

type Say = (text: string, bad?: boolean) => void;

export interface SummaryRowsSurroundings {
  /** Asks the account answer again (GET /v1/me); the takers below get their fields from it. */
  refresh(): Promise<void>;
  setNotesNudge(on: boolean): Promise<unknown>;
  setTodoDest(dest: null): Promise<unknown>;
  /** Forgets the to-do offers the page loaded per meeting, so they are asked again. */
  forgetPromiseOffers(): void;
  requestFailed(kind: string, error: unknown, properties?: Record<string, unknown>): void;
}

// ---- what the account answer says ----

let nudge: boolean | undefined;
let nudgeGen = 0;
let switching = false;
let todoDest: string | null = null;
let todoGen = 0;
const listeners = new Set<() => void>();
const tell = () => [...listeners].forEach((listener) => listener());

takeFromAnswer(
  (answer) => {
    // An answer that arrives while a switch runs may predate it: the switch's answer wins.
    if (switching) return;
    const before = nudge;
    nudge = typeof answer.notesNudge === "boolean" ? answer.notesNudge : undefined;
    if (before !== nudge) tell();
  },
  () => nudgeGen,
);
takeFromAnswer(
  (answer) => {
    const before = todoDest;
    todoDest = typeof answer.todoDest === "string" && answer.todoDest !== "" ? answer.todoDest : null;
    if (before !== todoDest) tell();
  },
  () => todoGen,
);

export const notesNudge = (): boolean | undefined => nudge;
export const todoDestination = (): string | null => todoDest;

/** On a change of account: both fields are unknown again. */
export function resetSummaryRows(): void {
  nudge = undefined;
  todoDest = null;
  nudgeGen += 1;
  todoGen += 1;
  switching = false;
  tell();
}

function watch(listener: () => void): () => void {
  listeners.add(listener);
  return () => listeners.delete(listener);
}

// ---- the rows ----

export interface Row {
  node: HTMLElement;
  reload(): void;
  stop(): void;
}

/** "Offer to send the summary": drawn only while the account answer holds a yes or no. */
export function notesNudgeRow(around: SummaryRowsSurroundings, say: Say): Row {
  const node = el("section", "set-section set-section-more");
  const draw = () => {
    node.hidden = typeof nudge !== "boolean";
    if (node.hidden) {
      node.replaceChildren();
      return;
    }
    if (node.firstChild) return;
    const row = switchRow({
      setting: "notes-nudge",
      label: t("nudgeRow"),
      after: el("p", "set-note", t("nudgeNote")),
      on: () => nudge === true,
      say: (text, bad) => say(text, bad),
      set: async (on: boolean) => {
        nudgeGen += 1;
        switching = true;
        try {
          const answer = await around.setNotesNudge(on);
          if (typeof answer === "boolean") nudge = answer;
        } finally {
          switching = false;
          nudgeGen += 1;
          tell();
        }
      },
      watch: (redraw) => watch(redraw),
    });
    row.dataset.setting = "notes-nudge";
    node.replaceChildren(row);
  };
  const stop = watch(draw);
  draw();
  return { node, reload: () => void around.refresh(), stop };
}

const destName = (dest: string): string => (dest === "reminders" ? t("tdRem") : t("tdToDo"));

/** "Promised to-dos go to": only while the account has chosen a destination. */
export function todoDestRow(around: SummaryRowsSurroundings, say: Say): Row {
  const node = el("div", "set-todo-dest");
  let busy = false;
  const draw = () => {
    const dest = todoDest;
    if (dest === null) {
      node.replaceChildren();
      return;
    }
    const part = settingsSection("check", t("tdSettingsRow"));
    part.node.dataset.setting = "todo-dest";
    const row = part.body.appendChild(el("div", "set-row"));
    row.append(icon("check", 16), el("span", "set-name", destName(dest)));
    const ask = row.appendChild(el("button", "btn", t("tdAskEach")));
    ask.type = "button";
    ask.disabled = busy;
    ask.addEventListener("click", async () => {
      if (busy) return;
      busy = true;
      ask.disabled = true;
      todoGen += 1;
      try {
        const answer = await around.setTodoDest(null);
        todoDest = typeof answer === "string" && answer !== "" ? answer : null;
        around.forgetPromiseOffers();
      } catch (error) {
        around.requestFailed("todo_dest_set", error, { destination: "ask" });
        say(t("shErr"), true);
      } finally {
        busy = false;
        todoGen += 1;
        tell();
        draw();
      }
    });
    node.replaceChildren(part.node);
  };
  const stop = watch(draw);
  draw();
  return { node, reload: () => void around.refresh(), stop };
}
