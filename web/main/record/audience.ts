// The audience chooser of the recording screen: once the row exists, the row is read and the
// spaces' chooser is shown "during" the recording. Its answers set the keep-private mark that
// goes with the queued recording. Reads run one at a time; one asked for meanwhile runs after.

import type { AudienceMeeting, AudienceOptions } from "../spaces/card";
import type { Space } from "../spaces/store";

type Properties = Record<string, string | number | boolean | null>;

export interface AudienceSurroundings {
  /** Whether the user belongs to a team. */
  inTeam(): boolean;
  read(id: string): Promise<unknown>;
  card(meeting: AudienceMeeting, options: AudienceOptions): { node: HTMLElement; stop(): void } | null;
  status(error: unknown): number | null;
  isOffline(error: unknown): boolean;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): void;
  /** Calls `run` when the browser comes online or the team changes; answers the means to stop. */
  onRedraw(run: () => void): () => void;
  document: Document;
}

export interface AudienceChooser {
  node: HTMLElement;
  rowKnown(id: string): void;
  keepPrivate(): boolean;
  stop(): void;
}

const isObject = (v: unknown): v is Record<string, unknown> => typeof v === "object" && v !== null && !Array.isArray(v);

export function audienceChooser(around: AudienceSurroundings): AudienceChooser {
  const node = around.document.createElement("div");
  node.className = "record-audience";
  node.hidden = true;
  let id: string | null = null;
  let card: { node: HTMLElement; stop(): void } | null = null;
  let private_ = false;
  let running = false;
  let again = false;
  let reported = false;
  let stopped = false;

  async function draw(): Promise<void> {
    if (id === null || stopped || !around.inTeam()) return;
    if (running) {
      again = true;
      return;
    }
    running = true;
    try {
      const row = await around.read(id);
      if (stopped || !isObject(row)) return;
      card?.stop();
      card = around.card({ ...(row as unknown as AudienceMeeting), id }, {
        when: "during",
        scope: "recording",
        onPress: (space: Space) => {
          if (space.kind !== "team") private_ = true;
        },
        onPlaced: (_ids: string[], known: Space[]) => {
          if (!known.some((s) => s.kind === "team")) private_ = true;
        },
      });
      node.replaceChildren(...(card ? [card.node] : []));
      node.hidden = card === null;
    } catch (error) {
      if (around.status(error) === 404) return;
      if (around.isOffline(error)) around.track("record_audience_unsent");
      else if (!reported) {
        reported = true;
        around.reportFailure("record_audience", error);
      }
    } finally {
      running = false;
      if (again && !stopped) {
        again = false;
        void draw();
      }
    }
  }

  const stopRedraw = around.onRedraw(() => void draw());
  return {
    node,
    rowKnown(given) {
      id = given;
      void draw();
    },
    keepPrivate: () => private_,
    stop() {
      stopped = true;
      stopRedraw();
      card?.stop();
    },
  };
}
