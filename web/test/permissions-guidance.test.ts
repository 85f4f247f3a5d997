// The Windows microphone guidance over the in-page fake back end: what `read` says for each
// switch, finding and mark, the Settings labels by preferred language, what `open` sends, each
// answer of the live check, and the marks a capture start leaves.
// @vitest-environment jsdom
import { beforeEach, describe, expect, it } from "vitest";
import { invoke } from "../core/index";
import {
  LABEL_LANGUAGES,
  MIC_MARK_KEY,
  MIC_SWITCH_KEY,
  SYSTEM_MARK_KEY,
  createWindowsPermissions,
  labelsTag,
  settingsLabels,
  type WindowsPermissions,
} from "../main/platform/permissions";
import type { DesktopPlatform } from "../main/platform/index";
import { FakeBackend } from "./harness/backend";
import { installBackend } from "./harness/in-page";

let backend: FakeBackend;
let languages: string[];
let perms: WindowsPermissions;

const make = () =>
  createWindowsPermissions({ invoke: (cmd, args) => invoke(cmd, args), storage: () => localStorage, languages: () => languages });

const WORKS = { switch: null, listened: true, device: true, muted: false, opened: true, sound: true };

beforeEach(() => {
  backend = installBackend("main");
  localStorage.clear();
  languages = ["en-US"];
  backend.answer("permissions_mic_switch", null).answer("permissions_mic_check", WORKS).answer("permissions_open", "settings");
  perms = make();
});

const PRIVACY = ["Settings", "Privacy & security", "Microphone"];
const SOUND = ["Settings", "System", "Sound"];
const STEPS = ["Microphone access", "Let apps access your microphone", "Let desktop apps access your microphone"];
const NOT_LISTED = "Vesk will not appear by name in that list: the last switch is the one that covers it.";
const QUIET = "The switches are on, but the microphone gives no sound. Check the microphone mute key or the laptop's privacy shutter, then Settings › System › Sound › the microphone › «Allow».";

describe("the Settings labels", () => {
  it("has the nineteen languages, each with nine words", () => {
    expect(LABEL_LANGUAGES).toHaveLength(19);
    for (const tag of LABEL_LANGUAGES) {
      const row = settingsLabels([tag]);
      expect(Object.values(row).filter((w) => w.length > 0)).toHaveLength(9);
    }
    expect(settingsLabels(["hu"])).toEqual({
      settings: "Gépház", privacy: "Adatvédelem és biztonság", microphone: "Mikrofon", access: "Mikrofonhozzáférés",
      apps: "Az alkalmazások hozzáférhetnek a mikrofonhoz", desktop: "Az asztali alkalmazások hozzáférhetnek a mikrofonhoz",
      system: "Rendszer", sound: "Hang", allow: "Engedélyezés",
    });
  });

  it.each([
    [["pt-BR"], "pt-br"],
    [["pt-PT"], "pt"],
    [["de-AT"], "de"],
    [["ja"], "en"],
    [["ja", "fr-CA"], "fr"],
    [[], "en"],
  ])("preferred %j pick the %s row", (given, tag) => {
    expect(labelsTag(given)).toBe(tag);
  });

  it("names the path in the user's Windows words", async () => {
    languages = ["pt-BR", "en"];
    backend.answer("permissions_mic_switch", "user");
    const read = await make().read();
    expect(read.missing[0]!.where).toEqual(["Configurações", "Privacidade e segurança", "Microfone"]);
    expect(read.missing[0]!.steps![1]).toEqual({ name: "Permitir que aplicativos acessem seu microfone", off: true });
  });
});

