// The settings screen and what it hands the rest of the page: the screen itself, the problem
// report the tray and the menus open, and the pieces other modules fill.

import { registerScreen } from "../screens";
import { fillStartSlot, slots } from "../slots";
import { setMeetingInView } from "./around";
import { openProblemReport } from "./report";
import { profileScreen } from "./screen";

export { configureSettings, setCalendarOutcomes, settingsAround, type CalendarOutcomes, type SettingsSurroundings } from "./around";
export { accountDeletion, sameWord, stakesText, PREVIEW_WAIT_MS } from "./deletion";
export { legalAddress, legalRows, licencesRow } from "./legal";
export { lightUp, LANDING_MS, LIT_CLASS, LIT_MS } from "./lightup";
export { searchableSettings, searchSettings, visiblePlaces, markedStretches, type PlaceFacts, type SearchResult } from "./places";
export { openProblemReport, resetProblemReport, shotSize, shrinkPicture } from "./report";
export { listPieces, profileScreen, SCREEN_NAME } from "./screen";
export { settingsSearch, SEARCH_SETTLES_MS } from "./search";

export function installSettings(): void {
  registerScreen("settings", profileScreen);
  fillStartSlot("problemReport", (where) => openProblemReport(where));
  // The report names the meeting on show; the navigator publishes it through this slot.
  const publish = slots.meetingInView;
  fillStartSlot("meetingInView", (id) => {
    setMeetingInView(id);
    publish(id);
  });
}
