// The sign-in screen: the browser sign-in with one of the identity providers, and the e-mail
// code sign-in that a failed browser sign-in may offer (a "join offer" riding after U+001F on
// its failure text). Every outcome of an attempt shows in one state line; the raw failure goes
// to a smaller diagnostics line. Only the newest attempt may land or speak.
//
// The join offer's query carries the join handle, an e-mail address and a provider word from the
// browser's return: they are shown as text only, and nothing of the query reaches the trail,
// the diagnostics line or a usage event.

import { interpolate, lang, t, type StringKey } from "../core/index";
import { secondsSinceStart, track as pageTrack, type Properties } from "./analytics";
import { doorMessage, doorMs, doorName, isAccountMessage, isDismissal, isPromptDeclined, noWindow, splitDoorText, wasPresented, windowBlocker } from "./doors";
import { SUPPORT_ADDRESS } from "./build";
import { failureText, reportFailure as pageReport } from "./reports";
import type { Screen } from "./screens";
import { isUser, session, type SignedIn } from "./session";

const SEPARATOR = "\u001f";
const CODE_DIGITS = 6;
const PROVIDER_LOOK: Readonly<Record<string, { button: string; logo: string; label: StringKey }>> = {
  apple: { button: "apple-btn", logo: "apple-logo", label: "signInApple" },
  google: { button: "google-btn", logo: "google-logo", label: "signInGoogle" },
  microsoft: { button: "ms-btn", logo: "ms-logo", label: "signInMicrosoft" },
};
const JOIN_WORDS: Readonly<Record<string, StringKey>> = {
  join_code_wrong: "joinWrong",
  join_code_expired: "joinCodeOld",
  join_expired: "joinOver",
  join_too_many: "joinTooMany",
  join_mail_failed: "joinMailFailed",
  join_gone: "joinGone",
};
const CALM_JOIN = new Set(["join_code_expired", "join_expired", "join_too_many", "join_gone"]);
const JOIN_OVER = new Set(["join_expired", "join_gone"]);

export interface JoinOffer {
  handle: string;
  to: string;
  door: string;
}

/** A join request the server refused: its `code` (or "http_" and the status) and its message. */
export class JoinError extends Error {
  constructor(
    readonly code: string,
    message: string,
  ) {
    super(message);
    this.name = "JoinError";
  }
}

/** Splits a failure text into the raw message and the join offer it may carry. */
export function splitFailure(text: string): { raw: string; offer: JoinOffer | null } {
  const at = text.indexOf(SEPARATOR);
  if (at < 0) return { raw: text, offer: null };
  const query = new URLSearchParams(text.slice(at + 1));
  const handle = query.get("join") ?? "";
  const to = query.get("join_to") ?? "";
  const door = query.get("join_door") ?? "";
  return { raw: text.slice(0, at), offer: handle && to && door ? { handle, to, door } : null };
}

/**
 * The code and reason a sign-in event may carry: the code is the part before the first bar
 * (none without a bar, or when it holds an at sign); a text holding an at sign anywhere gives
 * only its code as the reason, so no e-mail address reaches analytics.
 */
export function codeAndReason(raw: string): { code: string | null; reason: string | null } {
  const bar = raw.indexOf("|");
  const head = bar < 0 ? null : raw.slice(0, bar);
  const code = head !== null && !head.includes("@") ? head : null;
  return { code, reason: raw.includes("@") ? code : raw };
}

/** What the screen reaches outside itself; the page hands in its own, tests theirs. */
export interface SignInSurroundings {
  providers(): readonly string[];
  signIn(provider: string): Promise<{ adopted: number }>;
  deviceName(): string;
  openExternal(url: string): Promise<void>;
  copy(text: string): Promise<void>;
  build: string;
  apiBase: string;
  supportAddress: string;
  lang(): string;
  fetch(url: string, init: RequestInit): Promise<Response>;
  /** Hands a session answer to the account store; answers the adopted count. */
  adoptSession(answer: SignedIn): { adopted: number };
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  /** Seconds since the page started, one decimal. */
  sinceLaunch(): number;
  /** An entry of the diagnostic trail. */
  trail(kind: string, text: string): void;
}

/** Slots the shared page mechanisms fill once they exist: the pressed look of buttons. */
export const signInSlots: { pressable: (button: HTMLButtonElement) => void; trail: (kind: string, text: string) => void } = {
  pressable: () => {},
  trail: () => {},
};

