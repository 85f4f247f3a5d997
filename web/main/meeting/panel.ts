// The transcript beside the summary on wide windows: a head with the transcript's take-out row,
// the audio-removed note and the player, or the plain transcript when there is nothing to play.

import { t } from "../../core/index";
import { el } from "../../trigger-key/dom";
import { turns } from "../../trigger-key/markup";
import type { Speaker } from "../team/speakers";
import { audioRemovedNote, type NoticeMeeting } from "./notices";
import { audioUrlOf, namesOf, player, type Player, type PlayerMeeting, type PlayerOptions, type PlayerSurroundings, type SeekMode } from "./player";

export type PanelMeeting = PlayerMeeting & NoticeMeeting;

export interface PanelOptions extends Omit<PlayerOptions, "startAt"> {
  /** The transcript's take-out row, or null when the transcript is blank. */
  tabActions(meeting: PanelMeeting): Node | null;
}

export interface TranscriptPanel {
  node: HTMLElement;
  update(meeting: PanelMeeting): void;
  seek(seconds: number, mode?: SeekMode): boolean;
  setNames(speakers: readonly Speaker[]): void;
  playing(): boolean;
  /** A player is shown (not the plain transcript). */
  hasPlayer(): boolean;
  /** The element the transcript's words are drawn in. */
  textRoot(): Element;
  stop(): void;
}

const transcriptText = (meeting: { transcript?: unknown }): string => (typeof meeting.transcript === "string" ? meeting.transcript : "");
/** A player shows when there is audio, or when the audio was removed and the words stay. */
export const wantsPlayer = (meeting: PanelMeeting): boolean =>
  audioUrlOf(meeting) !== null || (meeting.audioRemoved != null && transcriptText(meeting).trim() !== "");

export function transcriptPanel(first: PanelMeeting, options: PanelOptions, around: PlayerSurroundings): TranscriptPanel {
  const node = el("aside", "transcript-panel");
  const head = node.appendChild(el("div", "transcript-panel-head"));
  head.append(el("h2", "section-title", t("text")));
  const actions = head.appendChild(el("div", "tab-actions"));
  const body = node.appendChild(el("div", "transcript-panel-body"));
  let current = first;
  let shown: Player | null = null;
  let plain: HTMLElement | null = null;
  let hadAudio: string | null = null;

  function draw(meeting: PanelMeeting): void {
    current = meeting;
    actions.replaceChildren(...[options.tabActions(meeting)].filter((n): n is Node => n !== null));
    const audio = audioUrlOf(meeting);
    if (shown && audio === hadAudio && wantsPlayer(meeting)) {
      shown.setNames(options.speakers());
      return;
    }
    shown?.stop();
    shown = null;
    plain = null;
    hadAudio = audio;
    const parts: Node[] = [];
    const note = audioRemovedNote(meeting);
    if (note) parts.push(note);
    if (wantsPlayer(meeting)) {
      shown = player(meeting, options, around);
      parts.push(shown.node);
    } else {
      const text = transcriptText(meeting);
      plain = el("div", "player-text");
      if (text.trim() === "") plain.append(el("p", "muted", t("noText")));
      else plain.append(turns(text, namesOf(options.speakers())));
      parts.push(plain);
      options.onDrawn?.(plain);
    }
    body.replaceChildren(...parts);
  }

  draw(first);
  return {
    node,
    update: draw,
    seek: (seconds, mode) => shown?.seek(seconds, mode) ?? false,
    setNames(speakers) {
      if (shown) shown.setNames(speakers);
      else draw(current);
    },
    playing: () => shown?.playing() ?? false,
    hasPlayer: () => shown !== null,
    textRoot: () => body,
    stop() {
      shown?.stop();
      shown = null;
    },
  };
}
