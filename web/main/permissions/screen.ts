// The permissions card beside the meetings list and the Permissions section of the settings:
// what is missing, where to switch it on, and the buttons that open the pane and check again.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { actionRow, goButton, plainButton, section } from "../kit/rows";
import type { MissingItem, PermissionsRead } from "../platform/permissions";
import { permissionsAround as around } from "./around";
import {
  fixedList,
  fixedThisRun,
  fixing,
  kindOf,
  lastAnswer,
  noteOpened,
  openedHow,
  readPermissions,
  restartDue,
  setFixedList,
  staleKinds,
  watchPermissions,
} from "./state";

export const CARD_READ_MS = 30_000;
export const SECTION_READ_MS = 2_000;

const titleOf = (key: string): string => {
  const kind = kindOf(key);
  return kind ? t(kind.title) : key;
};
const kindsText = (read: PermissionsRead): string => read.missing.map((m) => m.key).join(",");

/** Reads on focus and on the page coming back, and on a chain of one-shot timers. */
function keepReading(every: number, read: () => Promise<unknown>): () => void {
  let stopped = false;
  let timer: unknown = null;
  const arm = () => {
    if (!stopped) timer = around.setTimeout(() => void run(), every);
  };
  const run = async () => {
    timer = null;
    await read();
    arm();
  };
  const back = () => {
    if (around.visible()) void read();
  };
  if (typeof window !== "undefined") window.addEventListener("focus", back);
  if (typeof document !== "undefined") document.addEventListener("visibilitychange", back);
  arm();
  return () => {
    stopped = true;
    if (timer !== null) around.clearTimeout(timer);
    if (typeof window !== "undefined") window.removeEventListener("focus", back);
    if (typeof document !== "undefined") document.removeEventListener("visibilitychange", back);
  };
}

/** Stops `stop` once `node` has been on the page and has left it (the list was rebuilt). */
function stopWhenGone(node: Element, stop: () => void): void {
  if (typeof MutationObserver === "undefined") return;
  let seen = false;
  const watch = new MutationObserver(() => {
    if (node.isConnected) seen = true;
    else if (seen) {
      watch.disconnect();
      stop();
    }
  });
  watch.observe(document, { childList: true, subtree: true });
}

/**
 * Draws now and on every answer, reads now and every `every` ms; the returned stop (safe to call twice)
 * also runs by itself once `node` has left the page.
 */
function keepDrawn(node: Element, every: number, draw: () => void, read: () => Promise<unknown>): () => void {
  const unwatch = watchPermissions(draw);
  const stopReading = keepReading(every, read);
  let stopped = false;
  const stop = () => {
    if (stopped) return;
    stopped = true;
    unwatch();
    stopReading();
  };
  draw();
  void read();
  stopWhenGone(node, stop);
  return stop;
}

// The card's "shown" event follows the set of missing kinds across rebuilds of the list.
let cardShownFor = "";

export function permissionsCard(): { node: HTMLElement; stop: () => void } {
  const node = el("section", "offer-card perm-card");
  node.dataset.card = "permissions";
  node.hidden = true;
  const draw = () => {
    const read = lastAnswer();
    if (!read || read.missing.length === 0) {
      // A permission missing again later is a new set to tell of.
      if (read) cardShownFor = "";
      node.hidden = true;
      node.replaceChildren();
      return;
    }
    node.hidden = false;
    const missing = kindsText(read);
    if (missing !== cardShownFor && around.visible()) {
      cardShownFor = missing;
      around.track("permissions_card_shown", { missing, count: read.missing.length, surface: around.surface() });
    }
    const head = el("h3", "offer-head");
    head.append(icon("toggle-right", 22), el("span", "", t("permCardHead")));
    const body = el("p", "offer-why", interpolate(t("permCardBody"), { what: read.missing.map((m) => titleOf(m.key)).join(" · ") }));
    const show = goButton(t("permShow"), () => {
      around.track("permissions_card_pressed", { missing, surface: around.surface() });
      around.openSettings("permissions");
    });
    node.replaceChildren(head, body, show);
  };
  const stop = keepDrawn(node, CARD_READ_MS, draw, readPermissions);
  return { node, stop };
}

const pathText = (item: MissingItem): string => item.where.join(" › ");

