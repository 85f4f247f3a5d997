// Why a summary did not arrive at the hook's address, in words: from the code the server got
// from the address (a status such as "403" or "404x", or a word such as "timeout") and whether
// a key is stored for it.

import { interpolate, t } from "../../core/index";

/** The longest code quoted in "it answered {code}", in characters. */
export const CODE_CUT = 40;

// Words of chat services for an address that is gone; they carry no status number.
const GONE_WORDS = ["no_service", "channel_not_found", "channel_is_archived"] as const;

const spaced = (word: string): string => word.replace(/_/g, " ");

/** The reason words for a delivery code, in the order the rules are tried. */
export function hookWhy(code: unknown, keyed: boolean): string {
  const said = typeof code === "string" ? code : "";
  const status = [...said].slice(0, 3).join("");
  if (keyed && (said.startsWith("401") || said.startsWith("403"))) return interpolate(t("shWhyKey"), { code: status });
  if (said === "timeout") return t("shWhyTimeout");
  if (said === "unreachable") return t("shWhyUnreachable");
  if (said === "redirect") return t("shWhyRedirect");
  if (said.startsWith("404") || said.startsWith("410")) return interpolate(t("shWhyGone"), { code: status });
  // The first three letters of such a word say nothing: the whole word stands in the brackets.
  const gone = GONE_WORDS.find((word) => said.includes(word));
  if (gone) return interpolate(t("shWhyGone"), { code: spaced(gone) });
  return interpolate(t("shWhyCode"), { code: [...spaced(said)].slice(0, CODE_CUT).join("") });
}
