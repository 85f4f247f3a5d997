// What the page's modules hand each other at start: each line fills a slot, a registration row
// or a hook that one module left for another. `wirePage` runs first in the start, before any
// slot is read.

import { asideCards, calls, refreshAccountState, splitRecorder, watchAccountState } from "./account/index";
import { installCalendar } from "./calendar/index";
import { SITE_HOST } from "./build";
import { callButton, callingLine, callsAround, callsSetting, installIncomingRing, setCallSlot, type MicSheet } from "./calls/index";
import { installComputer } from "./computer";
import { wireConversation } from "./conversation/index";
import { installArming, installHistoryUploader, installLearnedWords } from "./dictation/features";
import { installDictationDesktop } from "./dictation-desktop";
import { aSheetIsOpen, installPointerStill, openSheet } from "./kit/index";
import { labelHeader, railLabels } from "./labels/index";
import { accountsSection, railAccountButton, type AccountNav } from "./account-menu";
import { navigator } from "./nav";
import { desktopPlatform } from "./platform/index";
import { installOffers } from "./offers/index";
import { installRecordScreen } from "./record/index";
import { installPeople } from "./people/index";
import { installAssistants } from "./assistants/index";
import { installBrief } from "./brief/index";
import { installAttachments } from "./attachments/index";
import { installAllDay } from "./allday/index";
import { installMeetingScreen } from "./meeting/index";
import { installShare } from "./share/index";
import { installSummaryFollowUps } from "./summary-mail/index";
import { installPromises } from "./promises/index";
import { fillRegistration } from "./registrations";
import { fillMeetingsListSlot, meetingsScreen } from "./meetings/list";
import { fillListMounts, mountOnList, registerScreen, registerSettingsSection } from "./screens";
import { session } from "./session";
import { installSettings, listPieces } from "./settings/index";
import { startGateFor } from "./shared/build-gate";
import { startPageGuards } from "./shared/page-start";
import { installSettingsPlaces } from "./settings-places";
import { fillStartSlot, slots } from "./slots";
import { installLabelsAndSpaces, railSpaces } from "./spaces/index";
import { teamAside } from "./team-cards";
import { waysInSettings } from "./ways-in";
import { askEntry } from "./ask/entries";
import { asidesListed, installFrame } from "./frame/index";

/** The microphone question of a call, as one of the kit's sheets: true for its allow button. */
export function askMicWithSheet(sheet: MicSheet): Promise<boolean> {
  return new Promise<boolean>((resolve) => {
    openSheet({
      question: sheet.title,
      detail: sheet.text,
      confirmLabel: sheet.allow,
      cancelLabel: sheet.not,
      // Allowing the microphone is no destructive act: the plain confirming button.
      tone: "plain",
      onConfirm: () => resolve(true),
      onCancel: () => resolve(false),
    });
  });
}

/** An empty, unseen block: the list hands each drawn list to the extra block. */
function listedProbe(): HTMLElement {
  const node = document.createElement("div");
  node.className = "list-probe";
  node.hidden = true;
  return node;
}

let wired = false;

