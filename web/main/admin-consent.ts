// What a calendar or mailbox door that a company's policy stopped comes back with: the refusal
// and, when the server names one, the address at which the company's administrator approves the
// service. That address is shown, copied and mailed to someone else, so the page never passes
// on what the server wrote: it accepts only Microsoft's own consent page and writes the address
// anew, naming nothing but the service's application.

import { MICROSOFT_APP_ID } from "./build";
import { refusalKind } from "./offers/calendar";

/** The Microsoft identity platform's sign-in host, where administrators give their consent. */
export const MICROSOFT_SIGN_IN_HOST = "login.microsoftonline.com";

/**
 * The administrator's consent address for `raw`, rebuilt as the sign-in host's
 * "/{tenant}/adminconsent?client_id=…" with the service's application id; null for anything
 * that is not an https address on that very host (no other port, no user name or password) with
 * exactly that path, and when no application id was built in.
 */
export function adminConsentUrl(raw: unknown, clientId: string = MICROSOFT_APP_ID): string | null {
  if (typeof raw !== "string" || raw === "" || clientId === "") return null;
  let url: URL;
  try {
    url = new URL(raw);
  } catch {
    return null;
  }
  if (url.protocol !== "https:" || url.username !== "" || url.password !== "" || url.port !== "") return null;
  if (url.hostname !== MICROSOFT_SIGN_IN_HOST) return null;
  const path = /^\/([^/]+)\/adminconsent$/.exec(url.pathname);
  if (!path) return null;
  return `https://${MICROSOFT_SIGN_IN_HOST}/${path[1]}/adminconsent?client_id=${encodeURIComponent(clientId)}`;
}

export type RefusalKind = "admin" | "declined" | "other";

export interface DoorRefusal {
  kind: RefusalKind;
  message: string;
  adminUrl?: string;
}

/**
 * The refusal a door's returned query carries under `prefix` ("calendar" or "mailbox"):
 * `<prefix>_error` with its `_error_kind` and `_admin_url`; null when the query holds no error.
 */
export function doorRefusal(query: Readonly<Record<string, string>>, prefix: "calendar" | "mailbox"): DoorRefusal | null {
  const message = query[`${prefix}_error`];
  if (message === undefined) return null;
  const refusal: DoorRefusal = { kind: refusalKind(query[`${prefix}_error_kind`]), message };
  const adminUrl = adminConsentUrl(query[`${prefix}_admin_url`]);
  if (adminUrl !== null) refusal.adminUrl = adminUrl;
  return refusal;
}
