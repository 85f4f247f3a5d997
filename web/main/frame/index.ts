// The frame's pieces as the page's start takes them: the frame around #app, the history keeper,
// the over-screen with the find key, and the asides column on the meetings list.

import { dismissNotice, labelFilter, notice, setWorkspaceFilter, watchAccountState, watchListFilter, workspaceFilter } from "../account/index";
import { setScreenName } from "../analytics";
import { aSheetIsOpen } from "../kit/index";
import { SITE_HOST } from "../build";
import { navigator } from "../nav";
import { platform } from "../platform/index";
import { uploadQueue } from "../queue/index";
import { mountOnList } from "../screens";
import { session } from "../session";
import { meetingTitle, onMeetingTitle } from "../shared/back";
import { fillStartSlot, slots, type Frame, type OverKeeper } from "../slots";
import { askHereEntry, type AskHereMeeting } from "./ask-here";
import { asidesColumn, pageAsidesBase, type AsidesColumn, type CoverReason } from "./asides";
import { buildFrame, type AppFrame, type FrameMounts } from "./frame";
import { createHistoryKeeper, type HistoryKeeper } from "./history";
import { findKey, overScreen, type OverScreen } from "./over";

export { addressOf, parseAddress } from "./addresses";
export { captureAnchor, restoreScroll } from "./anchors";
export { writtenTime } from "./dock";
export { askable, type AskHereMeeting } from "./ask-here";
export type { AppFrame } from "./frame";
export type { HistoryKeeper } from "./history";
export type { OverScreen } from "./over";
export type { PanelOpen, SidePanel } from "./side-panel";

/** What the dock's pause, resume and stop do; the recording screen hands in its own. */
export interface DockHooks {
  pause(): Promise<unknown>;
  resume(): Promise<unknown>;
  stop(): void;
}

const dockHooks: DockHooks = {
  pause: () => platform().recorder.pause(),
  resume: () => platform().recorder.resume(),
  // Stopping belongs to the recording screen: until it hands in its stop, the dock opens it.
  stop: () => void navigator()?.toRecord(),
};

export function setDockHook<K extends keyof DockHooks>(name: K, hook: DockHooks[K]): void {
  dockHooks[name] = hook;
}

/** The meeting screen's "Ask about this meeting…" entry after `after`, opening the page's ask place. */
export function askAboutMeeting(after: Element, meeting: AskHereMeeting): HTMLElement | null {
  return askHereEntry(after, meeting, (options) => void navigator()?.toAsk({ ...options }));
}

let pageFrame: AppFrame | null = null;
let pageKeeper: HistoryKeeper | null = null;
let pageOver: OverScreen | null = null;
let column: AsidesColumn | null = null;
const covers = new Map<CoverReason, boolean>();

/** The page's frame, once the start has built it. */
export const currentFrame = (): AppFrame | null => pageFrame;
export const currentKeeper = (): HistoryKeeper | null => pageKeeper;
export const currentOver = (): OverScreen | null => pageOver;

/** The asides column's cover reasons, forwarded to the column built now. */
export function coverAsides(reason: CoverReason, on: boolean): void {
  covers.set(reason, on);
  column?.covered(reason, on);
}

/** The meetings the list shows, for the asides' waiting rows. */
export function asidesListed(meetings: ReadonlyArray<{ id: string; title?: string | null }>): void {
  column?.listed(meetings);
}

function buildColumn(): Node {
  column?.stop();
  const built = asidesColumn({
    ...pageAsidesBase,
    notice,
    watchNotice: watchAccountState,
    dismissNotice,
    waiting: () => uploadQueue.stuckUploads(),
    watchWaiting: (watcher) => {
      const a = uploadQueue.onCount(() => watcher());
      const b = uploadQueue.onProgress(() => watcher());
      return () => {
        a();
        b();
      };
    },
    openExternal: (url) => platform().openExternal(url),
    siteHost: () => SITE_HOST,
    build: () => platform().build,
    permissions: () => null,
  });
  for (const [reason, on] of covers) if (on) built.covered(reason, true);
  column = built;
  return built.node;
}

let installed = false;

export function installFrame(mounts: FrameMounts = {}): void {
  if (installed) return;
  installed = true;
  // Beside the permissions card the computer's section mounts first.
  mountOnList("aside", buildColumn);

  fillStartSlot("frame", (root, buttons): Frame => {
    const frame = buildFrame({
      root: root as HTMLElement,
      buttons,
      dock: {
        pause: () => dockHooks.pause(),
        resume: () => dockHooks.resume(),
        stop: () => dockHooks.stop(),
      },
      mounts: {
        // A lit workspace or label of the rail's lists outshines the meetings item; the item clears it.
        listLit: () => workspaceFilter() !== null || labelFilter() !== null,
        clearFilter: () => setWorkspaceFilter(null),
        ...mounts,
      },
      panel: {
        nav: {
          openMeeting: (id) => void navigator()?.toDetail(id),
          openAssistants: () => void navigator()?.toAssistant(),
        },
      },
    });
    pageFrame = frame;
    watchListFilter(() => frame.relayout());
    // The panel follows the meeting on show.
    const before = slots.meetingInView;
    fillStartSlot("meetingInView", (id) => {
      before(id);
      frame.panel.inView(id ? { id, title: meetingTitle(id) } : null);
    });
    // The title comes with the meeting's first answer, after its screen opened.
    onMeetingTitle((id, title) => frame.panel.meetingRenamed(id, title));
    // The chat belongs to the user it was opened for.
    session.onSignedIn((signedIn) => {
      if (!signedIn) frame.panel.drop();
    });
    session.onAccountSwitched(() => frame.panel.drop());
    return frame;
  });

  fillStartSlot("addressKeeper", (hooks) => {
    // The main area scrolls, not the page.
    pageKeeper = createHistoryKeeper({ hooks, container: () => pageFrame?.main ?? null, scroller: () => pageFrame?.main ?? null });
    return pageKeeper;
  });

  fillStartSlot("asides", (frame): OverKeeper => {
    const shell = frame;
    const keeper = pageKeeper;
    let under: { name: string; meetingId?: string | null } | null = null;
    const over = overScreen({
      shell: { main: shell.main as HTMLElement, over: shell.over ?? document.createElement("div"), setScreen: (name) => frame.setScreen(name) },
      address: {
        leaving: (scroll) => keeper?.leaving(scroll),
        closed: () => keeper?.closed(),
        page: () => keeper?.page() ?? null,
      },
      under: () => under,
      over: (on) => coverAsides("float", on),
      screenName: (name) => setScreenName(name),
      track: pageAsidesBase.track,
      sheetOpen: aSheetIsOpen,
      scrollTop: () => shell.main.scrollTop,
    });
    pageOver = over;
    // The screen below is the one last shown in the main area.
    const setScreen = frame.setScreen.bind(frame);
    frame.setScreen = (name) => {
      if (!over.isOpen()) under = { name };
      setScreen(name);
    };
    findKey({
      under: () => currentUnder(),
      dismiss: () => over.leave(),
      sheetOpen: aSheetIsOpen,
    });
    if (typeof document !== "undefined") {
      const seen = (): void => coverAsides("tab", document.visibilityState === "hidden");
      document.addEventListener("visibilitychange", seen);
      seen();
    }
    return over;
  });
}

let underScreen: () => { openFind?: () => void } | null = () => null;

/** The start hands in how to read the screen below any over-screen (the router's current). */
export function setUnderScreen(read: () => { openFind?: () => void } | null): void {
  underScreen = read;
}

function currentUnder(): { openFind?: () => void } | null {
  return underScreen();
}