export function wirePage(): void {
  if (wired) return;
  wired = true;

  // The dictation rows: arming (which installs the dictation road itself), the learned words and
  // the history uploader.
  fillRegistration("dictation", (c) => installArming({ surface: c.surface, build: c.build }));
  fillRegistration("learned-words", () => installLearnedWords());
  fillRegistration("history-uploader", () => installHistoryUploader());
  // The desktop's dictation settings section, history screen and count, the dictation
  // availability from the account answer, and the pill's row with its styles.
  installDictationDesktop(desktopPlatform);
  // The voice conversation: its registration row, the desktop's key for it, the Ask line and
  // the empty meetings list's first-run card.
  wireConversation();

  // The account state.
  fillStartSlot("splitRecorder", () => splitRecorder());
  fillStartSlot("signedInRefreshers", () => void refreshAccountState());
  // The calendars: the connection flow, the settings page "Calendar", the calendar welcome with
  // its gate before the list (the one-time offer is used up only when a welcome exists to make
  // it), and the watcher that marks the first recording.
  installCalendar();
  // The computer's permissions and devices (the permissions card comes first in the aside).
  installComputer(desktopPlatform);
  // The frame (rail, dock, side panel, history, over-screen, find key) and, after the
  // permissions card, the asides column's notice and waiting cards.
  let tabAsk: HTMLElement | null = null;
  installFrame({
    account: () => railAccountButton(accountNav),
    askEntry: () => (tabAsk ??= askEntry({ openAsk: (o) => void navigator()?.toAsk({ ...o }) }).node),
  });
  mountOnList(
    "aside",
    asideCards(() => false, {
      // This page hosts the dictation road itself.
      dictationHere: () => true,
      openAssistants: () => void navigator()?.toAssistant(),
    }),
  );

  // Labels and spaces: emptied with the account, and on the meetings list its header's
  // "Sort by label" button and filter lines, and the labels and spaces in its aside.
  installLabelsAndSpaces();
  mountOnList("header", () => {
    let node: HTMLElement | null = null;
    node = labelHeader({
      // The header is in the list's head once mounted; until then there is no title to change.
      title: () => node?.closest(".screen-head")?.querySelector<HTMLElement>("h1") ?? null,
      openSpace: (space) => void navigator()?.toProfile({ door: "spaces", space }),
    }).node;
    return node;
  });
  mountOnList("aside", () => railLabels());
  mountOnList("aside", () => railSpaces());
  // The accounts: the team cards in the meetings aside, the account button (in the list's header
  // until the frame gives it the rail), the accounts section and the ways to sign in in Settings.
  const accountNav: AccountNav = {
    toList: () => navigator()?.toList(),
    toProfile: () => navigator()?.toProfile(),
    toSignIn: () => navigator()?.toSignIn(),
  };
  mountOnList("aside", teamAside(() => accountNav));
  registerSettingsSection("app", () => accountsSection(accountNav));
  // The settings screen, its problem report, and the account switcher on its places list.
  installSettings();
  listPieces.switcher = () => accountsSection(accountNav);
  registerSettingsSection("signin", () => waysInSettings());
  // Another account's answer is not this one's: the account state is asked again after a switch.
  session.onAccountSwitched(() => void refreshAccountState());

  // The calling line follows the account's `calls`, and asks for the microphone in a sheet.
  watchAccountState(() => void callingLine.accountChanged(calls()));
  setCallSlot("sheetOpen", aSheetIsOpen);
  setCallSlot("askMic", askMicWithSheet);
  setCallSlot("recording", () => callsAround.recording());
  // The call button beside the list's search, the Labs switch in Settings, and the ring of calls
  // to the user's number, started with the page's other background work.
  const callNav = {
    toList: () => navigator()?.toList(),
    toDetail: (id: string) => navigator()?.toDetail(id),
  };
  fillMeetingsListSlot("callButton", (holder) => callButton(holder, callNav));
  registerSettingsSection("app", () => callsSetting("app"));
  const backgroundBefore = slots.startBackground;
  fillStartSlot("startBackground", (given) => {
    backgroundBefore(given);
    installIncomingRing(callingLine, () => callNav);
  });

  // The meetings list, with the pieces other features mount on its header and aside.
  registerScreen("meetings", (options) =>
    meetingsScreen(
      {
        nav: {
          toDetail: (id, o) => void navigator()?.toDetail(id, o),
          toRecord: () => void navigator()?.toRecord(),
          toList: () => void navigator()?.toList(),
          toProfile: (o) => void navigator()?.toProfile(o),
        },
        adopted: typeof options.adopted === "number" ? options.adopted : 0,
        // The asides column learns the titles of the meetings shown, for its waiting rows.
        extra: { node: listedProbe(), drawn: (meetings) => asidesListed(meetings) },
      },
      {
        headerMounts: (h) => fillListMounts("header", h),
        asideMounts: (a) => fillListMounts("aside", a),
        greetingMounts: (g) => fillListMounts("greeting", g),
      },
    ),
  );

  // The start-up guards (pressed look, record-press guard, tap rescue, support watcher, the
  // kit's pointer-still marker) and the minimum-build gate after the first screen.
  fillStartSlot("startGuards", (platform) => startPageGuards(platform, { installPointerStill }));
  fillStartSlot("minimumBuildCheck", (platform) => void startGateFor(platform, platform.build, SITE_HOST));

  // The meeting offers: the scheduler, the Coming up section, the call offer bar and its rows.
  installOffers();

  // The dictation places, the reminders and the rows beside them in Settings, and the
  // notification explainer when the list opens.
  installSettingsPlaces();

  // The recording screen, and the start guard around the platform's recorder.
  installRecordScreen(navigator);

  // The people list, a person's page, and the brief that Coming up opens before a meeting.
  installPeople(navigator);
  // The outside assistants screen.
  installAssistants(navigator);
  installBrief(navigator);

  // The meeting files' queue drains when the meetings list is shown.
  installAttachments();

  // All-day listening: its screen for the record request while a day is offered or runs, and
  // the day's refresh whenever the list shows.
  installAllDay(navigator);

  // The meeting screen, and the notes typed after the stop sent when the page comes back.
  installMeetingScreen();
  // The meeting screen's share button and sheet, with the QR code of the link.
  installShare();
  // The summary tab's notes card (the summary by e-mail) and the summary hook's card.
  installSummaryFollowUps();
  // The summary tab's promise cards, before the notes card.
  installPromises();
}
