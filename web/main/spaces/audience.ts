// Who sees a meeting, in words: the sentence for one space or the spaces a meeting is in, the
// space names, and the small tag a meeting row carries.

import { interpolate, t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { icon } from "../../trigger-key/elements";
import { accountAround } from "../account/around";
import { workspaceFilter } from "../account/small";
import { currentTeam, inCompany } from "../account/state";
import { loadSpaces, spaceById, spacesLoaded, type Person, type Space } from "./store";

export type SentenceMode = "head" | "card" | "option";
const SHOWN_NAMES = 3;

export function spaceName(space: Space): string {
  if (space.kind === "personal") return t("wsPersonal");
  if (space.kind === "team") return t("wsTeam");
  return space.name;
}

const personName = (p: Person): string => p.name.trim() || p.email || "?";

/** The one space that stands for a meeting in several: a team space, else the shared ones merged. */
export function deciding(list: readonly Space[]): Space | null {
  const team = list.find((s) => s.kind === "team");
  if (team) return team;
  const shared = list.filter((s) => s.kind === "shared");
  if (shared.length === 0) return list[0] ?? null;
  const people: Person[] = [];
  const seen = new Set<string>();
  for (const s of shared) {
    for (const p of s.people) {
      if (seen.has(p.userId)) continue;
      seen.add(p.userId);
      people.push(p);
    }
  }
  const alsoSee: Person[] = [];
  for (const s of shared) {
    for (const p of s.alsoSee) {
      if (seen.has(p.userId)) continue;
      seen.add(p.userId);
      alsoSee.push(p);
    }
  }
  return { ...shared[0]!, people, alsoSee };
}

function joined(parts: string[]): string {
  if (parts.length <= 1) return parts[0] ?? "";
  return `${parts.slice(0, -1).join(", ")}${t("wsAnd")}${parts[parts.length - 1]}`;
}

export interface SentenceContext {
  me?: string | null;
  org?: string | null;
}

/** Who sees the space (or the meeting in these spaces), worded for the header, the card or an option. */
export function audienceSentence(given: Space | readonly Space[], mode: SentenceMode, context: SentenceContext = {}): string {
  const space = Array.isArray(given) ? deciding(given) : (given as Space);
  if (!space) return "";
  const me = context.me !== undefined ? context.me : (accountAround.session.currentUser()?.id ?? null);
  const org = context.org !== undefined ? context.org : (currentTeam()?.name ?? null);
  if (space.kind === "personal") return t(mode === "head" ? "wsOnlyYouHead" : "wsOnlyYou");
  let who: string;
  if (space.kind === "team") {
    who = interpolate(t("wsAll"), { n: String(space.people.length), org: org ?? "" });
  } else {
    const others = space.people.filter((p) => p.userId !== me);
    const parts = [t("wsYou"), ...others.slice(0, SHOWN_NAMES).map(personName)];
    if (others.length > SHOWN_NAMES) parts.push(interpolate(t("wsMore"), { n: String(others.length - SHOWN_NAMES) }));
    if (space.alsoSee.length > 0) parts.push(org && mode !== "option" ? interpolate(t("wsAdminsOf"), { org }) : t("wsAdmins"));
    who = joined(parts);
  }
  if (mode === "head") return interpolate(t("wsHeadSays"), { who });
  if (mode === "card") return interpolate(t("wsSays"), { who });
  return `${who.charAt(0).toUpperCase()}${who.slice(1)}.`;
}

/** The known spaces of these ids and how many are not known (any more). */
export function knownSpaces(ids: readonly string[]): { known: Space[]; unknown: number } {
  const known: Space[] = [];
  let unknown = 0;
  for (const id of ids) {
    const space = spaceById(id);
    if (space) known.push(space);
    else unknown += 1;
  }
  return { known, unknown };
}

/** "Name · Name +k", or the words for spaces the user is no longer in. */
export function spaceNames(ids: readonly string[]): string {
  const { known, unknown } = knownSpaces(ids);
  if (known.length === 0) return unknown === 1 ? t("wsUnseenOne") : interpolate(t("wsUnseenMany"), { n: String(unknown) });
  const names = known.map(spaceName).join(" · ");
  return unknown > 0 ? `${names} +${unknown}` : names;
}

let tagLoad: Promise<unknown> | null = null;

/**
 * A meeting row's space tag: only in a team with the list loaded, without the space the list is
 * filtered by. Before the list is there, one load is asked for and `redraw` runs when it lands.
 */
export function spaceTag(ids: readonly string[] | null | undefined, redraw?: () => void): HTMLElement | null {
  if (!inCompany() || !ids || ids.length === 0) return null;
  if (!spacesLoaded()) {
    tagLoad ??= loadSpaces().catch(() => {}).finally(() => (tagLoad = null));
    if (redraw) void tagLoad.then(() => spacesLoaded() && redraw());
    return null;
  }
  const filtered = workspaceFilter();
  const shown = ids.filter((id) => id !== filtered);
  if (shown.length === 0) return null;
  const tag = el("span", "ws-tag");
  tag.append(icon("folder", 12), el("span", "ws-tag-names", spaceNames(shown)));
  return tag;
}
