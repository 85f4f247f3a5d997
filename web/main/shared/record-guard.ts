// The record-press guard: the click that closes a sheet by its backdrop must not also land on a
// record button drawn underneath it, nor may the second click of a double click that started
// on that backdrop.

import { track as pageTrack, type Properties } from "../analytics";
import { pageTimers, type Timers } from "./timers";

const GUARD_MS = 600;

export interface RecordPressGuard {
  /** True when this press on a recording control must be ignored (and the refusal is sent). */
  refused(event: MouseEvent, control: string): boolean;
  uninstall(): void;
}

export function createRecordPressGuard(
  doc: Document,
  surroundings: { timers?: Timers; track?: (event: string, properties: Properties) => void } = {},
): RecordPressGuard {
  const timers = surroundings.timers ?? pageTimers;
  const track = surroundings.track ?? pageTrack;
  let lastBackdropClick: number | null = null;
  let singleWasOnBackdrop = false;
  const onClick = (event: MouseEvent): void => {
    const onBackdrop = event.target instanceof Element && event.target.closest(".sheet-back") !== null;
    if (onBackdrop) lastBackdropClick = timers.now();
    if (event.detail <= 1) singleWasOnBackdrop = onBackdrop;
  };
  doc.addEventListener("click", onClick, { capture: true });
  return {
    refused(event, control) {
      const since = lastBackdropClick === null ? null : timers.now() - lastBackdropClick;
      const tooSoon = since !== null && since < GUARD_MS;
      const restOfMultiClick = event.detail > 1 && singleWasOnBackdrop;
      if (!tooSoon && !restOfMultiClick) return false;
      track("record_press_refused", { control, detail: event.detail, since_answer_ms: since });
      return true;
    },
    uninstall: () => doc.removeEventListener("click", onClick, { capture: true }),
  };
}

let page: RecordPressGuard | null = null;

export function installRecordPressGuard(doc: Document): void {
  page ??= createRecordPressGuard(doc);
}

/** True when the press on a recording control must be ignored. */
export function recordPressRefused(event: MouseEvent, control: string): boolean {
  return page?.refused(event, control) ?? false;
}
