// The privacy, audio-keeping, devices, API keys and public links places over real HTTP to the
// fake account server: locked rows and the voices' words, writes in order, the audio limit's
// choices and its confirmation by the server's counts, the sessions, a new key's secret shown
// once and gone, and the links with their stop.
// @vitest-environment jsdom
import { afterEach, beforeEach, describe, expect, it } from "vitest";
import { refreshAccountState } from "../main/account/index";
import { redact } from "../main/secrets";
import { apiKeysSection } from "../main/settings/api-keys";
import { configureSettings } from "../main/settings/around";
import { devicesSection } from "../main/settings/devices";
import { linksSection } from "../main/settings/links";
import { keepChoices, keepName, privacySections, removalWords } from "../main/settings/privacy";
import { profileScreen } from "../main/settings/screen";
import { installSettingsPlaces } from "../main/settings-places";
import type { User } from "../main/session";
import { cancelButton, closeBed, confirmButton, placesBed, sheetText, until, type PlacesBed } from "./fixtures/places";

let bed: PlacesBed;

beforeEach(async () => {
  bed = await placesBed();
});

afterEach(() => closeBed(bed));

const DAY = 86_400_000;
const ago = (days: number) => new Date(Date.now() - days * DAY).toISOString();
const values = (node: Element) => [...node.querySelectorAll(".set-option")].map((o) => o.textContent);

describe("privacy", () => {
  it("the company's decisions are locked rows; the own switches send their words, one write after another", async () => {
    const org = bed.server.model.places.addOrg("Acme", bed.me);
    org.settings.find((s) => s.key === "improve")!.state = "locked";
    bed.server.model.places.privacyOf(bed.me.id).voices = { on: false };
    const made = bed.mount(privacySections(bed.say));
    await until(() => made.node.querySelector('[data-setting="voices"]') !== null);
    const improve = made.node.querySelector('[data-setting="improve"]')!.closest(".set-group")!;
    expect(improve.textContent).toBe("Improving VeskOnSet by «Acme». Ask an admin if it should be different.");
    expect(made.node.querySelector('[data-setting="improve"] .switch')).toBeNull();

    org.settings.find((s) => s.key === "improve")!.state = "open";
    const again = bed.mount(privacySections(bed.say));
    await until(() => again.node.querySelector('[data-setting="improve"] .switch') !== null);
    bed.server.fault("PUT /v1/me/privacy", { hang: true });
    again.node.querySelector<HTMLButtonElement>('[data-setting="improve"] .switch')!.click();
    again.node.querySelector<HTMLButtonElement>('[data-setting="voices"] .switch')!.click();
    await until(() => bed.server.calls("PUT /v1/me/privacy").length === 1);
    // The voices change waits for the privacy change before it.
    expect(bed.server.calls("PUT /v1/me/voices")).toHaveLength(0);
    bed.server.release();
    await until(() => bed.server.calls("PUT /v1/me/voices").length === 1);
    expect(bed.server.calls("PUT /v1/me/voices")[0]!.json).toEqual({
      on: true,
      wording: "Own-voice recognition. Vesk learns the voices in your meetings so it can name the speakers.",
      lang: "en",
    });
    await until(() => bed.named("voices_changed").length === 1);
    expect(bed.named("improve_changed")).toEqual([{ improve: true }]);
  });
});

