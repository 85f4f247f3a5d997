// Puts a FakeBackend behind `window.__VESK_IPC__` in the test's own DOM (jsdom), as the window
// `label`. Host messages reach the page on a later task, as they do from a real host.

import type { VeskTransport } from "../../core/transport";
import { FakeBackend } from "./backend";

export function installBackend(label = "main", backend = new FakeBackend()): FakeBackend {
  const transport: VeskTransport = {
    postMessage: (text) => backend.receive(label, text),
    receive: null,
  };
  backend.attach(label, (text) => setTimeout(() => transport.receive?.(text), 0));
  window.__VESK_IPC__ = transport;
  return backend;
}

/** Lets every message already under way arrive. */
export async function settle(): Promise<void> {
  for (let i = 0; i < 5; i++) await new Promise((resolve) => setTimeout(resolve, 0));
}
