// Exported functions of the pages that only tests call: code the pages never run. A few are
// meant to be there — the shared kit's building blocks, which screens take as they need them,
// and the seams through which tests hand a module its surroundings — and are listed here after
// review; anything else found is code that should be wired to its screen or go.
import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";

const web = join(import.meta.dirname, "..");
const PRODUCT = ["core", "event", "trigger-key", "distribution", "offers", "bundle", "main", "pill", "card", "helper"];

const walk = (dir: string): string[] =>
  readdirSync(dir).flatMap((name) => {
    const path = join(dir, name);
    return statSync(path).isDirectory() ? walk(path) : path.endsWith(".ts") ? [path] : [];
  });

/** The shared kit's building blocks and the bridge's targeted emit, reviewed: screens take them as they need them. */
const KIT = new Set([
  "trigger-key/armed.ts armedButton",
  "trigger-key/elements.ts meetingsOrPeopleGlyph",
  "trigger-key/elements.ts pauseLabel",
  "trigger-key/markup.ts escapeMarkup",
  "trigger-key/pull.ts notAPull",
  "trigger-key/rows.ts settingsRow",
  "trigger-key/times.ts rowEnd",
  "trigger-key/times.ts isRecent",
  "main/kit/delete.ts confirmButton",
  "main/kit/fade.ts scrollFade",
  "main/kit/export.ts exportTab",
  "event/index.ts emitTo",
]);

/** How a test hands a module its surroundings or puts it back: never called by the page itself. */
const SEAM = /^(configure|reset|forget|set\w*Surroundings$)/;

/**
 * Found unwired and not yet mended: each is a fault of its own, to be wired to its screen or
 * removed; the list only shrinks.
 */
const NOT_YET_WIRED = new Set([
  "main/account/offers.ts offersUnanswered",
  "main/account/state.ts applyAccountAnswer",
  "main/account/still.ts isHeardAboveFloor",
  "main/account/still.ts limitTexts",
  "main/account/summary.ts placeOf",
  "main/accounts.ts openForNotification",
  "main/ask/stream.ts askScreenName",
  "main/calls/screen.ts closeCallScreen",
  "main/calls/sheet.ts callSheetOpen",
  "main/calls/sheet.ts closeCallSheet",
  "main/doors.ts reasonAndCode",
  "main/endpoints.ts requestToJoin",
  "main/endpoints.ts recordingExists",
  "main/promises/hand-off.ts connectPrompt",
  "main/promises/sheet.ts promiseSheetOpen",
  "main/queue/loss.ts cutOffToContinue",
  "main/share/sheet.ts closeShareSheet",
  "main/summary-hook/card.ts hookSheetOpen",
  "main/summary-mail/sheet.ts notesSheetOpen",
  "main/team/visibility.ts defaultVisibility",
  "main/team-cards.ts rememberJoinLink",
]);

function onlyTestsCall(): string[] {
  // The build is the pages' own code too: it writes the language tables into their chunks.
  const sources = [...PRODUCT.flatMap((dir) => walk(join(web, dir))), join(web, "vite.config.ts")];
  const product = new Map(sources.map((path) => [path, readFileSync(path, "utf8")]));
  const tests = walk(join(web, "test")).map((path) => readFileSync(path, "utf8")).join("\n");
  const found: string[] = [];
  for (const [path, source] of product) {
    for (const match of source.matchAll(/^export (?:async )?function\s+([A-Za-z_$][\w$]*)/gm)) {
      const name = match[1]!;
      const word = new RegExp(`\\b${name.replace(/\$/g, "\\$")}\\b`, "g");
      let uses = 0;
      for (const [other, text] of product) uses += (text.match(word) ?? []).length - (other === path ? 1 : 0);
      if (uses === 0 && word.test(tests)) found.push(`${path.slice(web.length + 1)} ${name}`);
    }
  }
  return found.sort();
}

describe("exported functions only tests call", () => {
  const found = onlyTestsCall();

  it("are the kit's reviewed building blocks, test seams, or listed as not yet wired", () => {
    expect(found.filter((entry) => !KIT.has(entry) && !NOT_YET_WIRED.has(entry) && !SEAM.test(entry.split(" ")[1]!))).toEqual([]);
  });

  it("the lists name only what is still so: a wired or removed function leaves them", () => {
    const still = new Set(found);
    expect([...KIT, ...NOT_YET_WIRED].filter((entry) => !still.has(entry))).toEqual([]);
  });
});
