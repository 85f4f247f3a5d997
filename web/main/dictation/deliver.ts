// Delivery of one dictation's text: the back end pastes it into the focused application or
// shows it on the pill's card; when even that command fails, the page shows the card itself, so
// the text is never lost.

import type { Properties } from "../analytics";

export interface PasteOutcome {
  outcome: string;
  waitMs: number | null;
  targetMs: number | null;
  pasteMs: number | null;
  app: string | null;
  role: string | null;
  why: string | null;
  notAllowed: boolean;
}

export interface DeliverSurroundings {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  emit(event: string, payload: unknown): Promise<void>;
  report(kind: string, error: unknown, properties?: Properties): void;
  now(): number;
  /** Remembers a pasted dictation's id for the word learning, with the signed-in user. */
  rememberPaste(dictationId: unknown): void;
}

export interface Delivery {
  text: string;
  said: string;
  language: unknown;
  releasedAt: unknown;
  historyId: string | null;
}

const CODE_CAP = 60;

function escaped(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, "\\$&");
}

/**
 * A paste failure's reason as a short key: lower-case, the application's name taken out,
 * parenthesised parts and numbers removed, everything but a-z joined by "_".
 */
export function reasonCode(why: string, app: string): string {
  let text = why.toLowerCase();
  const name = app.toLowerCase();
  if (name !== "") text = text.replace(new RegExp(escaped(name), "g"), " ");
  text = text.replace(/\([^)]*\)/g, "").replace(/\d+(?:\.\d+)?/g, "");
  text = text.replace(/[^a-z]+/g, "_").replace(/^_+|_+$/g, "");
  text = text.slice(0, CODE_CAP).replace(/_+$/, "");
  return text === "" ? "unknown" : text;
}

const textOrNull = (value: unknown): string | null => (typeof value === "string" ? value : null);
const numberOrNull = (value: unknown): number | null => (typeof value === "number" && Number.isFinite(value) ? value : null);

function isObject(value: unknown): value is Record<string, unknown> {
  return typeof value === "object" && value !== null && !Array.isArray(value);
}

/** Delivers `d` and answers how it went; never throws. */
export async function deliver(around: DeliverSurroundings, d: Delivery): Promise<PasteOutcome> {
  let answer: unknown;
  try {
    answer = await around.invoke("dictation_deliver", {
      text: d.text,
      said: d.said,
      language: d.language,
      releasedAt: d.releasedAt,
      historyId: d.historyId,
    });
  } catch (error) {
    around.report("dictation_deliver", error, { language: textOrNull(d.language) });
    try {
      await around.emit("vesk://pill-card", { text: d.text });
    } catch (shown) {
      around.report("dictation_card_show", shown);
    }
    const released = numberOrNull(d.releasedAt);
    return {
      outcome: "card",
      waitMs: released === null ? null : around.now() - released,
      targetMs: null,
      pasteMs: null,
      app: null,
      role: null,
      why: "deliver failed",
      notAllowed: false,
    };
  }
  const a = isObject(answer) ? answer : {};
  const outcome = textOrNull(a.outcome) ?? "";
  if (typeof a.historyError === "string" && a.historyError !== "") {
    around.report("dictation_history", new Error(a.historyError), { outcome });
  }
  if (outcome === "pasted") around.rememberPaste(a.id);
  const notAllowed = a.notAllowed === true;
  if (outcome === "card") {
    const app = typeof a.app === "string" && a.app !== "" ? a.app : "unknown";
    const method = notAllowed ? "not_allowed" : (textOrNull(a.method) ?? "");
    const why = textOrNull(a.why) ?? "";
    const code = reasonCode(why, app);
    around.report(notAllowed ? "dictation_not_allowed" : "dictation_paste", new Error(`${app} ${method} ${code}`), {
      app,
      method,
      role: textOrNull(a.role),
      code,
      why,
    });
  }
  return {
    outcome,
    waitMs: numberOrNull(a.waitMs),
    targetMs: numberOrNull(a.targetMs),
    pasteMs: numberOrNull(a.pasteMs),
    app: textOrNull(a.app),
    role: textOrNull(a.role),
    why: textOrNull(a.why),
    notAllowed,
  };
}