export function pageSignInSurroundings(platform: {
  signInProviders: readonly string[];
  signIn(provider: string): Promise<{ adopted: number }>;
  deviceName(): string;
  openExternal(url: string): Promise<void>;
  copy(text: string): Promise<void>;
  build: string;
  apiBase: string;
}): SignInSurroundings {
  return {
    providers: () => platform.signInProviders,
    signIn: (provider) => platform.signIn(provider),
    deviceName: () => platform.deviceName(),
    openExternal: (url) => platform.openExternal(url),
    copy: (text) => platform.copy(text),
    build: platform.build,
    apiBase: platform.apiBase,
    supportAddress: SUPPORT_ADDRESS,
    lang: () => lang,
    fetch: (url, init) => fetch(url, init),
    adoptSession: (answer) => session.adoptSession(answer),
    track: pageTrack,
    reportFailure: (kind, error, properties) => void pageReport(kind, error, properties),
    sinceLaunch: secondsSinceStart,
    trail: (kind, text) => signInSlots.trail(kind, text),
  };
}

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
  const node = document.createElement(tag);
  if (cls) node.className = cls;
  if (text !== undefined) node.textContent = text;
  return node;
}

function button(cls: string, text: string): HTMLButtonElement {
  const b = el("button", cls, text);
  b.type = "button";
  signInSlots.pressable(b);
  return b;
}

/** A copy button with its status span. */
function copyButton(cls: string, text: () => string, around: SignInSurroundings, done: (ok: boolean, error?: unknown) => void): HTMLElement {
  const holder = el("span", `${cls}-holder`);
  const press = button(cls, t("copyText"));
  const status = el("span", "copy-status");
  status.setAttribute("role", "status");
  press.addEventListener("click", () => {
    around.copy(text()).then(
      () => {
        status.textContent = t("copiedText");
        done(true);
      },
      (error: unknown) => {
        status.textContent = t("notCopied");
        done(false, error);
      },
    );
  });
  holder.append(press, status);
  return holder;
}

/** Reads a join answer's body as JSON; an unreadable body is an empty object. */
function bodyOf(text: string): Record<string, unknown> {
  try {
    const value = JSON.parse(text) as unknown;
    return typeof value === "object" && value !== null && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
  } catch {
    return {};
  }
}

async function joinRequest(around: SignInSurroundings, path: string, body: Record<string, unknown>): Promise<Record<string, unknown>> {
  const answer = await around.fetch(around.apiBase + path, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify(body),
  });
  const text = await answer.text();
  const parsed = bodyOf(text);
  if (!answer.ok) {
    const code = typeof parsed.code === "string" ? parsed.code : `http_${answer.status}`;
    throw new JoinError(code, typeof parsed.error === "string" ? parsed.error : text.slice(0, 200));
  }
  return parsed;
}

/** Keeps the field's text up to its sixth digit; blanks and the rest pass until entering. */
export function limitToSixDigits(value: string): string {
  let digits = 0;
  for (let i = 0; i < value.length; i++) {
    if (/\d/.test(value[i]!)) digits++;
    if (digits === CODE_DIGITS) return value.slice(0, i + 1);
  }
  return value;
}

