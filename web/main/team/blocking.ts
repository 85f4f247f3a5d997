// Reporting a meeting someone shared and blocking its sharer, and the Blocked section of the
// privacy settings that lists the people blocked with a button to unblock each.

import { interpolate, t } from "../../core/index";
import { isObject, type Json } from "../account/around";
import { block, listBlocks, reportRecording, unblock } from "../endpoints";
import { actionRow, openSheet, plainButton, section } from "../kit/index";
import { teamAround, text } from "./around";

export const REPORT_NOTE_MAX = 4000;

export interface SharedMeeting {
  id: string;
  sharedBy?: { userId?: unknown; name?: unknown; email?: unknown } | null;
}

/** The sharer as a sentence names them: the name, else the e-mail, else "this person". */
export function sharerName(meeting: SharedMeeting): string {
  const by = meeting.sharedBy;
  return text(by?.name) || text(by?.email) || t("sharerUnknown");
}

/** "Report this meeting", for a meeting someone shared; null for any other. */
export function reportMeetingButton(meeting: SharedMeeting): HTMLButtonElement | null {
  if (!meeting.sharedBy) return null;
  return plainButton(t("reportMeeting"), () => {
    const surface = teamAround.surface();
    teamAround.track("report_meeting_opened", { surface });
    openSheet({
      question: t("reportMeetingAsk"),
      detail: interpolate(t("reportMeetingAbout"), { who: sharerName(meeting) }),
      discloses: t("reportMeetingSends"),
      input: { grow: true, placeholder: t("reportMeetingPlaceholder"), maxLength: REPORT_NOTE_MAX },
      confirmLabel: t("reportMeeting"),
      onConfirm: async (note) => {
        const kept = note.slice(0, REPORT_NOTE_MAX);
        try {
          await reportRecording(meeting.id, kept);
        } catch (error) {
          teamAround.reportFailure("report-meeting", error, { chars: kept.length });
          throw error;
        }
        teamAround.track("report_meeting_sent", { chars: kept.length, surface });
      },
      onCancel: () => teamAround.track("report_meeting_dropped"),
    });
  });
}

/** "Block {who}", for a meeting whose sharer is known by id; `done` runs after the block. */
export function blockPersonButton(meeting: SharedMeeting, done: () => void): HTMLButtonElement | null {
  const userId = text(meeting.sharedBy?.userId);
  if (!userId) return null;
  return plainButton(interpolate(t("blockPerson"), { who: sharerName(meeting) }), () => {
    openSheet({
      question: t("blockAsk"),
      discloses: t("blockWarning"),
      tone: "danger",
      confirmLabel: interpolate(t("blockPerson"), { who: sharerName(meeting) }),
      onConfirm: async () => {
        await block(userId);
        teamAround.track("person_blocked", { surface: teamAround.surface() });
      },
      afterConfirm: done,
    });
  });
}

interface Blocked {
  userId: string;
  name: string;
  email: string;
}

function readBlocked(list: unknown[]): Blocked[] {
  return list
    .filter(isObject)
    .map((b: Json) => ({ userId: text(b.userId) || text(b.id), name: text(b.name), email: text(b.email) }))
    .filter((b) => b.userId !== "");
}

/** The Blocked section: hidden while nobody is blocked (or the list could not be read). */
export function blockedSection(): { node: HTMLElement; reload: () => Promise<void> } {
  const { node, body } = section("shield", t("blockedTitle"));
  node.classList.add("blocked-section");
  node.hidden = true;
  let asked = 0;
  const draw = (people: Blocked[]): void => {
    node.hidden = people.length === 0;
    body.replaceChildren(...people.map(row));
  };
  const row = (person: Blocked): HTMLElement => {
    const ask = (): void =>
      openSheet({
        question: t("unblockAsk"),
        discloses: t("unblockWarning"),
        confirmLabel: t("unblock"),
        onConfirm: async () => {
          await unblock(person.userId);
          teamAround.track("person_unblocked", { surface: teamAround.surface() });
        },
        afterConfirm: () => void reload(),
      });
    const shown = person.name || person.email || person.userId.slice(0, 8);
    const line = actionRow({ label: shown, value: person.name && person.email ? person.email : null, button: plainButton(t("unblock"), ask) });
    line.dataset.user = person.userId;
    return line;
  };
  const reload = async (): Promise<void> => {
    const mine = ++asked;
    try {
      const people = readBlocked(await listBlocks());
      if (mine === asked) draw(people);
    } catch (error) {
      teamAround.reportFailure("blocks", error);
    }
  };
  void reload();
  return { node, reload };
}

