// What the conversation shows that is worked out from the server's data: the step words, the
// answer text while it streams, a proposed change's words, the hint's turn and the notices.

import { interpolate, t } from "../../core/index";

/** The words shown while the answer is on its way, until text arrives. */
export function stepWords(step: unknown, title: unknown): string {
  switch (step) {
    case "search":
      return t("chatStepSearch");
    case "read":
      return interpolate(t("chatStepRead"), { title: typeof title === "string" && title.trim() !== "" ? title : t("untitled") });
    case "meetings":
      return t("chatStepMeetings");
    case "other":
      return t("chatStepOther");
    default:
      return t("chatStepThink");
  }
}

const ARROW_LINE = /^\s*(?:→|->)/;

/**
 * The text shown while it streams: trailing blank lines and trailing lines that begin with an
 * arrow (the follow-ups being written) are dropped, and an unpaired "**" at the end is removed
 * so half a bold part does not show its marks.
 */
export function streamingText(text: string): string {
  const lines = text.split("\n");
  while (lines.length > 0 && (lines[lines.length - 1]!.trim() === "" || ARROW_LINE.test(lines[lines.length - 1]!))) lines.pop();
  let shown = lines.join("\n");
  const marks = shown.split("**").length - 1;
  if (marks % 2 === 1) {
    const at = shown.lastIndexOf("**");
    shown = shown.slice(0, at) + shown.slice(at + 2);
  }
  return shown;
}

const UUID = /^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i;
const LEFT_OUT_KEY = /(?:id|ids|token|tool)$/i;
const CARD_VALUES = 6;

/** What a proposed change is about: up to 6 values of its words, the first standing out. */
export function cardWords(words: unknown): string[] {
  if (typeof words !== "object" || words === null || Array.isArray(words)) return [];
  const values: string[] = [];
  for (const [key, value] of Object.entries(words as Record<string, unknown>)) {
    if (values.length >= CARD_VALUES) break;
    if (LEFT_OUT_KEY.test(key)) continue;
    if (typeof value === "number" && Number.isFinite(value)) values.push(String(value));
    else if (typeof value === "boolean") values.push(String(value));
    else if (typeof value === "string" && value.trim() !== "" && !UUID.test(value.trim())) values.push(value.trim());
  }
  return values;
}

export const OPENS_KEY = "vesk.chat.opens";
export const HINT_GONE_KEY = "vesk.chat.hintGone";

/** Whether the outside-assistant hint is due for the n-th new conversation (1, 4, 7 …). */
export function hintDue(count: number): boolean {
  return count % 3 === 1;
}

type Outcome = "done" | "failed";

// One pair per UI language: what the notice says when an answer is ready, or went wrong.
const NOTICE_BODIES: Readonly<Record<string, readonly [string, string]>> = {
  bg: ["Веск отговори на въпроса ви.", "Нещо се обърка с въпроса ви."],
  en: ["Vesk answered your question.", "Something went wrong with your question."],
  de: ["Vesk hat Ihre Frage beantwortet.", "Bei Ihrer Frage ist etwas schiefgelaufen."],
  es: ["Vesk respondió a tu pregunta.", "Algo salió mal con tu pregunta."],
  fr: ["Vesk a répondu à votre question.", "Un problème est survenu avec votre question."],
  it: ["Vesk ha risposto alla tua domanda.", "Qualcosa è andato storto con la tua domanda."],
  hu: ["A Vesk válaszolt a kérdésedre.", "Valami hiba történt a kérdéseddel."],
  pl: ["Vesk odpowiedział na Twoje pytanie.", "Coś poszło nie tak z Twoim pytaniem."],
  ro: ["Vesk ți-a răspuns la întrebare.", "Ceva nu a mers cu întrebarea ta."],
  sr: ["Веск је одговорио на ваше питање.", "Нешто није у реду са вашим питањем."],
  "sr-latn": ["Vesk je odgovorio na vaše pitanje.", "Nešto nije u redu sa vašim pitanjem."],
  el: ["Το Vesk απάντησε στην ερώτησή σας.", "Κάτι πήγε στραβά με την ερώτησή σας."],
  cs: ["Vesk odpověděl na vaši otázku.", "S vaší otázkou se něco pokazilo."],
  sk: ["Vesk odpovedal na vašu otázku.", "S vašou otázkou sa niečo pokazilo."],
  hr: ["Vesk je odgovorio na vaše pitanje.", "Nešto nije u redu s vašim pitanjem."],
  bs: ["Vesk je odgovorio na vaše pitanje.", "Nešto nije u redu s vašim pitanjem."],
  mk: ["Веск одговори на вашето прашање.", "Нешто тргна наопаку со вашето прашање."],
  nl: ["Vesk heeft je vraag beantwoord.", "Er ging iets mis met je vraag."],
  pt: ["O Vesk respondeu à sua pergunta.", "Algo correu mal com a sua pergunta."],
  "pt-br": ["O Vesk respondeu à sua pergunta.", "Algo deu errado com a sua pergunta."],
  ru: ["Веск ответил на ваш вопрос.", "С вашим вопросом что-то пошло не так."],
  tr: ["Vesk sorunuzu yanıtladı.", "Sorunuzda bir şeyler ters gitti."],
};

/** The answer notice in the UI language: "Vesk" ("Веск" in Bulgarian) and the outcome's body. */
export function noticeTexts(lang: string, outcome: Outcome): { title: string; body: string } {
  const pair = NOTICE_BODIES[lang] ?? NOTICE_BODIES.en!;
  return { title: lang === "bg" ? "Веск" : "Vesk", body: pair[outcome === "done" ? 0 : 1] };
}

export const NOTICE_LANGUAGES = Object.keys(NOTICE_BODIES);
