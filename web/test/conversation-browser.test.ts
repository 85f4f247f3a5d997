// The voice conversation in Chromium over the test build's main page, signed in: the Ask line
// with its pop-over and moving demonstration, the first-run card of an empty meetings list, and
// a conversation over a real WebRTC connection to the service's stand-in (a peer page in the
// same browser that the Node fake account server hands each offer to).
import type { Page } from "playwright-core";
import { afterAll, beforeAll, describe, expect, it } from "vitest";
import { FakeAccountServer } from "./harness/account-server";
import { Vesk, shot } from "./harness/browser";
import { buildTestPages, type BuiltPages } from "./harness/test-page";

type Json = Record<string, unknown>;
const WAIT = { timeout: 60_000, interval: 50 };

interface PeerWindow {
  __HEY_PEER__: { answer(sdp: string): Promise<string>; received(): Json[]; open(): boolean; send(m: unknown): void; speak(on: boolean): void };
}
interface MainWindow {
  __VESK_TEST_HEY__: { toAsk(o: unknown): void; running(): boolean; state(): string | null };
}

describe("the voice conversation in the main page", () => {
  let pages: BuiltPages;
  let vesk: Vesk;
  let account: FakeAccountServer;
  let peer: Page;
  let session: string;

  beforeAll(async () => {
    pages = await buildTestPages("conversation-main", "hey-peer");
    account = new FakeAccountServer().modelRoutes();
    const { account: me, token } = account.model.addAccount({ name: "Mira Kovac", email: "mira@vesk.local", id: "u-hey" });
    session = JSON.stringify({ token, user: me });
    account.route("GET /v1/me", account.authed((_r, a) => ({ json: { user: a, already: { mac: false, assistant: false, heyVesk: false }, dictation: true } })));
    account.route("GET /v1/me/dictation/device", { json: {} });
    account.route("PUT /v1/me/dictation/device", { json: {} });
    account.route("POST /v1/hey-vesk/session", async (r) => {
      const offer = (r.json as { sdp: string }).sdp;
      const sdp = await peer.evaluate((o) => (window as unknown as PeerWindow).__HEY_PEER__.answer(o), offer);
      return { json: { sdp, maxSeconds: 600 } };
    });
    account.route("POST /v1/hey-vesk/tool", (r) => ({ json: { ok: true, output: `Found 2 meetings about ${((r.json as Json).arguments as Json).query}.` } }));
    await account.start();
    vesk = await Vesk.launch(pages.dir, [
      "--use-fake-ui-for-media-stream",
      "--use-fake-device-for-media-stream",
      // Two peers on one machine: loopback candidates allowed, host addresses not hidden behind mDNS names.
      "--allow-loopback-in-peer-connection",
      "--disable-features=WebRtcHideLocalIpsWithMdns",
    ]);
    vesk.backend
      .answer("tray_words", null)
      .answer("plugin:capture|capture_status", { recording: false })
      .answer("plugin:capture|all_day_status", { running: false })
      .answer("plugin:updater|check", null)
      .answer("set_update_armed", null)
      .answer("update_blocked", null)
      .answer("show_window", null)
      .answer("dictate_arm", true)
      .answer("dictate_permitted", true)
      .answer("dictate_triggers", null)
      .answer("dictate_tick", null)
      .answer("dictation_quote", true)
      .answer("dictation_set_owner", null)
      .answer("dictate_mics", { default: "Desk Mic", devices: ["Desk Mic"] })
      .answer("pill_shown", true)
      .answer("pill_size", null)
      .answer("pill_fresh", null)
      .answer("offer_state", { front: true, recording: false })
      .answer("dictate_conversation", null)
      .answer("dictation_deliver", { outcome: "pasted", id: 7, waitMs: 40 })
      .answer("pill_open", null);
    peer = await vesk.open("peer", "test/pages/hey-peer.html");
    await peer.waitForFunction(() => "__HEY_PEER__" in window, null, { polling: 50 });
  });

  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
    await pages?.remove();
  });

  async function openMain(): Promise<Page> {
    const armed = vesk.backend.calls("dictate_arm").length;
    const page = await vesk.open("main", "test/pages/conversation-main.html", {
      accountServer: account.url,
      before: `localStorage.setItem("vesk.session", ${JSON.stringify(session)});`,
    });
    await page.waitForFunction(() => "__VESK_TEST_HEY__" in window, null, { polling: 50 });
    // Animation frames run in the tab in front; the peer's tab opened first.
    await page.bringToFront();
    // The key is named once this page's arming heard that the triggers may listen.
    await expect.poll(() => vesk.backend.calls("dictate_arm").length, WAIT).toBeGreaterThan(armed);
    await expect.poll(() => page.evaluate(() => (window as unknown as { __VESK_TEST_HEY__: { key(): unknown[] } }).__VESK_TEST_HEY__.key()[0]), WAIT).toBe("Ctrl + Win");
    return page;
  }

  const pillStates = () =>
    vesk.backend
      .calls("plugin:event|emit")
      .filter((c) => c.args.event === "vesk://pill-hey")
      .map((c) => (c.args.payload as Json).state);

  it("shows the first-run card on an empty meetings list", async () => {
    const page = await openMain();
    const card = page.locator(".first-run");
    await card.waitFor(WAIT);
    expect(await card.locator("h2").textContent()).toBe("Record your first meeting");
    expect(await card.locator(".first-run-reason").allTextContents()).toEqual([
      "No bot ever joins your meeting",
      "Tells apart who is speaking",
      "English, Spanish, French and seventeen more languages",
    ]);
    expect(await card.locator("button[data-own-record]").textContent()).toBe("New recording");
    await shot(page, "conversation-first-run");
    await page.close();
  });

  it("shows the Ask line under an empty input, and its key opens the two modes with the loop moving", async () => {
    const page = await openMain();
    await page.evaluate(() => (window as unknown as MainWindow).__VESK_TEST_HEY__.toAsk({ via: "list" }));
    const line = page.locator(".hey-line:not(.off)");
    await line.waitFor(WAIT);
    expect(await line.textContent()).toBe(
      "Or from any app: hold Ctrl + Win and start with “hey Vesk” — Vesk will answer you out loud. Without “hey Vesk”, Ctrl + Win just types.",
    );
    await page.locator(".hey-line .hey-key").hover();
    const pop = page.locator(".hey-pop");
    await pop.locator(".loop").waitFor(WAIT);
    expect(await pop.locator(".hey-mode-head").allTextContents()).toEqual(["Dictation", "Conversation"]);
    const bars = () => pop.locator(".loop-bar").evaluateAll((all) => all.map((b) => (b as HTMLElement).style.height).join(","));
    const first = await bars();
    await expect.poll(bars, WAIT).not.toBe(first);
    await shot(page, "conversation-ask-line");
    await page.mouse.move(0, 0);
    await expect.poll(() => pop.locator(".loop").count(), WAIT).toBe(0);
    await page.close();
  });

  it("talks with the service's stand-in: hello, a server tool, the voice and the close", async () => {
    const told = vesk.backend.calls("dictate_conversation").length;
    const pills = pillStates().length;
    const page = await openMain();
    const main = (fn: (h: MainWindow["__VESK_TEST_HEY__"]) => unknown) => page.evaluate((f) => new Function("h", `return (${f})(h)`)((window as unknown as MainWindow).__VESK_TEST_HEY__), fn.toString());
    const received = () => peer.evaluate(() => (window as unknown as PeerWindow).__HEY_PEER__.received());
    const send = (m: unknown) => peer.evaluate((message) => (window as unknown as PeerWindow).__HEY_PEER__.send(message), m);
    await expect.poll(() => vesk.backend.listenersOf("dictate-double-tap").length, WAIT).toBeGreaterThan(0);
    vesk.backend.emit("dictate-double-tap", { at: Date.now(), language: "en", talk: "hands_free" });
    await expect.poll(() => peer.evaluate(() => (window as unknown as PeerWindow).__HEY_PEER__.open()), WAIT).toBe(true);
    const asked = account.calls("POST /v1/hey-vesk/session")[0]!.json as Json;
    expect(asked).toMatchObject({ request: "", language: "en", talk: "hands_free" });
    expect(String(asked.sdp)).toContain("m=audio");
    // Once at the page's start, then the conversation's own.
    expect(vesk.backend.calls("dictate_conversation").slice(told).map((c) => c.args)).toEqual([{ call: 0, on: false }, { call: 1, on: true }]);

    await send({ type: "session.started" });
    await expect.poll(received, WAIT).toEqual([{ type: "session.commentary.append", event_id: "hello", delegation_id: null, content: "They are waiting for you: say your short hello now." }]);
    expect(await main((h) => h.state())).toBe("listening");

    await send({ type: "response.event", event: { type: "response.output_item.done", item: { type: "function_call", name: "find_meetings", arguments: '{"query":"pricing"}', call_id: "call-1" } } });
    await expect.poll(async () => (await received()).length, WAIT).toBe(3);
    expect((await received()).slice(1)).toEqual([
      { type: "response.item.create", item: { type: "function_call_output", call_id: "call-1", output: "Found 2 meetings about pricing." } },
      { type: "response.create" },
    ]);
    expect(account.calls("POST /v1/hey-vesk/tool")[0]!.json).toMatchObject({ name: "find_meetings", arguments: { query: "pricing" }, surface: "windows" });

    await peer.evaluate(() => (window as unknown as PeerWindow).__HEY_PEER__.speak(true));
    await expect.poll(() => main((h) => h.state()), WAIT).toBe("speaking");
    await peer.evaluate(() => (window as unknown as PeerWindow).__HEY_PEER__.speak(false));
    await expect.poll(() => main((h) => h.state()), WAIT).toBe("listening");

    // Typing at the cursor goes through the dictation's delivery; the ask screen opens on screen.
    await send({ type: "response.event", event: { type: "response.output_item.done", item: { type: "function_call", name: "type_at_cursor", arguments: '{"text":"Dear Ana"}', call_id: "call-2" } } });
    await expect.poll(async () => (await received()).length, WAIT).toBe(5);
    expect((await received())[3]).toEqual({ type: "response.item.create", item: { type: "function_call_output", call_id: "call-2", output: '{"ok":true,"typed":true}' } });
    expect(vesk.backend.calls("dictation_deliver").at(-1)!.args).toMatchObject({ text: "Dear Ana", said: "Dear Ana", language: "en", historyId: null });
    await send({ type: "response.event", event: { type: "response.output_item.done", item: { type: "function_call", name: "open_ask", arguments: '{"question":"What did Ana promise?"}', call_id: "call-3" } } });
    await expect.poll(async () => (await received()).length, WAIT).toBe(7);
    expect(vesk.backend.calls("pill_open").length).toBe(1);
    // Ask opens where it asks from: the side panel beside the list when the window has room,
    // else the ask screen.
    await page.locator('.side-panel:visible, #app > section.screen[data-screen="ask"]').first().waitFor({ state: "attached", timeout: 60_000 });

    await send({ type: "session.closed", usage: { seconds: 90 } });
    await expect.poll(() => main((h) => h.running()), WAIT).toBe(false);
    expect(vesk.backend.calls("dictate_conversation").at(-1)!.args).toEqual({ call: 1, on: false });
    expect(pillStates().slice(pills)).toEqual(["connecting", "listening", "speaking", "listening", "off"]);
    await shot(page, "conversation-ended");
    await page.close();
  });
});
