// The address rule of the letter sheets: what an added recipient must look like, and how an added
// address joins the list of recipients (a listed one is ticked, a new one appended ticked).

import { t } from "../../core/index";

/** The longest address taken, in characters. */
export const ADDRESS_MAX = 254;

// A local part, "@", a domain part, "." and a last part; no part holds white space, "@", angle
// brackets, a double quote, a comma, a semicolon, parentheses, a backslash or square brackets.
const PART = String.raw`[^\s@<>",;()\\[\]]+`;
const ADDRESS = new RegExp(`^${PART}@${PART}\\.${PART}$`);

/** The typed address trimmed and lower-cased when it is a valid one, else null. */
export function readAddress(typed: string): string | null {
  const address = typed.trim().toLowerCase();
  return address.length <= ADDRESS_MAX && ADDRESS.test(address) ? address : null;
}

export interface Recipient {
  email: string;
  name: string | null;
  ticked: boolean;
}

/**
 * Adds a typed address to the recipients: a listed one (in any letter case) is ticked, a new one
 * appended ticked. An invalid address, or one of the sender's own, is refused with the sheet's
 * words for it; the list is then left as it was.
 */
export function addRecipient(list: readonly Recipient[], typed: string, own: readonly string[]): { list: Recipient[] } | { refused: string } {
  const address = readAddress(typed);
  if (address === null || own.some((mine) => mine.trim().toLowerCase() === address)) return { refused: t("snBad") };
  const at = list.findIndex((r) => r.email.trim().toLowerCase() === address);
  if (at >= 0) return { list: list.map((r, i) => (i === at ? { ...r, ticked: true } : r)) };
  return { list: [...list, { email: address, name: null, ticked: true }] };
}
