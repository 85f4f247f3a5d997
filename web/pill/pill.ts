// The dictation pill's page.
import { invoke } from "../core/index";
import { listen } from "../event/index";
import { announceBoth } from "../trigger-key/index";

async function fresh(): Promise<void> {
  await invoke("pill_fresh");
}

async function start(): Promise<void> {
  void listen("vesk://pill-reset", () => {
    void fresh().catch(() => {});
  }).catch(() => {});
  await announceBoth().catch(() => {});
  await fresh();
}

void start().catch(() => {});
