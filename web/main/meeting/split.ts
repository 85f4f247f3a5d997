// The card that proposes to split a long recording into the separate meetings the server found
// in it. Its ticks survive redraws of the screen; an answer given on this page is not asked again.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { initials } from "../../trigger-key/people";
import { durationWords, timeOfDay } from "../../trigger-key/times";

type Json = Record<string, unknown>;

export const NAMES_SHOWN = 4;

export interface Piece {
  fromSec: number;
  toSec: number;
  startedAt: string | null;
  title: string | null;
  labels: string[];
}

export interface Suggestion {
  pieces: Piece[];
  why: string[];
}

export interface SplitMeeting {
  id: string;
  status?: unknown;
  durationSec?: unknown;
  splitSuggestion?: unknown;
}

export interface SplitSurroundings {
  split(id: string, at: number[]): Promise<unknown>;
  keepOne(id: string): Promise<unknown>;
  track(event: string, properties: Record<string, unknown>): void;
  reportFailure(kind: string, error: unknown, properties: Record<string, unknown>): void;
}

const isObject = (v: unknown): v is Json => typeof v === "object" && v !== null && !Array.isArray(v);
const finite = (v: unknown): v is number => typeof v === "number" && Number.isFinite(v);

/** The suggestion read strictly: pieces without their seconds are left out. */
export function readSuggestion(value: unknown): Suggestion | null {
  if (!isObject(value) || !Array.isArray(value.pieces)) return null;
  const pieces = value.pieces
    .filter((p): p is Json => isObject(p) && finite(p.fromSec) && finite(p.toSec))
    .map((p) => ({
      fromSec: p.fromSec as number,
      toSec: p.toSec as number,
      startedAt: typeof p.startedAt === "string" ? p.startedAt : null,
      title: typeof p.title === "string" && p.title.trim() !== "" ? p.title : null,
      labels: Array.isArray(p.labels) ? p.labels.filter((l): l is string => typeof l === "string") : [],
    }));
  const why = Array.isArray(value.why) ? value.why.filter((w): w is string => typeof w === "string") : [];
  return { pieces, why };
}

/**
 * The cut points: the start of every ticked piece but the first ticked one. An unticked piece
 * stays with the ticked piece before it (or with the first ticked one when none comes before).
 */
export function splitCuts(pieces: readonly Pick<Piece, "fromSec">[], ticked: readonly boolean[]): number[] {
  const chosen = pieces.filter((_p, i) => ticked[i] === true);
  return chosen.slice(1).map((p) => p.fromSec);
}

function whyText(why: readonly string[]): string {
  const topic = why.includes("topic");
  const calendar = why.includes("calendar");
  return t(topic && calendar ? "scWhyAll" : topic ? "scWhyTopic" : calendar ? "scWhyCalendar" : "scWhyVoices");
}

function clockOf(iso: string | null, plusSec: number): string {
  if (!iso) return "";
  const at = Date.parse(iso);
  return Number.isFinite(at) ? timeOfDay(at + plusSec * 1000) : "";
}

interface CardState {
  ticks: boolean[];
  busy: boolean;
  failed: boolean;
}

/** What one page remembers of the cards: their state by meeting and pieces, the answered, the shown. */
export class SplitMemory {
  readonly states = new Map<string, CardState>();
  readonly answered = new Set<string>();
  readonly shown = new Set<string>();
}

export const pageSplitMemory = new SplitMemory();

export interface SplitCardOptions {
  /** The user's own meeting, which the user may edit. */
  allowed: boolean;
  refresh(): void;
  /** The meeting's speaker names by label. */
  names: Readonly<Record<string, string>>;
  memory?: SplitMemory;
}

