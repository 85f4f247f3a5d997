// The privacy check as the letters that carry a meeting's summary show it (the notes letter, the
// summary held back from the hook, the promise letters): the notice above the letter, the
// letter's preview with a keep-or-remove block for each passage that looks private, and the line
// of answers left. Nothing goes out until every flagged passage is answered; a part that no
// longer goes out is drawn "gone", so the owner sees exactly what the recipients will get.

import { interpolate, t, type StringKey } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";

type Json = Record<string, unknown>;
const isObject = (value: unknown): value is Json => typeof value === "object" && value !== null && !Array.isArray(value);
const text = (value: unknown): string => (typeof value === "string" ? value : "");

/** Why the server thinks a passage is private. */
export type Reason = "price" | "person" | "own-notes" | "confidential";
/** A heading, a list item or a paragraph. */
export type PartKind = "h" | "li" | "p";

export interface LetterPart {
  /** The part's number, which the answers and the send name it by. */
  n: number;
  kind: PartKind;
  text: string;
}

/** The letter's body; the summary held back from the hook carries only its parts. */
export interface LetterBody {
  intro: string;
  parts: LetterPart[];
  link: { label: string; url: string } | null;
  install: { label: string; line: string } | null;
  footer: string;
}

export interface Flag {
  n: number;
  reasons: Reason[];
}

export type Decision = "keep" | "remove";
export type CheckState = "checking" | "failed" | "done";

const REASON_WORDS: Readonly<Record<Reason, StringKey>> = {
  price: "pvWhyPrice",
  person: "pvWhyPerson",
  "own-notes": "pvWhyNotes",
  confidential: "pvWhyConfidential",
};

const isReason = (value: unknown): value is Reason => typeof value === "string" && Object.hasOwn(REASON_WORDS, value);

/** A reason in the words the owner reads ("a price"). */
export function reasonWord(reason: Reason): string {
  return t(REASON_WORDS[reason]);
}

/** The known reasons of a list, in order and once each; anything else is left out. */
export function readReasons(value: unknown): Reason[] {
  return [...new Set(Array.isArray(value) ? value.filter(isReason) : [])];
}

/**
 * The letter body read strictly: parts need a whole number and a text, and a number names one
 * part only (the first); anything else reads as absent. Null without a list of parts.
 */
export function readBody(value: unknown): LetterBody | null {
  if (!isObject(value) || !Array.isArray(value.parts)) return null;
  const seen = new Set<number>();
  const parts: LetterPart[] = [];
  for (const part of value.parts) {
    if (!isObject(part) || !Number.isInteger(part.n) || typeof part.text !== "string") continue;
    const n = part.n as number;
    if (seen.has(n)) continue;
    seen.add(n);
    parts.push({ n, kind: part.kind === "h" || part.kind === "li" ? part.kind : "p", text: part.text });
  }
  const link = isObject(value.link) && text(value.link.url) !== "" ? { label: text(value.link.label), url: text(value.link.url) } : null;
  const install = isObject(value.install) && (text(value.install.label) !== "" || text(value.install.line) !== "")
    ? { label: text(value.install.label), line: text(value.install.line) }
    : null;
  return { intro: text(value.intro), parts, link, install, footer: text(value.footer) };
}

/** The flags of a check that name a part of `body`, once per part; a flag that names none could never be answered. */
export function readFlags(value: unknown, body: LetterBody | null): Flag[] {
  if (!Array.isArray(value) || !body) return [];
  const parts = new Set(body.parts.map((p) => p.n));
  const flags = new Map<number, Flag>();
  for (const flag of value) {
    if (!isObject(flag) || typeof flag.n !== "number" || !parts.has(flag.n) || flags.has(flag.n)) continue;
    flags.set(flag.n, { n: flag.n, reasons: readReasons(flag.reasons) });
  }
  return [...flags.values()];
}

/** The numbers of the removed parts, ascending, as a send names them. */
export function removedParts(decisions: ReadonlyMap<number, Decision>): number[] {
  return [...decisions].filter(([, d]) => d === "remove").map(([n]) => n).sort((a, b) => a - b);
}

/** How many flags still wait for an answer. */
export function unanswered(flags: readonly Flag[], decisions: ReadonlyMap<number, Decision>): number {
  return flags.filter((f) => !decisions.has(f.n)).length;
}

