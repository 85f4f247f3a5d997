// The event side of the shell bridge: listen, once, emit and emit-to, over the core's invoke.

import { invoke, registerCallback, unregisterCallback } from "../core/index";

export type EventTarget =
  | { kind: "Any" }
  | { kind: "AnyLabel"; label: string }
  | { kind: "Window"; label: string }
  | { kind: string; [field: string]: unknown };

/** What a listener receives: the event's name, the listener's id and the payload. */
export interface VeskEvent<T = unknown> {
  event: string;
  id: number;
  payload: T;
}

export type EventHandler<T = unknown> = (event: VeskEvent<T>) => void;
export type UnlistenFn = () => void;

export interface ListenOptions {
  /** A label (the windows that carry it) or a target object; every window when absent. */
  target?: string | EventTarget;
}

/** The shell's own names for what happens to a window. */
export const WindowEvents = {
  resized: "vesk://resize",
  moved: "vesk://move",
  closeRequested: "vesk://close-requested",
  destroyed: "vesk://destroyed",
  focused: "vesk://focus",
  blurred: "vesk://blur",
  scaleFactorChanged: "vesk://scale-change",
  themeChanged: "vesk://theme-changed",
  windowCreated: "vesk://window-created",
  suspended: "vesk://suspended",
  resumed: "vesk://resumed",
  webviewCreated: "vesk://webview-created",
  dragEnter: "vesk://drag-enter",
  dragOver: "vesk://drag-over",
  dragDrop: "vesk://drag-drop",
  dragLeave: "vesk://drag-leave",
} as const;

function targetOf(target: string | EventTarget | undefined): EventTarget {
  if (typeof target === "string") return { kind: "AnyLabel", label: target };
  return target ?? { kind: "Any" };
}

// Listener id (answered by the shell) -> the callback that carries its events.
const listeners = new Map<number, { event: string; callback: number }>();

function unlistenById(event: string, eventId: number): void {
  const entry = listeners.get(eventId);
  if (entry) {
    listeners.delete(eventId);
    unregisterCallback(entry.callback);
  }
  invoke("plugin:event|unlisten", { event, eventId }).catch(() => {
    // The listener is gone on this side already; a shell that forgot it first has nothing to undo.
  });
}

export async function listen<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  const callback = registerCallback((raw) => handler(raw as VeskEvent<T>));
  let eventId: number;
  try {
    eventId = await invoke<number>("plugin:event|listen", {
      event,
      target: targetOf(options.target),
      handler: callback,
    });
  } catch (error) {
    unregisterCallback(callback);
    throw error;
  }
  listeners.set(eventId, { event, callback });
  return () => unlistenById(event, eventId);
}

export function once<T = unknown>(
  event: string,
  handler: EventHandler<T>,
  options: ListenOptions = {},
): Promise<UnlistenFn> {
  let done = false;
  return listen<T>(
    event,
    (e) => {
      if (done) return;
      done = true;
      unlistenById(event, e.id);
      handler(e);
    },
    options,
  );
}

export async function emit(event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit", { event, payload });
}

export async function emitTo(target: string | EventTarget, event: string, payload?: unknown): Promise<void> {
  await invoke("plugin:event|emit_to", { target: targetOf(target), event, payload });
}