describe("keeping the audio", () => {
  it.each([
    { what: "meetings only", w: 1, d: 0, detail: "This removes the audio of 1 meeting now. Its transcript and summary stay. The audio cannot be brought back.", confirm: "Remove audio of 1 meeting" },
    {
      what: "meetings and one dictation",
      w: 4,
      d: 1,
      detail: "This removes the audio of 3 meetings now. Their transcripts and summaries stay. The audio cannot be brought back. The audio of 1 dictation goes too; its words stay.",
      confirm: "Remove audio of 3 meetings",
    },
    { what: "dictations only", w: 5, d: 5, detail: "This removes the audio of 5 dictations now. Their words stay. The audio cannot be brought back.", confirm: "Remove audio of 5 dictations" },
    { what: "one dictation", w: 1, d: 1, detail: "This removes the audio of 1 dictation now. Its words stay. The audio cannot be brought back.", confirm: "Remove audio of 1 dictation" },
  ])("the confirmation's words: $what", ({ w, d, detail, confirm }) => {
    expect(removalWords(w, d)).toEqual({ detail, confirm });
  });

  it("a limit set elsewhere is a sixth choice after the five", () => {
    expect(keepChoices(14).map((d) => keepName(d))).toEqual(["For ever", "1 year", "90 days", "30 days", "7 days", "14 days"]);
    expect(keepChoices(30)).toHaveLength(5);
    expect([keepName(1), keepName(null, "company")]).toEqual(["1 day", "Each person chooses"]);
  });

  async function keepRow(): Promise<HTMLElement> {
    const made = bed.mount(privacySections(bed.say));
    await until(() => made.node.querySelector('[data-setting="audio-keep"]') !== null);
    const row = made.node.querySelector<HTMLElement>('[data-setting="audio-keep"]')!;
    row.querySelector<HTMLButtonElement>(".set-row")!.click();
    return row;
  }
  const pick = (row: HTMLElement, name: string) => [...row.querySelectorAll<HTMLButtonElement>(".set-option")].find((o) => o.textContent === name)!.click();
  const puts = () => bed.server.calls("PUT /v1/me/audio-keep").map((r) => r.json);

  it("7 days that would remove five dictations asks with the dictation texts; confirming resends with their count", async () => {
    const privacy = bed.server.model.places.privacyOf(bed.me.id);
    privacy.keepDays = 14;
    bed.server.model.dictations.set(bed.me.id, [1, 2, 3, 4, 5].map((i) => ({ id: `d${i}`, startedAt: ago(20 + i) })));
    const row = await keepRow();
    expect(values(row)).toEqual(["For ever", "1 year", "90 days", "30 days", "7 days", "14 days"]);
    pick(row, "7 days");
    await until(() => sheetText().includes("Keep the audio for only 7 days?"));
    expect(sheetText()).toContain("This removes the audio of 5 dictations now. Their words stay.");
    expect(confirmButton().textContent).toBe("Remove audio of 5 dictations");
    expect(cancelButton().textContent).toBe("Cancel");
    expect(bed.named("audio_keep_asked")).toEqual([{ scope: "account", days: 7, would_remove: 5, dictations: 5 }]);
    confirmButton().click();
    await until(() => puts().length === 2);
    expect(puts()).toEqual([
      { days: 7, confirmed: 0 },
      { days: 7, confirmed: 5 },
    ]);
    await until(() => row.isConnected === false || bed.server.model.places.privacyOf(bed.me.id).keepDays === 7);
    expect(privacy.keepDays).toBe(7);
  });

  it("a session changed while the question was open sends nothing and counts the refusal as stale", async () => {
    bed.server.model.places.privacyOf(bed.me.id);
    bed.server.model.dictations.set(bed.me.id, [1, 2, 3, 4, 5].map((i) => ({ id: `d${i}`, startedAt: ago(20 + i) })));
    const row = await keepRow();
    pick(row, "7 days");
    await until(() => sheetText().includes("Keep the audio for only 7 days?"));
    const { account: other, token } = bed.server.model.addAccount({ name: "Other", email: "other@vesk.local" });
    bed.store.switchSession({ token, user: other as unknown as User });
    confirmButton().click();
    await until(() => bed.named("audio_keep_declined").length === 1);
    expect(bed.named("audio_keep_declined")).toEqual([{ scope: "account", days: 7, would_remove: 5, stale: true }]);
    expect(puts()).toEqual([{ days: 7, confirmed: 0 }]);
  });

  it("a company admin in a team has the company row, which puts the company's limit", async () => {
    const org = bed.server.model.places.addOrg("Acme", bed.me);
    const made = bed.mount(privacySections(bed.say));
    await until(() => made.node.querySelector('[data-setting="audio-keep-company"]') !== null);
    const row = made.node.querySelector<HTMLElement>('[data-setting="audio-keep-company"]')!;
    expect(row.querySelector(".set-name")!.textContent).toBe("For everyone in Acme");
    expect(row.querySelector(".set-value")!.textContent).toBe("Each person chooses");
    row.querySelector<HTMLButtonElement>(".set-row")!.click();
    pick(row, "90 days");
    await until(() => bed.server.calls("PUT /v1/orgs/audio-keep").length === 1);
    const sent = bed.server.calls("PUT /v1/orgs/audio-keep")[0]!;
    expect([sent.query, sent.json]).toEqual([`?org=${org.id}`, { days: 90, confirmed: 0 }]);
    // Once the company decides, the own row is a plain one that says who set it.
    await until(() => made.node.querySelector('[data-setting="audio-keep"] .set-chevron') === null);
    expect(made.node.textContent).toContain("Set by Acme for everyone in the company. Only a company admin can change it.");
  });
});

