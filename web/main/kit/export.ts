// Taking a meeting's text out: the tab worth exporting, its Markdown, a file name every file
// system takes, and the copy and download row.

import { t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { checkIcon } from "../../trigger-key/elements";
import { replaceSpeakers, speakerName, type SpeakerNames } from "../../trigger-key/markup";
import { localDate } from "../../trigger-key/times";
import { kitAround } from "./around";

export type ExportKind = "summary" | "text";

export interface ExportMeeting {
  title?: string | null;
  startedAt?: string | null;
  createdAt?: string | null;
  summary?: string | null;
  transcript?: string | null;
  speakers?: unknown;
}

export const COPIED_MS = 1_400;
export const NOT_TAKEN_MS = 2_600;
export const FILE_NAME_CAP = 80;
export const COPY_REFUSED = "this browser would not take the text";

const blank = (text: unknown): boolean => typeof text !== "string" || text.trim() === "";

/** The tab to export, or null when the tab has nothing to take out. */
export function exportTab(tab: string, meeting: ExportMeeting): ExportKind | null {
  if (tab === "summary" && !blank(meeting.summary)) return "summary";
  if (tab === "text" && !blank(meeting.transcript)) return "text";
  return null;
}

/** The speakers' names by label, from a map or a list of {label, name}. */
export function speakerNames(speakers: unknown): SpeakerNames {
  const names: Record<string, string> = {};
  if (Array.isArray(speakers)) {
    for (const s of speakers) {
      const entry = s as { label?: unknown; name?: unknown } | null;
      if (entry && typeof entry.label === "string" && typeof entry.name === "string") names[entry.label] = entry.name;
    }
  } else if (typeof speakers === "object" && speakers !== null) {
    for (const [label, name] of Object.entries(speakers)) if (typeof name === "string") names[label] = name;
  }
  return names;
}

/** The meeting's title, or its date when it has none. */
export function titleOrDate(meeting: ExportMeeting): string {
  const title = typeof meeting.title === "string" ? meeting.title.trim() : "";
  if (title) return title;
  const when = meeting.startedAt || meeting.createdAt;
  return when ? localDate(when) : "";
}

const TURN_LEAD = /^([^:\n]{1,40}):/;

export function exportMarkdown(meeting: ExportMeeting, kind: ExportKind): string {
  const names = speakerNames(meeting.speakers);
  // A title ending in " ##" would close the heading: the run is kept as text.
  const title = titleOrDate(meeting).replace(/ (#+)$/, (_m, run: string) => ` ${run.replace(/#/g, "\\#")}`);
  let body: string;
  if (kind === "summary") {
    body = replaceSpeakers(meeting.summary ?? "", (label) => speakerName(label, names));
  } else {
    body = (meeting.transcript ?? "")
      .split("\n")
      .map((line) => {
        const m = TURN_LEAD.exec(line);
        if (!m?.[1] || m[1].trim() === "") return line;
        const name = speakerName(m[1].trim(), names);
        return `${name.includes(":") ? `**${name}**` : name}:${line.slice(m[0].length)}`;
      })
      .join("\n");
  }
  return `# ${title}\n\n${body.trim()}\n`;
}

// Slash, backslash, colon, asterisk, question mark, double quote, angle brackets, bar and the
// control characters have no place in a file name.
const FORBIDDEN = /[/\\:*?"<>|\u0000-\u001f\u007f-\u009f]/g;
const RESERVED = /^(con|prn|aux|nul|com[0-9¹²³]|lpt[0-9¹²³])$/i;

/** The file name of the meeting's export: safe on every file system the program runs on. */
export function exportFileName(meeting: ExportMeeting, kind: ExportKind): string {
  let name = titleOrDate(meeting).replace(FORBIDDEN, " ");
  name = name.replace(/\s+/g, " ");
  name = name.replace(/^[. ]+/, "");
  name = name.trim();
  // Cut by code points, so that a character written as a surrogate pair is never halved.
  name = Array.from(name).slice(0, FILE_NAME_CAP).join("");
  name = name.replace(/[. ]+$/, "");
  if (name === "") name = t("appName");
  const dot = name.indexOf(".");
  const stem = dot < 0 ? name : name.slice(0, dot);
  if (RESERVED.test(stem)) name = `${stem}_${name.slice(stem.length)}`;
  return kind === "summary" ? `${name}.md` : `${name} — ${t("transcriptFile")}.md`;
}

/** Copies text in the page itself: the clipboard when the page has it, else the copy command. */
export async function copyText(text: string): Promise<void> {
  const clipboard = typeof navigator !== "undefined" ? navigator.clipboard : undefined;
  if (clipboard && typeof clipboard.writeText === "function") {
    try {
      await clipboard.writeText(text);
      return;
    } catch {
      // Refused without a gesture, or not allowed here: the copy command may still work.
    }
  }
  const field = document.createElement("textarea");
  field.value = text;
  field.setAttribute("readonly", "");
  field.style.cssText = "position:fixed;opacity:0;left:0;top:0";
  document.body.append(field);
  let copied = false;
  try {
    field.select();
    copied = typeof document.execCommand === "function" && document.execCommand("copy");
  } catch {
    copied = false;
  } finally {
    field.remove();
  }
  if (!copied) throw new Error(COPY_REFUSED);
}

/** Shows a text in the element for a while; a newer text replaces it and its timer. */
export function statusSetter(element: HTMLElement): (text: string, ms?: number) => void {
  let timer: unknown = null;
  return (text, ms) => {
    if (timer !== null) kitAround.clearTimeout(timer);
    timer = null;
    element.textContent = text;
    element.classList.toggle("on", text !== "");
    if (ms !== undefined && text !== "") {
      timer = kitAround.setTimeout(() => {
        timer = null;
        element.textContent = "";
        element.classList.remove("on");
      }, ms);
    }
  };
}

export interface CopyOptions {
  said?: string;
  onCopied?: () => void;
  onFailed?: (error: unknown) => void;
}

/** Copies through the page on a press of the button, which says so for a moment. */
export async function copyWithStatus(button: HTMLElement, text: string, options: CopyOptions = {}): Promise<boolean> {
  const before = [...button.childNodes];
  try {
    await copyText(text);
  } catch (error) {
    options.onFailed?.(error);
    return false;
  }
  button.classList.add("copied");
  if (options.said) button.textContent = options.said;
  kitAround.setTimeout(() => {
    button.classList.remove("copied");
    if (options.said) button.replaceChildren(...before);
  }, COPIED_MS);
  options.onCopied?.();
  return true;
}

export interface TakeOutOptions {
  text: () => string;
  status: () => string;
  name: () => string;
  tab: string;
}

/** The copy and download buttons under an exportable tab. */
export function takeOutRow(options: TakeOutOptions): HTMLElement {
  const row = el("div", "take-out");
  const line = el("span", "take-out-status");
  line.setAttribute("aria-live", "polite");
  const say = statusSetter(line);
  const done = (button: HTMLElement) => {
    button.classList.add("done");
    const mark = button.appendChild(checkIcon());
    mark.classList.add("take-out-check");
    kitAround.setTimeout(() => {
      button.classList.remove("done");
      mark.remove();
    }, COPIED_MS);
  };
  const act = async (action: "copy" | "download", button: HTMLElement) => {
    const text = options.text();
    const chars = text.length;
    try {
      if (action === "copy") await kitAround.copy(text);
      else if ((await kitAround.save!(options.name(), text)) === "cancelled") return;
    } catch (error) {
      kitAround.reportFailure("share", error, { tab: options.tab, action, chars });
      say(t(action === "copy" ? "notCopied" : "notSaved"), NOT_TAKEN_MS);
      return;
    }
    kitAround.track("summary_taken", { tab: options.tab, status: options.status(), action, chars });
    done(button);
  };
  const copy = row.appendChild(el("button", "btn take-out-copy", t("copyText")));
  copy.type = "button";
  copy.addEventListener("click", () => void act("copy", copy));
  if (kitAround.save) {
    const download = row.appendChild(el("button", "btn take-out-download", t("downloadText")));
    download.type = "button";
    download.addEventListener("click", () => void act("download", download));
  }
  row.append(line);
  return row;
}
