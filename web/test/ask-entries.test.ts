// The conversations about one meeting over the fake account server, and the refusal words of the
// spoken-question controls in the Ask input box.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { apiRequest, configureClient } from "../main/api";
import { ApiError } from "../main/api-error";
import { composerDictation, listeningClock, configureSpokenQuestions } from "../main/ask/composer";
import { configureAskEntries, meetingConversations, refreshMeetingConversations } from "../main/ask/entries";
import { SpokenQuestions, type Microphone } from "../main/ask/spoken";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";
import { FakeTimers } from "./fixtures/timers";

let server: FakeAccountServer;
let events: { event: string; props: Record<string, unknown> }[];
let reports: string[];

async function until(what: () => boolean, label = "the condition"): Promise<void> {
  const end = Date.now() + 4000;
  while (!what()) {
    if (Date.now() > end) throw new Error(`waited in vain for ${label}`);
    await new Promise((resolve) => setTimeout(resolve, 3));
  }
}

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  localStorage.clear();
  const session = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: () => "" });
  session.adoptSession({ token: "tok_u1_0123456789", user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session, sleep: () => Promise.resolve() });
  events = [];
  reports = [];
  configureAskEntries({
    request: (path, init) => apiRequest(path, init),
    track: (event, props = {}) => void events.push({ event, props }),
    reportFailure: (kind) => {
      reports.push(kind);
      return "r";
    },
    now: () => Date.parse("2026-03-04T15:00:00"),
  });
});

afterEach(async () => {
  document.body.replaceChildren();
  await server.stop();
});

describe("conversations about one meeting", () => {
  it("lists them, opens one with the meeting as context, and stays hidden when there are none", async () => {
    server.route("GET /v1/ask", (r) => ({
      json: {
        conversations: r.queryPairs.some(([k, v]) => k === "meeting" && v === "m1")
          ? [
              { id: "c1", title: "Who owns the launch", updatedAt: "2026-03-04T09:05:00", preview: "Dana does.", questions: 2 },
              { id: "c2", title: "", updatedAt: "2026-02-20T10:00:00", preview: null, questions: 1 },
            ]
          : [],
      },
    }));
    const opened: unknown[] = [];
    const section = meetingConversations({ id: "m1", title: "Weekly" }, { openAsk: (o) => opened.push(o) });
    const none = meetingConversations({ id: "m2", title: "Other" }, null);
    document.body.append(section, none);
    await until(() => !section.hidden, "the list");
    expect(section.hasAttribute("data-chrome")).toBe(true);
    expect(section.querySelector("h2")!.textContent).toBe("Conversations about this meeting");
    expect([...section.querySelectorAll(".mc-title")].map((n) => n.textContent)).toEqual(["Who owns the launch", "Untitled"]);
    expect(section.querySelector(".mc-when")!.textContent).toBe("09:05");
    const asked = server.requests.find((r) => r.path === "/v1/ask")!;
    expect(asked.queryPairs).toEqual([["limit", "30"], ["meeting", "m1"]]);
    section.querySelectorAll<HTMLButtonElement>(".meeting-conversation")[1]!.click();
    expect(events.at(-1)).toEqual({ event: "meeting_conversation_opened", props: { n: 2, of: 2, questions: 1 } });
    expect(opened).toEqual([
      expect.objectContaining({ via: "meeting-history", conversationId: "c2", looking: { id: "m1", title: "Weekly" }, origin: { meeting: "m1" } }),
    ]);
    await until(() => server.requests.length >= 2);
    expect(none.hidden).toBe(true);
  });

  it("re-reads only the sections still on the page, and reports a refusal without a code", async () => {
    server.route("GET /v1/ask", { json: { conversations: [] } });
    const kept = meetingConversations({ id: "m1" }, null);
    const gone = meetingConversations({ id: "m1" }, null);
    document.body.append(kept);
    await until(() => server.requests.length === 2);
    server.route("GET /v1/ask", { status: 500, json: { error: "down" } });
    refreshMeetingConversations("m1");
    await until(() => reports.length === 1, "the report");
    expect(server.requests.length).toBe(3);
    expect(reports).toEqual(["meeting_conversations"]);
    // The section never put on the page was not read again: 2 first reads and 1 re-read.
  });
});