describe("devices", () => {
  it("only this device: no other devices and no button", async () => {
    const made = bed.mount(devicesSection(bed.say));
    await until(() => made.node.querySelector(".dv-none") !== null);
    expect(made.node.querySelector(".dv-none")!.textContent).toBe("No other devices.");
    expect(made.node.querySelector(".dv-others")).toBeNull();
    expect(made.node.querySelector("[data-session] .set-value")!.textContent).toBe("this device");
    expect(bed.named("devices_listed")).toEqual([{ count: 1 }]);
    expect(made.node.querySelector('[data-setting="assistants"]')).not.toBeNull();
  });

  it("signs one other device out, and then every other one, saying how many", async () => {
    bed.server.model.addSession(bed.me.id, "Work laptop");
    const phone = bed.server.model.addSession(bed.me.id, "Phone");
    const made = bed.mount(devicesSection(bed.say));
    await until(() => made.node.querySelectorAll("[data-session]").length === 3);
    made.node.querySelector<HTMLButtonElement>(`[data-session="${phone.id}"] button`)!.click();
    expect(sheetText()).toContain("Sign “Phone” out?");
    confirmButton().click();
    await until(() => made.node.querySelectorAll("[data-session]").length === 2);
    expect(bed.named("session_revoked")).toEqual([{ self: false }]);
    made.node.querySelector<HTMLButtonElement>(".dv-others")!.click();
    expect(sheetText()).toContain("Sign out everywhere else?");
    confirmButton().click();
    await until(() => bed.said.some((s) => s.text === "Devices signed out: 1"));
    expect(bed.named("other_sessions_revoked")).toEqual([{ count: 1 }]);
    expect(made.node.querySelector(".dv-none")).not.toBeNull();
  });

  it("a company that forbids assistants has the locked row", async () => {
    const org = bed.server.model.places.addOrg("Acme", bed.me);
    org.settings.find((s) => s.key === "assistants")!.state = "locked";
    org.settings.find((s) => s.key === "assistants")!.value = false;
    await refreshAccountState();
    const made = bed.mount(devicesSection(bed.say));
    expect(made.node.querySelector(".dv-assistants")!.textContent).toBe("Didire and ChatGPTNot allowed«Acme» does not allow assistants on company accounts. Your personal account can.");
  });
});

describe("API keys", () => {
  const secretShown = () => document.querySelector(".ak-key")?.textContent ?? null;

  async function makeKey(node: HTMLElement, name: string): Promise<string> {
    const field = node.querySelector<HTMLInputElement>(".ak-name")!;
    field.value = name;
    field.dispatchEvent(new KeyboardEvent("keydown", { key: "Enter", bubbles: true }));
    await until(() => secretShown() !== null);
    return secretShown()!;
  }

  it("a blank name is refused at the field; a made key shows once, held from the reports, and Done takes it away for good", async () => {
    const made = bed.mount(apiKeysSection(bed.say));
    await until(() => made.node.querySelector(".ak-list")!.getAttribute("data-load") === "ok");
    made.node.querySelector<HTMLButtonElement>(".ak-form .btn.go")!.click();
    expect(bed.said.at(-1)).toMatchObject({ text: "Give the key a name — what it will be for.", bad: true });
    expect(bed.server.calls("POST /v1/api-keys")).toHaveLength(0);

    const secret = await makeKey(made.node, "  Meeting room  ");
    expect(bed.server.calls("POST /v1/api-keys").map((r) => r.json)).toEqual([{ name: "Meeting room" }]);
    expect(secret).toBe(bed.server.model.places.apiKeys[0]!.secret);
    expect(made.node.querySelector(".ak-box")!.textContent).toContain("The key for Meeting room");
    expect(made.node.querySelector<HTMLElement>(".ak-form")!.hidden).toBe(true);
    expect(redact(`sent ${secret}`)).toBe("sent [token]");
    await until(() => made.node.querySelectorAll("[data-key]").length === 1);
    expect(made.node.querySelector("[data-key] .set-hint")!.textContent).toMatch(/^Pat Person · today · never used$/);

    made.node.querySelector<HTMLButtonElement>(".ak-done")!.click();
    expect(secretShown()).toBeNull();
    expect(document.body.textContent).not.toContain(secret);
    expect(made.node.querySelector<HTMLElement>(".ak-form")!.hidden).toBe(false);
    expect(redact(secret)).toBe(secret);
    expect(JSON.stringify([bed.events, bed.reports])).not.toContain(secret);
  });

  it("leaving the settings empties the box", async () => {
    configureSettings({ platform: () => ({ build: "0.0.1+test", surface: "windows" }) as never, placeFacts: () => ({ dictation: false, permissions: false, teamKnown: true, apiKeys: true, workspaces: 0, personalBesideCompany: false, company: false }) });
    installSettingsPlaces();
    const screen = profileScreen({ door: "apikeys" });
    document.body.append(screen.node);
    const node = document.querySelector<HTMLElement>(".ak-section")!;
    await until(() => node.querySelector(".ak-list")!.getAttribute("data-load") === "ok");
    const secret = await makeKey(node, "Board room");
    screen.stop?.();
    document.body.replaceChildren();
    await until(() => redact(secret) === secret);
    expect(node.querySelector(".ak-key")).toBeNull();
  });

  it("a refused key is reported and said; the form stays", async () => {
    const made = bed.mount(apiKeysSection(bed.say));
    bed.server.fault("POST /v1/api-keys", { status: 500, json: { error: "down" } });
    const field = made.node.querySelector<HTMLInputElement>(".ak-name")!;
    field.value = "x";
    made.node.querySelector<HTMLButtonElement>(".ak-form .btn.go")!.click();
    await until(() => bed.said.length > 0);
    expect(bed.said.at(-1)).toMatchObject({ text: "Couldn’t make the key — try again.", bad: true });
    expect(made.node.querySelector<HTMLElement>(".ak-form")!.hidden).toBe(false);
    expect(bed.reported("api_key_make")).toEqual(["down"]);
  });
});

