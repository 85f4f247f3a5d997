// The three registrations of the dictation features on the page's own singletons: the arming
// follows the signed-in account and hears other pages' storage changes, the learned words hear
// the back end's event, and the history settles each finish. Real timers; the fake account
// server over HTTP and the in-page fake back end.
// @vitest-environment jsdom
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { configureClient } from "../main/api";
import { dictationHooks } from "../main/dictation/index";
import { installArming, installHistoryUploader, installLearnedWords } from "../main/dictation/features";
import { dictationSettings } from "../main/dictation-settings";
import { session } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";
import type { FakeBackend } from "./harness/backend";
import { installBackend } from "./harness/in-page";
import { until } from "./fixtures/dictation";

let server: FakeAccountServer;
let backend: FakeBackend;
const calls = (cmd: string) => backend.calls(cmd).map((c) => c.args);

beforeAll(async () => {
  server = new FakeAccountServer();
  server.route("GET /v1/me/dictation/device", { json: {} });
  server.route("PUT /v1/me/dictation/device", { json: {} });
  server.route("GET /v1/me/dictation/settings", { json: { words: [] } });
  server.route("PUT /v1/me/dictation/settings", (r) => ({ json: { words: [(r.json as { addWord: unknown }).addWord] } }));
  await server.start();
  localStorage.clear();
  configureClient({ apiBase: () => server.url, sleep: () => Promise.resolve() });
  session.adoptSession({ token: "tok_page_0123456789", user: { id: "u1" } });
  backend = installBackend("main");
  for (const cmd of ["dictate_arm", "dictation_quote"]) backend.answer(cmd, true);
  for (const cmd of ["dictate_triggers", "dictate_tick", "dictation_set_owner", "dictation_settled", "dictation_mark"]) backend.answer(cmd, null);
  backend.answer("dictate_mics", { default: null, devices: [] });
  backend.answer("dictation_unsent", { unsent: [], deletes: [], nextDueMs: null });
  await installArming({ surface: "windows", build: "0.2.247-test" });
  await installLearnedWords();
  installHistoryUploader();
});

afterAll(async () => {
  await server.stop();
});

describe("the dictation registrations", () => {
  it("the arming follows the signed-in account and names it the owner", async () => {
    await until(() => calls("dictate_arm").length === 1, "the arming");
    expect(calls("dictate_arm")).toEqual([{ on: true }]);
    expect(calls("dictation_set_owner")).toEqual([{ user: "u1" }]);
  });

  it("another page's change of a dictation preference sends a report", async () => {
    await until(() => server.calls("PUT /v1/me/dictation/device").length === 1, "the pick-up's report");
    window.dispatchEvent(new StorageEvent("storage", { key: "vesk.desktop.dictate.tick", newValue: "1" }));
    await until(() => server.calls("PUT /v1/me/dictation/device").length === 2, "the report");
  });

  it("a pasted dictation's corrections reach the word list", async () => {
    await dictationSettings.load();
    dictationHooks.rememberPaste("d-9", "u1");
    backend.emit("vesk://dictation-learned", { id: "d-9", outcome: "corrected", pairs: [{ heard: "vesc", written: "Vesk" }], reads: 2, answerMs: 30 });
    await until(() => server.calls("PUT /v1/me/dictation/settings").length === 1, "the added word");
    expect(server.calls("PUT /v1/me/dictation/settings")[0]!.json).toEqual({ addWord: { heard: "vesc", written: "Vesk", learned: true }, from: "learned" });
  });

  it("a finish settles its history record with its owner", async () => {
    const measured = { waitMs: 80, cleanup: "ran" as const, tripped: null, outcome: "pasted" };
    dictationHooks.settleHistory("h-9", "u1", measured);
    await until(() => calls("dictation_settled").length === 1, "the settle");
    expect(calls("dictation_settled")).toEqual([{ id: "h-9", user: "u1", measured }]);
  });
});