class QuietMic implements Microphone {
  rate = 16_000;
  state = () => "running";
  resume = () => {};
  begin(): void {}
  muted = () => false;
  unmuteMs = () => null;
  stopTracks = () => {};
  release = () => {};
}

describe("the spoken-question controls", () => {
  const w = window as unknown as Record<string, unknown>;
  let recording: boolean;
  let micFails: Error | null;
  let keyFails: Error | null;
  let timers: FakeTimers;

  beforeEach(() => {
    w.AudioContext = class {};
    Object.defineProperty(navigator, "mediaDevices", { value: { getUserMedia: () => Promise.reject(new Error("unused")) }, configurable: true });
    recording = false;
    micFails = null;
    keyFails = null;
    timers = new FakeTimers();
    configureSpokenQuestions(
      new SpokenQuestions({
        request: () => (keyFails ? Promise.reject(keyFails) : new Promise(() => {})),
        track: () => {},
        reportFailure: () => "",
        recording: () => recording,
        openMicrophone: () => (micFails ? Promise.reject(micFails) : Promise.resolve(new QuietMic())),
        openSocket: () => {
          throw new Error("no socket here");
        },
        lang: () => "en",
        now: timers.now,
        setTimeout: timers.setTimeout,
        clearTimeout: timers.clearTimeout,
      }),
    );
  });

  afterEach(() => {
    configureSpokenQuestions(null);
    delete w.AudioContext;
  });

  function composer() {
    const box = document.body.appendChild(document.createElement("div"));
    const input = box.appendChild(document.createElement("textarea"));
    const controls = composerDictation(box, input, () => {}, () => false, () => {})!;
    return { box, input, controls, mic: box.querySelector<HTMLButtonElement>(".chat-dictate")! };
  }

  it.each([
    ["recording", () => (recording = true), "The microphone is recording the meeting — type the question."],
    ["denied", () => (micFails = Object.assign(new Error("no"), { name: "NotAllowedError" })), "Vesk can’t use the microphone — allow it in Settings."],
    ["failed", () => (micFails = new Error("device busy")), "Couldn’t make out the words — try again, or type the question."],
    ["bounded", () => (keyFails = new ApiError("limit", 429, { code: "dictate_bounded" })), "That’s the hour’s limit for spoken questions — type this one."],
    ["locked", () => (keyFails = new ApiError("no", 403, { code: "ask_company_locked" })), "Your company does not allow AI assistants on company accounts. An admin can allow it in the company settings."],
  ])("says the refusal %s, and typing hides it", async (_why, arrange, words) => {
    arrange();
    const { controls, mic, input } = composer();
    mic.click();
    await until(() => !controls.says.hidden, "the says line");
    expect(controls.says.textContent).toBe(words);
    expect(controls.says.querySelector(".red-dot") !== null).toBe(_why === "recording");
    input.dispatchEvent(new Event("input"));
    expect(controls.says.hidden).toBe(true);
    controls.stop();
  });

  it("listens with the stop form and a blocked input, and an early stop is empty", async () => {
    const { box, controls, mic, input } = composer();
    expect(mic.getAttribute("aria-label")).toBe("Say the question");
    mic.click();
    await until(() => controls.listening(), "listening");
    expect([...box.classList]).toEqual(expect.arrayContaining(["listening", "dictating"]));
    expect(mic.getAttribute("aria-label")).toBe("Done — polish it");
    expect(input.readOnly).toBe(true);
    expect(box.querySelectorAll(".chat-wave .bar").length).toBe(60);
    timers.advance(300);
    mic.click();
    await until(() => !controls.says.hidden, "the says line");
    expect(controls.says.textContent).toBe("I didn’t hear anything — try again.");
    expect([controls.listening(), input.readOnly, box.classList.contains("dictating")]).toEqual([false, false, false]);
    controls.stop();
  });

  it("writes the listening time as m:ss", () => {
    expect([0, 999, 1000, 59_999, 60_000, 754_000].map(listeningClock)).toEqual(["0:00", "0:00", "0:01", "0:59", "1:00", "12:34"]);
  });
});
