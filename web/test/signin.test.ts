// The sign-in screen in the test's own DOM: the desktop platform's sign-in over the in-page fake
// back end (answered per provider, so one press can overtake another) and the join requests
// over the Node fake account server on 127.0.0.1.
// @vitest-environment jsdom
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { invoke } from "../core/index";
import { createDesktopPlatform } from "../main/platform/desktop";
import { codeAndReason, createSignInScreen, limitToSixDigits, splitFailure, type SignInSurroundings } from "../main/signin";
import type { SignedIn } from "../main/session";
import { FakeAccountServer } from "./harness/account-server";
import { FakeBackend } from "./harness/backend";

const SUPPORT = "support@vesk.io";
const BUILD = "0.2.247-dbdc0790";
const OFFER = "join=h1&join_to=me%40example.com&join_door=google";

let account: FakeAccountServer;
let backend: FakeBackend;
let events: Array<[string, Record<string, unknown>]>;
let reports: string[];
let trail: string[];
let landed: number[];
let adopted: SignedIn[];
let screen: HTMLElement;

function installBackend(): FakeBackend {
  const made = new FakeBackend();
  const transport: { postMessage: (text: string) => void; receive?: ((text: string) => void) | null } = {
    postMessage: (text) => made.receive("main", text),
    receive: null,
  };
  made.attach("main", (text) => queueMicrotask(() => transport.receive?.(text)));
  window.__VESK_IPC__ = transport;
  return made;
}