function whereText(item: MissingItem): string {
  const path = pathText(item);
  if (item.steps && item.steps.length) return interpolate(t("permWhereAll"), { path });
  if (item.note) return interpolate(t("permWhereSteps"), { path });
  return interpolate(t("permWhere"), { path, app: "Vesk" });
}

/** What the row was drawn from: a check's text stays only while this stays the same. */
const rowSign = (item: MissingItem): string => JSON.stringify(item);

export function permissionsSection(): { node: HTMLElement; reload: () => Promise<void>; stop: () => void } {
  const box = section("toggle-right", t("permPlace"));
  box.node.dataset.section = "permissions";
  const surface = () => around.surface();
  let opened = false;
  const staleSent = new Set<string>();
  const checks = new Map<string, { text: string; sign: string | null }>();
  const status = new Map<string, string>();
  const checking = new Set<string>();
  /** A check whose row went away (the permission came back): said once under the section. */
  let saidAfter: string | null = null;
  let lastStale = "";

  const redraw = () => {
    const read = lastAnswer();
    const adapter = around.adapter();
    const rows: Node[] = [];
    if (!read) {
      box.body.replaceChildren();
      return;
    }
    if (!opened) {
      opened = true;
      around.track("permissions_opened", { missing: kindsText(read), count: read.missing.length, surface: surface() });
    }
    if (read.missing.some((m) => m.ask !== true)) rows.push(el("p", "set-hint perm-intro", t("permIntro")));
    if (read.missing.length && read.otherCopy === true) rows.push(el("p", "set-hint perm-copies", t("permTwoCopies")));
    const missing = new Set(read.missing.map((m) => m.key));
    const due = restartDue().filter((k) => !missing.has(k));
    const restart = adapter?.restart;
    if (due.length && restart) {
      const what = due.map(titleOf).join(" · ");
      const go = goButton(t("permRestartGo"), async () => {
        around.track("permission_restart_pressed", { which: due.join(","), surface: surface() });
        try {
          await restart.call(adapter);
        } catch (error) {
          around.reportFailure("permission_restart", error);
        }
      });
      rows.push(actionRow({ label: t("permRestart"), hint: interpolate(t("permRestartWhy"), { what }), button: go }));
    } else if (!read.missing.length) {
      rows.push(el("div", "set-row perm-all-good", t("permAllGood")));
    }
    if (!read.missing.length && saidAfter) rows.push(el("p", "set-say perm-said", saidAfter));
    const stale = new Set(staleKinds(read));
    for (const item of read.missing) rows.push(row(item, read, stale.has(item.key)));
    box.body.replaceChildren(...rows);
  };

  function row(item: MissingItem, read: PermissionsRead, stale: boolean): HTMLElement {
    const adapter = around.adapter();
    const kind = item.key;
    const canAsk = item.ask === true;
    const node = el("div", "perm-row");
    node.dataset.kind = kind;
    const words = node.appendChild(el("div", "set-words wraps"));
    words.append(el("span", "set-name", titleOf(kind)));
    if (!canAsk) words.append(el("span", "set-value perm-where", whereText(item)));
    const why = kindOf(kind)?.why;
    const hint = [why ? t(why) : "", item.lastRecording === true ? t("permLastRecording") : ""].filter(Boolean).join(" ");
    if (hint) words.append(el("span", "set-hint", hint));
    if (read.otherCopy === true && (kind === "accessibility" || kind === "input") && read.copy) {
      words.append(el("span", "set-hint", t(read.copy === "store" ? "permThisStore" : "permThisDirect")));
    }

    const offerFix = stale && item.canReset === true && typeof adapter?.fix === "function" && !fixedThisRun.has(kind);
    const buttons = node.appendChild(el("div", "btn-group"));
    const openLabel = t(canAsk ? "permAllow" : "permOpen");
    buttons.append((offerFix ? plainButton : goButton)(openLabel, () => open(item)));
    if (typeof adapter?.check === "function") {
      const again = plainButton(t(checking.has(kind) ? "permChecking" : "permCheck"), () => check(kind));
      again.classList.add("perm-check");
      again.disabled = checking.has(kind);
      buttons.append(again);
    }
    if (item.steps?.length) {
      const steps = node.appendChild(el("ol", "perm-steps"));
      for (const step of item.steps) {
        const li = steps.appendChild(el("li", step.off ? "off" : "", step.off ? interpolate(t("permStepOff"), { name: step.name }) : `«${step.name}»`));
        li.dataset.off = step.off ? "true" : "false";
      }
    }
    if (item.note) node.append(el("p", "set-hint perm-note", item.note));
    if (stale) {
      const staleBox = node.appendChild(el("div", "perm-stale"));
      staleBox.append(el("p", "", t("permStale")));
      if (read.copy) staleBox.append(el("p", "set-hint", t(read.copy === "store" ? "permThisStore" : "permThisDirect")));
      if (offerFix) {
        staleBox.append(goButton(t("permFix"), () => fix(kind)), el("p", "set-hint", t("permFixNote")));
      } else {
        staleBox.append(el("p", "set-hint", t("permStaleManual")));
      }
      if (!staleSent.has(kind)) {
        staleSent.add(kind);
        around.track("permission_stale_shown", {
          which: kind,
          copy: read.copy ?? null,
          other_copy: read.otherCopy === true,
          fix: offerFix ? "reset" : "manual",
          surface: surface(),
        });
      }
    }
    const checked = checks.get(kind);
    if (checked && checked.sign === rowSign(item)) node.append(el("p", "set-say perm-checked", checked.text));
    const line = status.get(kind);
    node.append(el("p", "set-say perm-status", line ?? ""));
    return node;
  }

  async function open(item: MissingItem): Promise<void> {
    const adapter = around.adapter();
    const kind = item.key;
    noteOpened(kind);
    let how: unknown = null;
    try {
      how = adapter?.open ? await adapter.open(kind) : null;
    } catch (error) {
      around.reportFailure("permission_open", error);
    }
    const said = typeof how === "string" && how !== "" ? how : "failed";
    openedHow.set(kind, said);
    around.track("permission_pane_opened", { which: kind, how: said, surface: surface() });
    if (said === "failed") status.set(kind, item.ask === true ? `${t("permOpenFailed")} ${whereText(item)}` : t("permOpenFailed"));
    else status.delete(kind);
    redraw();
  }

  async function check(kind: string): Promise<void> {
    const adapter = around.adapter();
    if (!adapter?.check || checking.has(kind)) return;
    checking.add(kind);
    redraw();
    let text: string;
    try {
      const answer = await adapter.check(kind);
      around.track("permission_check", {
        which: kind,
        result: answer.result,
        cause: answer.cause ?? null,
        opened: openedHow.has(kind),
        surface: surface(),
      });
      text = answer.say;
    } catch (error) {
      around.reportFailure("permission_check", error);
      text = t("permCheckFailed");
    }
    await readPermissions();
    checking.delete(kind);
    const item = lastAnswer()?.missing.find((m) => m.key === kind);
    checks.set(kind, { text, sign: item ? rowSign(item) : null });
    saidAfter = item ? null : text;
    redraw();
  }

  async function fix(kind: string): Promise<void> {
    const adapter = around.adapter();
    if (!adapter?.fix || fixing.has(kind)) return;
    fixing.add(kind);
    around.track("permission_fix_pressed", { which: kind, surface: surface() });
    const fixed = fixedList();
    if (!fixed.includes(kind)) setFixedList([...fixed, kind]);
    let outcome = "failed";
    try {
      const answer = await adapter.fix(kind);
      if (typeof answer === "string" && answer) outcome = answer;
    } catch (error) {
      around.reportFailure("permission_fix", error);
    }
    fixing.delete(kind);
    around.track("permission_fix_done", { which: kind, outcome, surface: surface() });
    if (outcome === "reset") {
      noteOpened(kind);
    } else {
      setFixedList(fixedList().filter((k) => k !== kind));
      fixedThisRun.add(kind);
      if (outcome === "failed") around.reportFailure("permission_fix", new Error(`fix ${kind}: failed`));
    }
    redraw();
  }

  const read = async () => {
    await readPermissions();
    const stale = staleKinds().join(",");
    if (stale !== lastStale) {
      lastStale = stale;
      redraw();
    }
  };
  const stop = keepDrawn(box.node, SECTION_READ_MS, redraw, read);
  return {
    node: box.node,
    reload: async () => {
      await read();
      redraw();
    },
    stop,
  };
}

/** Forgets the card's last shown set (for tests). */
export function resetPermissionsCard(): void {
  cardShownFor = "";
}
