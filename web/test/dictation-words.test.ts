// The user's words: the word rules and the search, the dictation settings store's sequences over
// real HTTP to the fake account server (which keeps the words as the server does), and the door
// card, the words page and the add sheet of the history in jsdom.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { apiRequest, configureClient } from "../main/api";
import {
  DictationSettingsStore,
  PRO_NEEDED,
  addDictationStyle,
  changeDictation,
  changeDictationStyle,
  deleteDictation,
  deleteDictationStyle,
  dictateAgain,
  dictationDevice,
  dictationTotal,
  listDictations,
  setDictationDevice,
} from "../main/dictation-settings";
import { cleanupSwitch, dictationDoors, fixableText, openAddWord, wordsPage, type PlacesSurroundings } from "../main/dictation/places";
import { fixablePieces, matchingWords, sameWord, validWord, type Word } from "../main/dictation/words";
import { SessionStore } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";

let server: FakeAccountServer;
let session: SessionStore;
let store: DictationSettingsStore;
let reports: { kind: string; props: Record<string, unknown> }[];
let events: { event: string; props: Record<string, unknown> }[];
let said: [string, boolean | undefined][];
let userA: { id: string; token: string };
let userB: { id: string; token: string };

const say = (text: string, bad?: boolean) => void said.push([text, bad]);
const puts = () => server.calls("PUT /v1/me/dictation/settings").map((r) => r.json);
const gets = () => server.calls("GET /v1/me/dictation/settings").length;
const words = () => server.model.settingsOf(userA.id).words;
const held = () => (store.read()?.words as Word[] | undefined) ?? null;

async function until(what: () => boolean, label = "the condition"): Promise<void> {
  const end = Date.now() + 4000;
  while (!what()) {
    if (Date.now() > end) throw new Error(`waited in vain for ${label}`);
    await new Promise((resolve) => setTimeout(resolve, 3));
  }
}

const signIn = (user: { id: string; token: string }) => session.adoptSession({ token: user.token, user: { id: user.id } });

beforeEach(async () => {
  server = new FakeAccountServer().modelRoutes();
  await server.start();
  localStorage.clear();
  reports = [];
  events = [];
  said = [];
  const a = server.model.addAccount({ name: "A", email: "a@vesk.local" });
  const b = server.model.addAccount({ name: "B", email: "b@vesk.local" });
  userA = { id: a.account.id, token: a.token };
  userB = { id: b.account.id, token: b.token };
  session = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: () => "" });
  signIn(userA);
  configureClient({ apiBase: () => server.url, session, sleep: () => Promise.resolve() });
  store = new DictationSettingsStore({
    request: (path, init) => apiRequest(path, init),
    userId: () => session.currentUser()?.id ?? null,
    reportFailure: (kind, _error, props) => (reports.push({ kind, props: props ?? {} }), ""),
  });
});

afterEach(async () => {
  server.release();
  await server.stop();
  document.body.replaceChildren();
});

