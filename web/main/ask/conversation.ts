// The Ask conversation: the turns of questions and streamed answers with their sources, a
// proposed change waiting on its card, suggestions and follow-ups, and the foot with the input
// and the spoken-question controls. A failed question is read back from the server before it
// is shown as failed: the answer may have been made while the connection was gone.

import { interpolate, lang, t, type StringKey } from "../../core/index";
import { el, icon, renderMarkup, speakerName, splitSpeakers, dayWord, type SpeakerNames } from "../../trigger-key/index";
import { track as pageTrack, type Properties } from "../analytics";
import { apiRequest, newId } from "../api";
import { netFields, isNetworkFailure, reportFailure as pageReport } from "../reports";
import { pageStorage } from "../storage";
import { platform } from "../platform/index";
import { setOpenConversation } from "./context";
import { askHooks, type AskHooks } from "./hooks";
import { askErrorCode, askErrorWords, askRequestContext, readAnswerStream, type AskProgress } from "./stream";
import { cardWords, hintDue, HINT_GONE_KEY, noticeTexts, OPENS_KEY, stepWords, streamingText } from "./words";
import { composerDictation, type ComposerDictation, type ComposerMaker } from "./composer";

export interface Source {
  id?: string;
  title?: string | null;
  startedAt?: string | number | null;
  gone?: boolean;
}

export interface Turn {
  at: string;
  question: string;
  answer?: string;
  sources?: Source[];
  card?: { kind?: string; words?: unknown } | null;
  decided?: { yes?: boolean } | null;
  follow?: string[];
  looking?: string | null;
}

export interface ConversationRecord {
  id: string;
  title?: string | null;
  turns?: Turn[];
}

/** The screen-opening operations a conversation uses (the page's navigator fills them). */
export interface AskNavigation {
  openMeeting?(meetingId: string, origin: unknown): void;
  openAssistants?(): void;
}

export interface ConversationOptions {
  nav?: AskNavigation | null;
  via: string;
  conversationId?: string | null;
  looking?: { id: string; title: string | null } | null;
  suggest?: "list" | "meeting";
  placeholder?: StringKey;
  question?: string;
  origin?: unknown;
  onConversation?(id: string, title: string | null): void;
}

export interface ConversationView {
  node: HTMLElement;
  stop(): void;
  focus(): void;
  setLooking(meeting: { id: string; title: string | null } | null): void;
  retitle(meetingId: string, title: string | null): void;
  conversationId(): string | null;
}

export interface ConversationSurroundings {
  request(path: string, init?: RequestInit, kind?: "json" | "stream"): Promise<unknown>;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  storage(): Pick<Storage, "getItem" | "setItem"> | null;
  place(): { surface: string; build: string };
  lang(): string;
  askNotice: ((id: string, notice: { title: string; body: string }) => Promise<unknown>) | null;
  frame(run: () => void): void;
  newId(): string;
  hooks: AskHooks;
  composer: ComposerMaker | null;
  /** Told after every ask, to refresh the sections of the looked-at meeting. */
  asked(meetingId: string | null): void;
}

function platformNotice(): ConversationSurroundings["askNotice"] {
  try {
    const p = platform();
    return typeof p.askNotice === "function" ? (id, notice) => p.askNotice(id, notice) : null;
  } catch {
    return null;
  }
}

const pageAround = (): ConversationSurroundings => ({
  request: (path, init, kind) => apiRequest(path, init, kind ?? "json"),
  track: pageTrack,
  reportFailure: pageReport,
  storage: pageStorage,
  place: () => {
    try {
      const p = platform();
      return { surface: p.surface, build: p.build };
    } catch {
      return { surface: "windows", build: "" };
    }
  },
  lang: () => lang,
  askNotice: platformNotice(),
  frame: (run) => (typeof requestAnimationFrame === "function" ? requestAnimationFrame(() => run()) : setTimeout(run, 16)),
  newId,
  hooks: askHooks,
  composer: composerDictation,
  asked: () => {},
});

let surroundingsGiven: Partial<ConversationSurroundings> = {};

/** The start (and tests) hand in what the conversations reach outside themselves. */
export function configureConversations(given: Partial<ConversationSurroundings>): void {
  surroundingsGiven = { ...surroundingsGiven, ...given };
}

const NEAR_BOTTOM_PX = 80;
const INPUT_CAP_PX = 160;
const DRAG_CLOSES_PX = 12;

