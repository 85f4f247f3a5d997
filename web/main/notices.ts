// Permission to show notifications: the explainer offered once per page from the meetings list,
// the "Notifications" row of the settings, and the memory of a prompt that changed nothing, so
// the page does not ask the operating system again for a question it will not show.

import { t } from "../core/index";
import { el } from "../trigger-key/dom";
import type { Properties } from "./analytics";
import type { SheetOptions } from "./kit/index";
import { actionRow } from "./kit/index";

export const NOTIFY_SPENT_KEY = "vesk.notify.spent";
export const PROMPT_IGNORED = "the notification prompt changed nothing; still ";

export interface NoticeStatus {
  canPrompt: boolean;
  canAlert: boolean;
  canBreakFocus: boolean;
  status: string;
}

export interface NoticeRecorder {
  noticeStatus?: () => Promise<unknown>;
  requestNotices?: () => Promise<unknown>;
  openNoticeSettings?: () => Promise<unknown>;
}

export interface NoticeSurroundings {
  recorder(): NoticeRecorder;
  surface(): string;
  storage(): Pick<Storage, "getItem" | "setItem"> | null;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  openSheet(options: SheetOptions): void;
}

type Say = (text: string, bad?: boolean) => void;

const isObject = (value: unknown): value is Record<string, unknown> => typeof value === "object" && value !== null && !Array.isArray(value);

export function readStatus(value: unknown): NoticeStatus {
  const v = isObject(value) ? value : {};
  return {
    canPrompt: v.canPrompt === true,
    canAlert: v.canAlert === true,
    canBreakFocus: v.canBreakFocus === true,
    status: typeof v.status === "string" ? v.status : "unknown",
  };
}

function readGrant(value: unknown): { granted: boolean; status: string | null } {
  const v = isObject(value) ? value : {};
  return { granted: v.granted === true, status: typeof v.status === "string" ? v.status : null };
}

export class Notices {
  private offered = false;
  private checking = false;

  constructor(private readonly around: NoticeSurroundings) {}

  /** The status word for which a prompt was shown and changed nothing. */
  spent(): string | null {
    try {
      return this.around.storage()?.getItem(NOTIFY_SPENT_KEY) ?? null;
    } catch {
      return null;
    }
  }

  async status(): Promise<NoticeStatus> {
    const read = this.around.recorder().noticeStatus;
    if (!read) throw new Error("the platform cannot read the notification permission");
    return readStatus(await read());
  }

  /**
   * After a prompt: when the status word did not move, the question is remembered as spent and
   * reported. Answers whether the prompt changed nothing.
   */
  changedNothing(before: string, after: string, surfaceScreen: string): boolean {
    if (this.around.surface() === "web" || before !== after) return false;
    try {
      this.around.storage()?.setItem(NOTIFY_SPENT_KEY, after);
    } catch {
      // Without storage the page may ask once more on its next start; nothing else is lost.
    }
    this.around.reportFailure("notify_prompt_ignored", new Error(PROMPT_IGNORED + after), { surface_screen: surfaceScreen, notify_auth: after });
    return true;
  }

  /**
   * Called when the meetings list opens. `otherFirst` answers true while another first-run step
   * has the floor; then nothing happens and a later call may offer again.
   */
  async offerExplainer(otherFirst: () => boolean | Promise<boolean>): Promise<void> {
    if (this.offered || this.checking) return;
    this.checking = true;
    try {
      let waits = false;
      try {
        waits = (await otherFirst()) === true;
      } catch {
        waits = false;
      }
      if (waits) return;
      this.offered = true;
      let before: NoticeStatus;
      try {
        before = await this.status();
      } catch (error) {
        this.around.reportFailure("notify_status", error, { surface_screen: "list" });
        return;
      }
      if (!before.canPrompt || before.status === this.spent()) return;
      this.showExplainer(before);
    } finally {
      this.checking = false;
    }
  }

