// Dictation styles: the rules a style must keep, the names and descriptions shown, the pill's list
// (refresh, drop of a stale answer, clearing, the style a dictation then uses) and its acts, and
// the styles section in jsdom, its writes going through the dictation settings store to the fake
// account server over real HTTP (which keeps the styles as the server does).
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { apiRequest } from "../main/api";
import {
  DICTATION_SETTINGS_PATH,
  DictationSettingsStore,
  addDictationStyle,
  changeDictationStyle,
  deleteDictationStyle,
} from "../main/dictation-settings";
import { dictationHooks } from "../main/dictation/hooks";
import { PillStyles, cutText, description, displayName, pillList, validStyle, type Style } from "../main/dictation/styles";
import { stylesSection } from "../main/dictation/styles-section";
import { openSheet } from "../main/kit/index";
import { readStyles, writeChosenStyle, writeStyles, DICTATION_STYLES_KEY } from "../trigger-key/index";
import { dictationGround, until, pause } from "./fixtures/dictation";

const ground = dictationGround();
const EXEMPT = "Reply only with <out>cleaned text</out>.";

let userId: string;
let said: [string, boolean | undefined][];
let store: DictationSettingsStore;

beforeEach(() => {
  ground.server.modelRoutes();
  const made = ground.server.model.addAccount({ name: "Style Person", email: "styles@vesk.local" });
  userId = made.account.id;
  ground.session.adoptSession({ token: made.token, user: { id: made.account.id, name: made.account.name, email: made.account.email } });
  said = [];
  store = new DictationSettingsStore({
    request: (path, init) => apiRequest(path, init),
    userId: () => ground.session.currentUser()?.id ?? null,
    reportFailure: (kind, error, props) => ground.reportFailure(kind, error, props),
  });
});

afterEach(() => {
  document.body.replaceChildren();
});

const own = (fields: Partial<Style> = {}): Style => ({ id: "own_1", name: "Mine", instructions: "Short.", builtIn: false, ...fields });

describe("the rules a style keeps", () => {
  it.each([
    ["the exempt sentence", "Mine", `Keep it short. ${EXEMPT}`, true],
    ["the exempt sentence twice", "Mine", `${EXEMPT} Short. ${EXEMPT}`, true],
    ["an out tag spaced inside its brackets elsewhere", "Mine", `Put it in < /OUT > tags. ${EXEMPT}`, false],
    ["an in tag in capitals", "Mine", "Read <IN> first.", false],
    ["a tag spaced after the bracket", "Mine", "Wrap in < out>.", false],
    ["a name of 40 characters", "x".repeat(40), "Short.", true],
    ["a name of 41 characters", "x".repeat(41), "Short.", false],
    ["a name with a line break", "My\nstyle", "Short.", false],
    ["an empty name", "   ", "Short.", false],
    ["4000 characters of instructions", "Mine", "y".repeat(4000), true],
    ["4001 characters of instructions", "Mine", "y".repeat(4001), false],
    ["empty instructions", "Mine", "  ", false],
  ])("%s: valid %s", (_what, name, instructions, valid) => {
    expect(validStyle(name, instructions)).toBe(valid);
  });
});

describe("names and descriptions", () => {
  it.each<[string, Style, string, string]>([
    ["a built-in style", { id: "tight", name: null, instructions: "ignored", builtIn: true }, "Tight", "The same thought in fewer words. For chat and quick emails."],
    ["an unknown built-in with a name", { id: "formal", name: "Formal", instructions: "Write  formally.\n\nAlways.", builtIn: true }, "Formal", "Write formally. Always."],
    ["an unknown built-in without a name", { id: "formal", name: null, instructions: "Formal.", builtIn: true }, "My instructions", "Formal."],
    ["an own style without a name", own({ name: null }), "My instructions", "Short."],
    ["an own style called like a built-in", own({ id: "clean" }), "Mine", "Short."],
  ])("%s", (_what, style, name, about) => {
    expect(displayName(style)).toBe(name);
    expect(description(style)).toBe(about);
  });

  it("long instructions are cut to 140 characters, 120 for the pill, the trailing space gone before the mark", () => {
    const words = `${"a".repeat(118)} ${"b".repeat(60)}`;
    expect(cutText(words, 140)).toBe(`${"a".repeat(118)} ${"b".repeat(20)}…`);
    expect(cutText(words, 140)).toHaveLength(140);
    // The 119th character is the space: the first 119 lose it, then the mark.
    expect(cutText(words, 120)).toBe(`${"a".repeat(118)}…`);
    expect(description(own({ instructions: words }), 140)).toHaveLength(140);
    expect(cutText("x".repeat(140), 140)).toBe("x".repeat(140));
  });

  it("the pill's list names each style and keeps its description to 120 characters", () => {
    const list = pillList("acc", {
      defaultStyle: "clean",
      styles: [{ id: "clean", name: null, instructions: "…", builtIn: true }, own({ instructions: "z".repeat(200) }), { id: 7 }, "junk"],
    });
    expect(list).toEqual({
      account: "acc",
      defaultStyle: "clean",
      list: [
        { id: "clean", name: "Clean", about: "Drops the ums and false starts. Keeps your words.", builtIn: true },
        { id: "own_1", name: "Mine", about: `${"z".repeat(119)}…`, builtIn: false },
      ],
    });
    expect(pillList("acc", { defaultStyle: "clean", styles: [] })).toBeNull();
  });
});

