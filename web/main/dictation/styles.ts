// Dictation styles: the instructions the account server's clean-up follows. Here are their names
// and descriptions as the pages show them, the rules a style must keep before it is sent, and the
// style list handed to the pill (stored for it under `vesk.dictation.styles`) with the pill's
// style acts.

import { t, type StringKey } from "../../core/index";
import type { Properties } from "../analytics";
import type { DictationSettings } from "../dictation-settings";
import type { DictationStyle, StyleList } from "../../trigger-key/index";

export const NAME_MAX = 40;
export const INSTRUCTIONS_MAX = 4000;
export const ABOUT_MAX = 140;
export const PILL_ABOUT_MAX = 120;
/** The sentence the built-in instructions end with; it alone may name the out tag. */
export const EXEMPT_SENTENCE = "Reply only with <out>cleaned text</out>.";
export const CLEAN = "clean";

/** A style as the account server sends it. */
export interface Style {
  id: string;
  /** Null for a built-in style that keeps its built-in name. */
  name: string | null;
  instructions: string;
  builtIn: boolean;
}

const BUILT_IN: Readonly<Record<string, { name: StringKey; about: StringKey }>> = {
  clean: { name: "dstClean", about: "dstCleanAbout" },
  tight: { name: "dstTight", about: "dstTightAbout" },
  ideas: { name: "dstIdeas", about: "dstIdeasAbout" },
  "as-spoken": { name: "dstSpoken", about: "dstSpokenAbout" },
};

const known = (style: Style) => (style.builtIn && Object.hasOwn(BUILT_IN, style.id) ? BUILT_IN[style.id] : undefined);

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

/** The styles of the settings that can be shown; entries of another shape are left out. */
export function stylesOf(settings: DictationSettings | null): Style[] {
  const list = settings !== null && Array.isArray(settings.styles) ? settings.styles : [];
  return list.filter(isObject).flatMap((s): Style[] =>
    typeof s.id === "string" && s.id !== ""
      ? [{
          id: s.id,
          name: typeof s.name === "string" && s.name !== "" ? s.name : null,
          instructions: typeof s.instructions === "string" ? s.instructions : "",
          builtIn: s.builtIn === true,
        }]
      : [],
  );
}

export function defaultStyleOf(settings: DictationSettings | null): string | null {
  return settings !== null && typeof settings.defaultStyle === "string" && settings.defaultStyle !== "" ? settings.defaultStyle : null;
}

export function displayName(style: Style): string {
  const builtIn = known(style);
  if (builtIn) return t(builtIn.name);
  return style.name ?? t("dstMine");
}

/** A text on one line cut to `limit` characters: the first limit − 1, trailing spaces gone, and "…". */
export function cutText(text: string, limit: number): string {
  const line = text.replace(/\s+/g, " ").trim();
  if (line.length <= limit) return line;
  return `${line.slice(0, Math.max(0, limit - 1)).trimEnd()}…`;
}

export function description(style: Style, limit = ABOUT_MAX): string {
  const builtIn = known(style);
  if (builtIn) return t(builtIn.about);
  return cutText(style.instructions, limit);
}

// An in or out tag in any case, with spaces after the opening bracket or its slash and before
// the closing bracket: the clean-up's own prompt is built with these tags around the text.
const TAG = /<\s*\/?\s*(?:in|out)\s*>/i;

/** Whether a name and instructions may be sent: both trimmed, within their limits, no in or out tag. */
export function validStyle(name: string, instructions: string): boolean {
  const n = name.trim();
  const text = instructions.trim();
  if (n === "" || n.length > NAME_MAX || /[\r\n]/.test(n)) return false;
  if (text === "" || text.length > INSTRUCTIONS_MAX) return false;
  return !TAG.test(text.split(EXEMPT_SENTENCE).join(""));
}

/** The pill's style list for an account, or null when the settings hold no usable list. */
export function pillList(account: string, settings: DictationSettings | null): StyleList | null {
  const styles = stylesOf(settings);
  const defaultStyle = defaultStyleOf(settings);
  if (styles.length === 0 || defaultStyle === null) return null;
  const list: DictationStyle[] = styles.map((s) => ({ id: s.id, name: displayName(s), about: description(s, PILL_ABOUT_MAX), builtIn: s.builtIn }));
  return { account, defaultStyle, list };
}

// ---- the pill's list and acts ----

export interface PillStylesSurroundings {
  /** GET of the dictation settings. */
  readSettings(): Promise<unknown>;
  userId(): string | null;
  writeStyles(list: StyleList | null): void;
  emit(event: string, payload: unknown): Promise<void>;
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
  /** Settings at the dictation place. */
  openStyleSettings(): void;
}

export class PillStyles {
  private generation = 0;

  constructor(private readonly around: PillStylesSurroundings) {}

  private publish(list: StyleList | null): void {
    this.around.writeStyles(list);
    // Without a shell there is no pill to tell; the stored list still serves the next one.
    this.around.emit("vesk://pill-styles", list).catch(() => {});
  }

  /** Reads the account's styles again and hands them to the pill; a newer refresh or another account drops the answer. */
  async refresh(): Promise<void> {
    const mine = ++this.generation;
    const user = this.around.userId();
    if (user === null) {
      this.clear();
      return;
    }
    try {
      const settings = await this.around.readSettings();
      if (mine !== this.generation || this.around.userId() !== user) return;
      this.publish(pillList(user, isObject(settings) ? settings : null));
    } catch (error) {
      if (mine === this.generation) this.around.reportFailure("dictation_styles_read", error, { surface_screen: "pill" });
    }
  }

  /** Dictation is not available, or nobody is signed in: the pill forgets the styles. */
  clear(): void {
    this.generation++;
    this.publish(null);
  }

  /** The pill's style acts; true when the act was one of them. */
  act(payload: Record<string, unknown>): boolean {
    switch (payload.act) {
      case "style":
        void this.refresh();
        return true;
      case "style_pick":
        this.around.track("dictation_style_changed", {
          from: typeof payload.from === "string" ? payload.from : "unknown",
          to: typeof payload.to === "string" ? payload.to : "unknown",
          where: payload.where === "pill-key" ? "pill-key" : "pill",
          default: false,
          to_default: payload.toDefault === true,
        });
        return true;
      case "styles_edit":
        this.around.invoke("pill_open").catch(() => {});
        this.around.openStyleSettings();
        return true;
      default:
        return false;
    }
  }
}
