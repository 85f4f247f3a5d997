// Which calendar meeting is being recorded: the choice, who made it, and its saving to the
// meeting's row. Saves run one after another; a newer choice supersedes one not yet sent, and
// a save that could not be sent is repeated when the browser is online again or at the stop.

import type { InviteOf } from "../offers/events";

type Properties = Record<string, string | number | boolean | null>;

export type InviteCause = "list" | "auto" | "user" | "retry" | "online";

export interface InviteChoice {
  invite: InviteOf;
  /** "auto" for the screen's guess, "person" for a remembered or picked choice. */
  by: "auto" | "person";
}

export interface InviteSaverSurroundings {
  /** Attached to a filed meeting: only the person's own choices are saved. */
  attachedToMeeting: boolean;
  discarded(): boolean;
  rowId(): Promise<string>;
  patch(id: string, body: Record<string, unknown>): Promise<unknown>;
  publishKey(key: string | null): void;
  /** Notes (or clears, for none) that this recording is of the event. */
  remember(key: string | null): void;
  isOffline(error: unknown): boolean;
  netFields(error: unknown): { reason: string; net_kind: string | null };
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
}

export class InviteSaver {
  private choice: InviteChoice | null = null;
  /** The choice whose save has not gone through yet (undefined: nothing pending). */
  private pending: { choice: InviteChoice | null } | undefined;
  private latest = 0;
  private chain: Promise<void> = Promise.resolve();

  constructor(private readonly around: InviteSaverSurroundings) {}

  current(): InviteChoice | null {
    return this.choice;
  }

  isPending(): boolean {
    return this.pending !== undefined;
  }

  /** Takes `choice` (null: no invite) for the reason `cause`; answers when its save is done. */
  choose(choice: InviteChoice | null, cause: InviteCause): Promise<void> {
    if (cause !== "retry" && cause !== "online") this.choice = choice;
    const key = choice?.invite.key ?? null;
    if (this.around.attachedToMeeting && cause !== "user" && cause !== "retry" && cause !== "online") {
      this.around.publishKey(key);
      return Promise.resolve();
    }
    const mine = ++this.latest;
    this.pending = { choice };
    this.around.publishKey(key);
    this.around.remember(key);
    const run = this.chain.then(() => this.save(mine, choice));
    this.chain = run.catch(() => {});
    return this.chain;
  }

  /** Repeats the pending save, when there is one. */
  repeat(cause: "retry" | "online"): Promise<void> {
    if (this.pending === undefined) return Promise.resolve();
    return this.choose(this.pending.choice, cause);
  }

  private async save(mine: number, choice: InviteChoice | null): Promise<void> {
    // A newer choice came before this one was sent: only the newer one goes.
    if (mine !== this.latest || this.around.discarded()) return;
    const by = choice ? choice.by : "person";
    const invite = choice ? { ...choice.invite.invite } : null;
    const event = choice ? { ...choice.invite.event, by } : null;
    try {
      const id = await this.around.rowId();
      if (this.around.discarded()) return;
      await this.around.patch(id, { invite, event });
    } catch (error) {
      if (this.around.isOffline(error)) this.around.track("invite_save_unsent", { by, ...this.around.netFields(error) });
      else this.around.reportFailure("invite_save", error, { by });
      return;
    }
    if (mine === this.latest) this.pending = undefined;
    const attendees = choice ? choice.invite.invite.attendees.length : null;
    this.around.track("invite_attached", {
      by,
      cleared: choice === null,
      candidates: attendees,
      titled: choice ? choice.invite.title !== "" : false,
      has_agenda: choice ? choice.invite.invite.agenda !== null : false,
    });
  }
}
