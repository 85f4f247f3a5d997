// The set-up most Chromium suites share: one browser of the test build and one fake account
// server for the whole describe block, started before its first test and stopped after its last.
import type { Page } from "playwright-core";
import { afterAll, beforeAll } from "vitest";
import type { Account } from "./account-model";
import { FakeAccountServer } from "./account-server";
import type { FakeBackend } from "./backend";
import { Vesk, testPages, type LaunchOptions } from "./browser";

export interface ChromiumSuite {
  readonly vesk: Vesk;
  readonly account: FakeAccountServer;
}

/**
 * Call inside a `describe`; read `vesk` and `account` from tests and hooks, never at collection
 * time. `options` go to the browser's launch (the page clock, the webdriver flag).
 */
export function chromiumWithAccount(options: LaunchOptions = {}): ChromiumSuite {
  let vesk: Vesk | undefined;
  let account: FakeAccountServer | undefined;
  beforeAll(async () => {
    account = new FakeAccountServer();
    await account.start();
    vesk = await Vesk.launch(testPages, [], options);
  });
  afterAll(async () => {
    await vesk?.close();
    await account?.stop();
  });
  const started = <T>(value: T | undefined): T => {
    if (value === undefined) throw new Error("the Chromium suite is read before its set-up ran");
    return value;
  };
  return {
    get vesk() {
      return started(vesk);
    },
    get account() {
      return started(account);
    },
  };
}

/** The shell's ordinary answers to what every start of the main page asks; `status` is the capture status. */
export function answerShell(vesk: Vesk, status: unknown = { recording: false }): FakeBackend {
  return vesk.backend
    .answer("tray_words", null)
    .answer("plugin:capture|capture_status", status)
    .answer("plugin:capture|all_day_status", { running: false })
    .answer("plugin:updater|check", null)
    .answer("set_update_armed", null)
    .answer("update_blocked", null)
    .answer("plugin:resources|close", null)
    .answer("show_window", null);
}

/**
 * Opens the main page against `account`; with `session` (as the model's `addAccount` gives it) the
 * page starts signed in, the session stored before its first script runs, then `before` runs.
 */
export function openMain(vesk: Vesk, account: FakeAccountServer, session?: { account: Account; token: string }, before = ""): Promise<Page> {
  const stored = session
    ? `localStorage.setItem("vesk.session", ${JSON.stringify(JSON.stringify({ token: session.token, user: session.account }))});`
    : "";
  return vesk.open("main", "index.html", { accountServer: account.url, ...(session || before ? { before: stored + before } : {}) });
}