describe("the pill's list", () => {
  const emitted: unknown[] = [];
  const invoked: string[] = [];
  const opened: string[] = [];
  const pill = () =>
    new PillStyles({
      readSettings: () => apiRequest(DICTATION_SETTINGS_PATH, { method: "GET" }),
      userId: () => ground.session.currentUser()?.id ?? null,
      writeStyles,
      emit: async (event, payload) => void emitted.push([event, payload]),
      invoke: async (cmd) => void invoked.push(cmd),
      track: ground.track,
      reportFailure: ground.reportFailure,
      openStyleSettings: () => void opened.push("dictation"),
    });
  beforeEach(() => {
    emitted.length = 0;
    invoked.length = 0;
    opened.length = 0;
  });

  it("a refresh stores the account's list and hands it to the pill; a deleted choice gives way to the default", async () => {
    const settings = ground.server.model.settingsOf(userId);
    (settings.styles as unknown[]).push({ id: "own_9", name: "Brief", instructions: "Brief.", builtIn: false });
    writeChosenStyle("own_9");
    const styles = pill();
    await styles.refresh();
    expect(readStyles(userId)?.list.map((s) => s.id)).toEqual(["clean", "tight", "ideas", "as-spoken", "own_9"]);
    expect(dictationHooks.chosenStyle(userId)).toBe("own_9");

    settings.styles = (settings.styles as Style[]).filter((s) => s.id !== "own_9");
    settings.defaultStyle = "tight";
    await styles.refresh();
    expect(emitted).toHaveLength(2);
    expect(dictationHooks.chosenStyle(userId)).toBe("tight");
  });

  it("an answer that arrives after the user changed is dropped", async () => {
    ground.server.fault("GET /v1/me/dictation/settings", { hang: true });
    const styles = pill();
    const refreshing = styles.refresh();
    await until(() => ground.server.calls("GET /v1/me/dictation/settings").length === 1, "the read");
    const other = ground.server.model.addAccount({ name: "Other", email: "other@vesk.local" });
    ground.session.adoptSession({ token: other.token, user: { id: other.account.id } });
    ground.server.release();
    await refreshing;
    expect(emitted).toEqual([]);
    expect(localStorage.getItem(DICTATION_STYLES_KEY)).toBeNull();
  });

  it("a newer refresh drops the older one's answer, and a failed read is reported for the pill", async () => {
    ground.server.fault("GET /v1/me/dictation/settings", { delayMs: 60 }, { nth: 1 });
    const styles = pill();
    const first = styles.refresh();
    await until(() => ground.server.calls("GET /v1/me/dictation/settings").length === 1, "the first read");
    await styles.refresh();
    await first;
    expect(emitted).toHaveLength(1);

    ground.server.fault("GET /v1/me/dictation/settings", { status: 500, json: { error: "down" } });
    await styles.refresh();
    expect(ground.reports.map((r) => [r.kind, r.props])).toEqual([["dictation_styles_read", { surface_screen: "pill" }]]);
  });

  it("signing out sends the pill null and removes the stored list", async () => {
    const styles = pill();
    await styles.refresh();
    expect(readStyles(userId)).not.toBeNull();
    ground.session.signOut();
    await styles.refresh();
    expect(emitted.at(-1)).toEqual(["vesk://pill-styles", null]);
    expect(localStorage.getItem(DICTATION_STYLES_KEY)).toBeNull();
  });

  it.each([
    [{ act: "style_pick", from: "clean", to: "own", where: "pill-key", toDefault: false }, { from: "clean", to: "own", where: "pill-key", default: false, to_default: false }],
    [{ act: "style_pick", where: "menu", toDefault: true }, { from: "unknown", to: "unknown", where: "pill", default: false, to_default: true }],
  ])("the pick %j is counted", (payload, properties) => {
    expect(pill().act(payload)).toBe(true);
    expect(ground.events).toEqual([{ event: "dictation_style_changed", props: properties }]);
  });

  it("editing the styles opens the main window and the dictation settings; other acts are not the styles'", async () => {
    const styles = pill();
    expect(styles.act({ act: "styles_edit" })).toBe(true);
    expect(invoked).toEqual(["pill_open"]);
    expect(opened).toEqual(["dictation"]);
    expect(styles.act({ act: "style" })).toBe(true);
    await until(() => emitted.length === 1, "the refresh the style menu asks for");
    expect(styles.act({ act: "dictations" })).toBe(false);
  });
});

