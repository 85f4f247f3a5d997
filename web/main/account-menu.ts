// The account switcher: the accounts section of Settings, the account button of the side rail
// and its menu. Each follows the accounts list of the session store and switches through the
// one switch of accounts.ts, one switch at a time.

import { t } from "../core/index";
import { el } from "../trigger-key/dom";
import { icon } from "../trigger-key/elements";
import { avatar } from "../trigger-key/people";
import { isObject } from "./account/around";
import { refreshAccounts, signOutEverywhere, switchAccount } from "./accounts";
import { returnFocus } from "./kit/focus";
import { session as pageSession, type AccountEntry, type AccountsAnswer, type SessionStore, type User } from "./session";

/** Above the button: the menu's bottom edge sits this far over the button's top. */
export const MENU_GAP_PX = 6;

export interface AccountNav {
  toList(): Promise<void> | void;
  toProfile(): Promise<void> | void;
  toSignIn(): Promise<void> | void;
}

/** What the switcher reaches outside itself; tests hand in their own store. */
export interface MenuSurroundings {
  session: Pick<SessionStore, "currentUser" | "accounts" | "hasSeveralAccounts" | "onAccountsChanged" | "onSignedIn">;
}

const around: MenuSurroundings = { session: pageSession };

export function configureAccountMenu(given: Partial<MenuSurroundings>): void {
  Object.assign(around, given);
}

const text = (value: unknown): string => (typeof value === "string" ? value : "");
const isCompany = (account: AccountEntry): boolean => account.kind === "company";

/** The name an account goes by: the company's for a company account, else the person's. */
export function accountName(account: AccountEntry | User): string {
  if (account.kind === "company") return text(account.company) || t("acctTeam");
  return text(account.name) || text(account.email) || t("profile");
}

function accountAvatar(account: AccountEntry | User, size: number): HTMLElement {
  return account.kind === "company" ? avatar(text(account.company), null, size) : avatar(text(account.name), text(account.email), size);
}

function currentEntry(answer: AccountsAnswer, user: User | null): AccountEntry | null {
  return answer.accounts.find((a) => a.current === true) ?? answer.accounts.find((a) => a.id === user?.id) ?? null;
}

let switching = false;

/** One switch at a time: "switched" goes to the meetings list; a failure is said. */
async function pick(account: AccountEntry, nav: AccountNav, failed: () => void): Promise<void> {
  if (switching) return;
  switching = true;
  try {
    const outcome = await switchAccount(account.id);
    if (outcome === "switched") await nav.toList();
    else if (outcome === "failed") failed();
  } finally {
    switching = false;
  }
}

/**
 * Stops the watchers once the node has left the page. A node is often made before its screen
 * goes in, so it counts as gone only after it was seen in the page.
 */
export function whileShown(node: Node, stops: readonly (() => unknown)[]): void {
  let seen = node.isConnected;
  const watch = new MutationObserver(() => {
    if (node.isConnected) {
      seen = true;
      return;
    }
    if (!seen) return;
    watch.disconnect();
    for (const stop of stops) stop();
  });
  watch.observe(document, { childList: true, subtree: true });
}

// ---- the accounts section of Settings ----

/** The accounts section; shown only while more than one account is signed in, and `onShown` is told which. */
export function accountsSection(nav: AccountNav, onShown: (shown: boolean) => void = () => {}): HTMLElement {
  const node = el("section", "set-section acct-section");
  const say = el("p", "set-say bad");
  say.setAttribute("role", "alert");

  function draw(): void {
    const answer = around.session.accounts();
    const several = around.session.hasSeveralAccounts();
    node.hidden = !several;
    onShown(several);
    if (!answer || !several) {
      node.replaceChildren();
      return;
    }
    const head = el("div", "set-head");
    head.append(el("h3", "set-title", t("acctHead")));
    const signin = isObject(answer.signin) ? text(answer.signin.email) : "";
    const list = el("div", "set-body acct-list");
    list.setAttribute("role", "list");
    for (const account of answer.accounts) {
      const current = account.current === true;
      const row = el("button", current ? "set-row acct-row current" : "set-row acct-row");
      row.type = "button";
      row.dataset.account = account.id;
      row.setAttribute("role", "listitem");
      if (current) row.setAttribute("aria-current", "true");
      const words = el("span", "set-words");
      words.append(el("span", "set-name", accountName(account)));
      if (isCompany(account)) words.append(el("span", "set-hint", t("acctTeam")));
      row.append(accountAvatar(account, 30), words);
      if (current) row.append(icon("check", 18));
      row.addEventListener("click", () => {
        if (current) return;
        say.textContent = "";
        void pick(account, nav, () => (say.textContent = t("acctFailed")));
      });
      list.append(row);
    }
    node.replaceChildren(head, ...(signin ? [el("p", "set-hint acct-signin", signin)] : []), list, say);
  }

  whileShown(node, [around.session.onAccountsChanged(draw)]);
  draw();
  void refreshAccounts();
  return node;
}

// ---- the rail button and its menu ----

interface OpenMenu {
  node: HTMLElement;
  close(focusButton: boolean): void;
  redraw(): void;
}

