// The search inside one meeting: hits counted in the raw text of the summary, the transcript
// and the notes, numbered across them in that order, highlighted in whichever tabs the host
// has drawn, stepped through with the field's arrows, and the player moved to a hit's time.

import { t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { track as pageTrack, type Properties } from "../analytics";
import { searchField, type SearchField } from "./field";
import { clearHits, highlightHits, hitTime } from "./hits";
import { loadStemmers, withStemmers } from "./stem";
import { matchCount, queryTerms, searchWords } from "./text";

export type MeetingTab = "summary" | "text" | "notes";
export const MEETING_TABS: readonly MeetingTab[] = ["summary", "text", "notes"];

export type TabCounts = Record<MeetingTab, number>;

export interface DrawnTab {
  tab: MeetingTab;
  root: Element;
}

export interface InMeetingSearchOptions {
  /** The tabs drawn now, each with its root element. */
  drawn: () => readonly DrawnTab[];
  /** The raw text of a tab, drawn or not. */
  textOf: (tab: MeetingTab) => string;
  /** Draws a tab; the host calls `refresh` once it is drawn. */
  goToTab: (tab: MeetingTab) => void;
  /** Moves the player to a time (seconds); true when it moved. */
  seek: (seconds: number) => boolean;
  onCounts: (counts: TabCounts) => void;
}

export interface InMeetingSearchSurroundings {
  track(event: string, properties: Properties): void;
}

export interface InMeetingSearch {
  /** The host element the field goes in. */
  node: HTMLElement;
  open(text?: string): void;
  close(): void;
  isActive(): boolean;
  counts(): TabCounts;
  /** Highlights again after the host redrew any tab. */
  refresh(): void;
  /** Another control moved the player: a hit waiting for its seek gives it up. */
  overruled(): void;
  /** Forgets the terms and marks without touching the page. */
  stop(): void;
}

const noCounts = (): TabCounts => ({ summary: 0, text: 0, notes: 0 });

interface Position {
  tab: MeetingTab;
  n: number;
}

const key = (p: Position): string => `${p.tab}:${p.n}`;

export function inMeetingSearch(options: InMeetingSearchOptions, surroundings: Partial<InMeetingSearchSurroundings> = {}): InMeetingSearch {
  const env: InMeetingSearchSurroundings = { track: pageTrack, ...surroundings };
  const node = el("div", "search-host");
  let field: SearchField | null = null;
  let terms: string[] = [];
  let counts = noCounts();
  let marks = new Map<MeetingTab, HTMLElement[]>();
  let roots: Element[] = [];
  let drawnKey = "";
  let current: number | null = null;
  let lastScrolled: string | null = null;
  let pendingSeek: string | null = null;
  let seekedSent = false;
  let steppedSent = false;

  const total = (): number => counts.summary + counts.text + counts.notes;
  const tellCounts = (): void => options.onCounts({ ...counts });

  const position = (k: number): Position => {
    let n = k;
    for (const tab of MEETING_TABS) {
      if (n < counts[tab]) return { tab, n };
      n -= counts[tab];
    }
    return { tab: "notes", n };
  };

  const markAt = (p: Position): HTMLElement | undefined => marks.get(p.tab)?.[p.n];

  const showCurrent = (): void => {
    for (const list of marks.values()) for (const mark of list) mark.classList.remove("on");
    if (current !== null) markAt(position(current))?.classList.add("on");
    field?.setCount(current ?? -1, total());
  };

  const scroll = (): void => {
    if (current === null) return;
    const p = position(current);
    const mark = markAt(p);
    if (!mark) return;
    if (key(p) !== lastScrolled) {
      mark.scrollIntoView({ behavior: "smooth", block: "center" });
      lastScrolled = key(p);
    }
    if (pendingSeek !== key(p)) return;
    const at = hitTime(mark);
    if (at === null) {
      pendingSeek = null;
    } else if (options.seek(at)) {
      pendingSeek = null;
      if (!seekedSent) {
        seekedSent = true;
        env.track("search_hit_seeked", { tab: p.tab });
      }
    }
  };

  const goTo = (k: number): void => {
    current = k;
    const p = position(k);
    pendingSeek = key(p);
    if (!options.drawn().some((d) => d.tab === p.tab)) {
      options.goToTab(p.tab);
      return;
    }
    showCurrent();
    scroll();
  };

  const refresh = (): void => {
    const drawn = options.drawn();
    const nowKey = drawn.map((d) => d.tab).sort().join(",");
    if (nowKey !== drawnKey) lastScrolled = null;
    drawnKey = nowKey;
    for (const root of new Set([...roots, ...drawn.map((d) => d.root)])) clearHits(root);
    roots = drawn.map((d) => d.root);
    marks = new Map();
    let changed = false;
    for (const { tab, root } of drawn) {
      const found = highlightHits(root, terms);
      marks.set(tab, found);
      // The drawn text is what the user steps through: where it differs from the raw text, it wins.
      if (found.length !== counts[tab]) {
        counts[tab] = found.length;
        changed = true;
      }
    }
    if (changed) tellCounts();
    if (current !== null && current >= total()) current = null;
    showCurrent();
    if (terms.length > 0 && current === null && total() > 0 && drawn.some((d) => d.tab === position(0).tab)) goTo(0);
    else scroll();
  };

  // The stemmers' chunk loads when the finder first opens; a search waits for it.
  const search = (text: string): void => withStemmers(() => field !== null && searchNow(text));

  const searchNow = (text: string): void => {
    terms = queryTerms(text);
    current = null;
    pendingSeek = null;
    counts = noCounts();
    if (terms.length > 0) for (const tab of MEETING_TABS) counts[tab] = matchCount(options.textOf(tab), terms);
    tellCounts();
    refresh();
    if (terms.length > 0) {
      const q = text.trim();
      env.track("search_performed", { scope: "meeting", words: searchWords(q).length, chars: q.length, results: total(), broadened: false });
    }
    if (total() > 0 && current === null) goTo(0);
  };

  const step = (d: -1 | 1): void => {
    const t = total();
    if (t === 0) return;
    if (!steppedSent) {
      steppedSent = true;
      env.track("search_hit_stepped", { scope: "meeting" });
    }
    const c = current ?? (d > 0 ? -1 : 0);
    goTo((c + d + t) % t);
  };

  const forget = (): void => {
    terms = [];
    counts = noCounts();
    marks = new Map();
    current = null;
    pendingSeek = null;
    lastScrolled = null;
  };

  const close = (): void => {
    if (!field) return;
    field.node.remove();
    field = null;
    for (const root of roots) clearHits(root);
    roots = [];
    forget();
    tellCounts();
  };

  return {
    node,
    open(text) {
      const fresh = field === null;
      if (!field) {
        void loadStemmers();
        field = searchField({ placeholder: t("searchInMeeting"), onInput: search, onClose: close, onStep: step });
        node.append(field.node);
        env.track("search_opened", { scope: "meeting" });
      }
      if (text !== undefined) field.input.value = text;
      field.focus();
      if ((fresh || text !== undefined) && field.input.value !== "") search(field.input.value);
    },
    close,
    isActive: () => field !== null,
    counts: () => ({ ...counts }),
    refresh,
    overruled() {
      pendingSeek = null;
    },
    stop() {
      forget();
      roots = [];
    },
  };
}