describe("public links", () => {
  it("lists the links with their opens; a press opens the meeting; the stop deletes with the token", async () => {
    bed.server.model.addRecording(bed.me.id, { id: "rec_a", title: "Board", startedAt: ago(3), link: { token: "tok_a", createdAt: ago(2), opens: 3 } });
    bed.server.model.addRecording(bed.me.id, { id: "rec_b", title: null, startedAt: ago(5), link: { token: "tok_b", createdAt: ago(4), opens: 0 } });
    const made = bed.mount(linksSection());
    await until(() => made.node.querySelectorAll("[data-link]").length === 2);
    const lines = [...made.node.querySelectorAll("[data-link]")].map((r) => [r.querySelector(".set-name")!.textContent, r.querySelectorAll(".set-hint")[1]!.textContent]);
    expect(lines.map(([name]) => name)).toEqual(["Board", "Untitled"]);
    expect(lines[0]![1]).toMatch(/^Published .+\. Opened 3 times\.$/);
    expect(lines[1]![1]).toMatch(/^Published .+\. Nobody has opened it yet\.$/);
    expect(bed.named("shared_links_listed")).toEqual([{ count: 2, opened_total: 3 }]);
    made.node.querySelector<HTMLButtonElement>('[data-link="rec_a"] .link-open')!.click();
    expect(bed.moves).toEqual(["detail rec_a"]);

    made.node.querySelector<HTMLButtonElement>('[data-link="rec_a"] .btn.danger')!.click();
    expect(sheetText()).toMatch(/^×?Stop the link to “Board” from .+\?The address stops working immediately and for ever/);
    confirmButton().click();
    await until(() => made.node.querySelectorAll("[data-link]").length === 1);
    expect(bed.server.calls("DELETE /v1/recordings/:id/link").map((r) => [r.path, r.json])).toEqual([["/v1/recordings/rec_a/link", { token: "tok_a" }]]);
    expect(bed.named("meeting_link_stopped")).toEqual([{ opens: 3, from: "settings" }]);
  });

  it.each([
    { what: "no links", answer: { links: [] }, shows: "Nothing is shared.", reported: [] as string[] },
    { what: "links that are not a list", answer: { links: {} }, shows: "This did not load.", reported: ["the server did not answer with a list of links"] },
  ])("$what", async ({ answer, shows, reported }) => {
    bed.server.route("GET /v1/links", { json: answer });
    const made = bed.mount(linksSection());
    await until(() => made.node.textContent!.includes(shows));
    expect(bed.reported("shared_links")).toEqual(reported);
  });
});
