// The page kit's pure pieces: icons against the icon set's own files, the markup reader and
// writer, speakers and turns, times and days in a fixed time zone, avatars and sphere points.
// @vitest-environment jsdom
import { readFileSync } from "node:fs";
import { join } from "node:path";
import { describe, expect, it } from "vitest";
import {
  ICON_NAMES,
  avatar,
  clock,
  dayAndTime,
  dayWord,
  daysBetween,
  durationWords,
  escapeMarkup,
  groupByDay,
  icon,
  initials,
  isRecent,
  localDate,
  meetingsOrPeopleGlyph,
  pauseLabel,
  pencil,
  readMarkup,
  renderMarkup,
  replaceSpeakers,
  rowEnd,
  settingsRow,
  skipGlyph,
  speakerName,
  spherePoints,
  splitSpeakers,
  stampSeconds,
  timeChip,
  timeOfDay,
  turns,
} from "../trigger-key/index";

// Local times below are Berlin's; the reads must not depend on the machine's zone.
process.env.TZ = "Europe/Berlin";

const iconSet = join(import.meta.dirname, "..", "node_modules", "lucide-static", "icons");

describe("the shared component rules", () => {
  const source = readFileSync(join(import.meta.dirname, "..", "styles", "kit.css"), "utf8").replace(/\/\*[\s\S]*?\*\//g, "");

  it("take every colour from a token", () => {
    expect(source.match(/#[0-9a-f]{3,8}\b|\b(?:rgba?|hsla?|color-mix)\(|(?<![\w-])(?:black|white)(?![\w-])/gi)).toBeNull();
  });

  it("turn every animation and transition off for reduced motion", () => {
    const at = source.indexOf("@media (prefers-reduced-motion: reduce)");
    const selectorsOf = (css: string, only: RegExp) =>
      [...css.matchAll(/([^{}]+)\{([^{}]*)\}/g)].filter((m) => only.test(m[2] ?? "")).flatMap((m) => (m[1] ?? "").split(",").map((x) => x.trim()));
    const calmed = selectorsOf(source.slice(at), /\b(?:animation|transition):\s*none/);
    // Keyframe steps and the rule that stops the transition while a finger leads are no motion.
    const moving = selectorsOf(source.slice(0, at), /\b(?:animation|transition):(?!\s*none)/).filter((x) => !x.includes("ptr-pulling"));
    expect(at).toBeGreaterThan(0);
    expect(moving.length).toBeGreaterThan(0);
    for (const selector of moving) expect(calmed, selector).toContain(selector);
  });
});

describe("icons", () => {
  it("has the 64 names", () => {
    expect(new Set(ICON_NAMES).size).toBe(64);
  });

  it.each(ICON_NAMES.map((name) => [name]))("%s draws the icon set's elements as an outline", (name) => {
    const file = new DOMParser().parseFromString(readFileSync(join(iconSet, `${name}.svg`), "utf8"), "image/svg+xml");
    const expected = [...file.documentElement.children].map((e) => [e.tagName, Object.fromEntries([...e.attributes].map((a) => [a.name, a.value]))]);
    const svg = icon(name, 18);
    expect(svg.namespaceURI).toBe("http://www.w3.org/2000/svg");
    expect(svg.tagName).toBe("svg");
    const drawn = [...svg.children].map((e) => [e.tagName, Object.fromEntries([...e.attributes].map((a) => [a.name, a.value]))]);
    expect(drawn).toEqual(expected);
    expect(expected.length).toBeGreaterThan(0);
    expect(Object.fromEntries([...svg.attributes].map((a) => [a.name, a.value]))).toEqual({
      width: "18",
      height: "18",
      viewBox: "0 0 24 24",
      fill: "none",
      stroke: "currentColor",
      "stroke-width": "2",
      "stroke-linecap": "round",
      "stroke-linejoin": "round",
      "aria-hidden": "true",
    });
  });

  it("draws 20 px by default; the pencil is its two paths at 15 px", () => {
    expect(icon("x").getAttribute("width")).toBe("20");
    const p = pencil();
    expect(p.getAttribute("class")).toBe("pencil");
    expect(p.getAttribute("width")).toBe("15");
    expect([...p.querySelectorAll("path")].map((e) => e.getAttribute("d"))).toEqual([
      "M4 20l1-4.2L16.3 4.5a2.1 2.1 0 0 1 3 3L8 18.9 4 20z",
      "M14.4 6.4l3.1 3.1",
    ]);
  });

  it("meetings are three dotted lines, anything else two people", () => {
    const meetings = meetingsOrPeopleGlyph("meetings");
    expect(meetings.getAttribute("width")).toBe("22");
    expect([...meetings.querySelectorAll("circle")].map((c) => [c.getAttribute("cx"), c.getAttribute("cy"), c.getAttribute("r")])).toEqual([
      ["4.6", "6.5", "1.3"],
      ["4.6", "12", "1.3"],
      ["4.6", "17.5", "1.3"],
    ]);
    expect([...meetings.querySelectorAll("line")].map((l) => [l.getAttribute("x1"), l.getAttribute("x2")])).toEqual([
      ["9.4", "20"],
      ["9.4", "20"],
      ["9.4", "20"],
    ]);
    expect(meetingsOrPeopleGlyph("people").innerHTML).toBe(icon("users").innerHTML);
  });

  it("the skip glyph writes its seconds and mirrors only the arrow going back", () => {
    const back = skipGlyph("back", 15);
    const forward = skipGlyph("forward", 30);
    expect(back.getAttribute("stroke-width")).toBe("1.8");
    expect(back.getAttribute("width")).toBe("26");
    const text = back.querySelector("text");
    expect(text?.textContent).toBe("15");
    expect([text?.getAttribute("font-size"), text?.getAttribute("font-weight")]).toEqual(["9.5", "600"]);
    expect(back.querySelector("g")?.getAttribute("transform")).toBe("matrix(-1 0 0 1 24 0)");
    expect(text?.closest("g")).toBeNull();
    expect(forward.querySelector("g")?.hasAttribute("transform")).toBe(false);
    expect(forward.querySelector("text")?.textContent).toBe("30");
  });

  it("the pause label", () => {
    expect(pauseLabel(true)).toBe("Resume");
    expect(pauseLabel(false)).toBe("❙❙");
  });
});

describe("reading markup", () => {
  const text = (t: string) => ({ kind: "text", text: t });
  const bold = (t: string) => ({ kind: "bold", text: t });
  it.each([
    ["a line that is only a bold word", "**Decisions**", [{ kind: "h", spans: [text("Decisions")] }]],
    ["a bold word and an em dash alone", "**Decisions** —", [{ kind: "h", spans: [text("Decisions")] }]],
    ["a bold word, an em dash and words", "**Budget** — agreed on Monday", [{ kind: "p", spans: [bold("Budget"), text(" — agreed on Monday")] }]],
    ["a hashed heading", "### Next steps", [{ kind: "h", spans: [text("Next steps")] }]],
    ["seven hashes", "####### x", [{ kind: "p", spans: [text("####### x")] }]],
    [
      "an item and an unindented plain line",
      "- first point\ngoes on here",
      [{ kind: "list", items: [[text("first point goes on here")]] }],
    ],
    [
      "an item, an indented line, then a heading",
      "- one\n  more\n## Later",
      [{ kind: "list", items: [[text("one more")]] }, { kind: "h", spans: [text("Later")] }],
    ],
    [
      "items of every marker, then a blank line",
      "- a\n* b\n• c\n\nd",
      [{ kind: "list", items: [[text("a")], [text("b")], [text("c")]] }, { kind: "p", spans: [text("d")] }],
    ],
    ["a rule ends the list", "- a\n---", [{ kind: "list", items: [[text("a")]] }, { kind: "p", spans: [text("---")] }]],
    ["a numbered line ends the list", "- a\n2) x", [{ kind: "list", items: [[text("a")]] }, { kind: "p", spans: [text("2) x")] }]],
    ["a quote ends the list", "- a\n> said", [{ kind: "list", items: [[text("a")]] }, { kind: "p", spans: [text("> said")] }]],
    ["an indented block start continues", "- a\n   2) x", [{ kind: "list", items: [[text("a 2) x")]] }]],
    ["a bold line ends the list", "- a\n**Then**", [{ kind: "list", items: [[text("a")]] }, { kind: "h", spans: [text("Then")] }]],
    [
      "a bold part carried into an item",
      "- a\nwith **b**",
      [{ kind: "list", items: [[text("a with "), bold("b")]] }],
    ],
    [
      "a bracketed stamp",
      "Costs came up [1:02:03] twice",
      [{ kind: "p", spans: [text("Costs came up "), { kind: "at", stamp: "1:02:03" }, text(" twice")] }],
    ],
    ["stamps and bold parts with nothing between", "**a**[0:05]", [{ kind: "p", spans: [bold("a"), { kind: "at", stamp: "0:05" }] }]],
    ["brackets that are no stamp", "[1:2] [123:45] [x]", [{ kind: "p", spans: [text("[1:2] [123:45] [x]")] }]],
    ["lines with spaces only", "  \n\t\n", []],
  ])("%s", (_what, input, blocks) => {
    expect(readMarkup(input)).toEqual(blocks);
  });

  it("a stamp's seconds read as base-60 digits", () => {
    expect(stampSeconds("1:02:03")).toBe(3723);
    expect(stampSeconds("12:05")).toBe(725);
  });

  it("renders lists, headings, paragraphs, bold parts, chips and speaker names", () => {
    const host = document.createElement("div");
    const seeks: number[] = [];
    host.append(renderMarkup("## Plan\n- speaker_0 opens [0:07]\n**Note** — by speaker_1", (s) => seeks.push(s), { speaker_1: "Mira" }));
    expect(host.innerHTML).toBe(
      '<h3 class="md-h">Plan</h3>' +
        '<ul class="md-list"><li>Speaker 1 opens <button class="at-chip on" type="button" data-at="7" aria-label="Listen from 0:07">0:07</button></li></ul>' +
        '<p class="md-p"><strong>Note</strong> — by Mira</p>',
    );
    host.querySelector("button")?.click();
    expect(seeks).toEqual([7]);
    const made = renderMarkup("speaker_0 said", null, null, (t) => document.createTextNode(t.toUpperCase()));
    expect(made.textContent).toBe("SPEAKER_0 SAID");
  });

  it("a chip without a seek action is a span; with one its press goes no further", () => {
    const plain = timeChip("1:00:00");
    expect(plain.outerHTML).toBe('<span class="at-chip" data-at="3600">1:00:00</span>');
    const row = document.createElement("div");
    let rowPressed = 0;
    row.addEventListener("click", () => rowPressed++);
    const chip = row.appendChild(timeChip("2:05", () => undefined));
    chip.click();
    expect(rowPressed).toBe(0);
  });
});

describe("escaping for markup", () => {
  it.each([
    ["a *b* _c_", "a \\*b\\* \\_c\\_"],
    ["# Title", "\\# Title"],
    ["#", "\\#"],
    ["#######", "#######"],
    ["#hash", "#hash"],
    ["12. twelve", "12\\. twelve"],
    ["12.", "12\\."],
    ["3) x", "3\\) x"],
    ["1.5 hours", "1.5 hours"],
    ["1234567890. x", "1234567890. x"],
    ["---", "\\---"],
    ["-- x", "-- x"],
    ["- x", "\\- x"],
    ["+", "\\+"],
    ["> quote", "\\> quote"],
    ["  many \n\t spaces  here ", "many spaces here"],
    ["\\ ` [ ] < ~ |", "\\\\ \\` \\[ \\] \\< \\~ \\|"],
    ["a > b # c", "a > b # c"],
  ])("%j → %j", (input, escaped) => {
    expect(escapeMarkup(input)).toBe(escaped);
  });

  it("escaped text reads back as one paragraph of itself", () => {
    expect(readMarkup(escapeMarkup("## **not** a heading"))).toEqual([{ kind: "p", spans: [{ kind: "text", text: "\\## \\*\\*not\\*\\* a heading" }] }]);
  });
});

describe("speakers and turns", () => {
  it.each([
    ["speaker_0", undefined, "Speaker 1"],
    ["speaker_0", { speaker_0: "   " }, "Speaker 1"],
    ["speaker_0", { speaker_0: "  Anna Berg " }, "Anna Berg"],
    ["speaker_11", {}, "Speaker 12"],
    ["Anna", {}, "Anna"],
    ["", {}, "Speaker"],
    ["constructor", {}, "constructor"],
  ])("%j with %j is %j", (label, names, name) => {
    expect(speakerName(label, names)).toBe(name);
  });

  it("replaces only labels that stand alone, in any letter case", () => {
    const named = replaceSpeakers("speaker_0, SPEAKER_2 and xspeaker_2, speaker_3x, speaker_4_, (Speaker_5)", (label, n) => `<${label}:${n}>`);
    expect(named).toBe("<speaker_0:1>, <speaker_2:3> and xspeaker_2, speaker_3x, speaker_4_, (<speaker_5:6>)");
    expect(replaceSpeakers("é speaker_1é", () => "X")).toBe("é speaker_1é");
  });

  it("splits at the same places", () => {
    expect(splitSpeakers("speaker_0 asked speaker_1; xspeaker_2")).toEqual([{ label: "speaker_0" }, " asked ", { label: "speaker_1" }, "; xspeaker_2"]);
  });

  it("turns: named prefixes, speaker labels, and prefixes too long to be a name", () => {
    const host = document.createElement("div");
    const long = "x".repeat(41);
    host.append(turns(`Anna: hi\n\nspeaker_1: yes\n \n\n${long}: no name\n\nno colon here\n\nline\nbreak: kept`, { speaker_1: "Ben" }));
    expect(host.innerHTML).toBe(
      '<p class="turn"><span class="who">Anna</span> hi</p>' +
        '<p class="turn"><span class="who">Ben</span> yes</p>' +
        `<p class="turn">${long}: no name</p>` +
        '<p class="turn">no colon here</p>' +
        '<p class="turn">line\nbreak: kept</p>',
    );
    expect(turns(`${"y".repeat(40)}: ok`).firstElementChild?.querySelector(".who")?.textContent).toBe("y".repeat(40));
  });
});

describe("times and days (Berlin)", () => {
  it.each([
    [59.6, "1 min"],
    [89, "1 min"],
    [90, "2 min"],
    [59.4, "59 sec"],
    [0.2, "1 sec"],
    [0, "0 sec"],
  ])("duration words of %s are %j", (seconds, words) => {
    expect(durationWords(seconds)).toBe(words);
  });

  it.each([
    [3599.9, "59:59"],
    [3600, "1:00:00"],
    [59, "00:59"],
    [0, "00:00"],
    [36_000 + 61, "10:01:01"],
    [Number.NaN, "00:00"],
  ])("clock of %s is %s", (seconds, text) => {
    expect(clock(seconds)).toBe(text);
  });

  const now = "2026-01-01T09:00:00+01:00";
  it.each([
    ["today", "2026-01-01T00:10:00+01:00", "today"],
    ["yesterday across the year", "2025-12-31T23:30:00+01:00", "yesterday"],
    ["yesterday in UTC is today in Berlin", "2025-12-31T23:30:00Z", "today"],
    ["this year", "2026-01-05T10:00:00+01:00", "5 Jan"],
    ["another year", "2025-12-30T10:00:00+01:00", "30 Dec 2025"],
    ["unreadable", "not a time", "not a time"],
  ])("day word: %s", (_what, time, word) => {
    expect(dayWord(time, now)).toBe(word);
  });

  it("day and time, recent, time of day and local date", () => {
    expect(dayAndTime("2026-01-01T08:05:00+01:00", now)).toBe("today 08:05");
    expect(dayAndTime("2026-01-05T10:00:00+01:00", now)).toBe("5 Jan 10:00");
    expect(dayAndTime("2025-12-31T07:00:00+01:00", now)).toBe("yesterday 07:00");
    expect(dayAndTime("2025-03-02T07:00:00+01:00", now)).toBe("2 Mar 2025");
    expect(dayAndTime("soon", now)).toBe("soon");
    expect([isRecent("2025-12-31T01:00:00+01:00", now), isRecent("2025-12-30T23:00:00+01:00", now), isRecent("x", now)]).toEqual([true, false, false]);
    expect(timeOfDay("2026-07-01T06:07:00Z")).toBe("08:07");
    expect(timeOfDay("later")).toBe("later");
    expect(localDate("2026-07-01T23:30:00Z")).toBe("2026-07-02");
    expect(localDate("")).toBe("");
  });

  it("days between counts calendar days across a clock change", () => {
    expect(daysBetween("2026-03-28T23:00:00+01:00", "2026-03-30T00:30:00+02:00")).toBe(2);
    expect(daysBetween("2026-10-25T00:30:00+02:00", "2026-10-25T23:30:00+01:00")).toBe(0);
  });

  it("groups by day, newest first, unreadable times last in their order", () => {
    const items = [
      { id: 1, at: "2026-01-01T08:00:00+01:00" },
      { id: 2, at: "someday" },
      { id: 3, at: "2025-12-31T23:30:00Z" },
      { id: 4, at: "2025-12-31T10:00:00+01:00" },
      { id: 5, at: "" },
      { id: 6, at: "someday" },
    ];
    const groups = groupByDay(items, (i) => i.at);
    expect(groups.map((g) => [g.stamp, g.iso, g.items.map((i) => i.id)])).toEqual([
      ["2026-01-01", "2026-01-01T08:00:00+01:00", [1, 3]],
      ["2025-12-31", "2025-12-31T10:00:00+01:00", [4]],
      ["someday", "someday", [2, 6]],
      ["", "", [5]],
    ]);
  });

  it("a row end holds the duration words and the text", () => {
    expect(rowEnd("09:30", 125).outerHTML).toBe('<div class="row-end">2 min · 09:30</div>');
    expect(rowEnd("09:30").textContent).toBe("09:30");
  });
});

describe("avatars, settings rows and sphere points", () => {
  it.each([
    ["anna maria berg", "a@x.io", "AM"],
    ["  Ölaf  ", null, "Ö"],
    ["", "zoe@x.io", "Z"],
    [null, null, "?"],
    ["   ", "  ", "?"],
  ])("initials of %j and %j are %s", (name, email, letters) => {
    expect(initials(name, email)).toBe(letters);
  });

  it("an avatar is sized with its font at 0.36 of the size", () => {
    const a = avatar("Anna Berg", null, 50);
    expect([a.className, a.textContent, a.style.width, a.style.height, a.style.fontSize]).toEqual(["avatar", "AB", "50px", "50px", "18px"]);
    expect(avatar("x", null).style.fontSize).toBe("14px");
  });

  it("a settings row leads somewhere only with an action", () => {
    let pressed = 0;
    const row = settingsRow("Language", "English", () => pressed++, true);
    expect(row.outerHTML).toBe(
      '<button class="set-row" type="button"><span class="set-name wraps">Language</span><span class="set-right"><span class="set-value">English</span><span class="set-chevron">›</span></span></button>',
    );
    row.click();
    expect(pressed).toBe(1);
    const still = settingsRow("Version", "0.2");
    expect(still.disabled).toBe(true);
    expect(still.querySelector(".set-chevron")).toBeNull();
    expect(still.querySelector(".set-name")?.className).toBe("set-name");
  });

  it("sphere points", () => {
    expect(spherePoints(1)).toEqual([{ x: 1, y: 0, depth: 0.5 }]);
    const points = spherePoints(28);
    expect(points).toHaveLength(28);
    const tilt = 0.5;
    for (const p of points) {
      // Undo the tilt to find the third coordinate; the point lies on the unit sphere.
      const z = p.depth * 2 - 1;
      const i = p.y * Math.cos(tilt) + z * Math.sin(tilt);
      const u = -p.y * Math.sin(tilt) + z * Math.cos(tilt);
      expect(p.x * p.x + i * i + u * u).toBeCloseTo(1, 9);
      expect(p.depth).toBeGreaterThanOrEqual(0);
      expect(p.depth).toBeLessThanOrEqual(1);
    }
    expect(spherePoints(0)).toEqual([]);
  });
});