describe("word rules", () => {
  it.each([
    ["Vesk", true],
    ["  Dunmore  ", true],
    ["x".repeat(100), true],
    ["a->b", false],
    ["a,b", false],
    ["<x>", false],
    ["line\rbreak", false],
    ["line\nbreak", false],
    ["x".repeat(101), false],
    ["   ", false],
    ["", false],
  ])("%j is valid: %s", (word, valid) => {
    expect(validWord(word)).toBe(valid);
  });

  it.each<[Word, Word, boolean]>([
    ["Anna", "anna", true],
    [{ heard: "ana", written: "Anna" }, { heard: "ANA", written: "anna" }, true],
    ["Anna", { heard: "ana", written: "Anna" }, false],
    [{ heard: "ana", written: "Anna" }, { heard: "anah", written: "Anna" }, false],
  ])("%j and %j are one word: %s", (a, b, same) => {
    expect(sameWord(a, b)).toBe(same);
  });

  it("search folds accents and case, and finds an entry by its heard form", () => {
    const list: Word[] = ["Müller", { heard: "vesc", written: "Vesk" }, "Ōsaka", "Anna"];
    expect(matchingWords(list, "muller")).toEqual(["Müller"]);
    expect(matchingWords(list, "VESC")).toEqual([{ heard: "vesc", written: "Vesk" }]);
    expect(matchingWords(list, "osa")).toEqual(["Ōsaka"]);
    expect(matchingWords(list, "  ")).toEqual(list);
  });

  it("a history text offers its valid words, the characters around them kept", () => {
    expect(fixablePieces("Hello, (Müller)! a->b …")).toEqual([
      { before: "", word: "Hello", after: "" },
      { text: ", " },
      { before: "(", word: "Müller", after: ")!" },
      { text: " " },
      { text: "a->b" },
      { text: " " },
      { text: "…" },
    ]);
    const offered: string[] = [];
    const host = document.createElement("p");
    host.addEventListener("click", () => offered.push("the row"));
    host.append(fixableText("say (Müller)!", (w) => offered.push(w)));
    expect(host.textContent).toBe("say (Müller)!");
    host.querySelectorAll<HTMLButtonElement>(".dict-fix-word")[1]!.click();
    expect(offered).toEqual(["Müller"]);
    expect(host.querySelectorAll(".dict-fix-ink")[1]!.textContent).toBe("Müller");
  });
});

describe("the dictation settings store", () => {
  it("a save answered after the user signed out is not applied", async () => {
    await store.load();
    expect(held()).toEqual([]);
    server.fault("PUT /v1/me/dictation/settings", { hang: true });
    const saving = store.save({ addWord: "Vesk", from: "settings" }, say);
    await until(() => puts().length === 1, "the PUT");
    signIn(userB);
    server.release();
    expect(await saving).toBe(true);
    signIn(userA);
    expect(held()).toEqual([]);
    expect(gets()).toBe(1);
  });

  it("a load started while a save runs makes the save reset the store", async () => {
    await store.load();
    server.fault("PUT /v1/me/dictation/settings", { hang: true });
    server.fault("GET /v1/me/dictation/settings", { hang: true });
    const saving = store.save({ addWord: "Vesk", from: "settings" }, say);
    await until(() => puts().length === 1, "the PUT");
    const loading = store.load();
    await until(() => gets() === 2, "the second load");
    server.release();
    await Promise.all([saving, loading]);
    await until(() => gets() === 3 && held() !== null, "the load after the reset");
    expect(held()).toEqual(["Vesk"]);
  });

  it("of two loads answered out of order the newer one is kept", async () => {
    server.fault("GET /v1/me/dictation/settings", { hang: true });
    const first = store.load();
    await until(() => gets() === 1);
    server.model.settingsOf(userA.id).words = ["newer"];
    await store.load();
    server.model.settingsOf(userA.id).words = ["older"];
    server.release();
    await first;
    expect(held()).toEqual(["newer"]);
  });

  it("pro_needed goes back to the caller without a report; other refusals are reported and said", async () => {
    await store.load();
    server.route("POST /v1/me/dictation/styles", { status: 403, json: { error: "the plan lacks styles", code: "pro_needed" } });
    const styles = () => apiRequest("/v1/me/dictation/styles", { method: "POST", body: JSON.stringify({ name: "Mail", instructions: "formal" }) });
    expect(await store.saveWith(styles, "style_add", say)).toBe(PRO_NEEDED);
    expect([reports, said]).toEqual([[], []]);

    server.fault("PUT /v1/me/dictation/settings", { status: 500, json: { error: "down" } });
    expect(await store.save({ removeWord: "a", addWord: "b", from: "settings" }, say)).toBe(false);
    expect(reports).toEqual([{ kind: "settings_dictation", props: { surface_screen: "settings", what: "removeWord,addWord,from" } }]);
    expect(said).toEqual([["That did not change. Try again.", true]]);
    await until(() => gets() === 2 && held() !== null, "the load after the reset");
  });

  it("a failed read is not retried by ensure until a reset", async () => {
    server.fault("GET /v1/me/dictation/settings", { status: 500, json: { error: "down" } });
    await store.load();
    expect(reports.map((r) => r.kind)).toEqual(["settings_dictation_read"]);
    store.ensure();
    expect(gets()).toBe(1);
    store.reset();
    await until(() => held() !== null);
    expect(gets()).toBe(2);
  });
});

