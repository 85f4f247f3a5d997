// A fake back end that speaks the shell transport's wire format (core/transport.ts) to any
// number of windows. Tests script answers per command, read the log of invokes, raise events
// (to every window, to a label, to one window) and hold events for `early_take` the way the
// shell does before a page has taken their name.

export type Target = { kind: "Any" } | { kind: "AnyLabel"; label: string } | { kind: "Window"; label: string };

export interface Invoke {
  label: string;
  cmd: string;
  args: Record<string, unknown>;
}

export type CommandHandler = (args: Record<string, unknown>, call: { label: string }) => unknown;

type Listener = { id: number; label: string; event: string; filter: Target; handler: number };

/** What the shell answers the call watch when no program is in a call and no notices exist. */
const CALL_WATCH_ANSWERS: Record<string, () => unknown> = {
  "plugin:capture|list_sources": () => [],
  offer_state: () => ({ front: true, recording: false }),
  notice_status: () => ({ canPrompt: false, canAlert: false, canBreakFocus: false, status: "unsupported" }),
  request_notices: () => ({ granted: false, status: "unsupported" }),
};

/** What the shell answers the pill's row of every signed-in or signed-out start: whether the pill shows. */
const PILL_ANSWERS: Record<string, (args: Record<string, unknown>) => unknown> = {
  pill_shown: (args) => args.on === true,
};

/** The shell holds at most this many events in all before pages take their names. */
const HELD_CAP = 8;

function labelOf(target: Target): string | null {
  return target.kind === "Any" ? null : target.label;
}

/**
 * Whether a listener in window `label` that listens with `filter` hears an event sent to
 * `target`: a listener for every window hears what reaches its own window; a listener for a
 * label hears what is sent to all windows or to that label.
 */
export function hears(label: string, filter: Target, target: Target): boolean {
  if (filter.kind === "Any") return target.kind === "Any" || target.label === label;
  return target.kind === "Any" || labelOf(target) === filter.label;
}

function readTarget(value: unknown): Target {
  if (typeof value === "object" && value !== null) {
    const t = value as Record<string, unknown>;
    if ((t.kind === "AnyLabel" || t.kind === "Window") && typeof t.label === "string") {
      return { kind: t.kind, label: t.label };
    }
  }
  return { kind: "Any" };
}

export class FakeBackend {
  readonly invokes: Invoke[] = [];
  private readonly senders = new Map<string, (text: string) => void>();
  private readonly handlers = new Map<string, CommandHandler>();
  private readonly listeners = new Map<number, Listener>();
  private nextListener = 1;
  private readonly held = new Map<string, unknown[]>();
  private heldCount = 0;
  private readonly taken = new Set<string>();

  /** Connects a window: `send` hands one host message to that window's page. */
  attach(label: string, send: (text: string) => void): void {
    this.senders.set(label, send);
  }

  /** Disconnects a window; with `send`, only while that sender is still the window's. */
  detach(label: string, send?: (text: string) => void): void {
    if (send && this.senders.get(label) !== send) return;
    this.senders.delete(label);
    for (const [id, l] of this.listeners) if (l.label === label) this.listeners.delete(id);
  }

  /** Answers `cmd` with the handler's result; a thrown value becomes the failure. */
  answer(cmd: string, handler: CommandHandler | unknown): this {
    this.handlers.set(cmd, typeof handler === "function" ? (handler as CommandHandler) : () => handler);
    return this;
  }

  /** Makes `cmd` fail with `error`. */
  fail(cmd: string, error: unknown): this {
    this.handlers.set(cmd, () => {
      throw error;
    });
    return this;
  }

  /**
   * Scripts a browser door (`calendar_authorize`, `link_authorize`): each call takes the next
   * step, a {query} the browser came back with or a failure text; with none left the door fails.
   */
  door(cmd: string, ...steps: ({ query: string } | { fail: string })[]): this {
    const left = [...steps];
    this.handlers.set(cmd, () => {
      const step = left.shift();
      if (!step) throw `${cmd}: no scripted return left`;
      if ("fail" in step) throw step.fail;
      return { query: step.query };
    });
    return this;
  }

