// The user's own mailbox as a way to send the letters the server writes (the meeting notes
// letter, the promise letters): the browser hand-off that connects the Microsoft mailbox, the
// reading of its outcome and its wording, the wording of a letter the own mailbox did not send,
// and the "From" box at the top of the letter sheets with its choice of route.

import { interpolate, t } from "../core/index";
import { el } from "../trigger-key/dom";
import { track as pageTrack, type Properties } from "./analytics";
import { doorRefusal, type RefusalKind } from "./admin-consent";
import { isObject, type Json } from "./account/around";
import { ApiError } from "./api-error";
import { isDismissal } from "./doors";
import { claimMailbox, setSendFrom } from "./endpoints";
import { platform, type DesktopPlatform } from "./platform/index";
import { failureText, reportFailure as pageReport, requestFailedTo } from "./reports";

export type Want = "send" | "task";
export type SendRoute = "mine" | "vesk";

/** The connected mailbox as a letter offer names it. */
export interface Mailbox {
  /** The mailbox's address. */
  account: string;
  /** It may send mail. */
  sends: boolean;
  /** The server may write to-dos through it. */
  files: boolean;
  /** Microsoft no longer lets the service use it. */
  reconnect: boolean;
}

export type MailboxOutcome =
  | { connected: Mailbox }
  | { refusal: RefusalKind; message: string; adminUrl?: string }
  | { error: string }
  /** The user dismissed the hand-off. */
  | null;

/** The platform's browser door, as the desktop platform offers it. */
type Door = NonNullable<DesktopPlatform["connect"]>;

export interface MailboxSurroundings {
  /** The platform's browser door; null where the platform cannot connect a mailbox. */
  door(): Door | null;
  claim(code: string): Promise<unknown>;
  setRoute(route: SendRoute): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): unknown;
}

const around: MailboxSurroundings = {
  door: () => {
    const p = platform();
    return typeof p.connect === "function" ? p.connect.bind(p) : null;
  },
  claim: (code) => claimMailbox(code),
  setRoute: (route) => setSendFrom(route),
  track: (event, properties) => pageTrack(event, properties),
  reportFailure: (kind, error, properties) => pageReport(kind, error, properties),
};

export function configureMailbox(given: Partial<MailboxSurroundings>): void {
  Object.assign(around, given);
}

const requestFailed = (kind: string, error: unknown, properties: Properties = {}) => requestFailedTo(around, kind, error, properties);

function readMailbox(value: unknown): Mailbox | null {
  if (!isObject(value) || typeof value.account !== "string" || value.account === "") return null;
  return { account: value.account, sends: value.sends === true, files: value.files === true, reconnect: value.reconnect === true };
}

// ---- connecting ----

/**
 * Runs the mailbox hand-off and reads its outcome: connected, refused (with the administrator's
 * consent address when the server named a valid one), an error, or null when the user dismissed it.
 */
export async function connectMailbox(want: Want, hint: string | null): Promise<MailboxOutcome> {
  const door = around.door();
  if (!door) return { error: t("mbFailed") };
  around.track("mailbox_connect_started", { want });
  const ended = (outcome: string) => around.track("mailbox_connect_ended", { want, outcome });
  let query: Record<string, string> | null | undefined;
  try {
    query = await door("microsoft", hint, undefined, { kind: "mailbox", want });
  } catch (error) {
    if (isDismissal(failureText(error))) {
      ended("dismissed");
      return null;
    }
    around.reportFailure("mailbox_connect", error, { want });
    ended("failed");
    return { error: t("mbFailed") };
  }
  if (!isObject(query)) {
    ended("dismissed");
    return null;
  }
  const outcome = await readQuery(query);
  ended("connected" in outcome ? "connected" : "refusal" in outcome ? "refused" : "failed");
  return outcome;
}

async function readQuery(query: Record<string, string>): Promise<NonNullable<MailboxOutcome>> {
  const refusal = doorRefusal(query, "mailbox");
  if (refusal) return { refusal: refusal.kind, message: refusal.message, ...(refusal.adminUrl ? { adminUrl: refusal.adminUrl } : {}) };
  const code = query.mailbox_claim;
  if (!code) return { error: t("mbFailed") };
  try {
    const answer = await around.claim(code);
    const mailbox = readMailbox(isObject(answer) ? answer.mailbox : null);
    if (!mailbox) throw new Error("the mailbox claim answered no mailbox");
    return { connected: mailbox };
  } catch (error) {
    requestFailed("mailbox_claim", error);
    return { error: t("mbFailed") };
  }
}

// ---- wording ----

/** What the user is told of an outcome: the text, whether it is an error, and an address to copy. */
export interface Wording {
  text: string;
  bad: boolean;
  /** The administrator's consent address, shown on its own line as text to copy. */
  link?: string;
}

/** The wording of a connection's outcome; none for a connection made or a dismissal. */
export function mailboxWording(outcome: MailboxOutcome): Wording | null {
  if (outcome === null || "connected" in outcome) return null;
  if ("error" in outcome) return { text: outcome.error, bad: true };
  if (outcome.refusal === "admin" && outcome.adminUrl) return { text: t("mbAdmin"), bad: false, link: outcome.adminUrl };
  if (outcome.refusal === "declined") return { text: t("mbDeclined"), bad: true };
  return { text: interpolate(t("mbRefused"), { why: outcome.message }), bad: true };
}