export function createSignInScreen(land: (adopted: number) => void, initial: string | null, around: SignInSurroundings): Screen {
  const providers = around.providers();
  let attempts = 0;
  let calm = false;
  const noWindowFlags = new Map<string, boolean>();
  const hadNoWindow = new Set<string>();
  let joinBox: HTMLElement | null = null;

  const section = el("section", "screen signin");
  section.dataset.screen = "signin";

  const say = el("div", "signin-say");
  const mark = el("div", "signin-mark");
  mark.setAttribute("role", "img");
  mark.setAttribute("aria-label", t("appName"));
  const what = el("p", "signin-what", `${t("appWhat")} `);
  what.append(el("strong", "", t("appNoBots")));
  say.append(mark, el("h1", "", t("appName")), what);

  const enter = el("div", "signin-enter");
  const doors = el("div", "signin-doors");
  for (const provider of providers) {
    const look = PROVIDER_LOOK[provider];
    const press = button(look?.button ?? `${provider}-btn`, "");
    press.append(el("span", look?.logo ?? `${provider}-logo`), el("span", "", look ? t(look.label) : provider));
    press.addEventListener("click", () => void attempt(provider));
    doors.append(press);
  }
  enter.append(el("h2", "", t("signInTitle")), el("p", "hint", t("signInHint")), doors);

  const foot = el("div", "signin-foot");
  const stamp = el("div", "build-at", `build ${around.build} `);
  stamp.append(
    copyButton("copy-at", () => `build ${around.build}`, around, (ok, error) => {
      if (ok) around.track("signin_build_copied", { sinceLaunch: around.sinceLaunch() });
      else around.reportFailure("signin_build_copy", error);
    }),
  );
  const state = el("p", "state");
  state.hidden = true;
  const joinHolder = el("div", "join-holder");
  const writeUs = el("div", "write-us");
  writeUs.hidden = true;
  const writeButton = button("write-us-go", t("signInWriteUs"));
  const writeStatus = el("span", "write-us-status");
  writeStatus.setAttribute("role", "status");
  writeButton.addEventListener("click", () => {
    const subject = interpolate(t("signInWriteUsSubject"), { build: around.build });
    around.openExternal(`mailto:${around.supportAddress}?subject=${encodeURIComponent(subject)}`).then(
      () => around.track("signin_write_us", { sinceLaunch: around.sinceLaunch() }),
      (error: unknown) => {
        around.reportFailure("signin_write_us", error);
        writeStatus.textContent = t("mailDidNotOpen");
      },
    );
  });
  writeUs.append(
    writeButton,
    writeStatus,
    el("span", "support-at", around.supportAddress),
    copyButton("copy-support", () => around.supportAddress, around, (ok, error) => {
      if (ok) around.track("signin_support_copied", { sinceLaunch: around.sinceLaunch() });
      else around.reportFailure("signin_support_copy", error);
    }),
  );
  const diag = el("p", "diag");
  diag.hidden = true;
  foot.append(stamp, state, joinHolder, writeUs, diag);
  section.append(say, el("div", "signin-air"), enter, el("div", "signin-air"), foot);

  function show(message: string | null, failure: boolean, detail: string | null = null): void {
    if (!message) state.hidden = true;
    else {
      state.hidden = false;
      state.className = !failure ? "state" : calm ? "state calm" : "state bad";
      state.textContent = message;
    }
    calm = false;
    diag.hidden = !detail;
    diag.textContent = detail ?? "";
    writeUs.hidden = !(message && around.supportAddress && message.includes(around.supportAddress));
    joinBox?.remove();
    joinBox = null;
  }

  async function attempt(provider: string): Promise<void> {
    const mine = ++attempts;
    show(t("signingIn"), false);
    around.trail("signin-start", `${provider} attempt ${mine}`);
    around.track("signin_started", { method: provider, attempt: mine, sinceLaunch: around.sinceLaunch(), from: "signin" });
    let adopted: number;
    try {
      ({ adopted } = await around.signIn(provider));
    } catch (error) {
      failed(provider, mine, failureText(error));
      return;
    }
    around.trail("signin-ok", provider);
    const after = providers.filter((p) => hadNoWindow.has(p));
    around.track("signin_succeeded", {
      method: provider,
      attempt: mine,
      adopted,
      sinceLaunch: around.sinceLaunch(),
      afterNoWindow: after.length ? after.join(",") : null,
    });
    noWindowFlags.set(provider, false);
    if (mine !== attempts) return;
    land(adopted);
  }

  function failed(provider: string, mine: number, text: string): void {
    const { raw, offer } = splitFailure(text);
    const head = splitDoorText(raw).code;
    const superseded = mine !== attempts;
    const base = { method: provider, attempt: mine, sinceLaunch: around.sinceLaunch() };
    const { code, reason } = codeAndReason(raw);
    const cause = windowBlocker(raw);
    const windowless = noWindow(raw);

    if (/^declined:(apple|google|microsoft)$/.test(head)) {
      noWindowFlags.set(provider, false);
      around.track("signin_declined", { ...base, superseded });
      if (superseded) return;
      calm = true;
      const worded = doorMessage(raw, "signin");
      show(worded.message, true, worded.detail);
      return;
    }
    const quiet = isDismissal(raw);
    if (superseded) {
      if (!quiet) {
        noWindowFlags.set(provider, windowless);
        if (windowless) hadNoWindow.add(provider);
        else if (wasPresented(raw) === true) noWindowFlags.set(provider, false);
      }
      around.trail(quiet ? "signin-superseded" : "signin", raw);
      around.track("signin_superseded", { ...base, quiet, reason, code, cause });
      return;
    }
    if (quiet) {
      noWindowFlags.set(provider, false);
      around.trail("signin-cancel", raw);
      around.track("signin_cancelled", { ...base, sheetMs: doorMs(raw), promptDeclined: isPromptDeclined(raw) });
      state.hidden = true;
      return;
    }
    around.trail("signin", raw);
    noWindowFlags.set(provider, windowless);
    if (windowless) hadNoWindow.add(provider);
    const everyDoor = providers.length > 1 && providers.every((p) => noWindowFlags.get(p) === true);
    around.track("signin_failed", { ...base, reason, code, sheetMs: doorMs(raw), everyDoor, noWindow: windowless, cause });
    if (offer || head.startsWith("account_exists:")) calm = true;
    const worded = doorMessage(raw, "signin", everyDoor, { door: provider, others: providers.filter((p) => noWindowFlags.get(p) !== true) });
    show(worded.message, true, worded.detail);
    if (offer) offerJoin(offer);
  }

  function offerJoin(offer: JoinOffer): void {
    const bound = attempts;
    const door = doorName(offer.door);
    around.track("signin_code_offered", { method: offer.door, sinceLaunch: around.sinceLaunch() });
    const box = el("div", "join-box");
    const why = el("p", "join-why", interpolate(t("joinWhy"), { door }));
    const send = button("join-send", interpolate(t("joinSend"), { to: offer.to }));
    const status = el("p", "join-status");
    status.setAttribute("role", "status");
    const group = el("div", "join-group");
    group.hidden = true;
    const label = el("label", "join-field");
    label.append(el("span", "", t("joinField")));
    const field = el("input", "join-code");
    field.type = "text";
    field.inputMode = "numeric";
    field.autocomplete = "one-time-code";
    field.addEventListener("input", () => {
      const limited = limitToSixDigits(field.value);
      if (limited !== field.value) field.value = limited;
    });
    label.append(field);
    const go = button("join-enter", t("joinEnter"));
    const again = button("join-resend ghost", t("joinResend"));
    group.append(el("p", "join-sent", interpolate(t("joinSent"), { to: offer.to })), label, el("p", "commits", interpolate(t("joinAfter"), { door })), go, again);
    box.append(why, send, status, group);

    let busy = false;
    let over = false;
    const buttons = [send, go, again];

    function failure(error: unknown, step: "send" | "enter"): void {
      const code = error instanceof JoinError ? error.code : null;
      const key = code ? JOIN_WORDS[code] : undefined;
      status.textContent = key ? interpolate(t(key), { door }) : t("joinFailed");
      status.className = code && CALM_JOIN.has(code) ? "join-status calm" : "join-status bad";
      if (!code) around.reportFailure(`signin_code_${step}`, error, { sinceLaunch: around.sinceLaunch() });
      if (code && JOIN_OVER.has(code)) {
        over = true;
        why.hidden = true;
        send.hidden = true;
        group.hidden = true;
      }
    }

    async function sendCode(): Promise<void> {
      if (busy || over) return;
      busy = true;
      for (const b of buttons) b.disabled = true;
      status.textContent = "";
      status.className = "join-status";
      try {
        await joinRequest(around, "/v1/auth/join/send", { join: offer.handle, lang: around.lang() });
        around.track("signin_code_sent", { method: offer.door, sinceLaunch: around.sinceLaunch() });
        why.hidden = true;
        send.hidden = true;
        group.hidden = false;
        field.focus();
      } catch (error) {
        around.track("signin_code_failed", { method: offer.door, code: error instanceof JoinError ? error.code : null });
        failure(error, "send");
      } finally {
        busy = false;
        for (const b of buttons) b.disabled = false;
      }
    }

    async function enterCode(): Promise<void> {
      if (busy || over) return;
      const digits = field.value.replace(/\D/g, "");
      if (digits.length !== CODE_DIGITS) {
        status.textContent = t("joinWrong");
        status.className = "join-status bad";
        return;
      }
      busy = true;
      for (const b of buttons) b.disabled = true;
      let answer: Record<string, unknown>;
      try {
        answer = await joinRequest(around, "/v1/auth/join", { join: offer.handle, code: digits, deviceName: around.deviceName(), lang: around.lang() });
        if (typeof answer.token !== "string" || !answer.token || !isUser(answer.user)) throw new Error("the sign-in answer carried no session");
      } catch (error) {
        around.track("signin_code_entered", { method: offer.door, ok: false, code: error instanceof JoinError ? error.code : null });
        failure(error, "enter");
        return;
      } finally {
        busy = false;
        for (const b of buttons) b.disabled = false;
      }
      around.track("signin_code_entered", { method: offer.door, ok: true });
      // A provider pressed since the offer owns the screen now.
      if (attempts !== bound) return;
      const count = typeof answer.adoptedRecordings === "number" ? answer.adoptedRecordings : 0;
      const { adopted } = around.adoptSession({ token: answer.token as string, user: answer.user as SignedIn["user"], adoptedRecordings: count });
      around.track("signin_code_joined", { method: offer.door, sinceLaunch: around.sinceLaunch() });
      around.track("signin_succeeded", { method: offer.door, via: "code", adopted, sinceLaunch: around.sinceLaunch() });
      land(adopted);
    }

    send.addEventListener("click", () => void sendCode());
    again.addEventListener("click", () => void sendCode());
    go.addEventListener("click", () => void enterCode());
    field.addEventListener("keydown", (event) => {
      if (event.key === "Enter") void enterCode();
    });
    joinBox = box;
    joinHolder.replaceChildren(box);
  }

  if (initial) {
    const { raw, offer } = splitFailure(initial);
    if (offer || isAccountMessage(raw)) calm = true;
    show(raw, true);
    if (offer) offerJoin(offer);
  }

  return { name: "signin", node: section };
}