describe("read", () => {
  it.each([
    { sw: "device", off: [true, false, false] },
    { sw: "user", off: [false, true, false] },
    { sw: "desktopApps", off: [false, false, true] },
  ])("a $sw switch off: the privacy path, three steps, the one off marked", async ({ sw, off }) => {
    backend.answer("permissions_mic_switch", sw);
    expect(await perms.read()).toEqual({
      checked: ["mic"],
      missing: [{ key: "mic", where: PRIVACY, steps: STEPS.map((name, i) => ({ name, off: off[i] })), note: NOT_LISTED }],
    });
    expect(localStorage.getItem(MIC_SWITCH_KEY)).toBe(sw);
  });

  it("a thisApp switch gives four steps, the last «Vesk» off", async () => {
    backend.answer("permissions_mic_switch", "thisApp");
    const [item] = (await perms.read()).missing;
    expect(item!.steps).toEqual([...STEPS.map((name) => ({ name, off: false })), { name: "Vesk", off: true }]);
  });

  it("with nothing off and nothing found, nothing is missing; an unknown switch name counts as none", async () => {
    expect(await perms.read()).toEqual({ missing: [], checked: ["mic"] });
    backend.answer("permissions_mic_switch", "somethingElse");
    expect((await perms.read()).missing).toEqual([]);
    expect(localStorage.getItem(MIC_SWITCH_KEY)).toBeNull();
  });

  it("a denied mark points at the sound page with the quiet note, from the last recording", async () => {
    localStorage.setItem(MIC_MARK_KEY, "denied");
    expect((await perms.read()).missing).toEqual([{ key: "mic", where: SOUND, note: QUIET, lastRecording: true }]);
  });

  it("a remembered switch hides the denied mark until a check finds the microphone working", async () => {
    backend.answer("permissions_mic_switch", "device");
    await perms.read();
    backend.answer("permissions_mic_switch", null);
    localStorage.setItem(MIC_MARK_KEY, "denied");
    expect((await perms.read()).missing).toEqual([]);
    expect((await perms.check()).result).toBe("works");
    expect(localStorage.getItem(MIC_SWITCH_KEY)).toBeNull();
    // The check wrote "granted"; a later start refused again brings the quiet note back.
    perms.takeMarks({ devices: { micMissing: "denied" }, microphone: true, system: true });
    expect((await perms.read()).missing[0]!.note).toBe(QUIET);
  });

  it("after a muted check: the sound path with the muted note, and open(mic) sends sound", async () => {
    backend.answer("permissions_mic_check", { ...WORKS, muted: true });
    expect(await perms.check()).toEqual({ result: "muted", say: "Checked: the microphone still gives no sound.", cause: null });
    expect((await perms.read()).missing).toEqual([
      { key: "mic", where: SOUND, note: "Windows has the microphone muted. Press the microphone mute key, or unmute it in Settings › System › Sound." },
    ]);
    expect(await perms.open("mic")).toBe("settings");
    expect(backend.calls("permissions_open").at(-1)!.args).toEqual({ key: "sound" });
  });

  it("after a check finding no microphone: the no-microphone note with the allow label", async () => {
    backend.answer("permissions_mic_check", { ...WORKS, device: false });
    expect((await perms.check()).result).toBe("noMic");
    expect((await perms.read()).missing[0]!.note).toBe(
      "Vesk finds no microphone on this computer. Plug one in, or allow it in Settings › System › Sound › the microphone › «Allow».",
    );
    // A start that recorded the microphone clears the finding.
    perms.takeMarks({ devices: {}, microphone: true, system: true });
    expect((await perms.read()).missing).toEqual([]);
  });
});

describe("open", () => {
  it.each([
    { name: "nothing known", sw: null, mark: null, sent: "mic" },
    { name: "a denied mark", sw: null, mark: "denied", sent: "sound" },
    { name: "a switch off wins over the mark", sw: "user", mark: "denied", sent: "mic" },
    { name: "the switch question failing counts as none", sw: "fail", mark: "denied", sent: "sound" },
  ])("$name → $sent", async ({ sw, mark, sent }) => {
    if (sw === "fail") backend.fail("permissions_mic_switch", "no registry");
    else backend.answer("permissions_mic_switch", sw);
    if (mark) localStorage.setItem(MIC_MARK_KEY, mark);
    await perms.open("mic");
    expect(backend.calls("permissions_open").at(-1)!.args).toEqual({ key: sent });
  });

  it("answers the back end's answer, and other keys pass as they are", async () => {
    backend.answer("permissions_open", null);
    expect(await perms.open("notifications")).toBeNull();
    expect(backend.calls("permissions_open")[0]!.args).toEqual({ key: "notifications" });
    expect(backend.calls("permissions_mic_switch")).toHaveLength(0);
  });

  it("restart asks the back end; nothing needs a restart here", async () => {
    backend.answer("request_restart", null);
    await perms.restart();
    expect(backend.calls("request_restart")).toHaveLength(1);
    expect(perms.restartAfter).toEqual([]);
  });
});

