// The search over all meetings, in the meetings list's header: the meetings listed now whose
// titles match come first, then the server's answer replaces them. Each typed change starts a
// generation; an answer of an older one, or of another scope, is dropped.

import { dayMonth, t, type StringKey } from "../../core/index";
import { el, empty } from "../../trigger-key/dom";
import { track as pageTrack, type Properties } from "../analytics";
import { search as searchMeetings } from "../endpoints";
import { reportFailure as pageReportFailure } from "../reports";
import { searchField, type FieldTimers, type SearchField } from "./field";
import { highlightTitle, markedSnippet } from "./hits";
import { loadStemmers, withStemmers } from "./stem";
import { matchCount, queryTerms, searchWords } from "./text";

export type SearchScope = "mine" | "org";

/** A meeting as the list shows it. */
export interface MeetingItem {
  id: string;
  title: string | null;
  startedAt: string;
  durationSec: number;
}

export interface MeetingSearchOptions {
  /** The screen's header: its elements are hidden while the field is in it. */
  head: HTMLElement;
  /** The list element the rows are drawn into. */
  body: HTMLElement;
  /** The meetings listed now. */
  items: () => readonly MeetingItem[];
  /** The scope the list shows now; read when a search is sent and when its answer arrives. */
  scope: () => SearchScope;
  onOpen: () => void;
  onClose: () => void;
  onPick: (id: string, query: string) => void;
}

export interface MeetingSearchSurroundings extends FieldTimers {
  /** GET /v1/search; the catalogue leaves out meetings deleted on this device. */
  search(q: string, scope: SearchScope): Promise<unknown>;
  track(event: string, properties: Properties): void;
  reportFailure(kind: string, error: unknown, properties: Properties): void;
  now(): number;
}

export interface MeetingSearch {
  open(): void;
  close(): void;
  isActive(): boolean;
  /** Drops every answer still on its way, touching nothing on the page. */
  stop(): void;
}

const LIMIT = 12;
const DEBOUNCE_MS = 250;
const SNIPPETS = 2;

const FIELD_LABELS: Record<string, StringKey> = {
  title: "titleField",
  notes: "notes",
  summary: "summary",
  transcript: "text",
};

function pageSurroundings(): MeetingSearchSurroundings {
  return {
    search: (q, scope) => searchMeetings(q, LIMIT, scope === "org" ? "org" : null),
    track: pageTrack,
    reportFailure: (kind, error, properties) => void pageReportFailure(kind, error, properties),
    now: () => Date.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
  };
}

/** A meeting's start date and length as a row shows them: "4 Mar · 32 min", the year when not this one. */
export function meetingWhen(startedAt: string, durationSec: number, today = new Date()): string {
  const start = new Date(startedAt);
  const parts: string[] = [];
  if (!Number.isNaN(start.getTime())) {
    const year = start.getFullYear() === today.getFullYear() ? undefined : start.getFullYear();
    parts.push(dayMonth(start.getDate(), start.getMonth(), year));
  }
  if (Number.isFinite(durationSec) && durationSec > 0) parts.push(`${Math.max(1, Math.round(durationSec / 60))} ${t("min")}`);
  return parts.join(" · ");
}

interface Hit {
  field: string;
  text: string;
}

interface Result {
  id: string;
  title: string | null;
  startedAt: string;
  durationSec: number;
  hits: Hit[];
}

/** The results the server answered, each with what a row needs; entries without an id are skipped. */
function readResults(answer: unknown): { results: Result[]; broadened: boolean } {
  const a = (typeof answer === "object" && answer !== null ? answer : {}) as { results?: unknown; broadened?: unknown };
  const results: Result[] = [];
  for (const entry of Array.isArray(a.results) ? a.results : []) {
    if (typeof entry !== "object" || entry === null) continue;
    const r = entry as Record<string, unknown>;
    if (typeof r.id !== "string") continue;
    const hits = (Array.isArray(r.hits) ? r.hits : []).flatMap((h): Hit[] => {
      const hit = h as { field?: unknown; text?: unknown } | null;
      return typeof hit?.text === "string" ? [{ field: typeof hit.field === "string" ? hit.field : "", text: hit.text }] : [];
    });
    results.push({
      id: r.id,
      title: typeof r.title === "string" && r.title !== "" ? r.title : null,
      startedAt: typeof r.startedAt === "string" ? r.startedAt : "",
      durationSec: typeof r.durationSec === "number" ? r.durationSec : 0,
      hits,
    });
  }
  return { results, broadened: a.broadened === true };
}

