// Spaces (team workspaces): the list, who sees a meeting, the audience card and the list's parts.

import { accountAround } from "../account/around";
import { watchTeam } from "../account/state";
import { resetLabels } from "../labels/store";
import { resetSpaces, teamChanged } from "./store";

export * from "./store";
export * from "./audience";
export * from "./card";
export * from "./list";

let installed = false;

/** At start: the labels and the spaces go with the account; the spaces also with the team. */
export function installLabelsAndSpaces(): void {
  if (installed) return;
  installed = true;
  accountAround.session.onAccountReset(() => resetLabels());
  accountAround.session.onAccountReset(() => resetSpaces());
  watchTeam(() => teamChanged());
}