/** The split card drawn into the container (emptied when there is no card to show); answers whether it shows. */
export function splitCard(container: HTMLElement, meeting: SplitMeeting, options: SplitCardOptions, around: SplitSurroundings): boolean {
  const memory = options.memory ?? pageSplitMemory;
  const suggestion = readSuggestion(meeting.splitSuggestion);
  if (!options.allowed || meeting.status !== "done" || !suggestion || suggestion.pieces.length < 2 || memory.answered.has(meeting.id)) {
    container.replaceChildren();
    return false;
  }
  const { pieces, why } = suggestion;
  const key = `${meeting.id}|${pieces.map((p) => p.fromSec).join(",")}`;
  let state = memory.states.get(key);
  if (!state) memory.states.set(key, (state = { ticks: pieces.map(() => true), busy: false, failed: false }));
  const card: CardState = state;
  if (!memory.shown.has(meeting.id)) {
    memory.shown.add(meeting.id);
    around.track("split_card_shown", {
      proposed: pieces.length,
      duration_sec: finite(meeting.durationSec) ? meeting.durationSec : null,
      by_topic: why.includes("topic"),
      by_calendar: why.includes("calendar"),
    });
  }

  const pieceName = (piece: Piece, n: number): string => piece.title ?? interpolate(t("scUntitled"), { n: String(n) });
  const who = (piece: Piece): HTMLElement | null => {
    const named = [...new Set(piece.labels)].map((l) => (options.names[l] ?? "").trim()).filter((n) => n !== "");
    if (named.length === 0) return null;
    const line = el("span", "sc-who");
    const marks = line.appendChild(el("span", "sc-marks"));
    for (const name of named.slice(0, NAMES_SHOWN)) marks.append(el("span", "sc-mark", initials(name).toLocaleUpperCase()));
    const more = named.length > NAMES_SHOWN ? ` +${named.length - NAMES_SHOWN}` : "";
    line.append(el("span", "sc-names", `${named.slice(0, NAMES_SHOWN).join(", ")}${more}`));
    return line;
  };

  function draw(): void {
    const node = el("div", "split-card");
    node.append(el("div", "sc-title", interpolate(t("scTitle"), { n: String(pieces.length) })), el("p", "sc-why", whyText(why)));
    const list = node.appendChild(el("div", "sc-pieces"));
    pieces.forEach((piece, i) => {
      const name = pieceName(piece, i + 1);
      const row = list.appendChild(el("label", "sc-piece"));
      const box = row.appendChild(el("input", "sc-tick"));
      box.type = "checkbox";
      box.checked = card.ticks[i] === true;
      box.disabled = card.busy;
      box.setAttribute("aria-label", `${t("scTick")}: ${name}`);
      box.addEventListener("change", () => {
        if (card.busy) return;
        card.ticks[i] = box.checked;
        draw();
      });
      const text = row.appendChild(el("span", "sc-piece-text"));
      const from = clockOf(piece.startedAt, 0);
      const to = clockOf(piece.startedAt, piece.toSec - piece.fromSec);
      const when = from && to ? `${from} – ${to} · ` : "";
      text.append(el("span", "sc-when", `${when}${durationWords(piece.toSec - piece.fromSec)}`), el("span", "sc-name", name));
      const people = who(piece);
      if (people) text.append(people);
    });
    const ticked = card.ticks.filter(Boolean).length;
    const buttons = node.appendChild(el("div", "sc-buttons"));
    const split = buttons.appendChild(el("button", "btn go sc-split", card.busy ? t("scSplitting") : ticked >= 2 ? interpolate(t("scSplit"), { n: String(ticked) }) : t("scSplitBare")));
    split.type = "button";
    split.disabled = card.busy || ticked < 2;
    const one = buttons.appendChild(el("button", "btn sc-one", t("scOne")));
    one.type = "button";
    one.disabled = card.busy;
    if (card.failed) node.append(el("p", "bad sc-failed", t("scFailed")));

    split.addEventListener("click", () => {
      const cuts = splitCuts(pieces, card.ticks);
      card.busy = true;
      card.failed = false;
      draw();
      around.split(meeting.id, cuts).then(
        () => {
          card.busy = false;
          memory.answered.add(meeting.id);
          container.replaceChildren();
          options.refresh();
        },
        (error: unknown) => {
          card.busy = false;
          card.failed = true;
          around.reportFailure("split_card_split", error, { proposed: pieces.length, chosen: cuts.length + 1 });
          if (container.querySelector(".split-card")) draw();
        },
      );
    });
    one.addEventListener("click", () => {
      card.busy = true;
      card.failed = false;
      draw();
      around.keepOne(meeting.id).then(
        () => {
          card.busy = false;
          memory.answered.add(meeting.id);
          container.replaceChildren();
        },
        (error: unknown) => {
          card.busy = false;
          around.reportFailure("split_card_one", error, { proposed: pieces.length });
          if (container.querySelector(".split-card")) draw();
        },
      );
    });
    container.replaceChildren(node);
  }

  draw();
  return true;
}
