// The settings place "recording" over real HTTP to the fake account server: the limit's strip
// (the current value sends nothing, a refusal puts the old value back and says why, a change made
// elsewhere is followed) and the announcement's section (asking before it goes off, "Hear it"
// and its absence while a recording runs, the team's lock).
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { t } from "../core/index";
import { configureAccount, recordingLimit, refreshAccountState, resetAccountState, resetPreferences } from "../main/account/index";
import { configureClient } from "../main/api";
import { openSheet, sheetBusy } from "../main/kit/index";
import type { SpeakAnswer } from "../main/platform/speak";
import { aloudSection, pageRecordingPlace, recordingLimitSection, type RecordingPlaceSurroundings } from "../main/record/recording-place";
import { SessionStore } from "../main/session";
import { RecordingStateStore } from "../main/shared/recording-state";
import { FakeAccountServer } from "./harness/account-server";
import { until } from "./fixtures/until";
import { loadAloudClip } from "../main/account/aloud";

// The section starts loading the clip when it is built; a person presses "Hear it" well after.
await loadAloudClip("en");

type Props = Record<string, unknown>;

let server: FakeAccountServer;
let userId: string;
let events: [string, Props][];
let reports: string[];
let said: [string, boolean][];
let failed: string[];
let state: RecordingStateStore;
let settle: ((answer: SpeakAnswer | Error) => void) | null;

beforeEach(async () => {
  server = new FakeAccountServer().modelRoutes();
  await server.start();
  const added = server.model.addAccount({ name: "Rita", email: "rita@example.com" });
  userId = added.account.id;
  localStorage.clear();
  const store = new SessionStore({ storage: () => localStorage, identify: () => {}, resetAnalytics: () => {}, track: () => {}, reportFailure: (_k, e) => String(e) });
  store.adoptSession({ token: added.token, user: { ...added.account } });
  configureClient({ apiBase: () => server.url, session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e), sleep: async () => {} });
  configureAccount({ session: store, storage: () => localStorage, track: () => {}, reportFailure: (_k, e) => String(e) });
  resetAccountState();
  resetPreferences();
  events = [];
  reports = [];
  said = [];
  failed = [];
  state = new RecordingStateStore();
  settle = null;
});

afterEach(async () => {
  document.body.replaceChildren();
  await server.stop();
});

const around = (): RecordingPlaceSurroundings => ({
  ...pageRecordingPlace,
  lang: () => "en",
  speaker: () => () =>
    new Promise<SpeakAnswer>((resolve, reject) => {
      settle = (answer) => (answer instanceof Error ? reject(answer) : resolve(answer));
    }),
  track: (event, properties = {}) => void events.push([event, properties]),
  reportFailure: (kind) => void reports.push(kind),
  openSheet,
  sheetBusy,
  recording: () => state.read() !== null,
  watchRecording: (watcher) => state.subscribe(() => watcher()),
  settingFailed: (setting, _error, say) => {
    failed.push(setting);
    say(t("settingsFailed"), true);
  },
});

const say = (text: string, bad = false) => void said.push([text, bad]);
const eventsOf = (name: string) => events.filter(([e]) => e === name).map(([, p]) => p);
const settled = async () => {
  for (let i = 0; i < 10; i++) await new Promise((r) => setTimeout(r, 5));
};


describe("the recording limit's strip", () => {
  function mount(): { segments: () => HTMLButtonElement[]; current: () => string | undefined; press: (text: string) => void } {
    const section = recordingLimitSection(say, around());
    document.body.append(section.node);
    const segments = () => [...section.node.querySelectorAll<HTMLButtonElement>(".set-strip-stack .strip-seg")];
    return {
      segments,
      current: () => segments().find((s) => s.getAttribute("aria-checked") === "true")?.textContent ?? undefined,
      press: (text) => segments().find((s) => s.textContent === text)!.click(),
    };
  }

  it("offers 2 | 4 | 8 | 12 h at the stored limit; the current value sends nothing, another one is kept", async () => {
    const strip = mount();
    expect(strip.segments().map((s) => s.textContent)).toEqual(["2 h", "4 h", "8 h", "12 h"]);
    expect(strip.current()).toBe("12 h");
    strip.press("12 h");
    await settled();
    expect(server.calls("PUT /v1/me/recording-limit")).toHaveLength(0);
    expect(events).toEqual([]);
    strip.press("4 h");
    await until(() => eventsOf("recording_limit_picked").length === 1, "the pick");
    expect(server.calls("PUT /v1/me/recording-limit").map((r) => r.json)).toEqual([{ hours: 4 }]);
    expect(eventsOf("recording_limit_picked")).toEqual([{ hours: 4, was: 12 }]);
    expect(strip.current()).toBe("4 h");
    expect(localStorage.getItem("recordingLimit")).toBe("4");
  });

  it.each([
    ["the server's words", { status: 403, json: { error: "Your team sets the limit.", code: "locked" } }, "Your team sets the limit."],
    ["no answer", { drop: true as const }, "That did not change. Try again."],
  ])("a refusal with %s redraws the strip at the old value and says so", async (_name, fault, text) => {
    localStorage.setItem("recordingLimit", "8");
    const strip = mount();
    expect(strip.current()).toBe("8 h");
    server.fault("PUT /v1/me/recording-limit", fault);
    strip.press("2 h");
    await until(() => said.length === 1, "the refusal");
    expect(said).toEqual([[text, true]]);
    expect(failed).toEqual(["recording-limit"]);
    expect(strip.current()).toBe("8 h");
    expect(eventsOf("recording_limit_picked")).toEqual([]);
  });

  it("follows a limit changed elsewhere", () => {
    const strip = mount();
    recordingLimit.fromServer(2, recordingLimit.generation());
    expect(strip.current()).toBe("2 h");
  });
});