  private readonly waiters: Array<{ cmd: string; label?: string; resolve: (i: Invoke) => void }> = [];

  /** Resolves with the first invoke of `cmd` (from `label`, when given), past or coming. */
  invoked(cmd: string, label?: string): Promise<Invoke> {
    const seen = this.invokes.find((i) => i.cmd === cmd && (label === undefined || i.label === label));
    if (seen) return Promise.resolve(seen);
    return new Promise((resolve) => this.waiters.push({ cmd, label, resolve }));
  }

  calls(cmd: string): Invoke[] {
    return this.invokes.filter((i) => i.cmd === cmd);
  }

  /** A message from the page in window `label`. */
  receive(label: string, text: string): void {
    let message: unknown;
    try {
      message = JSON.parse(text);
    } catch {
      return;
    }
    const m = message as { kind?: unknown; id?: unknown; cmd?: unknown; args?: unknown };
    if (m.kind !== "invoke" || typeof m.id !== "number" || typeof m.cmd !== "string") return;
    const args = (typeof m.args === "object" && m.args !== null ? m.args : {}) as Record<string, unknown>;
    const id = m.id;
    const call = { label, cmd: m.cmd, args };
    this.invokes.push(call);
    for (const w of this.waiters.splice(0)) {
      if (w.cmd === call.cmd && (w.label === undefined || w.label === label)) w.resolve(call);
      else this.waiters.push(w);
    }
    Promise.resolve()
      .then(() => this.run(label, m.cmd as string, args))
      .then(
        (value) => this.send(label, { kind: "answer", id, ok: true, value: value ?? null }),
        (error: unknown) => this.send(label, { kind: "answer", id, ok: false, error }),
      );
  }

  /** Raises an event from the back end. */
  emit(event: string, payload: unknown = null, target: Target = { kind: "Any" }): void {
    for (const l of [...this.listeners.values()]) {
      if (l.event === event && hears(l.label, l.filter, target)) {
        this.callback(l.label, l.handler, { event, id: l.id, payload });
      }
    }
  }

  /** Raises an event that the shell holds until a page takes its name with `early_take`. */
  emitEarly(event: string, payload: unknown = null): void {
    if (this.taken.has(event)) {
      this.emit(event, payload);
      return;
    }
    if (this.heldCount >= HELD_CAP) return;
    this.heldCount++;
    const list = this.held.get(event) ?? [];
    list.push(payload);
    this.held.set(event, list);
  }

  /** Calls a registered page callback directly (channel messages, for instance). */
  callback(label: string, callback: number, payload: unknown): void {
    this.send(label, { kind: "callback", callback, payload });
  }

  listenersOf(event: string): Listener[] {
    return [...this.listeners.values()].filter((l) => l.event === event);
  }

  private send(label: string, message: unknown): void {
    this.senders.get(label)?.(JSON.stringify(message));
  }

  private run(label: string, cmd: string, args: Record<string, unknown>): unknown {
    const handler = this.handlers.get(cmd);
    if (handler) return handler(args, { label });
    switch (cmd) {
      case "plugin:event|listen": {
        const id = this.nextListener++;
        this.listeners.set(id, {
          id,
          label,
          event: String(args.event),
          filter: readTarget(args.target),
          handler: Number(args.handler),
        });
        return id;
      }
      case "plugin:event|unlisten":
        this.listeners.delete(Number(args.eventId));
        return null;
      case "plugin:event|emit":
        this.emit(String(args.event), args.payload ?? null);
        return null;
      case "plugin:event|emit_to":
        this.emit(String(args.event), args.payload ?? null, readTarget(args.target));
        return null;
    }
    // The shell always answers the main page's call watch; a test that scripts calls answers these itself.
    const callWatch = CALL_WATCH_ANSWERS[cmd];
    if (callWatch) return callWatch();
    const pill = PILL_ANSWERS[cmd];
    if (pill) return pill(args);
    if (cmd === "early_take") {
      const name = String(args.event);
      const list = this.held.get(name) ?? [];
      this.held.delete(name);
      this.heldCount -= list.length;
      this.taken.add(name);
      return list;
    }
    throw `command ${cmd} not found`;
  }
}