/** Shows a wording in `line` (empty for none): its text and, on a new line, the address to copy. */
export function showWording(line: HTMLElement, wording: Wording | null): void {
  line.replaceChildren();
  line.classList.toggle("bad", wording?.bad === true);
  if (!wording) return;
  line.append(wording.text);
  if (wording.link) line.append(el("br"), el("span", "mb-link", wording.link));
}

const LETTER_CODES: Readonly<Record<string, "mbMineTimeout" | "mbMineRefused" | "mbAgainHint">> = {
  notes_mine_timeout: "mbMineTimeout",
  promise_mine_timeout: "mbMineTimeout",
  notes_mine_refused: "mbMineRefused",
  promise_mine_refused: "mbMineRefused",
  mailbox_reconnect: "mbAgainHint",
};

/** The wording of a letter send that failed in the own mailbox, by the code of the server's answer; null for any other failure. */
export function letterSendWording(error: unknown): string | null {
  const detail = error instanceof ApiError && isObject(error.detail) ? error.detail : null;
  const code = detail && typeof detail.code === "string" ? detail.code : null;
  return code !== null && Object.hasOwn(LETTER_CODES, code) ? t(LETTER_CODES[code]!) : null;
}

// ---- the "From" box ----

/** What the box reads of a letter offer. */
export interface LetterOffer {
  route: SendRoute | null;
  from: string;
  viaVesk: string | null;
  mailboxOffer: boolean;
  mailbox: Mailbox | null;
}

const addressOf = (value: unknown): string | null => (isObject(value) && typeof value.address === "string" && value.address !== "" ? value.address : null);

/** The fields of a notes-letter or promise answer that the box reads; anything malformed reads as absent. */
export function readLetterOffer(value: unknown): LetterOffer {
  const offer: Json = isObject(value) ? value : {};
  return {
    route: offer.route === "mine" || offer.route === "vesk" ? offer.route : null,
    from: addressOf(offer.from) ?? "",
    viaVesk: addressOf(offer.viaVesk),
    mailboxOffer: offer.mailboxOffer === true,
    mailbox: readMailbox(offer.mailbox),
  };
}

let boxes = 0;

/**
 * The "From" box of a letter sheet: where the letter goes out from and, when there is a choice,
 * the choice. `refresh` reloads the sheet's offer; while `busy` answers true nothing is changed.
 */
export function fromBox(given: unknown, refresh: () => void, busy: () => boolean): HTMLElement {
  const offer = readLetterOffer(given);
  const node = el("div", "mb-from");
  const status = el("p", "mb-status");
  status.setAttribute("role", "status");
  status.setAttribute("aria-live", "polite");
  const say = (text: string, bad: boolean) => showWording(status, text ? { text, bad } : null);
  const snFrom = (address: string) => interpolate(t("snFrom"), { address });
  const mailbox = offer.mailbox;

  if (offer.route === null || (!mailbox && !offer.mailboxOffer)) {
    node.append(el("p", "mb-line", snFrom(offer.route === "mine" ? "" : offer.from)), status);
    return node;
  }

  if (mailbox && mailbox.sends && !mailbox.reconnect) {
    const group = el("div", "mb-routes");
    group.setAttribute("role", "radiogroup");
    const name = `mb-route-${++boxes}`;
    const choice = (route: SendRoute, label: string, hint: string) => {
      const row = el("label", "mb-route");
      const radio = el("input");
      radio.type = "radio";
      radio.name = name;
      radio.value = route;
      radio.checked = offer.route === route;
      const words = el("span", "mb-words");
      words.append(el("span", "mb-name", label), el("span", "mb-hint", hint));
      row.append(radio, words);
      group.append(row);
      return radio;
    };
    const radios = [
      choice("mine", interpolate(t("mbMine"), { address: mailbox.account }), t("mbMineHint")),
      choice("vesk", t("mbVesk"), offer.viaVesk ? snFrom(offer.viaVesk) : t("mbVeskHint")),
    ];
    const showRoute = () => radios.forEach((r) => (r.checked = r.value === offer.route));
    for (const radio of radios) {
      radio.addEventListener("change", () => {
        const route = radio.value as SendRoute;
        if (route === offer.route || busy()) {
          showRoute();
          return;
        }
        void switchTo(route);
      });
    }
    const switchTo = async (route: SendRoute) => {
      say("", false);
      radios.forEach((r) => (r.disabled = true));
      try {
        await around.setRoute(route);
      } catch (error) {
        requestFailed("send_from_set", error, { route });
        showRoute();
        say(t("mbSwitchFailed"), true);
        return;
      } finally {
        radios.forEach((r) => (r.disabled = false));
      }
      offer.route = route;
      around.track("send_route_switched", { route });
      refresh();
    };
    node.append(group, status);
    return node;
  }

  node.append(el("p", "mb-line", snFrom(offer.from)));
  if (around.door()) {
    const again = mailbox?.reconnect === true;
    const press = el("button", "btn mb-use", again ? interpolate(t("mbAgain"), { address: mailbox!.account }) : t("mbUse"));
    press.type = "button";
    node.append(press, el("p", "mb-hint", t(again ? "mbAgainHint" : "mbUseHint")));
    around.track("mailbox_offered", { again });
    press.addEventListener("click", async () => {
      if (busy() || press.disabled) return;
      press.disabled = true;
      say(t("mbAsking"), false);
      const outcome = await connectMailbox("send", mailbox?.account ?? (offer.from || null));
      press.disabled = false;
      showWording(status, mailboxWording(outcome));
      if (outcome !== null && "connected" in outcome) refresh();
    });
  }
  node.append(status);
  return node;
}
