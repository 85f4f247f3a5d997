// The meeting screen's player and transcript rules as tables: which length the player shows.
import { describe, expect, it } from "vitest";
import { trustedLength } from "../main/meeting/player";

describe("the player's length", () => {
  it.each([
    { name: "the media's own, while the position is inside it", media: 94.2, position: 12, known: 90, shown: 94.2 },
    { name: "the media's own, at its very end", media: 94.2, position: 94.2, known: 90, shown: 94.2 },
    { name: "a guessed length the position passed: the meeting's", media: 1, position: 12, known: 94, shown: 94 },
    { name: "no media length yet: the meeting's", media: Number.NaN, position: 0, known: 94, shown: 94 },
    { name: "an endless stream: the meeting's", media: Number.POSITIVE_INFINITY, position: 3, known: 94, shown: 94 },
    { name: "both passed: the position", media: 1, position: 120, known: 94, shown: 120 },
    { name: "nothing known and nothing played", media: Number.NaN, position: Number.NaN, known: 0, shown: 0 },
  ])("$name", ({ media, position, known, shown }) => {
    expect(trustedLength(media, position, known)).toBe(shown);
  });
});
