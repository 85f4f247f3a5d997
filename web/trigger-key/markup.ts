// The light text markup in which summaries and answers arrive, transcript turns, speaker names
// and time chips.

import { t } from "../core/index";
import { el } from "./dom";

export type Span = { kind: "text"; text: string } | { kind: "bold"; text: string } | { kind: "at"; stamp: string };
export type Block = { kind: "p"; spans: Span[] } | { kind: "h"; spans: Span[] } | { kind: "list"; items: Span[][] };

const LIST_ITEM = /^[-*•] /;
const HEADING = /^#{1,6} (.+)$/;
const BOLD_HEADING = /^\*\*([^*]+)\*\*(?:\s*—)?$/;
// What may begin a block of its own; within a list, a line that looks like none of these (or is
// indented) still belongs to the last item.
const BLOCK_START = /^(?:#{1,6} |\*\*|>|\||\d{1,9}[.)] |(?:-{3,}|\*{3,}|_{3,})$)/;
const INLINE = /\*\*([^*]+)\*\*|\[(\d{1,2}:\d{2}(?::\d{2})?)\]/g;

/** A line's spans: bold parts, bracketed time stamps and the text around them. */
export function readSpans(line: string): Span[] {
  const spans: Span[] = [];
  let at = 0;
  const text = (upTo: number) => {
    if (upTo > at) spans.push({ kind: "text", text: line.slice(at, upTo) });
  };
  for (const m of line.matchAll(INLINE)) {
    text(m.index);
    if (m[1] !== undefined) spans.push({ kind: "bold", text: m[1] });
    else spans.push({ kind: "at", stamp: m[2] ?? "" });
    at = m.index + m[0].length;
  }
  text(line.length);
  return spans;
}

function continueItem(item: Span[], spans: Span[]): void {
  for (const span of [{ kind: "text", text: " " } as Span, ...spans]) {
    const last = item[item.length - 1];
    if (span.kind === "text" && last?.kind === "text") last.text += span.text;
    else item.push({ ...span });
  }
}

export function readMarkup(text: string): Block[] {
  const blocks: Block[] = [];
  let list: Span[][] | null = null;
  for (const raw of text.split("\n")) {
    const line = raw.trim();
    if (line === "") {
      list = null;
      continue;
    }
    if (LIST_ITEM.test(line)) {
      if (list === null) {
        list = [];
        blocks.push({ kind: "list", items: list });
      }
      list.push(readSpans(line.slice(2).trim()));
      continue;
    }
    const last = list?.[list.length - 1];
    if (last && (/^[ \t]/.test(raw) || !BLOCK_START.test(line))) {
      continueItem(last, readSpans(line));
      continue;
    }
    list = null;
    const heading = HEADING.exec(line) ?? BOLD_HEADING.exec(line);
    if (heading?.[1] !== undefined) blocks.push({ kind: "h", spans: readSpans(heading[1].trim()) });
    else blocks.push({ kind: "p", spans: readSpans(line) });
  }
  return blocks;
}

/** Seconds of a stamp such as 1:02:03, its parts read as base-60 digits. */
export function stampSeconds(stamp: string): number {
  return stamp.split(":").reduce((total, part) => total * 60 + Number(part), 0);
}

/** A time in the recording; with a seek action, a button that plays from there. */
export function timeChip(stamp: string, onSeek?: (seconds: number) => void): HTMLElement {
  const seconds = stampSeconds(stamp);
  if (!onSeek) {
    const chip = el("span", "at-chip", stamp);
    chip.dataset.at = String(seconds);
    return chip;
  }
  const chip = el("button", "at-chip on", stamp);
  chip.type = "button";
  chip.dataset.at = String(seconds);
  chip.setAttribute("aria-label", `${t("listenFrom")} ${stamp}`);
  chip.addEventListener("click", (event) => {
    event.stopPropagation();
    onSeek(seconds);
  });
  return chip;
}

export type SpeakerNames = Readonly<Record<string, string>>;

const SPEAKER_LABEL = /^speaker_(\d+)$/i;

export function speakerName(label: string, names?: SpeakerNames | null): string {
  const named = names && Object.hasOwn(names, label) ? names[label] : undefined;
  if (typeof named === "string" && named.trim() !== "") return named.trim();
  const m = SPEAKER_LABEL.exec(label);
  if (m?.[1] !== undefined) return `${t("speaker")} ${Number(m[1]) + 1}`;
  return label !== "" ? label : t("speaker");
}

// A label standing alone: no letter, digit or underscore touches it on either side.
const LABEL_IN_TEXT = /(?<![\p{L}\p{N}_])speaker_(\d+)(?![\p{L}\p{N}_])/giu;

/** Every speaker label standing alone in the text, replaced by namer(label, N + 1). */
export function replaceSpeakers(text: string, namer: (label: string, n: number) => string): string {
  return text.replace(LABEL_IN_TEXT, (_match, n: string) => namer(`speaker_${n}`, Number(n) + 1));
}

export type SpeakerPiece = string | { label: string };

/** The text cut into plain pieces and speaker labels at the places replaceSpeakers uses. */
export function splitSpeakers(text: string): SpeakerPiece[] {
  const pieces: SpeakerPiece[] = [];
  let at = 0;
  for (const m of text.matchAll(LABEL_IN_TEXT)) {
    if (m.index > at) pieces.push(text.slice(at, m.index));
    pieces.push({ label: `speaker_${m[1]}` });
    at = m.index + m[0].length;
  }
  if (at < text.length) pieces.push(text.slice(at));
  return pieces;
}

/**
 * The blocks of a markup text as elements. Plain text has its speaker labels replaced by names,
 * unless a text maker is given, which then makes the nodes of every piece of plain text.
 */
export function renderMarkup(
  text: string,
  onSeek?: ((seconds: number) => void) | null,
  names?: SpeakerNames | null,
  textMaker?: ((text: string) => Node) | null,
): DocumentFragment {
  const plain = (value: string): Node =>
    textMaker ? textMaker(value) : document.createTextNode(replaceSpeakers(value, (label) => speakerName(label, names)));
  const fill = (into: HTMLElement, spans: Span[]) => {
    for (const span of spans) {
      if (span.kind === "at") into.append(timeChip(span.stamp, onSeek ?? undefined));
      else if (span.kind === "bold") {
        const bold = el("strong");
        bold.append(plain(span.text));
        into.append(bold);
      } else into.append(plain(span.text));
    }
  };
  const fragment = document.createDocumentFragment();
  for (const block of readMarkup(text)) {
    if (block.kind === "list") {
      const list = fragment.appendChild(el("ul", "md-list"));
      for (const item of block.items) fill(list.appendChild(el("li")), item);
    } else {
      fill(fragment.appendChild(block.kind === "h" ? el("h3", "md-h") : el("p", "md-p")), block.spans);
    }
  }
  return fragment;
}

const TURN_PREFIX = /^([^:\n]{1,40}):/;

/** A transcript as paragraphs, one per turn, each led by its speaker's name when it names one. */
export function turns(text: string, names?: SpeakerNames | null): DocumentFragment {
  const fragment = document.createDocumentFragment();
  for (const piece of text.split(/\n[ \t]*\n/)) {
    const turn = piece.trim();
    if (turn === "") continue;
    const p = fragment.appendChild(el("p", "turn"));
    const m = TURN_PREFIX.exec(turn);
    if (m?.[1] !== undefined && m[1].trim() !== "") {
      p.append(el("span", "who", speakerName(m[1].trim(), names)), turn.slice(m[0].length));
    } else {
      p.textContent = turn;
    }
  }
  return fragment;
}

/** A text written so that markup reads it back as itself, on one line. */
export function escapeMarkup(text: string): string {
  let out = text.replace(/\s+/g, " ").trim();
  out = out.replace(/[\\`*_[\]<~|]/g, "\\$&");
  if (/^(?:>|#{1,6}(?: |$)|[-+](?: |$)|-{3,})/.test(out)) return `\\${out}`;
  return out.replace(/^(\d{1,9})(?=[.)](?: |$))/, "$1\\");
}