describe("check", () => {
  it.each([
    { name: "no answer", answer: null, result: "failed", say: "The check did not run. Try again." },
    { name: "a switch off", answer: { ...WORKS, switch: "desktopApps" }, result: "switch", say: "Checked: «Let desktop apps access your microphone» is still off.", cause: "desktopApps" },
    { name: "this app's switch off", answer: { ...WORKS, switch: "thisApp" }, result: "switch", say: "Checked: «Vesk» is still off.", cause: "thisApp" },
    { name: "not listened", answer: { ...WORKS, listened: false }, result: "recording", say: "Vesk is recording, so only the switches were checked — they are all on." },
    { name: "no device", answer: { ...WORKS, device: false }, result: "noMic", say: "Checked: the microphone still gives no sound." },
    { name: "muted", answer: { ...WORKS, muted: true }, result: "muted", say: "Checked: the microphone still gives no sound." },
    { name: "no sound", answer: { ...WORKS, sound: false }, result: "noSound", say: QUIET },
    { name: "works", answer: WORKS, result: "works", say: "Checked: the microphone works." },
  ])("$name → $result", async ({ answer, result, say, cause }) => {
    backend.answer("permissions_mic_check", answer);
    expect(await perms.check()).toEqual({ result, say, cause: cause ?? null });
  });

  it("a failing check says it did not run; the cause is the switch remembered before", async () => {
    backend.fail("permissions_mic_check", "boom");
    expect((await perms.check()).result).toBe("failed");
    backend.answer("permissions_mic_switch", "user");
    await perms.read();
    backend.answer("permissions_mic_check", { ...WORKS, sound: false });
    expect(await perms.check()).toMatchObject({ result: "noSound", cause: "user" });
    backend.answer("permissions_mic_check", WORKS);
    expect(await perms.check()).toMatchObject({ result: "works", cause: "user" });
    expect(localStorage.getItem(MIC_MARK_KEY)).toBe("granted");
  });
});

describe("the marks of a start answer", () => {
  it.each([
    { name: "both recorded", answer: { devices: {}, microphone: true, system: true }, mic: "granted", system: "granted" },
    { name: "microphone refused", answer: { devices: { micMissing: "denied" }, microphone: true, system: true }, mic: "denied", system: "granted" },
    { name: "meeting sound refused", answer: { devices: { outputMissing: "denied" }, microphone: true, system: true }, mic: "granted", system: "denied" },
    { name: "halves not asked for", answer: { devices: {}, microphone: false, system: false }, mic: null, system: null },
    { name: "no answer", answer: null, mic: null, system: null },
  ])("$name", ({ answer, mic, system }) => {
    perms.takeMarks(answer);
    expect(localStorage.getItem(MIC_MARK_KEY)).toBe(mic);
    expect(localStorage.getItem(SYSTEM_MARK_KEY)).toBe(system);
  });
});

describe("the page's platform carries the guidance and the devices", () => {
  it("capture and all-day starts hand on the chosen devices and leave their marks", async () => {
    const { createDesktopPlatform, resetHooks } = await import("../main/platform/index");
    const { installComputer } = await import("../main/computer");
    const p: DesktopPlatform = createDesktopPlatform({ apiBase: () => "https://api.example.test", userAgent: () => "Windows", track: () => {}, reportFailure: () => "" });
    installComputer(p);
    try {
      expect(typeof (p.permissions as WindowsPermissions).check).toBe("function");
      localStorage.setItem("vesk.desktop.mic", JSON.stringify({ uid: "mic-headset", name: "Headset" }));
      backend.answer("plugin:capture|start_capture", { path: "/rec/m1.ogg", devices: { micMissing: "denied" }, microphone: true, system: true });
      await p.recorder.start("m1");
      expect(backend.calls("plugin:capture|start_capture")[0]!.args).toMatchObject({ payload: { micUid: "mic-headset", outputUid: null } });
      expect(localStorage.getItem(MIC_MARK_KEY)).toBe("denied");
      expect(localStorage.getItem(SYSTEM_MARK_KEY)).toBe("granted");
      backend.answer("plugin:capture|start_all_day", { running: true, devices: {}, microphone: true, system: true });
      await p.allDay.start();
      expect(backend.calls("plugin:capture|start_all_day")[0]!.args).toMatchObject({ payload: { micUid: "mic-headset", outputUid: null } });
      expect(localStorage.getItem(MIC_MARK_KEY)).toBe("granted");
    } finally {
      resetHooks();
    }
  });
});
