// The main window's page. The chunks it stands on are declared first, core before the others.
import { Channel, invoke, t } from "../core/index";
import { listen } from "../event/index";
import "../event/index";
import "../trigger-key/index";
import "../distribution/index";
import "../offers/index";
// The calling kit stays out of every page until calls fetch it (calls-kit.ts).
import "./calls-kit";
import { flush, setScreenName, startAnalytics, onUndeliverable, track } from "./analytics";
import { apiRequest, configureClient } from "./api";
import { sendFeedback } from "./endpoints";
import { desktopPlatform, hooks, platform, registerPlatform, type DesktopPlatform } from "./platform/index";
import { createRouter, liveRecording, registerNavigator, STATUS_LIMIT_MS, within, type Navigator, type NavSurroundings, type Router } from "./nav";
import { navigator as pageNavigator } from "./nav";
import { register, type RegistrationContext } from "./registrations";
import { listenWithReplay } from "./replay";
import { failureText, installCrashHandlers, reportFailure, setReportToken } from "./reports";
import { live } from "./live";
import { installPointerStill } from "./kit/index";
import { installAccountState } from "./account/index";
import { installUploadQueue, startUploads, uploadQueue } from "./queue/index";
import { setSecretSource } from "./secrets";
import { pageStorage } from "./storage";
import { session } from "./session";
import { fatalScreen, registerScreen } from "./screens";
import { createSignInScreen, pageSignInSurroundings } from "./signin";
import { fillStartSlot, slots } from "./slots";
import { startUpdates } from "./update";
import { installAsk } from "./ask/index";
import { wirePage } from "./wiring";
import { setUnderScreen } from "./frame/index";

function startReporting(): void {
  const { analytics, apiBase, surface, build } = platform();
  startAnalytics({ key: analytics.key, api: apiBase, surface, build });
  onUndeliverable((status, answer) => {
    reportFailure("analytics_undeliverable", `usage batch refused: ${status} ${answer}`);
  });
  installCrashHandlers();
  // The diagnostics name the current account's region from its token; the last guard on every
  // text that leaves the page knows every token the session holds.
  setReportToken(() => session.tokenOrNull());
  setSecretSource(() => session.heldTokens());
}

// The live-change channel reads the session's token and connects to the platform's account
// server; it opens no socket until its first subscriber.
function startLive(): void {
  live.setToken(() => session.tokenOrNull() ?? "");
  live.setPlace(() => ({ surface: platform().surface, apiBase: platform().apiBase }));
}

async function start({ root, platform: given }: { root: Element; platform: DesktopPlatform }): Promise<void> {
  // The modules hand each other their slots before any of them is read.
  wirePage();
  // First: every module of the page reaches the native side through the registered platform,
  // whose recorder the recording screen's start guard wraps.
  registerPlatform(slots.guardRecorder(given));
  configureClient({ apiBase: () => platform().apiBase });
  installAsk();
  installUploadQueue();
  fillStartSlot("startUploads", () => void startUploads());
  installPointerStill();
  installAccountState();
  startReporting();
  slots.startGuards(platform());
  session.loadSession();
  confirmUser();
  uploadQueue.load();
  startLive();

  let router: Router | null = null;
  const nav = () => router!.nav;
  const frame = slots.frame(root, {
    list: () => void nav().toList(),
    record: () => void nav().toRecord(),
    people: () => void nav().toPeople(),
    profile: () => void nav().toProfile(),
    signIn: () => void nav().toSignIn(),
    ask: () => void nav().toAsk(),
    search: () => {
      const shown = router?.current();
      if (shown?.openSearch) shown.openSearch();
      else void nav().toList({ search: true });
    },
  });
  const keeper = slots.addressKeeper({
    live: () => router?.hasRecordScreen() === true,
    over: () => over.isOpen(),
    failed: (error) => void reportFailure("address", error),
    moved: (direction, screen) => track("address_moved", { direction, screen }),
  });
  document.title = t("appName");
  const over = slots.asides(frame);
  router = createRouter({ frame, keeper, over, slots, around: pageNavSurroundings() });
  registerNavigator(router.nav);
  // The browser's back and forward move the page; the find key reads the screen below any over-screen.
  keeper.onPop?.((address) => router!.moveTo(address ?? { screen: "" }));
  setUnderScreen(() => router?.current() ?? null);
  registerScreen("signin", (options) =>
    createSignInScreen((adopted) => void router!.land(adopted), options.error === undefined || options.error === null ? null : failureText(options.error), pageSignInSurroundings(platform())),
  );

  session.onSignedOutByServer(() => {
    track("session_lost");
    void nav().toSignIn();
  });
  fillStartSlot("movedId", (id) => uploadQueue.currentIdOf(id) ?? id);
  uploadQueue.onRename((was, now) => {
    const shown = router?.current();
    if (shown?.name === "meeting" && shown.meetingId === was) void nav().toDetail(now);
  });

  const signedIn = session.currentUser() !== null;
  track("app_opened", { signed_in: signedIn });
  if (signedIn) {
    slots.startUploads();
    slots.signedInRefreshers();
  }
  slots.startBackground(platform());

  if (!platform().apiBase) {
    track("app_not_configured");
    router.show(fatalScreen(t("notConfigured"), t("notConfiguredHint")));
    // Without a server nothing else of the page can work: no listener may move it elsewhere.
    return;
  }
  if (signedIn) {
    await nav().toList();
    const opened = keeper.opened();
    if (opened) await router.moveTo(opened);
    slots.minimumBuildCheck(platform());
    await launchCheck(router);
  } else {
    await nav().toSignIn();
  }
  keeper.landed?.();
  await register(registrationContext(router.nav));
}