async function settle(): Promise<void> {
  for (let i = 0; i < 40; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}

function open(initial: string | null = null): void {
  const platform = createDesktopPlatform({
    invoke: (cmd, args) => invoke(cmd, args),
    listen: async () => () => {},
    apiBase: () => account.url,
    build: BUILD,
    session: {
      currentToken: () => "",
      ownerTokenFor: () => "",
      adoptSession: (answer: SignedIn) => {
        adopted.push(answer);
        return { adopted: answer.adoptedRecordings ?? 0 };
      },
    },
  });
  const around: SignInSurroundings = {
    providers: () => platform.signInProviders,
    signIn: (provider) => platform.signIn(provider),
    deviceName: () => "Windows · test",
    openExternal: (url) => platform.openExternal(url),
    copy: async () => {},
    build: BUILD,
    apiBase: account.url,
    supportAddress: SUPPORT,
    lang: () => "en",
    fetch: (url, init) => fetch(url, init),
    adoptSession: (answer) => {
      adopted.push(answer);
      return { adopted: answer.adoptedRecordings ?? 0 };
    },
    track: (event, properties = {}) => void events.push([event, properties]),
    reportFailure: (kind) => void reports.push(kind),
    sinceLaunch: () => 1.5,
    trail: (kind, text) => void trail.push(`${kind} ${text}`),
  };
  screen = createSignInScreen((n) => void landed.push(n), initial, around).node as HTMLElement;
  document.body.replaceChildren(screen);
}

const $ = <T extends Element = HTMLElement>(selector: string) => screen.querySelector<T>(selector);
const press = (name: string) => [...screen.querySelectorAll("button")].find((b) => b.textContent === name)!.click();
const state = () => {
  const line = $(".state")!;
  return line.hidden ? null : { cls: line.className, text: line.textContent };
};
const diag = () => ($(".diag")!.hidden ? null : $(".diag")!.textContent);
const named = (event: string) => events.filter(([e]) => e === event).map(([, p]) => p);
const visible = (selector: string) => {
  const node = $(selector);
  if (!node) return false;
  for (let n: HTMLElement | null = node; n && n !== screen; n = n.parentElement) if (n.hidden) return false;
  return true;
};

beforeAll(async () => {
  account = new FakeAccountServer().modelRoutes();
  await account.start();
});

afterAll(async () => {
  await account?.stop();
});

beforeEach(() => {
  backend = installBackend();
  backend.answer("plugin:opener|open_url", null);
  events = [];
  reports = [];
  trail = [];
  landed = [];
  adopted = [];
  account.requests.length = 0;
  account.joins.clear();
});

describe("the screen", () => {
  it("reads in order, with the providers' buttons first to take the focus", () => {
    open();
    expect(screen.querySelector("h1")?.textContent).toBe("Vesk");
    expect($(".signin-what")?.textContent).toBe("Vesk records the meetings you are in, transcribes them and writes the notes. No bot ever joins your call.");
    expect($(".signin-what strong")?.textContent).toBe("No bot ever joins your call.");
    expect([...screen.querySelectorAll(".signin-doors button")].map((b) => [b.className, b.textContent])).toEqual([
      ["apple-btn", "Sign in with Apple"],
      ["google-btn", "Sign in with Google"],
      ["ms-btn", "Sign in with Microsoft"],
    ]);
    expect(screen.querySelector("button")?.textContent).toBe("Sign in with Apple");
    expect($(".build-at")?.textContent?.startsWith(`build ${BUILD}`)).toBe(true);
    expect(state()).toBeNull();
    expect(visible(".write-us")).toBe(false);
  });
});

describe("a failed sign-in", () => {
  it.each([
    {
      text: "declined:google",
      state: { cls: "state calm", text: "Google didn't let you in. If you cancelled, that's fine — otherwise sign in with Apple or Microsoft." },
      diag: null, box: false, event: "signin_declined",
    },
    { text: "account_exists:apple|first", state: { cls: "state calm", text: "An account with this email already exists. Sign in with Apple." }, diag: null, box: false, event: "signin_failed" },
    { text: "nope|detail", state: { cls: "state bad", text: "Sign-in did not work. Try again." }, diag: "nope|detail", box: false, event: "signin_failed" },
    { text: "boom|write to a@b.c", state: { cls: "state bad", text: "Sign-in did not work. Try again." }, diag: "boom|write to a@b.c", box: false, event: "signin_failed" },
    { text: "signing in timed out — try again", state: { cls: "state bad", text: "signing in timed out — try again" }, diag: null, box: false, event: "signin_failed" },
    {
      text: `nope|x\u001f${OFFER}`,
      state: { cls: "state calm", text: "Sign-in did not work. Try again." },
      diag: "nope|x", box: true, event: "signin_failed",
    },
    { text: "nope|x\u001fjoin=h1&join_to=me%40example.com", state: { cls: "state bad", text: "Sign-in did not work. Try again." }, diag: "nope|x", box: false, event: "signin_failed" },
    { text: "canceled|why=superseded", state: null, diag: null, box: false, event: "signin_cancelled" },
  ])("$text", async ({ text, state: expected, diag: detail, box, event }) => {
    backend.fail("sign_in", text);
    open();
    press("Sign in with Google");
    expect(state()).toEqual({ cls: "state", text: "Signing in…" });
    await settle();
    expect(state()).toEqual(expected);
    expect(diag()).toBe(detail);
    expect(visible(".join-box")).toBe(box);
    if (box) expect($(".join-send")?.textContent).toBe("Send a code to me@example.com");
    expect(named(event)).toHaveLength(1);
    // Nothing of the join query leaves the screen.
    for (const [, properties] of events) expect(JSON.stringify(properties)).not.toContain("join=");
    for (const line of trail) expect(line).not.toContain("join=");
  });

  it("names the code and the reason without an e-mail address", async () => {
    expect(codeAndReason("boom|write to a@b.c")).toEqual({ code: "boom", reason: "boom" });
    expect(codeAndReason("timed out")).toEqual({ code: null, reason: "timed out" });
    expect(codeAndReason("me@x.com|no")).toEqual({ code: null, reason: null });
    backend.fail("sign_in", "boom|write to a@b.c");
    open();
    press("Sign in with Google");
    await settle();
    expect(named("signin_failed")[0]).toMatchObject({ method: "google", attempt: 1, reason: "boom", code: "boom", everyDoor: false, noWindow: false });
  });

  it("splits the offer only when all three of its words are there", () => {
    expect(splitFailure(`raw\u001f${OFFER}`)).toEqual({ raw: "raw", offer: { handle: "h1", to: "me@example.com", door: "google" } });
    expect(splitFailure("raw\u001fjoin=h1&join_to=&join_door=google")).toEqual({ raw: "raw", offer: null });
  });
});

describe("two presses", () => {
  it("Google overtaken by Microsoft: Google's supersession is quiet, only Microsoft lands", async () => {
    let endGoogle: () => void = () => {};
    backend.answer("sign_in", (args: Record<string, unknown>) =>
      args.provider === "google"
        ? new Promise((_resolve, reject) => (endGoogle = () => reject("canceled|why=superseded")))
        : { token: "tok-ms", user: { id: "u-ms" }, adoptedRecordings: 2 },
    );
    open();
    press("Sign in with Google");
    press("Sign in with Microsoft");
    await settle();
    expect(landed).toEqual([2]);
    endGoogle();
    await settle();
    expect(named("signin_superseded")).toEqual([{ method: "google", attempt: 1, sinceLaunch: 1.5, quiet: true, reason: "canceled|why=superseded", code: "canceled", cause: null }]);
    expect(landed).toEqual([2]);
    expect(adopted.map((a) => a.token)).toEqual(["tok-ms"]);
  });
});

describe("the join box", () => {
  async function offered(): Promise<void> {
    const { account: user } = account.model.addAccount({ name: "Joiner", email: "me@example.com" });
    account.joins.set("h1", { accountId: user.id, code: "123456", adopted: 1 });
    backend.fail("sign_in", `account_exists:google\u001f${OFFER}`);
    open();
    press("Sign in with Google");
    await settle();
    press("Send a code to me@example.com");
    await settle();
  }

  const type = (value: string) => {
    const field = $<HTMLInputElement>(".join-code")!;
    field.value = value;
    field.dispatchEvent(new Event("input"));
    return field;
  };

  it.each(["1 2 3 4 5 6", "123 456"])("a code typed as %j sends six digits without authorization and lands", async (typed) => {
    await offered();
    expect(account.calls("POST /v1/auth/join/send")[0]!.json).toEqual({ join: "h1", lang: "en" });
    expect(visible(".join-group")).toBe(true);
    expect(document.activeElement).toBe($(".join-code"));
    type(typed);
    press("Sign in");
    await settle();
    const [sent] = account.calls("POST /v1/auth/join");
    expect(sent!.json).toEqual({ join: "h1", code: "123456", deviceName: "Windows · test", lang: "en" });
    expect(sent!.headers.authorization).toBeUndefined();
    expect(sent!.headers["content-type"]).toBe("application/json");
    expect(landed).toEqual([1]);
    expect(named("signin_succeeded")).toEqual([{ method: "google", via: "code", adopted: 1, sinceLaunch: 1.5 }]);
  });

  it("keeps the field to six digits, blanks let through", () => {
    expect(limitToSixDigits("1 2 3 4 5 6 7")).toBe("1 2 3 4 5 6");
    expect(limitToSixDigits("12345678")).toBe("123456");
    expect(limitToSixDigits("12 34")).toBe("12 34");
  });

  it("five digits say the code is not right and send nothing", async () => {
    await offered();
    type("12345");
    press("Sign in");
    await settle();
    expect($(".join-status")?.textContent).toBe("That code is not right. Check the email and try again.");
    expect(account.calls("POST /v1/auth/join")).toHaveLength(0);
  });

  it("join_gone: a calm status, and the box keeps only it for good", async () => {
    await offered();
    account.fault("POST /v1/auth/join/send", { status: 410, json: { code: "join_gone", error: "gone" } });
    press("Send a new code");
    await settle();
    expect($(".join-status")?.className).toBe("join-status calm");
    expect($(".join-status")?.textContent).toBe("The account can no longer be reached this way. Use the buttons above.");
    expect([visible(".join-why"), visible(".join-send"), visible(".join-group"), visible(".join-status")]).toEqual([false, false, false, true]);
    expect(reports).toEqual([]);
  });

  it("a non-JSON 502 is http_502: the plain failure text, counted with its code and not reported", async () => {
    const { account: user } = account.model.addAccount({ name: "Joiner", email: "me@example.com" });
    account.joins.set("h1", { accountId: user.id, code: "123456" });
    backend.fail("sign_in", `no-identity|x\u001f${OFFER}`);
    open();
    press("Sign in with Google");
    await settle();
    account.fault("POST /v1/auth/join/send", { status: 502, text: "<html>bad gateway</html>" });
    press("Send a code to me@example.com");
    await settle();
    expect($(".join-status")?.textContent).toBe("Something went wrong. Try again.");
    expect(named("signin_code_failed")).toEqual([{ method: "google", code: "http_502" }]);
    expect(reports).toEqual([]);
  });

  it("an answer that comes after a newer provider press does not land", async () => {
    await offered();
    account.fault("POST /v1/auth/join", { hang: true });
    type("123456");
    press("Sign in");
    await settle();
    backend.answer("sign_in", () => new Promise(() => {}));
    press("Sign in with Apple");
    account.release();
    await settle();
    expect(named("signin_code_entered")).toEqual([{ method: "google", ok: true }]);
    expect(landed).toEqual([]);
    expect(adopted).toEqual([]);
  });
});

describe("write to us", () => {
  it("stays hidden without the support address in the message", () => {
    open("Something odd happened");
    expect(state()).toEqual({ cls: "state bad", text: "Something odd happened" });
    expect(visible(".write-us")).toBe(false);
  });

  it("opens mail to the support address with the build in the subject", async () => {
    open(`Write to ${SUPPORT} and we will help.`);
    expect(visible(".write-us")).toBe(true);
    press("Write to us");
    await settle();
    expect(backend.calls("plugin:opener|open_url")[0]!.args).toEqual({ url: `mailto:${SUPPORT}?subject=I%20cannot%20sign%20in%20to%20Vesk%20(${BUILD})` });
    expect(named("signin_write_us")).toEqual([{ sinceLaunch: 1.5 }]);
  });

  it("a mail that does not open says so beside the button", async () => {
    backend.fail("plugin:opener|open_url", "no mail program");
    open(`Write to ${SUPPORT}.`);
    press("Write to us");
    await settle();
    expect($(".write-us-status")?.textContent).toBe("Mail did not open.");
    expect(reports).toEqual(["signin_write_us"]);
  });

  it("an initial message with an offer is calm and offers the box", () => {
    open(`An account with this email already exists. Sign in with Google.\u001f${OFFER}`);
    expect(state()?.cls).toBe("state calm");
    expect(visible(".join-box")).toBe(true);
  });
});
