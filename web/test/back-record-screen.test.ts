// The back button's label and where it leads, and the recording screen's decision table.
// @vitest-environment jsdom
import { describe, expect, it } from "vitest";
import { backButton, backLabel, rememberMeetingTitle, type BackNavigation, type Origin } from "../main/shared/back";
import { HandedOver, recordScreenDecision } from "../main/shared/record-screen";

function recordingNav(): { nav: BackNavigation; moves: unknown[][] } {
  const moves: unknown[][] = [];
  const move = (name: string) => (...args: unknown[]) => void moves.push([name, ...args]);
  return {
    moves,
    nav: {
      toList: move("list"),
      toDetail: move("detail"),
      toProfile: move("profile"),
      toPeople: move("people"),
      toPerson: move("person"),
      toAssistant: move("assistant"),
      toAsk: move("ask"),
    },
  };
}

describe("back button", () => {
  rememberMeetingTitle("m1", "Weekly <b>planning</b>");

  it.each<[Origin | null, string, unknown[]]>([
    [{ screen: "person", id: "p1", name: "Ana" }, "‹ Ana", ["person", "p1"]],
    [{ screen: "person", id: "p1" }, "‹ People", ["person", "p1"]],
    [{ screen: "people" }, "‹ People", ["people"]],
    [{ screen: "assistant" }, "‹ Didire and ChatGPT", ["assistant"]],
    [{ screen: "ask", id: "c7" }, "‹ Ask Vesk", ["ask", { conversation: "c7", via: "history" }]],
    [{ screen: "meeting", id: "m1" }, "‹ Weekly <b>planning</b>", ["detail", "m1"]],
    [{ screen: "meeting", id: "m2" }, "‹ Meetings", ["detail", "m2"]],
    [{ screen: "profile", from: { screen: "meetings" } }, "‹ Settings", ["profile", { from: { screen: "meetings" } }]],
    [{ screen: "spaces" }, "‹ Spaces", ["profile", { door: "spaces" }]],
    [{ screen: "dictation" }, "‹ Dictation", ["profile", { door: "dictation" }]],
    [{ screen: "brief" }, "‹ Meetings", ["list"]],
    [null, "‹ Meetings", ["list"]],
  ])("%j reads %j", (origin, label, move) => {
    const { nav, moves } = recordingNav();
    const button = backButton(nav, origin);
    expect([button.className, button.textContent, button.children.length]).toEqual(["back", label, 0]);
    button.click();
    expect(moves).toEqual([move]);
  });

  it("a screen's own action replaces the move; the label follows a renamed meeting", () => {
    const { nav, moves } = recordingNav();
    let pressed = 0;
    backButton(nav, { screen: "people" }, () => pressed++).click();
    expect([pressed, moves]).toEqual([1, []]);
    rememberMeetingTitle("m1", "Renamed");
    expect(backLabel({ screen: "meeting", id: "m1" })).toBe("Renamed");
    rememberMeetingTitle("m1", "");
    expect(backLabel({ screen: "meeting", id: "m1" })).toBe("Meetings");
  });
});

describe("recording screen decision", () => {
  it.each([
    ["a recording runs, one handed over", { live: true, handedOver: true, anotherScreen: false, signedIn: true }, [false, true, true]],
    ["a recording runs, none handed over", { live: true, handedOver: false, anotherScreen: true, signedIn: false }, [false, false, true]],
    ["signed in, handed over, another screen shown", { live: false, handedOver: true, anotherScreen: true, signedIn: true }, [false, true, false]],
    ["signed in, handed over, no other screen", { live: false, handedOver: true, anotherScreen: false, signedIn: true }, [true, false, true]],
    ["signed in, none handed over", { live: false, handedOver: false, anotherScreen: true, signedIn: true }, [false, false, true]],
    ["not signed in, handed over", { live: false, handedOver: true, anotherScreen: false, signedIn: false }, [false, true, false]],
    ["not signed in, none", { live: false, handedOver: false, anotherScreen: false, signedIn: false }, [false, false, false]],
  ])("%s", (_name, situation, [use, settle, build]) => {
    expect(recordScreenDecision(situation)).toEqual({ useHandedOver: use, settleLaunchWait: settle, build });
  });

  it("the hand-over is taken once", () => {
    const handed = new HandedOver<string>();
    handed.give("rec");
    expect([handed.has(), handed.take(), handed.has(), handed.take()]).toEqual([true, "rec", false, null]);
  });
});