describe("the other dictation requests", () => {
  it.each<[string, () => Promise<unknown>, string, string, unknown, "A" | "B"]>([
    ["change one under its account", () => changeDictation(userB.id, "d 1", { audio: true }), "PUT", "/v1/dictations/d%201", { audio: true }, "B"],
    ["delete one under its account", () => deleteDictation(userB.id, "d1"), "DELETE", "/v1/dictations/d1", undefined, "B"],
    ["the first page", () => listDictations(), "GET", "/v1/dictations?limit=100", undefined, "A"],
    ["the next page", () => listDictations("c&2"), "GET", "/v1/dictations?limit=100&before=c%262", undefined, "A"],
    ["again under an account", () => dictateAgain("d1", userB.id), "POST", "/v1/dictations/d1/again", undefined, "B"],
    ["again under the current one", () => dictateAgain("d1"), "POST", "/v1/dictations/d1/again", undefined, "A"],
    ["the device", () => dictationDevice(), "GET", "/v1/me/dictation/device", undefined, "A"],
    ["the device set", () => setDictationDevice({ mic: "m" }), "PUT", "/v1/me/dictation/device", { mic: "m" }, "A"],
    ["a new style", () => addDictationStyle("Mail", "formal"), "POST", "/v1/me/dictation/styles", { name: "Mail", instructions: "formal" }, "A"],
    ["a changed style", () => changeDictationStyle("s/1", { name: "M" }), "PUT", "/v1/me/dictation/styles/s%2F1", { name: "M" }, "A"],
    ["a deleted style", () => deleteDictationStyle("s1"), "DELETE", "/v1/me/dictation/styles/s1", undefined, "A"],
  ])("%s", async (_name, call, method, address, body, who) => {
    session.storeAccountKey(userB.id, userB.token);
    server.routeOthers(() => ({ json: {} }));
    // What is asked is the point here: the fake account server refuses ids it does not hold.
    await call().catch(() => {});
    const sent = server.requests.at(-1)!;
    expect([sent.method, sent.path + sent.query, sent.json, sent.headers.authorization]).toEqual([
      method, address, body, `Bearer ${who === "A" ? userA.token : userB.token}`,
    ]);
  });
});

function places(more: Partial<PlacesSurroundings> = {}): PlacesSurroundings & { opened: string[] } {
  const opened: string[] = [];
  return {
    store,
    track: (event, props) => void events.push({ event, props: props ?? {} }),
    reportFailure: (kind, _error, props) => (reports.push({ kind, props: props ?? {} }), ""),
    countDictations: () => dictationTotal(),
    offersHistory: () => true,
    wide: () => true,
    openWords: () => void opened.push("words"),
    openHistory: () => void opened.push("history"),
    opened,
    ...more,
  };
}