describe("the announcement's section", () => {
  function mount() {
    const section = aloudSection(say, around());
    document.body.append(section.node);
    return {
      section,
      hear: () => section.node.querySelector<HTMLButtonElement>(".aloud-hear"),
      preview: () => section.node.querySelector<HTMLElement>(".aloud-preview")!,
      toggle: () => section.node.querySelector<HTMLButtonElement>("[data-setting=aloud] .switch"),
    };
  }

  it("\"Hear it\" pressed before the clip's chunk is there waits for it, then plays", async () => {
    let arrive: () => void = () => {};
    const arrived = new Promise<void>((resolve) => (arrive = resolve));
    let there = false;
    const clip = { text: "This meeting is being recorded.", audio: "AAAA", mime: "audio/mpeg" };
    const played: unknown[] = [];
    const section = aloudSection(say, {
      ...around(),
      clip: () => (there ? clip : null),
      prepareClip: () => arrived,
      speaker: () => async (c) => (played.push(c), { silenced: false }),
    });
    document.body.append(section.node);
    const hear = section.node.querySelector<HTMLButtonElement>(".aloud-hear")!;
    hear.click();
    await settled();
    expect([hear.disabled, hear.textContent, played]).toEqual([true, "Playing…", []]);
    there = true;
    arrive();
    await until(() => played.length === 1, "the clip played");
    expect(played).toEqual([clip]);
    await until(() => !hear.disabled, "the button back");
    expect(hear.textContent).toBe("Hear it");
    section.stop();
  });

  it("plays the sentence on \"Hear it\", and leaves it out while a recording runs", async () => {
    const s = mount();
    expect(s.preview().textContent).toBe("“This meeting is being recorded.”Hear it");
    s.hear()!.click();
    expect(s.hear()!.disabled).toBe(true);
    expect(s.hear()!.textContent).toBe("Playing…");
    settle!({ silenced: false });
    await settled();
    expect(eventsOf("aloud_previewed")).toEqual([{ lang: "en" }]);
    expect([s.hear()!.disabled, s.hear()!.textContent]).toEqual([false, "Hear it"]);
    s.hear()!.click();
    settle!(new Error("the announcement would not play"));
    await settled();
    expect(reports).toEqual(["aloud_preview"]);
    expect(said).toEqual([["This did not load.", true]]);
    expect(s.hear()!.textContent).toBe("Hear it");

    state.publish({ writtenSec: 3, state: "recording", eventKey: null, meetingId: "m1", held: false, allDay: false });
    expect(s.hear()).toBeNull();
    expect(s.preview().classList.contains("set-shut")).toBe(true);
    state.publish({ writtenSec: 4, state: "recording", eventKey: null, meetingId: "m1", held: false, allDay: false });
    state.publish(null);
    expect(s.hear()).not.toBeNull();
    expect(s.preview().classList.contains("set-shut")).toBe(false);
    expect(s.section.node.querySelector(".aloud-note")!.textContent).toBe(t("aloudDesktopNote"));
    s.section.stop();
  });

  it("switching off asks first; switching on does not", async () => {
    const s = mount();
    expect(s.toggle()!.getAttribute("aria-checked")).toBe("true");
    s.toggle()!.click();
    await settled();
    expect(document.querySelector(".sheet-ask")!.textContent).toBe("Then it is on you to tell them.");
    expect(s.toggle()!.getAttribute("aria-checked")).toBe("true");
    (document.querySelector(".sheet-btn.cancel") as HTMLButtonElement).click();
    expect(eventsOf("say_aloud_kept")).toEqual([{ from: "settings" }]);
    expect(server.calls("PUT /v1/me/aloud")).toHaveLength(0);
    await new Promise((r) => setTimeout(r, 450));

    s.toggle()!.click();
    await settled();
    (document.querySelector(".sheet-btn.waive") as HTMLButtonElement).click();
    await until(() => eventsOf("say_aloud_changed").length === 1, "the switch-off");
    expect(s.toggle()!.getAttribute("aria-checked")).toBe("false");
    s.toggle()!.click();
    await until(() => eventsOf("say_aloud_changed").length === 2, "the switch-on");
    expect(server.calls("PUT /v1/me/aloud").map((r) => r.json)).toEqual([{ aloud: false }, { aloud: true }]);
    expect(eventsOf("say_aloud_changed")).toEqual([{ on: false, from: "settings" }, { on: true, from: "settings" }]);
    expect(s.toggle()!.getAttribute("aria-checked")).toBe("true");
    s.section.stop();
  });

  it("a team's lock shows the row as On with who set it, redrawn when the account says so", async () => {
    const s = mount();
    expect(s.toggle()).not.toBeNull();
    server.model.fieldsOf(userId).settingsNow = { aloud: { from: "locked", by: "Acme" } };
    await refreshAccountState();
    const row = s.section.node.querySelector<HTMLElement>(".set-row.locked")!;
    expect(row.querySelector(".set-name")!.textContent).toBe("Recording announcement");
    expect(row.querySelector(".set-value")!.textContent).toBe("On");
    expect(s.section.node.querySelector(".locked-hint")!.textContent).toBe("Set by «Acme». Ask an admin if it should be different.");
    expect(s.toggle()).toBeNull();
    expect(s.section.node.querySelector("[data-setting=aloud]")).toBe(row);
    expect(s.hear()).not.toBeNull();
    s.section.stop();
  });
});