// An unverified stored session is confirmed against the server's own idea of the user; a
// failed check leaves it as it is.
function confirmUser(): void {
  const token = session.tokenOrNull();
  if (!token || !session.isUnverified()) return;
  apiRequest<{ user?: { id?: unknown } }>("/v1/me")
    .then((answer) => {
      const id = answer?.user?.id;
      if (typeof id === "string") session.confirmUser(token, id);
    })
    .catch(() => {});
}

/** How the launch check ended, for the harness. */
const launch = { gateOpened: false };

// A recording that already runs (the page was reloaded) opens the record screen; in every
// other case found recordings may be adopted now.
async function launchCheck(router: Router): Promise<void> {
  let running = false;
  try {
    const status = await within(platform().recorder.status(), STATUS_LIMIT_MS, pageNavSurroundings(), null);
    running = liveRecording(status, Date.now()) !== null;
  } catch (error) {
    reportFailure("record_status", error, { surface_screen: "launch" });
  }
  if (running) {
    await router.nav.toRecord();
    return;
  }
  launch.gateOpened = true;
  slots.openLaunchGate();
}

function pageNavSurroundings(): NavSurroundings {
  return {
    track,
    reportFailure: (kind, error, properties) => void reportFailure(kind, error, properties),
    screenName: setScreenName,
    recorder: () => platform().recorder,
    allDayStatus: () => platform().allDay.status(),
    wakeSpeaker: () => void platform().preparePlayback().catch(() => {}),
    signedIn: () => session.currentUser() !== null,
    now: () => Date.now(),
    setTimeout: (run, ms) => setTimeout(run, ms),
    clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
    windowWidth: () => window.innerWidth,
    scrollTop: () => document.scrollingElement?.scrollTop ?? 0,
    scrollToTop: () => {
      try {
        window.scrollTo(0, 0);
      } catch {
        // Some hosts do not scroll; the screen is shown all the same.
      }
    },
  };
}

function registrationContext(nav: Navigator): RegistrationContext {
  const { surface, build } = platform();
  return {
    invoke: (cmd, args) => invoke(cmd, args),
    listen: (event, handler) => listen(event, (e) => handler(e.payload)),
    listenWithReplay: (event, handler) => listenWithReplay(event, handler),
    track,
    reportFailure: (kind, error, properties) => void reportFailure(kind, error, properties),
    nav,
    slots,
    signedIn: () => session.currentUser() !== null,
    surface,
    build,
    startUpdates: async () => {
      await startUpdates({
        invoke: (cmd, args) => invoke(cmd, args),
        listen: (event, handler) => listenWithReplay(event, handler),
        channel: () => new Channel(),
        now: () => Date.now(),
        setTimeout: (run, ms) => setTimeout(run, ms),
        clearTimeout: (handle) => clearTimeout(handle as ReturnType<typeof setTimeout>),
        storage: pageStorage,
        track,
        reportFailure: (kind, error, properties) => void reportFailure(kind, error, properties),
        flush: () => flush(),
        recorderStatus: () => platform().recorder.status(),
        online: () => navigator.onLine,
        surface,
        build,
      });
    },
    styleAct: () => false,
  };
}

// Test builds, and only they, hand the page's session store and live channel to the harness, so
// a test drives the very store the page uses (two windows of one storage, as the shell's
// windows are).
declare const __VESK_TEST_BUILD__: boolean;
// The same for the platform adapter and the hooks other stores fill.
if (__VESK_TEST_BUILD__) {
  const w = window as unknown as Record<string, unknown>;
  w.__VESK_TEST_SESSION__ = session;
  w.__VESK_TEST_PLATFORM__ = { platform: desktopPlatform, hooks };
  w.__VESK_TEST_CLIENT__ = { apiRequest, sendFeedback };
  w.__VESK_TEST_LIVE__ = live;
  w.__VESK_TEST_LAUNCH__ = launch;
  // The navigator the start registers, so a test can open a screen no stand-in button reaches.
  w.__VESK_TEST_NAV__ = pageNavigator;
}

const root = document.getElementById("app");
if (root) void start({ root, platform: desktopPlatform });
