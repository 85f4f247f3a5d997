// The people screens as the page builds them: the list under "people" and one person's page
// under "person", both moving through the page's navigator.

import { navigator, type Navigator } from "../nav";
import { registerScreen } from "../screens";
import { session } from "../session";
import { resetRoster } from "../team/people";
import { peopleScreen } from "./list";
import { personScreen } from "./person";

export { configurePeople, peopleAround, type PeopleSurroundings } from "./around";
export { matchingPeople, peopleScreen, type PeopleNavigator, type PeopleScreen } from "./list";
export { personScreen, type PersonNavigator, type PersonScreen } from "./person";
export { NOTE_MAX, UNDO_MS, noteText, notesSection, readNote, type Note } from "./notes";
export { readDetail, type PersonDetail } from "./detail";

let installed = false;

export function installPeople(nav: () => Navigator | null = navigator): void {
  if (installed) return;
  installed = true;
  // The roster is the signed-in account's: another account starts without it.
  session.onAccountReset(() => resetRoster());
  const go = (): Navigator => {
    const found = nav();
    if (!found) throw new Error("the people screens were opened before the navigator was built");
    return found;
  };
  registerScreen("people", () => peopleScreen(go()));
  registerScreen("person", (options) => {
    const id = typeof options.id === "string" ? options.id : "";
    if (id === "") throw new Error("a person's page was opened without an id");
    return personScreen({ id, nav: go() });
  });
}