function state(titleKey: StringKey, hintKey: StringKey): HTMLElement {
  const box = el("div", "search-state");
  box.append(el("p", "search-state-title", t(titleKey)), el("p", "search-state-hint", t(hintKey)));
  return box;
}

export function meetingSearch(options: MeetingSearchOptions, surroundings: Partial<MeetingSearchSurroundings> = {}): MeetingSearch {
  const env: MeetingSearchSurroundings = { ...pageSurroundings(), ...surroundings };
  const { head, body } = options;
  let field: SearchField | null = null;
  let hidden: [HTMLElement, boolean][] = [];
  let generation = 0;
  let picked = false;

  const show = (...nodes: Node[]): void => {
    empty(body);
    body.append(...nodes);
  };

  const row = (id: string, title: Node, snippets: Node[], when: string): HTMLButtonElement => {
    const button = el("button", "row");
    button.type = "button";
    button.dataset.id = id;
    const name = el("span", "row-title");
    name.append(title);
    button.append(name, ...snippets, el("span", "row-when", when));
    button.addEventListener("click", () => pick(id));
    return button;
  };

  const titleNode = (title: string | null, terms: readonly string[]): Node =>
    title ? highlightTitle(title, terms) : document.createTextNode(t("untitled"));

  const snippetNode = (hit: Hit): HTMLElement => {
    const line = el("span", "row-snippet");
    const label = FIELD_LABELS[hit.field];
    if (label) line.append(el("span", "row-snippet-field", t(label)), document.createTextNode(" "));
    line.append(markedSnippet(hit.text));
    return line;
  };

  const pick = (id: string): void => {
    if (!field) return;
    picked = true;
    env.track("search_result_opened", { chars: field.input.value.length });
    options.onPick(id, field.input.value.trim());
  };

  const input = (text: string): void => {
    if (!field) return;
    const current = field;
    const q = text.trim();
    const mine = ++generation;
    const words = searchWords(q);
    if (words.length === 0) {
      current.busy(false);
      show(state("searchPrompt", "searchHint"));
      return;
    }
    const terms = queryTerms(q);
    const local = options.items().filter((m) => m.title !== null && m.title !== "" && matchCount(m.title, terms) > 0);
    const localRows = local.map((m) => row(m.id, titleNode(m.title, terms), [], meetingWhen(m.startedAt, m.durationSec)));
    show(...localRows);
    current.busy(true);

    const scope = options.scope();
    const sentAt = env.now();
    const facts = { words: words.length, chars: q.length };
    const stale = () => mine !== generation || options.scope() !== scope;
    env.search(q, scope).then(
      (answer) => {
        if (stale()) return;
        current.busy(false);
        const { results, broadened } = readResults(answer);
        env.track("search_performed", { scope: "global", ...facts, results: results.length, broadened, ms: env.now() - sentAt });
        if (results.length === 0) {
          show(state("noMatches", "noMatchesHint"));
          return;
        }
        const rows = results.map((r) =>
          row(r.id, titleNode(r.title, []), r.hits.slice(0, SNIPPETS).map(snippetNode), meetingWhen(r.startedAt, r.durationSec)),
        );
        show(...(broadened ? [el("p", "search-note", t("broadened"))] : []), ...rows);
      },
      (error: unknown) => {
        if (stale()) return;
        current.busy(false);
        env.reportFailure("search", error, { scope, ...facts });
        // What this device holds stays in view, with the failure under it.
        body.append(el("div", "error-box", t("searchFailed")));
      },
    );
  };

  const close = (): void => {
    if (!field) return;
    if (!picked) env.track("search_abandoned", { scope: "global", chars: field.input.value.trim().length });
    field.node.remove();
    field = null;
    for (const [node, was] of hidden) node.hidden = was;
    hidden = [];
    generation++;
    options.onClose();
  };

  return {
    open() {
      if (field) {
        field.focus();
        return;
      }
      options.onOpen();
      void loadStemmers();
      hidden = [...head.children].filter((c): c is HTMLElement => c instanceof HTMLElement).map((c) => [c, c.hidden]);
      for (const [node] of hidden) node.hidden = true;
      picked = false;
      field = searchField({
        placeholder: t("searchMeetings"),
        debounceMs: DEBOUNCE_MS,
        onInput: (text) => withStemmers(() => input(text)),
        onClose: close,
        timers: { setTimeout: env.setTimeout, clearTimeout: env.clearTimeout },
      });
      head.append(field.node);
      field.focus();
      env.track("search_opened", { scope: "global" });
      show(state("searchPrompt", "searchHint"));
    },
    close,
    isActive: () => field !== null,
    stop() {
      generation++;
    },
  };
}