  private showExplainer(before: NoticeStatus): void {
    const { around } = this;
    around.track("notify_explainer_shown", { notify_auth: before.status });
    const surface = around.surface();
    around.openSheet({
      tone: "plain",
      question: t("noticesTitle"),
      detail: surface === "windows" || surface === "macos" ? t("noticesBodyDesktop") : t("noticesBody"),
      confirmLabel: t("noticesAllow"),
      cancelLabel: t("noticesLater"),
      onConfirm: async () => {
        const request = around.recorder().requestNotices;
        let answer: { granted: boolean; status: string | null };
        try {
          if (!request) throw new Error("the platform cannot ask for notifications");
          answer = readGrant(await request());
        } catch (error) {
          around.reportFailure("notify_permission", error, { surface_screen: "list", notify_auth: before.status });
          return;
        }
        const after = answer.status ?? before.status;
        around.track("notify_explainer_accepted", { notify_auth_before: before.status, notify_auth: after, granted: answer.granted });
        this.changedNothing(before.status, after, "list");
      },
      onCancel: () => around.track("notify_explainer_dismissed", { notify_auth: before.status }),
    });
  }

  /** The "Notifications" row; empty where the platform cannot read the permission. */
  row(say: Say): { node: HTMLElement; reload: () => void } {
    const { around } = this;
    const node = el("div", "set-notices");
    const recorder = () => around.recorder();
    if (!recorder().noticeStatus) return { node, reload: () => {} };
    let busy = false;
    let shown = false;
    let asked = 0;
    let status: NoticeStatus | null = null;

    const modeOf = (s: NoticeStatus): "settings" | "stuck" | "ask" | null => {
      const spent = s.status === this.spent();
      const canRequest = typeof recorder().requestNotices === "function";
      if (typeof recorder().openNoticeSettings === "function" && (spent || !s.canPrompt || !canRequest)) return "settings";
      if (!canRequest) return null;
      if (spent) return "stuck";
      return s.canPrompt ? "ask" : null;
    };

    const openSettings = async (s: NoticeStatus) => {
      around.track("notify_settings_opened", { notify_auth: s.status });
      try {
        const opened = await recorder().openNoticeSettings?.();
        if (opened === false) say(t("noticesNoSettings"), true);
      } catch (error) {
        around.reportFailure("notify_settings", error, { surface_screen: "profile" });
        say(t("noticesNoSettings"), true);
      }
    };

    const ask = async (s: NoticeStatus, row: HTMLElement) => {
      if (busy) return;
      busy = true;
      row.setAttribute("aria-disabled", "true");
      try {
        const request = recorder().requestNotices;
        if (!request) throw new Error("the platform cannot ask for notifications");
        const answer = readGrant(await request());
        const after = await this.status();
        const ignored = after.status === s.status && around.surface() !== "web";
        around.track("notify_asked", { where: "profile", notify_auth_before: s.status, notify_auth: after.status, granted: answer.granted, ignored });
        this.changedNothing(s.status, after.status, "profile");
        status = after;
      } catch (error) {
        around.reportFailure("notify_permission", error, { surface_screen: "profile", notify_auth: s.status });
        say(t("noticesAskFailed"), true);
      } finally {
        busy = false;
        draw();
      }
    };

    const draw = () => {
      const s = status;
      const mode = s ? modeOf(s) : null;
      if (!s || !mode) {
        node.replaceChildren();
        return;
      }
      if (!shown) {
        shown = true;
        around.track("notify_row_shown", { notify_auth: s.status, can_prompt: s.canPrompt, can_alert: s.canAlert, door: mode });
      }
      const value = s.canAlert ? t("noticesOn") : t("noticesOff");
      let row: HTMLElement;
      if (mode === "settings") {
        row = actionRow({ label: t("notices"), value, open: () => void openSettings(s) });
      } else if (mode === "ask") {
        const made: HTMLElement = actionRow({ label: t("notices"), value, open: () => void ask(s, made) });
        row = made;
      } else {
        row = actionRow({ label: t("notices"), value });
      }
      row.dataset.setting = "notices";
      node.replaceChildren(row);
      if (mode === "stuck") node.append(el("p", "set-note", t("noticesStuck")));
    };

    const reload = () => {
      if (busy) return;
      const mine = ++asked;
      this.status().then(
        (s) => {
          if (mine !== asked || busy) return;
          status = s;
          draw();
        },
        (error: unknown) => {
          if (mine === asked) around.reportFailure("notify_status", error, { surface_screen: "profile" });
        },
      );
    };
    reload();
    return { node, reload };
  }
}