/** The account button at the foot of the side rail. */
export function railAccountButton(nav: AccountNav): HTMLElement {
  const button = el("button", "acct-button");
  button.type = "button";
  let menu: OpenMenu | null = null;

  function draw(): void {
    const user = around.session.currentUser();
    const answer = around.session.accounts();
    const several = around.session.hasSeveralAccounts();
    const entry = answer && several ? currentEntry(answer, user) : null;
    if (entry) {
      const name = accountName(entry);
      const company = isCompany(entry);
      button.replaceChildren(accountAvatar(entry, 26), el("span", "acct-name", name));
      if (company) button.append(el("span", "acct-kind", `· ${t("acctTeam")}`));
      button.setAttribute("aria-label", `${company ? `${name} · ${t("acctTeam")}` : name} — ${t("acctMenu")}`);
      button.setAttribute("aria-haspopup", "menu");
      button.setAttribute("aria-expanded", String(menu !== null));
    } else {
      const name = user ? accountName({ ...user, kind: undefined }) : t("profile");
      button.replaceChildren(avatar(text(user?.name), text(user?.email), 26), el("span", "acct-name", name));
      button.setAttribute("aria-label", name);
      button.removeAttribute("aria-haspopup");
      button.removeAttribute("aria-expanded");
      menu?.close(false);
    }
    menu?.redraw();
  }

  button.addEventListener("click", () => {
    if (menu) {
      menu.close(false);
      return;
    }
    if (!around.session.hasSeveralAccounts()) {
      void nav.toProfile();
      return;
    }
    menu = openAccountMenu(button, nav, () => {
      menu = null;
      button.setAttribute("aria-expanded", "false");
    });
    button.setAttribute("aria-expanded", "true");
  });

  let first = true;
  const stops = [
    around.session.onAccountsChanged(draw),
    around.session.onSignedIn((signedIn) => {
      // Called at once as well: the first call is the button being made.
      if (!first) menu?.close(false);
      first = false;
      draw();
      if (signedIn) void refreshAccounts();
    }),
  ];
  whileShown(button, [...stops, () => menu?.close(false)]);
  return button;
}

/** The account menu above the button: the accounts as radio items, Settings and Sign out. */
function openAccountMenu(button: HTMLElement, nav: AccountNav, closed: () => void): OpenMenu {
  const node = el("div", "acct-menu");
  node.setAttribute("role", "menu");
  node.setAttribute("aria-label", t("acctMenu"));
  const status = el("p", "acct-status");
  status.setAttribute("role", "status");
  let open = true;

  function item(key: string, label: string, run: () => void, checked?: boolean): HTMLButtonElement {
    const entry = el("button", "acct-item");
    entry.type = "button";
    entry.dataset.key = key;
    if (checked === undefined) entry.setAttribute("role", "menuitem");
    else {
      entry.setAttribute("role", "menuitemradio");
      entry.setAttribute("aria-checked", String(checked));
      entry.append(el("span", "acct-tick"));
      if (checked) entry.firstElementChild!.append(icon("check", 16));
    }
    entry.append(el("span", "acct-label", label));
    entry.addEventListener("click", run);
    return entry;
  }

  function separator(): HTMLElement {
    const line = el("div", "acct-sep");
    line.setAttribute("role", "separator");
    return line;
  }

  function redraw(): void {
    if (!open) return;
    const focused = document.activeElement instanceof HTMLElement && node.contains(document.activeElement) ? document.activeElement.dataset.key : undefined;
    const answer = around.session.accounts();
    const signin = answer && isObject(answer.signin) ? text(answer.signin.email) : "";
    const parts: HTMLElement[] = [];
    if (signin) parts.push(el("p", "acct-signin", signin));
    for (const account of answer?.accounts ?? []) {
      const current = account.current === true;
      const label = isCompany(account) ? `${accountName(account)} · ${t("acctTeam")}` : accountName(account);
      parts.push(
        item(`account:${account.id}`, label, () => {
          if (current) return;
          status.textContent = "";
          void pick(account, nav, () => (status.textContent = t("acctFailed"))).then(() => {
            if (around.session.currentUser()?.id === account.id) close(false);
          });
        }, current),
      );
    }
    parts.push(status, separator());
    parts.push(item("profile", t("profile"), () => {
      close(false);
      void nav.toProfile();
    }));
    parts.push(separator());
    parts.push(item("signOut", t("signOut"), () => {
      close(false);
      void signOutEverywhere(nav);
    }));
    node.replaceChildren(...parts);
    if (focused) node.querySelector<HTMLElement>(`[data-key="${CSS.escape(focused)}"]`)?.focus();
  }

  function place(): void {
    const box = button.getBoundingClientRect();
    const above = box.top - MENU_GAP_PX - node.getBoundingClientRect().height;
    node.style.position = "fixed";
    node.style.left = `${box.left}px`;
    // A button too near the window's top (the list's header, until the rail holds it) opens it below.
    node.style.top = `${above >= MENU_GAP_PX ? above : box.bottom + MENU_GAP_PX}px`;
  }

  const outside = (event: Event) => {
    const target = event.target as Node | null;
    if (target && (node.contains(target) || button.contains(target))) return;
    close(false);
  };
  const keys = (event: KeyboardEvent) => {
    if (event.key !== "Escape") return;
    event.preventDefault();
    event.stopPropagation();
    close(true);
  };

  function close(focusButton: boolean): void {
    if (!open) return;
    open = false;
    document.removeEventListener("pointerdown", outside, true);
    document.removeEventListener("keydown", keys, true);
    window.removeEventListener("resize", place);
    node.remove();
    if (focusButton) returnFocus(node, button);
    closed();
  }

  redraw();
  document.body.append(node);
  place();
  document.addEventListener("pointerdown", outside, true);
  document.addEventListener("keydown", keys, true);
  window.addEventListener("resize", place);
  node.querySelector<HTMLElement>('[aria-checked="true"], [role="menuitem"]')?.focus();
  return { node, close, redraw };
}
