// The page's bookkeeping of the system permissions: the last answer of the platform, when each
// permission went missing and when it came back, how its settings pane was opened, the fixes
// asked for, and the permissions granted since start that wait for a restart.

import type { StringKey } from "../../core/index";
import type { MissingItem, PermissionsRead } from "../platform/permissions";
import { permissionsAround as around } from "./around";

export const MISSING_KEY = "vesk.permissions.missing";
export const OPENED_KEY = "vesk.permissions.opened";
export const FIXED_KEY = "vesk.permissions.fixed";
export const RESTART_DUE_KEY = "vesk.permissions.restartDue";
/** A pane opened this long ago without the permission taking is an old entry the system holds. */
export const STALE_AFTER_MS = 10_000;

export interface Kind {
  key: string;
  title: StringKey;
  why: StringKey;
}

/** The permission kinds in the order they are shown. */
export const KINDS: readonly Kind[] = [
  { key: "system", title: "permSys", why: "permSysWhy" },
  { key: "mic", title: "permMic", why: "permMicWhy" },
  { key: "accessibility", title: "permAx", why: "permAxWhy" },
  { key: "input", title: "permInput", why: "permInputWhy" },
  { key: "notifications", title: "permNotif", why: "permNotifWhy" },
];

export const kindOf = (key: string): Kind | undefined => KINDS.find((k) => k.key === key);
const order = (key: string): number => {
  const at = KINDS.findIndex((k) => k.key === key);
  return at < 0 ? KINDS.length : at;
};

type Times = Record<string, number>;
type Store = ReturnType<typeof around.storage>;

function readJson(store: Store, key: string): unknown {
  try {
    const raw = store?.getItem(key);
    return raw === null || raw === undefined ? null : (JSON.parse(raw) as unknown);
  } catch {
    return null;
  }
}

function writeJson(store: Store, key: string, value: unknown): void {
  try {
    store?.setItem(key, JSON.stringify(value));
  } catch {
    // The bookkeeping is for the usage events; a storage that refuses costs only their minutes.
  }
}

function times(key: string): Times {
  const stored = readJson(around.storage(), key);
  if (typeof stored !== "object" || stored === null || Array.isArray(stored)) return {};
  return Object.fromEntries(Object.entries(stored).filter(([, v]) => typeof v === "number" && Number.isFinite(v))) as Times;
}

function list(store: Store, key: string): string[] {
  const stored = readJson(store, key);
  return Array.isArray(stored) ? stored.filter((k): k is string => typeof k === "string") : [];
}

let answer: PermissionsRead | null = null;
let started = 0;
let applied = 0;
/** How each kind's pane was opened this run: the platform's answer, or "failed". */
export const openedHow = new Map<string, string>();
/** Kinds whose fix runs now, and kinds fixed this run. */
export const fixing = new Set<string>();
export const fixedThisRun = new Set<string>();
const watchers = new Set<() => void>();

export function lastAnswer(): PermissionsRead | null {
  return answer;
}

/** The number of missing kinds, or null before the first read. */
export function missingCount(): number | null {
  return answer ? answer.missing.length : null;
}

export function watchPermissions(watcher: () => void): () => void {
  watchers.add(watcher);
  return () => watchers.delete(watcher);
}

function tell(): void {
  for (const watcher of [...watchers]) {
    try {
      watcher();
    } catch (error) {
      around.reportFailure("permissions_watcher", error);
    }
  }
}

export const fixedList = (): string[] => list(around.storage(), FIXED_KEY);
export const setFixedList = (kinds: string[]): void => writeJson(around.storage(), FIXED_KEY, kinds);
export const restartDue = (): string[] => list(around.session(), RESTART_DUE_KEY);

export function openedAt(kind: string): number | null {
  return times(OPENED_KEY)[kind] ?? null;
}

export function noteOpened(kind: string): void {
  writeJson(around.storage(), OPENED_KEY, { ...times(OPENED_KEY), [kind]: around.now() });
}

/** Missing kinds the system cannot ask for whose pane was opened a while ago: an old entry holds them. */
export function staleKinds(read: PermissionsRead | null = answer): string[] {
  if (!read) return [];
  const now = around.now();
  return read.missing
    .filter((m) => m.ask !== true && (m.key === "accessibility" || m.key === "input"))
    .filter((m) => {
      const at = openedAt(m.key);
      return at !== null && now - at >= STALE_AFTER_MS;
    })
    .map((m) => m.key);
}

function normalised(read: PermissionsRead): PermissionsRead {
  const missing = (Array.isArray(read.missing) ? read.missing : [])
    .filter((m): m is MissingItem => typeof m === "object" && m !== null && typeof m.key === "string")
    .slice()
    .sort((a, b) => order(a.key) - order(b.key));
  const checked = Array.isArray(read.checked) ? read.checked.filter((k): k is string => typeof k === "string") : [];
  return { ...read, missing, checked };
}

/** Applies an answer of a read that started as number `mine`; false when a newer one was applied. */
export function applyAnswer(given: PermissionsRead, mine: number): boolean {
  if (mine < applied) return false;
  applied = mine;
  const read = normalised(given);
  const previous = answer;
  const now = around.now();
  const missingTimes = times(MISSING_KEY);
  const fixed = fixedList();
  const granted: Array<{ kind: string; minutes: number }> = [];
  const missingNow = new Set(read.missing.map((m) => m.key));
  for (const kind of read.checked) {
    if (missingNow.has(kind)) {
      missingTimes[kind] ??= now;
    } else if (kind in missingTimes) {
      granted.push({ kind, minutes: Math.round((now - missingTimes[kind]!) / 60_000) });
      delete missingTimes[kind];
    }
  }
  if (granted.length) {
    setFixedList(fixed.filter((k) => !granted.some((g) => g.kind === k)));
    for (const { kind, minutes } of granted) {
      around.track("permission_granted", {
        which: kind,
        missing_min: minutes,
        opened: openedHow.has(kind),
        how: openedHow.get(kind) ?? "none",
        fixed: fixed.includes(kind),
        surface: around.surface(),
      });
    }
    const restartAfter = around.adapter()?.restartAfter ?? [];
    const wasMissing = new Set(previous?.missing.map((m) => m.key) ?? []);
    const due = restartDue();
    for (const { kind } of granted) {
      if (wasMissing.has(kind) && restartAfter.includes(kind) && !due.includes(kind)) due.push(kind);
    }
    writeJson(around.session(), RESTART_DUE_KEY, due);
  }
  writeJson(around.storage(), MISSING_KEY, missingTimes);
  answer = read;
  if (JSON.stringify(previous) !== JSON.stringify(read)) tell();
  return true;
}

/** Asks the platform, applies the answer and answers it; null without a permissions interface. */
export async function readPermissions(): Promise<PermissionsRead | null> {
  const adapter = around.adapter();
  if (!adapter) return null;
  const mine = ++started;
  try {
    const read = await adapter.read();
    applyAnswer(read, mine);
  } catch (error) {
    around.reportFailure("permissions_read", error);
  }
  return answer;
}

/** Forgets the run's bookkeeping (for tests). */
export function resetPermissions(): void {
  answer = null;
  started = 0;
  applied = 0;
  openedHow.clear();
  fixing.clear();
  fixedThisRun.clear();
  watchers.clear();
}
