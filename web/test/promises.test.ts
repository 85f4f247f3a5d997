// Promises in jsdom: the prompt handed to an outside assistant, the link that opens it, the
// connect prompt's quotation marks, and the decision whether to ask for a meeting's offer again.
// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { assistantLink, chosenAssistant, connectPage, connectPrompt, promptLanguage, promptText, type PromptInput } from "../main/promises/hand-off";
import { fetchDecision, readPromiseOffer, type OfferState } from "../main/promises/offer";

describe("the prompt", () => {
  const base: PromptInput = { meetingId: "m1", what: "the price list", to: "Ana", when: "Friday", language: "en", connect: null };
  const write = "Write it in English, in my name, from what was said in the meeting. Where a price or a condition is missing, leave a clear blank and tell me what to fill in.";

  it.each<{ name: string; input: Partial<PromptInput>; lines: string[] }>([
    {
      name: "runs of blanks in what, name and deadline become one space, the ends trimmed",
      input: { what: "  the   price\tlist ", to: " Ana \n Ruiz ", when: "  next   Friday  " },
      lines: ["Get the meeting with id m1 from Vesk.", "In it I promised: the price list", "To: Ana Ruiz", "By: next Friday", "", write],
    },
    { name: "a blank name drops the To line", input: { to: "   " }, lines: ["Get the meeting with id m1 from Vesk.", "In it I promised: the price list", "By: Friday", "", write] },
    { name: "a blank deadline drops the By line", input: { when: " \t" }, lines: ["Get the meeting with id m1 from Vesk.", "In it I promised: the price list", "To: Ana", "", write] },
    {
      name: "not connected: the connect sentence and a blank line come first",
      input: { connect: "https://vesk.test/connect/claude?lang=en" },
      lines: [
        "First I want to connect Vesk to you — the steps are at https://vesk.test/connect/claude?lang=en. Walk me through them. Once it is connected, do the following.",
        "",
        "Get the meeting with id m1 from Vesk.",
        "In it I promised: the price list",
        "To: Ana",
        "By: Friday",
        "",
        write,
      ],
    },
  ])("$name", ({ input, lines }) => {
    expect(promptText({ ...base, ...input }).split("\n")).toEqual(lines);
  });

  it("is written in the offer's language when it is a UI language, else the page's", () => {
    expect(promptLanguage("de", "fr")).toBe("de");
    expect(promptLanguage("sr-latn", "fr")).toBe("sr-latn");
    expect(promptLanguage("xx", "fr")).toBe("fr");
    expect(promptLanguage(undefined, "it")).toBe("it");
    // A row not translated yet still asks for the letter in its own language.
    expect(promptText({ ...base, language: promptLanguage("klingon", "en") })).toContain("Write it in English");
  });

  it("names the connect page by the assistant's key and the page's language", () => {
    expect(connectPage("claude", "de")).toMatch(/\/connect\/claude\?lang=de$/);
  });
});

describe("the assistant and its link", () => {
  it.each<{ name: string; list: unknown; key: string | null; connected?: boolean }>([
    { name: "no list: Didire, not connected", list: undefined, key: "claude", connected: false },
    { name: "only unknown keys: Didire, not connected", list: ["didire", "copilot"], key: "claude", connected: false },
    { name: "the first known key with a web link, connected", list: ["grok", "chatgpt", "claude"], key: "chatgpt", connected: true },
    { name: "only grok: no button", list: ["grok"], key: null },
  ])("$name", ({ list, key, connected }) => {
    const chosen = chosenAssistant(list);
    expect(chosen?.assistant.key ?? null).toBe(key);
    if (chosen) expect(chosen.connected).toBe(connected);
  });

  it.each<{ name: string; key: "claude" | "chatgpt" | "grok"; opens: boolean | null; opened: "app" | "web" | null; scheme?: string }>([
    { name: "Didire's app when its scheme opens", key: "claude", opens: true, opened: "app", scheme: "didire:" },
    { name: "Didire's web chat when the scheme does not open", key: "claude", opens: false, opened: "web", scheme: "https:" },
    { name: "Didire's web chat when the check failed", key: "claude", opens: null, opened: "web", scheme: "https:" },
    { name: "ChatGPT has no app link", key: "chatgpt", opens: true, opened: "web", scheme: "https:" },
    { name: "Grok has no link", key: "grok", opens: true, opened: null },
  ])("$name", ({ key, opens, opened, scheme }) => {
    const text = "Line one\n\nÄ & ? = # 100%";
    const link = assistantLink(key, text, opens);
    expect(link?.opened ?? null).toBe(opened);
    if (!link) return;
    const url = new URL(link.url);
    expect(url.protocol).toBe(scheme);
    expect(url.searchParams.get("q")).toBe(text);
    if (link.opened === "app") expect(link.url.replace(/^didire:/, "https:")).toBe(assistantLink(key, text, false)!.url);
  });

  it.each([
    ["«Ask about the budget»", "Ask about the budget"],
    ['"Ask about the budget"', "Ask about the budget"],
    ["“Ask about the budget”", "Ask about the budget"],
    ["„Ask about the budget“", "Ask about the budget"],
    ["  „ Ask about the budget “ ", "Ask about the budget"],
    ["«“Nested”»", "“Nested”"],
    ["Plain", "Plain"],
  ])("the connect prompt takes %s as %s", (quoted, bare) => {
    const [connect, blank, ...rest] = connectPrompt("claude", "en", quoted).split("\n");
    expect(connect).toMatch(/^First I want to connect Vesk to you — the steps are at https:\/\/\S+\/connect\/claude\?lang=en\. /);
    expect(blank).toBe("");
    expect(rest.join("\n")).toBe(bare);
  });
});

describe("asking for the offer", () => {
  const now = 1_000_000;
  const offer = (looking: boolean) => readPromiseOffer({ looking, cards: [] });
  it.each<{ name: string; state: OfferState | undefined; draw: boolean; fetch: boolean }>([
    { name: "nothing held: ask", state: undefined, draw: false, fetch: true },
    { name: "asking: wait", state: { kind: "asking" }, draw: false, fetch: false },
    { name: "failed 29 s ago: nothing", state: { kind: "failed", at: now - 29_000 }, draw: false, fetch: false },
    { name: "failed 31 s ago: ask again", state: { kind: "failed", at: now - 31_000 }, draw: false, fetch: true },
    { name: "held for another summary: ask", state: { kind: "offer", offer: offer(false), at: now, summary: "old" }, draw: false, fetch: true },
    { name: "still looking, 16 s old: draw and ask", state: { kind: "offer", offer: offer(true), at: now - 16_000, summary: "s" }, draw: true, fetch: true },
    { name: "still looking, 10 s old: draw", state: { kind: "offer", offer: offer(true), at: now - 10_000, summary: "s" }, draw: true, fetch: false },
    { name: "done looking, an hour old: draw", state: { kind: "offer", offer: offer(false), at: now - 3_600_000, summary: "s" }, draw: true, fetch: false },
  ])("$name", ({ state, draw, fetch }) => {
    expect(fetchDecision(state, "s", now)).toEqual({ draw, fetch });
  });
});
