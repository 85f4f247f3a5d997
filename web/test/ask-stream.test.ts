// The Ask answer stream read from the fake account server, which writes the answer in pieces
// with pauses as the real one streams it; and the words a failed question shows.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { apiRequest, configureClient } from "../main/api";
import { ApiError } from "../main/api-error";
import { askErrorCode, askErrorWords, askRequestContext, askScreenName, readAnswerStream, STOPPED_EARLY, type AskProgress } from "../main/ask/stream";
import { isNetworkFailure } from "../main/reports";
import { SessionStore } from "../main/session";
import { FakeAccountServer, type Piece } from "./harness/account-server";

const NDJSON = { "content-type": "application/x-ndjson" };
let server: FakeAccountServer;

beforeEach(async () => {
  server = new FakeAccountServer();
  await server.start();
  localStorage.clear();
  const session = new SessionStore({
    storage: () => localStorage,
    identify: () => {},
    resetAnalytics: () => {},
    track: () => {},
    reportFailure: () => "",
  });
  session.adoptSession({ token: "tok_u1_0123456789", user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session, sleep: () => Promise.resolve() });
});

afterEach(async () => {
  await server.stop();
});

async function ask(pieces: Piece[], headers: Record<string, string> = NDJSON): Promise<{ progress: AskProgress[]; result: Promise<unknown> }> {
  server.route("POST /v1/ask", { headers, pieces });
  const response = await apiRequest<Response>("/v1/ask", { method: "POST", body: "{}" }, "stream");
  const progress: AskProgress[] = [];
  return { progress, result: readAnswerStream(response, (e) => progress.push(e)) };
}

const line = (value: unknown) => `${JSON.stringify(value)}\n`;

describe("reading an answer stream", () => {
  it("decodes across chunk borders, inside a character and inside a line", async () => {
    const whole = Buffer.from(
      line({ type: "step", step: "search" }) + "\n" + line({ type: "text", text: "Café " }) + JSON.stringify({ type: "done", conversationId: "c1", title: "Weekly", turn: { at: "t1" } }),
    );
    const inside = whole.indexOf(Buffer.from("é")) + 1;
    const { progress, result } = await ask([
      { bytes: whole.subarray(0, 10), pauseMs: 30 },
      { bytes: whole.subarray(10, inside), pauseMs: 30 },
      { bytes: whole.subarray(inside), pauseMs: 0 },
    ]);
    expect(await result).toEqual({ conversationId: "c1", title: "Weekly", turn: { at: "t1" } });
    expect(progress).toEqual([
      { type: "step", step: "search" },
      { type: "text", text: "Café " },
    ]);
  });

  it("fails when the answer stops before its done line", async () => {
    const { progress, result } = await ask([
      { bytes: line({ type: "text", text: "One" }), pauseMs: 20 },
      { bytes: line({ type: "text", text: " two" }) },
    ]);
    await expect(result).rejects.toThrow(STOPPED_EARLY);
    expect(progress.length).toBe(2);
  });

  it.each([
    ["missing", undefined, 502],
    ["a text", "500", 502],
    ["a number", 409, 409],
  ])("fails on an error line whose status is %s", async (_name, status, expected) => {
    const { result } = await ask([
      { bytes: line({ type: "step", step: "think" }), pauseMs: 20 },
      { bytes: line({ type: "error", error: "busy making it", status, code: "ask_busy" }) },
    ]);
    const failure = await result.catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(ApiError);
    expect(failure).toMatchObject({ message: "busy making it", status: expected, detail: { code: "ask_busy", error: "busy making it" } });
    expect(askErrorWords(failure)).toBe("Vesk is still making the change you agreed to. Ask again in a moment.");
  });

  it("names an error line without words 'failed'", async () => {
    const { result } = await ask([{ bytes: line({ type: "error" }) }]);
    await expect(result).rejects.toMatchObject({ message: "failed", status: 502 });
  });

  it("reads an answer without the ndjson type as one JSON answer", async () => {
    const { progress, result } = await ask([{ bytes: JSON.stringify({ conversationId: "c2", turn: { at: "a" } }) }], {
      "content-type": "application/json",
    });
    expect(await result).toEqual({ conversationId: "c2", turn: { at: "a" } });
    expect(progress).toEqual([]);
  });

  it("marks a body that breaks off as a network failure", async () => {
    const { result } = await ask([{ bytes: line({ type: "text", text: "half" }), drop: true }]);
    const failure = await result.catch((e: unknown) => e);
    expect(failure).toBeInstanceOf(Error);
    expect(isNetworkFailure(failure)).toBe(true);
    expect(askErrorWords(failure)).toBe("No connection. Ask again when the internet is back.");
  });
});

describe("failure words and the request context", () => {
  it.each([
    [new ApiError("x", 403, { code: "ask_company_locked" }), "ask_company_locked", "Your company does not allow AI assistants on company accounts. An admin can allow it in the company settings."],
    [new ApiError("x", 410, { code: "ask_meeting_gone" }), "ask_meeting_gone", "This conversation read a meeting that is gone, so it cannot go on. Start a new one — this one stays."],
    [new ApiError("x", 400, { code: "something_new" }), "something_new", "Vesk could not answer just now. Ask again in a moment."],
    [new ApiError("x", 500, "plain"), null, "Vesk could not answer just now. Ask again in a moment."],
    [new TypeError("Failed to fetch"), null, "No connection. Ask again when the internet is back."],
  ])("words %o", (failure, code, words) => {
    expect(askErrorCode(failure)).toBe(code);
    expect(askErrorWords(failure)).toBe(words);
  });

  it("sends the current screen's name, and the registered name on the ask screen", () => {
    const place = { surface: "windows", build: "b1" };
    expect(askRequestContext(place, "meeting")).toEqual({ surface: "windows", build: "b1", screen: "meeting" });
    expect(askRequestContext(place, "ask").screen).toBe("ask");
    askScreenName("ask-history");
    expect(askRequestContext(place, "ask").screen).toBe("ask-history");
    askScreenName(null);
  });
});