describe("the styles section", () => {
  let hidden = false;
  const sections: ReturnType<typeof stylesSection>[] = [];
  const say = (text: string, bad?: boolean) => void said.push([text, bad]);
  const open = () => {
    const section = stylesSection(
      { store, addStyle: addDictationStyle, changeStyle: changeDictationStyle, deleteStyle: deleteDictationStyle, openSheet },
      say,
      { keyHint: "While holding Ctrl + Win, press ⇧ to move to the next style.", hidden: () => hidden },
    );
    sections.push(section);
    document.body.append(section.node);
    return section.node;
  };
  const rows = (node: HTMLElement) => [...node.querySelectorAll<HTMLElement>("[data-setting=dictation-style]")];
  const press = (node: HTMLElement, id: string) => rows(node).find((r) => r.dataset.style === id)!.querySelector<HTMLButtonElement>(".dst-press")!.click();
  const writes = () => ground.server.requests.filter((r) => r.path.startsWith("/v1/me/dictation/") && r.method !== "GET").map((r) => [r.method, r.path, r.json]);
  const addOwn = () => (ground.server.model.settingsOf(userId).styles as Style[]).push({ id: "own_1", name: null, instructions: "Be brief.", builtIn: false });

  beforeEach(() => {
    hidden = false;
  });
  afterEach(() => {
    sections.splice(0).forEach((s) => s.stop());
  });

  it("lists the built-in styles with the default marked, then the user's own and the add row", async () => {
    addOwn();
    const node = open();
    await until(() => rows(node).length === 5, "the styles");
    expect(rows(node).map((r) => [r.dataset.style, r.querySelector(".set-name")!.textContent, r.querySelector(".set-value")!.textContent])).toEqual([
      ["clean", "Clean", "Default"],
      ["tight", "Tight", ""],
      ["ideas", "Ideas", ""],
      ["as-spoken", "As spoken", ""],
      ["own_1", "My instructions", ""],
    ]);
    expect(rows(node)[0]!.classList.contains("dst-is-default")).toBe(true);
    expect([...node.querySelectorAll(".set-caption")].map((c) => c.textContent)).toEqual(["Built in", "Your styles"]);
    expect(node.querySelector("[data-setting=dictation-style-add]")?.textContent).toBe("Add a style");
    expect(node.querySelector(".dst-key-hint")?.textContent).toBe("While holding Ctrl + Win, press ⇧ to move to the next style.");

    // One open at a time; pressing an open row closes it.
    press(node, "tight");
    press(node, "ideas");
    expect(node.querySelectorAll(".dst-open")).toHaveLength(1);
    expect(node.querySelector("[data-style=ideas] .dst-open")).not.toBeNull();
    press(node, "ideas");
    expect(node.querySelectorAll(".dst-open")).toHaveLength(0);

    hidden = true;
    sections[0]!.redraw();
    expect(node.hidden).toBe(true);
    expect(rows(node)).toHaveLength(0);
  });

  it("makes a built-in style the default, and the row closes", async () => {
    const node = open();
    await until(() => rows(node).length === 4, "the styles");
    press(node, "tight");
    const make = [...node.querySelectorAll<HTMLButtonElement>("[data-style=tight] button")].find((b) => b.textContent === "Make it the default")!;
    make.click();
    await until(() => node.querySelector("[data-style=tight]")?.classList.contains("dst-is-default") === true, "the new default");
    expect(writes()).toEqual([["PUT", "/v1/me/dictation/settings", { defaultStyle: "tight" }]]);
    expect(node.querySelectorAll(".dst-open")).toHaveLength(0);
    // The default's own row offers no second make-default.
    press(node, "tight");
    expect([...node.querySelectorAll("[data-style=tight] button")].map((b) => b.textContent)).not.toContain("Make it the default");
  });

  it("an invalid style says so and sends nothing; a valid edit keeps an unnamed style's name by leaving it out", async () => {
    addOwn();
    const node = open();
    await until(() => rows(node).length === 5, "the styles");
    press(node, "own_1");
    const name = node.querySelector<HTMLInputElement>(".dst-name")!;
    const text = node.querySelector<HTMLTextAreaElement>(".dst-instructions")!;
    const submit = () => node.querySelector<HTMLFormElement>(".dst-editor")!.requestSubmit();
    expect(name.value).toBe("My instructions");
    text.value = `Use < /OUT > around it. ${EXEMPT}`;
    submit();
    name.value = "x".repeat(41);
    text.value = "Fine.";
    submit();
    await pause();
    const bad = "A name of up to 40 characters on one line; instructions of up to 4,000 characters, without <in> or <out>.";
    expect(said).toEqual([[bad, true], [bad, true]]);
    expect(writes()).toEqual([]);

    name.value = "My instructions";
    text.value = `  Be briefer. ${EXEMPT}  `;
    submit();
    await until(() => node.querySelector(".dst-editor") === null, "the editor to close");
    name.value = "";
    press(node, "own_1");
    node.querySelector<HTMLInputElement>(".dst-name")!.value = "Brief";
    node.querySelector<HTMLFormElement>(".dst-editor")!.requestSubmit();
    await until(() => writes().length === 2, "the second edit");
    expect(writes()).toEqual([
      ["PUT", "/v1/me/dictation/styles/own_1", { instructions: `Be briefer. ${EXEMPT}` }],
      ["PUT", "/v1/me/dictation/styles/own_1", { name: "Brief", instructions: `Be briefer. ${EXEMPT}` }],
    ]);
    await until(() => rows(node).some((r) => r.querySelector(".set-name")?.textContent === "Brief"), "the renamed row");
  });

  it("the add row starts from the Clean style's instructions as \"My style\" and posts it", async () => {
    const node = open();
    await until(() => rows(node).length === 4, "the styles");
    node.querySelector<HTMLButtonElement>("[data-setting=dictation-style-add] .dst-press")!.click();
    const name = node.querySelector<HTMLInputElement>(".dst-name")!;
    const text = node.querySelector<HTMLTextAreaElement>(".dst-instructions")!;
    const clean = (ground.server.model.settingsOf(userId).styles as Style[])[0]!.instructions;
    expect([name.value, text.value]).toEqual(["My style", clean]);
    node.querySelector<HTMLFormElement>(".dst-editor")!.requestSubmit();
    await until(() => rows(node).length === 5, "the new style");
    expect(writes()).toEqual([["POST", "/v1/me/dictation/styles", { name: "My style", instructions: clean }]]);
    expect(node.querySelector(".dst-editor")).toBeNull();
  });

  it.each([
    { isDefault: true, stakes: ["Its instructions are deleted everywhere. If it was the default, Clean becomes the default."] },
    { isDefault: false, stakes: [] },
  ])("deleting asks first (default: $isDefault), then the style is gone", async ({ isDefault, stakes }) => {
    addOwn();
    if (isDefault) ground.server.model.settingsOf(userId).defaultStyle = "own_1";
    const node = open();
    await until(() => rows(node).length === 5, "the styles");
    press(node, "own_1");
    [...node.querySelectorAll<HTMLButtonElement>(".dst-editor button")].find((b) => b.textContent === "Delete style")!.click();
    const sheet = document.querySelector<HTMLElement>(".sheet")!;
    expect(sheet.querySelector(".sheet-ask")?.textContent).toBe("Delete the style «My instructions»?");
    expect(sheet.querySelector(".sheet-detail")?.textContent).toBe("Be brief.");
    expect([...sheet.querySelectorAll(".sheet-stakes")].map((s) => s.textContent)).toEqual(stakes);
    ground.server.fault("DELETE /v1/me/dictation/styles/:id", { status: 500, json: { error: "down" } });
    sheet.querySelector<HTMLButtonElement>(".sheet-btn.danger")!.click();
    await until(() => sheet.querySelector(".sheet-error")?.textContent === "That did not change. Try again.", "the failure in the sheet");
    expect(said).toEqual([]);
    sheet.querySelector<HTMLButtonElement>(".sheet-btn.danger")!.click();
    await until(() => rows(node).length === 4, "the style gone");
    expect(ground.server.model.settingsOf(userId).defaultStyle).toBe("clean");
    expect(writes().map(([method, path]) => `${method} ${path}`)).toEqual(["DELETE /v1/me/dictation/styles/own_1", "DELETE /v1/me/dictation/styles/own_1"]);
  });
});