describe("the door card", () => {
  it("shows the count and the first six words, and the history's total", async () => {
    server.model.settingsOf(userA.id).words = ["Anna", "New York", { heard: "vesc", written: "Vesk" }, "d", "e", "f", "g"];
    server.model.dictations.set(userA.id, [{ id: "d1" }, { id: "d2" }, { id: "d3" }]);
    const around = places();
    const card = dictationDoors(around);
    document.body.append(card.node);
    const words = card.node.querySelector<HTMLElement>("[data-setting=dictation-words]")!;
    const history = card.node.querySelector<HTMLElement>("[data-setting=dictation-history]")!;
    await until(() => words.querySelector(".set-value")!.textContent === "7" && history.querySelector(".set-value")!.textContent === "3");
    expect(words.querySelector(".set-hint")!.textContent).toBe("Anna, New\u00a0York, Vesk, d, e, f");
    expect(server.calls("GET /v1/dictations")[0]!.query).toBe("?limit=1");
    words.click();
    history.click();
    expect(around.opened).toEqual(["words", "history"]);
    expect(events.map((e) => e.props)).toEqual([
      { place: "dictation_words", wide: true, count: 7 },
      { place: "dictation_history", wide: true, count: 3 },
    ]);
    card.stop();
  });

  it("with no words says what the list is for; only the newest count is applied; a failed count is reported", async () => {
    let answers: ((n: number) => void)[] = [];
    const card = dictationDoors(places({ countDictations: () => new Promise<number>((resolve) => answers.push(resolve)) }));
    const words = card.node.querySelector<HTMLElement>("[data-setting=dictation-words]")!;
    await until(() => words.querySelector(".set-value")!.textContent === "0");
    expect(words.querySelector(".set-hint")!.textContent).toBe("Names and terms, spelled your way");
    card.reload();
    const [older, newer] = answers;
    newer!(5);
    older!(9);
    await new Promise((r) => setTimeout(r, 5));
    expect(card.node.querySelector("[data-setting=dictation-history] .set-value")!.textContent).toBe("5");
    answers = [];

    const failing = dictationDoors(places({ countDictations: () => Promise.reject(new Error("no count")) }));
    await until(() => reports.some((r) => r.kind === "dictation_total"));
    failing.stop();
    card.stop();
  });
});

describe("the words page", () => {
  const page = () => {
    const built = wordsPage(places(), say);
    document.body.append(built.node);
    return built;
  };
  const node = () => document.querySelector<HTMLElement>(".dict-words")!;
  const countText = () => node().querySelector(".dict-count")!.textContent;
  const submit = (word: string, heard = "") => {
    node().querySelector<HTMLInputElement>(".dict-add .dict-input:not(.dict-heard)")!.value = word;
    node().querySelector<HTMLInputElement>(".dict-add .dict-heard")!.value = heard;
    node().querySelector<HTMLFormElement>(".dict-add")!.requestSubmit();
  };
  const names = () => [...node().querySelectorAll(".dict-word-name")].map((n) => n.textContent);

  it("adds a word heard otherwise, edits it and removes it", async () => {
    page();
    await until(() => countText() === "0 of 500");
    submit("Vesk", "vesc");
    await until(() => countText() === "1 of 500");
    expect(node().querySelector(".dict-word-heard")!.textContent).toBe("heard as “vesc”");
    expect(node().querySelector<HTMLInputElement>(".dict-add .dict-input")!.value).toBe("");
    expect(document.activeElement).toBe(node().querySelector(".dict-add .dict-input"));

    node().querySelector<HTMLButtonElement>(".dict-word-open")!.click();
    const edit = node().querySelector<HTMLFormElement>(".dict-word-edit")!;
    edit.querySelector<HTMLInputElement>(".dict-input:not(.dict-heard)")!.value = "VESK";
    // Another change meanwhile redraws the list; the form and what is typed in it stay.
    submit("Anna");
    await until(() => countText() === "2 of 500");
    expect(node().querySelector(".dict-word-edit")).toBe(edit);
    node().querySelector<HTMLButtonElement>(".dict-word-x")!.click();
    await until(() => countText() === "1 of 500");
    edit.requestSubmit();
    await until(() => names()[0] === "VESK" && !node().querySelector(".dict-word-edit"));

    node().querySelector<HTMLButtonElement>(".dict-word-x")!.click();
    await until(() => countText() === "0 of 500");
    expect(puts()).toEqual([
      { addWord: { heard: "vesc", written: "Vesk" }, from: "settings" },
      { addWord: "Anna", from: "settings" },
      { removeWord: "Anna" },
      { removeWord: { heard: "vesc", written: "Vesk" }, addWord: { heard: "vesc", written: "VESK" }, from: "settings" },
      { removeWord: { heard: "vesc", written: "VESK" } },
    ]);
    expect(node().querySelector<HTMLElement>(".set-section:last-child")!.hidden).toBe(true);
  });

  it("refuses a bad word and the 501st word before any request", async () => {
    server.model.settingsOf(userA.id).words = Array.from({ length: 500 }, (_, i) => `w${i}`);
    page();
    await until(() => countText() === "500 of 500");
    submit("a->b");
    submit("Fine", "a,b");
    submit("Extra");
    submit("   ");
    expect(said).toEqual([
      ["Up to 100 characters on one line, without < > , or ->.", true],
      ["Up to 100 characters on one line, without < > , or ->.", true],
      ["Full — up to 500 words.", true],
    ]);
    expect(puts()).toEqual([]);
    expect(words()).toHaveLength(500);
  });

  it("lists newest first, offers the search from 20 words and keeps the caret while typing", async () => {
    server.model.settingsOf(userA.id).words = [...Array.from({ length: 18 }, (_, i) => `w${i}`), "Müller"];
    page();
    const search = () => node().querySelector<HTMLElement>(".chat-search")!;
    await until(() => countText() === "19 of 500");
    expect(search().hidden).toBe(true);
    expect(names().slice(0, 2)).toEqual(["Müller", "w17"]);
    submit("Zoë");
    await until(() => countText() === "20 of 500");
    expect(search().hidden).toBe(false);
    const field = search().querySelector<HTMLInputElement>(".chat-search-input")!;
    field.focus();
    field.value = "muller";
    field.dispatchEvent(new Event("input"));
    expect(names()).toEqual(["Müller"]);
    expect([document.activeElement === field, field.selectionStart]).toEqual([true, 6]);
    field.value = "nothing";
    field.dispatchEvent(new Event("input"));
    expect(node().querySelector(".dict-words-empty")!.textContent).toBe("No word matches “nothing”.");
  });
});