/**
 * The parts that go out: a paragraph or list item unless removed; a heading (unless removed
 * itself) when no part follows it before the next heading, or when one of the parts under it goes.
 */
export function goingOut(body: LetterBody, decisions: ReadonlyMap<number, Decision>): Set<number> {
  const out = new Set<number>();
  const removed = (n: number) => decisions.get(n) === "remove";
  body.parts.forEach((part, i) => {
    if (removed(part.n)) return;
    if (part.kind !== "h") {
      out.add(part.n);
      return;
    }
    const under: LetterPart[] = [];
    for (const next of body.parts.slice(i + 1)) {
      if (next.kind === "h") break;
      under.push(next);
    }
    if (under.length === 0 || under.some((p) => !removed(p.n))) out.add(part.n);
  });
  return out;
}

/** Every part that counts is removed: the non-heading parts, or every part when there are only headings. */
export function nothingLeft(body: LetterBody, decisions: ReadonlyMap<number, Decision>): boolean {
  const plain = body.parts.filter((p) => p.kind !== "h");
  const counted = plain.length > 0 ? plain : body.parts;
  return counted.length > 0 && counted.every((p) => decisions.get(p.n) === "remove");
}

/** The line of answers left: nothing left to send, the answers still wanted, or empty. */
export function answersLeftLine(body: LetterBody | null, flags: readonly Flag[], decisions: ReadonlyMap<number, Decision>): string {
  if (body && nothingLeft(body, decisions)) return t("pvNothingLeft");
  const left = unanswered(flags, decisions);
  return left > 0 ? interpolate(t("pvLeft"), { n: String(left) }) : "";
}

/** A part as the letter writes it: "• " before a list item, a heading in capitals. */
export function partText(part: LetterPart): string {
  if (part.kind === "li") return `• ${part.text}`;
  if (part.kind === "h") return part.text.toLocaleUpperCase();
  return part.text;
}

let previews = 0;

export interface PreviewOptions {
  /** Shown above the letter (the notes letter's subject); none for the summary alone. */
  subject?: string | null;
  body: LetterBody;
  flags: readonly Flag[];
  decisions: ReadonlyMap<number, Decision>;
  decide(n: number, decision: Decision): void;
}

/** The letter as it will go out, with a keep-or-remove block for each flagged part. */
export function letterPreview(options: PreviewOptions): HTMLElement {
  const { body, flags, decisions } = options;
  const node = el("div", "pv-letter");
  const name = `pv-${++previews}`;
  if (options.subject) node.append(el("p", "pv-subject", options.subject));
  if (body.intro) node.append(el("p", "pv-intro", body.intro));
  const flagOf = new Map(flags.map((f) => [f.n, f]));
  const out = goingOut(body, decisions);
  for (const part of body.parts) {
    const flag = flagOf.get(part.n);
    if (!flag) {
      const line = node.appendChild(el("p", `pv-part pv-${part.kind}`, partText(part)));
      line.classList.toggle("gone", !out.has(part.n));
      continue;
    }
    const decision = decisions.get(part.n);
    const block = node.appendChild(el("div", "pv-flag"));
    block.dataset.part = String(part.n);
    block.classList.toggle("open", decision === undefined);
    block.classList.toggle("removed", decision === "remove");
    block.append(el("p", `pv-part pv-${part.kind}`, partText(part)));
    const why = flag.reasons.map(reasonWord).join(" · ");
    if (why) block.append(el("p", "pv-why", why));
    if (decision === "remove") block.append(el("p", "pv-removed", t("pvRemoved")));
    const pair = block.appendChild(el("div", "pv-choice"));
    pair.setAttribute("role", "radiogroup");
    pair.setAttribute("aria-label", part.text);
    for (const [value, key] of [["keep", "pvKeep"], ["remove", "pvRemove"]] as const) {
      const option = pair.appendChild(el("label", "pv-option"));
      const radio = option.appendChild(el("input"));
      radio.type = "radio";
      radio.name = `${name}-${part.n}`;
      radio.value = value;
      radio.checked = decision === value;
      radio.addEventListener("change", () => radio.checked && options.decide(part.n, value));
      option.append(el("span", "", t(key)));
    }
  }
  if (body.link && removedParts(decisions).length === 0) node.append(el("p", "pv-link", `${body.link.label}: ${body.link.url}`));
  if (body.install) {
    const install = node.appendChild(el("p", "pv-install"));
    install.append(el("strong", "", body.install.label), " ", body.install.line);
  }
  if (body.footer) node.append(el("p", "pv-rule", "—"), el("p", "pv-footer", body.footer));
  return node;
}

