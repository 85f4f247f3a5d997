// The page's wiring in jsdom: the calling line's microphone question goes through the kit's
// sheet (and is not asked over another sheet), and the calendar welcome's one-time offer is
// only used up when a welcome exists to make it.
// @vitest-environment jsdom
import { afterEach, beforeAll, describe, expect, it, vi } from "vitest";
import { takeFirstSteps } from "../main/account/index";
import { callMicAllowed, pageMicSurroundings } from "../main/calls/index";
import { closeSheet, openSheet } from "../main/kit/index";
import { session } from "../main/session";
import { fillStartSlot, slots } from "../main/slots";
import { wirePage } from "../main/wiring";

const getUserMedia = vi.fn(async () => ({ getTracks: () => [] as { stop(): void }[] }));

beforeAll(() => {
  Object.defineProperty(navigator, "mediaDevices", { value: { getUserMedia }, configurable: true });
  wirePage();
});

afterEach(() => {
  closeSheet();
  document.body.replaceChildren();
  localStorage.clear();
  getUserMedia.mockClear();
});

const shown = () => [...document.querySelectorAll(".sheet-back")].at(-1);

describe("the calling line's microphone question", () => {
  it.each([
    { press: ".sheet-btn.plain", allowed: true, captures: 1 },
    { press: ".sheet-btn.cancel", allowed: false, captures: 0 },
  ])("asks in the kit's sheet; pressing $press answers $allowed", async ({ press, allowed, captures }) => {
    const answer = callMicAllowed(pageMicSurroundings());
    await vi.waitFor(() => expect(shown()?.querySelector(press)).toBeTruthy());
    expect(shown()!.querySelector(".sheet-ask")!.textContent).not.toBe("");
    (shown()!.querySelector(press) as HTMLButtonElement).click();
    expect(await answer).toBe(allowed);
    expect(getUserMedia).toHaveBeenCalledTimes(captures);
  });

  it("another sheet open: no second sheet, and no microphone", async () => {
    openSheet({ question: "Something else?", onConfirm: () => {} });
    expect(await callMicAllowed(pageMicSurroundings())).toBe(false);
    expect(document.querySelectorAll(".sheet-back")).toHaveLength(1);
    expect(getUserMedia).not.toHaveBeenCalled();
  });
});

describe("the calendar welcome's one-time offer", () => {
  it("is kept while no welcome exists, then taken once", () => {
    localStorage.setItem("vesk.session", JSON.stringify({ token: "t-1", user: { id: "usr-cal", name: "C", email: "c@vesk.local" } }));
    session.loadSession();
    takeFirstSteps({ version: "record-first", recorded: true });
    const key = "vesk.firstSteps.calendarOffered.usr-cal";
    const welcome = slots.calendarWelcome;
    fillStartSlot("calendarWelcome", null);
    expect(slots.calendarWelcomeDue()).toBe(false);
    expect(localStorage.getItem(key)).toBeNull();
    fillStartSlot("calendarWelcome", welcome);
    expect(slots.calendarWelcomeDue()).toBe(true);
    expect(localStorage.getItem(key)).not.toBeNull();
    expect(slots.calendarWelcomeDue()).toBe(false);
  });
});