describe("the clean-up switch", () => {
  it("shows only while the settings are loaded and saves {cleanup}", async () => {
    server.fault("GET /v1/me/dictation/settings", { hang: true });
    const part = cleanupSwitch(places(), say);
    document.body.append(part.node);
    part.reload();
    await until(() => gets() === 1);
    expect(part.node.hidden).toBe(true);
    server.release();
    const button = () => part.node.querySelector<HTMLButtonElement>("[data-setting=dictation-cleanup] button.switch")!;
    await until(() => !part.node.hidden);
    expect(part.node.querySelector(".set-title")!.textContent).toBe("Dictation clean-up");
    expect(button().getAttribute("aria-checked")).toBe("true");
    button().click();
    await until(() => button().getAttribute("aria-checked") === "false" && !button().disabled);
    expect(puts()).toEqual([{ cleanup: false }]);
    expect(server.model.settingsOf(userA.id).cleanup).toBe(false);
    part.stop();
  });
});

describe("adding a misheard word from the history", () => {
  const confirm = async (value: string) => {
    const input = document.querySelector<HTMLInputElement>(".sheet-input")!;
    input.value = value;
    input.dispatchEvent(new Event("input"));
    document.querySelector<HTMLButtonElement>(".sheet-btn.plain")!.click();
  };

  it.each<[string, string, unknown]>([
    ["a new spelling", "Vesk", { heard: "vesc", written: "Vesk" }],
    ["the same word", "vesc", "vesc"],
  ])("%s", async (_name, typed, entry) => {
    await store.load();
    const done: string[] = [];
    openAddWord({ store }, "vesc", () => done.push("done"), say);
    expect(document.querySelector(".sheet-detail")!.textContent).toBe("Heard as “vesc”");
    await confirm(typed);
    await until(() => done.length === 1);
    expect(puts()).toEqual([{ addWord: entry, from: "history" }]);
    expect(said).toEqual([["Added to your words.", undefined]]);
  });

  it("a refused save keeps the sheet open with the failure", async () => {
    await store.load();
    server.fault("PUT /v1/me/dictation/settings", { status: 500, json: { error: "down" } });
    openAddWord({ store }, "vesc", () => {}, say);
    await confirm("Vesk");
    await until(() => document.querySelector(".sheet-error")!.textContent === "That did not change. Try again.");
  });
});