interface Pending {
  question: string;
  step: unknown;
  title: unknown;
  text: string;
  quiet: boolean;
}

const openOnes = new Set<{ id(): string | null; reload(): void }>();

export function conversation(options: ConversationOptions): ConversationView {
  const around: ConversationSurroundings = { ...pageAround(), ...surroundingsGiven };
  const via = options.via;
  let id: string | null = options.conversationId ?? null;
  let fresh = false;
  let title: string | null = null;
  let turns: Turn[] = [];
  let looking = options.looking ?? null;
  let loading = id !== null;
  let pending: Pending | null = null;
  let errorBox: { words: string; retry: (() => void) | null } | null = null;
  let hint = false;
  let stopped = false;
  let drawQueued = false;
  const speakerCache = new Map<string, Promise<{ names: SpeakerNames; nameable: string[] } | null>>();
  const owner = {};

  const node = el("section", "chat");
  const body = node.appendChild(el("div", "chat-body"));
  const foot = node.appendChild(el("div", "chat-foot"));
  const lookingRow = foot.appendChild(el("div", "chat-looking-row"));
  const box = foot.appendChild(el("div", "chat-box"));
  const input = box.appendChild(el("textarea", "chat-input"));
  input.rows = 1;
  const send = box.appendChild(el("button", "chat-send"));
  send.type = "button";
  send.setAttribute("aria-label", t("chatSend"));
  send.title = t("chatSend");
  send.append(icon("arrow-up", 18));
  const heySlot = foot.appendChild(el("div", "chat-hey"));

  const context = () => askRequestContext(around.place());
  const markOpen = () => {
    if (id !== null) setOpenConversation(id, owner);
  };
  const trackFailure = (kind: string, error: unknown, extra: Properties, report: string, reportProps: Properties) => {
    if (isNetworkFailure(error)) around.track("chat_unsent", { ...netFields(error), via, kind, ...extra });
    else if (askErrorCode(error) === null) around.reportFailure(report, error, reportProps);
  };

  // ---- spoken questions in the input box ----
  let dictation: ComposerDictation | null = null;
  if (around.composer) {
    dictation = around.composer(box, input, () => syncFoot(), () => pending !== null, () => void askNow(input.value));
  }

  // ---- the hint for a new conversation ----
  if (id === null) {
    const storage = around.storage();
    let count = 1;
    try {
      count = (Number(storage?.getItem(OPENS_KEY)) || 0) + 1;
      storage?.setItem(OPENS_KEY, String(count));
    } catch {
      // A count that cannot be kept shows the hint by the count it reached.
    }
    let gone = false;
    try {
      gone = storage?.getItem(HINT_GONE_KEY) === "1";
    } catch {
      gone = false;
    }
    hint = !gone && hintDue(count) && around.hooks.assistantConnected() === false;
    if (hint) around.track("chat_hint_shown", { via, already_done: false });
  }

  around.track("chat_opened", { via, looking: looking !== null, again: options.conversationId != null });

  // ---- drawing ----

  function nearBottom(): boolean {
    return body.scrollHeight - body.scrollTop - body.clientHeight <= NEAR_BOTTOM_PX;
  }

  function draw(): void {
    if (stopped) return;
    const stick = nearBottom();
    const parts: Node[] = [];
    const empty = turns.length === 0 && pending === null;
    if (hint && empty) parts.push(hintCard());
    if (empty && !loading) parts.push(...emptyState());
    turns.forEach((turn, i) => parts.push(drawTurn(turn, i === turns.length - 1 && pending === null)));
    if (pending) parts.push(drawPending(pending));
    if (errorBox) parts.push(drawError(errorBox));
    body.replaceChildren(...parts);
    if (stick) body.scrollTop = body.scrollHeight;
    syncFoot();
  }

  function drawSoon(): void {
    if (drawQueued) return;
    drawQueued = true;
    around.frame(() => {
      drawQueued = false;
      draw();
    });
  }

  function chip(text: string, kind: "follow" | "suggested"): HTMLButtonElement {
    const b = el("button", kind === "follow" ? "chip chat-follow" : "chip chat-suggest", text);
    b.type = "button";
    b.addEventListener("click", () => {
      around.track("chat_chip_pressed", { via, kind });
      void askNow(text, true);
    });
    return b;
  }

  function hintCard(): HTMLElement {
    const card = el("div", "chat-hint");
    // The outside-assistants art follows the theme through its style variable.
    card.appendChild(el("div", "chat-hint-art")).setAttribute("aria-hidden", "true");
    card.append(el("div", "eyebrow", t("sfOfferAsk")), el("p", "chat-hint-text", t("chatHint")));
    const go = card.appendChild(el("button", "btn primary", t("chatHintGo")));
    go.type = "button";
    go.addEventListener("click", () => {
      around.track("chat_hint_pressed", { via });
      (options.nav?.openAssistants ?? around.hooks.openAssistants)();
    });
    const drop = card.appendChild(el("button", "chat-hint-drop", "×"));
    drop.type = "button";
    drop.setAttribute("aria-label", t("chatHintDrop"));
    drop.title = t("chatHintDrop");
    drop.addEventListener("click", () => {
      try {
        around.storage()?.setItem(HINT_GONE_KEY, "1");
      } catch {
        // Not kept: the hint may come back with a later conversation.
      }
      around.track("chat_hint_dropped", { via });
      hint = false;
      draw();
    });
    return card;
  }

  function emptyState(): Node[] {
    const out: Node[] = [];
    if (looking) out.push(el("p", "chat-hello-ask", t("chatLookingSays")));
    else {
      const first = (around.hooks.accountName() ?? "").split(/\s+/)[0] ?? "";
      out.push(el("p", "chat-hello", interpolate(t("sfHello"), { name: first })), el("p", "chat-hello-ask", t("sfHelloAsk")));
    }
    const set: StringKey[] = looking || options.suggest === "meeting" ? ["chatQMeet1", "chatQMeet2", "chatQMeet3"] : ["chatQList1", "chatQList2", "chatQList3"];
    const chips = el("div", "chat-chips");
    for (const key of set) chips.append(chip(t(key), "suggested"));
    out.push(chips);
    return out;
  }

  function answerText(turn: Turn, into: HTMLElement): void {
    const text = turn.answer ?? "";
    const meetings = (turn.sources ?? []).filter((s) => !s.gone && typeof s.id === "string");
    const sheet = around.hooks.namingSheet;
    if (!sheet || meetings.length !== 1) {
      into.append(renderMarkup(text));
      return;
    }
    const meetingId = meetings[0]!.id!;
    into.append(renderMarkup(text));
    void speakersOf(meetingId).then((found) => {
      if (!found || stopped) return;
      const { names, nameable } = found;
      const unnamed = (label: string) => nameable.includes(label) && !(names[label] ?? "").trim();
      const offered: string[] = [];
      const maker = (value: string): Node => {
        const f = document.createDocumentFragment();
        for (const piece of splitSpeakers(value)) {
          if (typeof piece === "string") f.append(piece);
          else if (unnamed(piece.label)) {
            if (!offered.includes(piece.label)) offered.push(piece.label);
            const b = el("button", "chat-voice", speakerName(piece.label, names));
            b.type = "button";
            b.addEventListener("click", () => nameVoice(meetingId, piece.label));
            f.append(b);
          } else f.append(speakerName(piece.label, names));
        }
        return f;
      };
      into.replaceChildren(renderMarkup(text, null, names, maker));
      if (offered.length > 0) {
        const line = el("button", "chat-name-voice", interpolate(t("chatNameVoice"), { voice: speakerName(offered[0]!, names) }));
        line.type = "button";
        line.addEventListener("click", () => nameVoice(meetingId, offered[0]!));
        into.append(line);
      }
    });
  }

  function speakersOf(meetingId: string): Promise<{ names: SpeakerNames; nameable: string[] } | null> {
    let known = speakerCache.get(meetingId);
    if (!known) {
      known = around.hooks.namingSheet!.speakers(meetingId).catch((error: unknown) => {
        around.reportFailure("ask_voices", error);
        return null;
      });
      speakerCache.set(meetingId, known);
    }
    return known;
  }

  function nameVoice(meetingId: string, label: string): void {
    around.hooks.namingSheet?.open(meetingId, label, (names) => {
      speakerCache.set(meetingId, Promise.resolve({ names, nameable: [] }));
      draw();
    });
  }

  function drawTurn(turn: Turn, last: boolean): HTMLElement {
    const wrap = el("div", "chat-turn");
    wrap.append(el("div", "chat-q", turn.question));
    const a = wrap.appendChild(el("div", "chat-a"));
    a.append(el("span", "chat-mark"));
    const text = a.appendChild(el("div", "chat-text"));
    answerText(turn, text);
    const openCard = last && turn.card && !turn.decided;
    if (openCard) wrap.append(drawCard(turn.card!));
    else {
      const sources = turn.sources ?? [];
      if (sources.length > 0) wrap.append(drawSources(sources));
      if (turn.decided) wrap.append(el("p", "chat-decided", t(turn.decided.yes ? "chatDone" : "chatDeclined")));
    }
    if (last && (turn.follow ?? []).length > 0) {
      const chips = wrap.appendChild(el("div", "chat-chips"));
      for (const f of turn.follow!) if (typeof f === "string" && f.trim() !== "") chips.append(chip(f, "follow"));
    }
    return wrap;
  }

  function drawCard(card: { kind?: string; words?: unknown }): HTMLElement {
    const destroy = card.kind === "destroy";
    const box = el("div", "chat-card");
    box.append(el("div", "chat-card-kind", t(destroy ? "chatCardDestroy" : "chatCardChange")));
    const [first, ...others] = cardWords(card.words);
    if (first !== undefined) box.append(el("div", "chat-card-what", first));
    if (others.length > 0) box.append(el("div", "chat-card-more", others.join(" · ")));
    box.append(el("p", "chat-card-says", t("chatCardSays")));
    const row = box.appendChild(el("div", "chat-card-buttons"));
    const no = row.appendChild(el("button", "btn", t("cancel")));
    no.type = "button";
    no.addEventListener("click", () => void answerCard(false));
    const yes = row.appendChild(el("button", destroy ? "btn danger" : "btn primary", t(destroy ? "chatDelete" : "chatYes")));
    yes.type = "button";
    yes.addEventListener("click", () => void answerCard(true));
    for (const b of [no, yes]) b.disabled = pending !== null;
    box.append(el("p", "chat-or-say", t("chatOrSay")));
    return box;
  }

  function drawSources(sources: Source[]): HTMLElement {
    const list = el("div", "chat-sources");
    list.append(el("div", "chat-sources-head", t("chatSources")));
    sources.forEach((source, i) => {
      const n = i + 1;
      if (source.gone) {
        list.append(el("div", "chat-source gone", `${n}. ${t("chatSourceGone")}`));
        return;
      }
      const b = list.appendChild(el("button", "chat-source"));
      b.type = "button";
      b.append(el("span", "chat-source-n", `${n}.`), el("span", "chat-source-title", source.title?.trim() || t("untitled")));
      if (source.startedAt != null) b.append(el("span", "chat-source-date", dayWord(source.startedAt)));
      b.addEventListener("click", () => {
        around.track("chat_source_opened", { via, n });
        if (source.id) (options.nav?.openMeeting ?? around.hooks.openMeeting)(source.id, options.origin ?? null);
      });
    });
    return list;
  }

  function drawPending(p: Pending): HTMLElement {
    const wrap = el("div", "chat-turn pending");
    if (!p.quiet) wrap.append(el("div", "chat-q", p.question));
    const a = wrap.appendChild(el("div", "chat-a thinking"));
    a.append(el("span", "chat-mark"));
    const shown = streamingText(p.text);
    if (shown.trim() === "") a.append(el("div", "chat-step", stepWords(p.step, p.title)));
    else a.appendChild(el("div", "chat-text")).append(renderMarkup(shown));
    return wrap;
  }

  function drawError(e: { words: string; retry: (() => void) | null }): HTMLElement {
    const b = el("div", "errbox chat-error");
    b.append(el("p", "bad", e.words));
    if (e.retry) {
      const retry = b.appendChild(el("button", "btn", t("chatRetry")));
      retry.type = "button";
      retry.addEventListener("click", e.retry);
    }
    return b;
  }

  function syncFoot(): void {
    lookingRow.replaceChildren();
    if (looking) {
      const chipEl = lookingRow.appendChild(el("div", "chat-looking"));
      chipEl.append(el("span", "chat-looking-word", t("chatLooking")), el("span", "chat-looking-title", looking.title?.trim() || t("untitled")));
      const drop = chipEl.appendChild(el("button", "chat-looking-drop", "×"));
      drop.type = "button";
      drop.setAttribute("aria-label", t("chatLookingDrop"));
      drop.title = t("chatLookingDrop");
      drop.addEventListener("click", () => {
        around.track("chat_looking_dropped", { via });
        looking = null;
        draw();
      });
    }
    input.placeholder = turns.length > 0 ? t("chatAskMore") : t(options.placeholder ?? "chatAsk");
    const listening = dictation?.listening() ?? false;
    const polishing = dictation?.polishing() ?? false;
    send.disabled = pending !== null || loading || polishing || (input.value.trim() === "" && !listening);
    const heyShown = id === null || fresh ? turns.length === 0 && pending === null && input.value === "" && !hint : false;
    const hey = heyShown && options.conversationId == null ? around.hooks.heyLine() : null;
    heySlot.replaceChildren(...(hey ? [hey] : []));
    heySlot.hidden = hey === null;
  }

  // ---- the server ----

  function notify(outcome: "done" | "failed"): void {
    const notice = around.askNotice;
    if (!notice || id === null) return;
    const conversationId = id;
    void notice(conversationId, noticeTexts(around.lang(), outcome)).then(
      (answer) => {
        if (answer !== null && answer !== undefined) around.track("ask_notified", { delivered: answer === true, outcome, local: true });
      },
      (error: unknown) => void around.reportFailure("ask_notice", error),
    );
  }

  async function read(): Promise<ConversationRecord> {
    return (await around.request(`/v1/ask/${encodeURIComponent(id!)}`)) as ConversationRecord;
  }

  function take(record: ConversationRecord): void {
    if (typeof record.title === "string") title = record.title;
    turns = Array.isArray(record.turns) ? record.turns : [];
  }

  async function load(): Promise<void> {
    loading = true;
    draw();
    try {
      take(await read());
    } catch (error) {
      const status = (error as { status?: unknown }).status;
      if (status === 404 && via === "push") {
        fresh = true;
        turns = [];
      } else {
        trackFailure("open", error, {}, "chat_open", { via });
        errorBox = { words: askErrorWords(error), retry: null };
      }
    }
    loading = false;
    draw();
  }

  function finished(result: Record<string, unknown>): void {
    if (typeof result.conversationId === "string" && result.conversationId !== "") id = result.conversationId;
    fresh = false;
    markOpen();
    if (typeof result.title === "string") title = result.title;
    const turn = result.turn as Turn | undefined;
    if (turn && typeof turn === "object") {
      const at = turns.findIndex((t) => t.at === turn.at);
      if (at >= 0) turns[at] = turn;
      else turns.push(turn);
    }
    settled();
  }

  function settled(): void {
    notify("done");
    for (const other of openOnes) if (other !== self && other.id() === id) other.reload();
    options.onConversation?.(id!, title);
  }

  function progress(p: Pending) {
    return (event: AskProgress) => {
      if (event.type === "step") {
        p.step = event.step;
        p.title = event.title;
      } else if (typeof event.text === "string") p.text += event.text;
      drawSoon();
    };
  }

  async function askNow(text: string, fromChip = false): Promise<void> {
    const question = text.trim();
    const opening = options.question !== undefined && question === options.question.trim() && turns.length === 0;
    if (question === "" || pending !== null || (loading && !opening)) return;
    const wasDictated = dictation?.dictated() ?? false;
    const p: Pending = { question, step: null, title: null, text: "", quiet: false };
    pending = p;
    errorBox = null;
    input.value = "";
    dictation?.sent();
    around.track("chat_asked", { via, chip: fromChip, looking: looking !== null, turn: turns.length + 1, dictated: wasDictated });
    if (id === null) {
      id = around.newId();
      fresh = true;
    }
    markOpen();
    const before = turns.length;
    const lookingId = looking?.id ?? null;
    draw();
    try {
      const response = (await around.request(
        "/v1/ask",
        {
          method: "POST",
          body: JSON.stringify({
            question,
            conversationId: id,
            ...(fresh ? { fresh: true } : {}),
            ...(lookingId !== null ? { looking: lookingId } : {}),
            notify: true,
            ...context(),
            stream: true,
          }),
        },
        "stream",
      )) as Response;
      finished(await readAnswerStream(response, progress(p)));
    } catch (error) {
      let found = false;
      if (askErrorCode(error) === null) {
        try {
          const again = await read();
          const last = again.turns?.at(-1);
          found =
            (again.turns?.length ?? 0) > before && last !== undefined && last.question.trim() === question && (last.looking ?? null) === lookingId;
          if (found) {
            take(again);
            fresh = false;
            settled();
          }
        } catch {
          found = false;
        }
      }
      if (!found) {
        trackFailure("ask", error, { found }, "chat_ask", { via, found });
        if (askErrorCode(error) === "ask_failed") notify("failed");
        const retry = askErrorCode(error) === "ask_meeting_gone" ? null : () => void askNow(question);
        errorBox = { words: askErrorWords(error), retry };
        if (input.value === "") input.value = question;
      }
    } finally {
      pending = null;
      around.asked(lookingId);
      draw();
      dictation?.refresh();
    }
  }

  async function answerCard(yes: boolean): Promise<void> {
    if (pending !== null || id === null) return;
    const last = turns.at(-1);
    const p: Pending = { question: "", step: null, title: null, text: "", quiet: true };
    pending = p;
    errorBox = null;
    around.track("chat_card_answered", { yes, via });
    draw();
    try {
      const response = (await around.request(
        `/v1/ask/${encodeURIComponent(id)}/answer`,
        { method: "POST", body: JSON.stringify({ yes, notify: true, ...context(), stream: true }) },
        "stream",
      )) as Response;
      finished(await readAnswerStream(response, progress(p)));
    } catch (error) {
      let found = false;
      if (askErrorCode(error) === null) {
        try {
          const again = await read();
          const now = again.turns?.at(-1);
          found =
            now !== undefined &&
            last !== undefined &&
            now.at === last.at &&
            JSON.stringify(now.decided ?? null) !== JSON.stringify(last.decided ?? null) &&
            (Boolean(now.card) || now.answer !== last.answer);
          if (found) {
            take(again);
            settled();
          }
        } catch {
          found = false;
        }
      }
      if (!found) {
        trackFailure("card", error, { yes, found }, "chat_card", { yes, found });
        if (askErrorCode(error) === "ask_failed") notify("failed");
        errorBox = { words: askErrorWords(error), retry: askErrorCode(error) === "ask_meeting_gone" ? null : () => void answerCard(yes) };
      }
    } finally {
      pending = null;
      around.asked(looking?.id ?? null);
      draw();
    }
  }

  // ---- the foot's behaviour ----

  input.addEventListener("input", () => {
    input.style.height = "auto";
    input.style.height = `${Math.min(input.scrollHeight, INPUT_CAP_PX)}px`;
    syncFoot();
  });
  input.addEventListener("keydown", (event) => {
    if (event.key !== "Enter" || event.shiftKey || event.isComposing) return;
    event.preventDefault();
    if (dictation?.listening()) dictation.finishThenSend();
    else void askNow(input.value);
  });
  send.addEventListener("click", () => {
    if (dictation?.listening()) dictation.finishThenSend();
    else void askNow(input.value);
  });
  let touchY: number | null = null;
  body.addEventListener("touchstart", (e) => (touchY = e.touches[0]?.clientY ?? null), { passive: true });
  body.addEventListener(
    "touchmove",
    (e) => {
      const y = e.touches[0]?.clientY;
      if (touchY !== null && y !== undefined && y - touchY > DRAG_CLOSES_PX) input.blur();
    },
    { passive: true },
  );
  const refresh = () => {
    if (document.visibilityState !== "hidden") around.hooks.refreshAccount();
  };
  document.addEventListener("visibilitychange", refresh);
  window.addEventListener("focus", refresh);

  const self = {
    id: () => id,
    reload: () => {
      if (pending === null && id !== null) void load();
    },
  };
  openOnes.add(self);

  async function begin(): Promise<void> {
    markOpen();
    if (id !== null) await load();
    else {
      loading = false;
      draw();
    }
    if (options.question !== undefined && options.question.trim() !== "") await askNow(options.question);
  }
  draw();
  // Begun on a later turn: the host shows the conversation's screen first, so the opening
  // question already carries that screen's name.
  queueMicrotask(() => void begin());

  return {
    node,
    stop() {
      stopped = true;
      openOnes.delete(self);
      setOpenConversation(null, owner);
      dictation?.stop();
      document.removeEventListener("visibilitychange", refresh);
      window.removeEventListener("focus", refresh);
    },
    focus: () => input.focus(),
    setLooking(meeting) {
      looking = meeting;
      draw();
    },
    retitle(meetingId, newTitle) {
      if (looking?.id === meetingId) looking = { id: meetingId, title: newTitle };
      for (const turn of turns) for (const s of turn.sources ?? []) if (s.id === meetingId) s.title = newTitle;
      draw();
    },
    conversationId: () => (fresh && pending !== null && turns.length === 0 ? null : id),
  };
}
