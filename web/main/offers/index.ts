// Meeting offers: the calendar's upcoming events, the offer scheduler, the Coming up section of
// the meetings list and the call offer bar, and where each joins the page at start.

import { computerRows } from "../computer-rows";
import { navigator } from "../nav";
import { platform } from "../platform/index";
import { fillRegistration } from "../registrations";
import { mountOnList } from "../screens";
import { session } from "../session";
import { fillStartSlot, slots } from "../slots";
import { offersAround } from "./around";
import { createCallWatcher, offerRows, offersOn, pageCallBarSurroundings } from "./call-bar";
import { comingUp, pageComingUpSurroundings } from "./coming-up";
import { resetUpcoming } from "./events";
import { refreshOffers, resetScheduler, startOfferScheduler } from "./scheduler";

export * from "./around";
export * from "./events";
export * from "./rules";
export * from "./scheduler";
export * from "./coming-up";
export * from "./calendar";
export * from "./call-bar";

let installed = false;

/** Hands the offers' pieces to the start, the list, the registrations and the computer's section. */
export function installOffers(): void {
  if (installed) return;
  installed = true;

  session.onAccountReset(() => {
    resetUpcoming();
    resetScheduler();
  });

  // The scheduler starts with the page's other background work.
  const before = slots.startBackground;
  fillStartSlot("startBackground", (given) => {
    before(given);
    const nav = navigator();
    if (nav) startOfferScheduler(nav);
  });
  const listBefore = slots.listOpened;
  fillStartSlot("listOpened", () => {
    listBefore();
    void refreshOffers("open");
  });
  const factsBefore = slots.settingsFacts;
  fillStartSlot("settingsFacts", () => ({ ...factsBefore(), offers: offersOn() }));

  mountOnList("aside", () => {
    const nav = navigator();
    if (!nav || offersAround.accountId() === null) return null;
    const canConnect = () => typeof platform().connect === "function";
    const section = comingUp(
      {
        toRecord: () => nav.toRecord(),
        toDetail: (id) => nav.toDetail(id),
        toBrief: (event) => nav.toBrief(event),
        toCalendarSettings: () => nav.toProfile({ door: "calendar", via: "list" }),
      },
      () => {},
      pageComingUpSurroundings(canConnect),
    );
    // The list's pull-to-refresh asks its aside's blocks to refresh too.
    section.node.addEventListener("list-refresh", () => void section.refresh());
    return section.node;
  });

  fillRegistration("call-offers", (context) => {
    const p = platform();
    const watcher = createCallWatcher(
      pageCallBarSurroundings({
        listSources: () => p.listSources(),
        invoke: (cmd, args) => context.invoke(cmd, args),
        accountId: () => offersAround.accountId(),
        toRecord: () => context.nav.toRecord(),
        offerSource: (id) => p.offerSource(id),
        surface: p.surface === "macos" ? "macos" : "windows",
      }),
    );
    let signedIn: boolean | null = null;
    session.onSignedIn((now) => {
      if (signedIn !== null && signedIn !== now) watcher.signedInChanged();
      signedIn = now;
    });
    watcher.start();
  });

  computerRows.fill("offers", (say) => offerRows(say));
}
