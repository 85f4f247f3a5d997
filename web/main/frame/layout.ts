// Which regions of the frame show for a screen: decided from the window's breakpoints, the
// screen, the running recording and whether the screen brings its own record button.

export const WIDE_QUERY = "(min-width: 900px)";
export const SPLIT_QUERY = "(min-width: 1240px)";
/** The side panel takes room from the main area: splitting then needs a wider window. */
export const SPLIT_SIDED_QUERY = "(min-width: 1640px)";

export const CHROMELESS = new Set(["signin", "fatal", "calendar-welcome", "dictate", "dictate-hop", "talk", "promo-home", "promo-rec", "promo-meeting"]);
/** Chromeless screens a running recording gives the frame back to, so the dock stays in reach. */
export const CHROME_WHILE_RECORDING = new Set(["dictate", "dictate-hop", "talk"]);
export const TAB_SCREENS = new Set(["meetings", "people", "record"]);
export const OWN_RECORD_SCREENS = new Set(["meetings", "brief"]);

export type RailItem = "meetings" | "people";

export function litItem(screen: string): RailItem | null {
  if (screen === "meetings" || screen === "meeting" || screen === "assistant") return "meetings";
  if (screen === "people" || screen === "person") return "people";
  return null;
}

export interface LayoutFacts {
  screen: string;
  matches(query: string): boolean;
  sideOpen: boolean;
  recording: boolean;
  /** An element of the screen marked `data-own-record` is in the main area. */
  ownRecordShown: boolean;
}

export interface Layout {
  chromeless: boolean;
  wide: boolean;
  split: boolean;
  sided: boolean;
  ownRecord: boolean;
  /** Where the record dock shows: the rail, the tab bar, or nowhere. */
  dock: "rail" | "tabbar" | null;
  tabbed: boolean;
  /** The tab row sits in the screen's own header rather than in the tab bar. */
  tabRowInHeader: boolean;
  askInTabbar: boolean;
  lit: RailItem | null;
}

export function layoutFor(facts: LayoutFacts): Layout {
  const { screen, recording } = facts;
  const chromeless = CHROMELESS.has(screen) && !(recording && CHROME_WHILE_RECORDING.has(screen));
  const sideOpen = facts.sideOpen && !chromeless;
  const wide = facts.matches(WIDE_QUERY) && !chromeless;
  const split = wide && facts.matches(sideOpen ? SPLIT_SIDED_QUERY : SPLIT_QUERY);
  const sided = wide && sideOpen;
  const ownRecord = OWN_RECORD_SCREENS.has(screen) && !recording && facts.ownRecordShown;
  const tabScreen = TAB_SCREENS.has(screen);
  let dock: Layout["dock"] = null;
  if (!chromeless) {
    if (wide) dock = screen !== "record" && !ownRecord ? "rail" : null;
    else if (screen !== "record" && (recording || (tabScreen && !ownRecord))) dock = "tabbar";
  }
  const tabbed = !wide && !chromeless && (tabScreen || dock !== null);
  const tabRowInHeader = tabbed && tabScreen;
  const askInTabbar = tabbed && screen === "meetings" && dock !== null && !recording;
  return { chromeless, wide, split, sided, ownRecord, dock, tabbed, tabRowInHeader, askInTabbar, lit: chromeless ? null : litItem(screen) };
}