/** Scrolls the first block that waits for an answer into view. */
export function showFirstOpen(root: ParentNode): void {
  const open = root.querySelector<HTMLElement>(".pv-flag.open");
  if (open && typeof open.scrollIntoView === "function") open.scrollIntoView({ block: "nearest" });
}

export interface ReviewOptions {
  /** "Try again" after a failed check. */
  retry(): void;
  /** An answer was given or the check moved on: the owner redraws its send button. */
  changed(): void;
}

/**
 * One letter's privacy review: the notice, the preview and the line of answers left, kept in step
 * with the check. The owner places the three nodes and asks `ready()` before it sends.
 */
export class PrivacyReview {
  readonly notice = el("div", "pv-notice");
  readonly preview = el("div", "pv-preview");
  readonly left = el("p", "pv-left");
  private state: CheckState = "checking";
  private subject: string | null = null;
  private body: LetterBody | null = null;
  private flags: Flag[] = [];
  private readonly decisions = new Map<number, Decision>();

  constructor(private readonly options: ReviewOptions) {
    this.notice.setAttribute("role", "status");
    this.notice.setAttribute("aria-live", "polite");
    this.draw();
  }

  /** A check runs: every decision is cleared; the letter stays in view, without its flags. */
  checking(letter?: { subject?: string | null; body: LetterBody | null }): void {
    this.state = "checking";
    if (letter) this.letter(letter);
    this.flags = [];
    this.decisions.clear();
    this.draw();
  }

  failed(): void {
    this.state = "failed";
    this.flags = [];
    this.decisions.clear();
    this.draw();
  }

  /** The check answered with this letter and these flags. */
  checked(letter: { subject?: string | null; body: LetterBody | null }, flags: unknown): Flag[] {
    this.state = "done";
    this.letter(letter);
    this.flags = readFlags(flags, this.body);
    this.decisions.clear();
    this.draw();
    return this.flags;
  }

  /** The check has answered, every flag is answered and something is left to send. */
  ready(): boolean {
    return this.state === "done" && this.body !== null && unanswered(this.flags, this.decisions) === 0 && !nothingLeft(this.body, this.decisions);
  }

  removed(): number[] {
    return removedParts(this.decisions);
  }

  private letter(letter: { subject?: string | null; body: LetterBody | null }): void {
    this.subject = letter.subject ?? null;
    this.body = letter.body;
  }

  private decide(n: number, decision: Decision): void {
    this.decisions.set(n, decision);
    this.draw();
    // The answer's own radio keeps the focus through the redraw.
    this.preview.querySelector<HTMLInputElement>(`.pv-flag[data-part="${n}"] input[value="${decision}"]`)?.focus({ preventScroll: true });
    this.options.changed();
  }

  private draw(): void {
    this.drawNotice();
    this.preview.replaceChildren();
    if (this.body) {
      this.preview.append(
        letterPreview({ subject: this.subject, body: this.body, flags: this.flags, decisions: this.decisions, decide: (n, d) => this.decide(n, d) }),
      );
    }
    const line = answersLeftLine(this.body, this.flags, this.decisions);
    this.left.textContent = line;
    this.left.hidden = line === "";
    this.left.classList.toggle("bad", this.body !== null && nothingLeft(this.body, this.decisions));
    showFirstOpen(this.preview);
  }

  private drawNotice(): void {
    const notice = this.notice;
    notice.replaceChildren();
    notice.classList.toggle("bad", this.state === "failed");
    if (this.state === "checking") {
      notice.append(icon("shield", 16), el("span", "", t("pvChecking")));
    } else if (this.state === "failed") {
      const retry = el("button", "btn", t("pvRetry"));
      retry.type = "button";
      retry.addEventListener("click", () => this.options.retry());
      notice.append(el("span", "", t("pvFailed")), retry);
    } else if (this.flags.length === 1) {
      notice.append(icon("shield", 16), el("span", "", t("pvFlaggedOne")));
    } else if (this.flags.length > 1) {
      notice.append(icon("shield", 16), el("span", "", interpolate(t("pvFlaggedMany"), { n: String(this.flags.length) })));
    }
    notice.hidden = notice.childNodes.length === 0;
  }
}
