// The call card's page.
import { invoke } from "../core/index";
import { flavour } from "../distribution/index";
import "../offers/index";

export type CardSubject = { id: string; title: string; app: string };

async function start(): Promise<void> {
  document.documentElement.dataset.distribution = flavour;
  const subject = await invoke<CardSubject | null>("card_subject").catch(() => null);
  if (!subject) return;
}

void start();
