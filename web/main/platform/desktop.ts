// The desktop platform: the main page's one door to the native side. Every platform operation
// the page's code asks for becomes an application command, a capture command, a shell plugin
// command or a browser facility here, and every answer is turned into the shape the page reads.

import { invoke, lang } from "../../core/index";
import { listen, type UnlistenFn } from "../../event/index";
import { track as pageTrack, type Properties } from "../analytics";
import { BUILD_ID, POSTHOG_KEY, SITE_HOST } from "../build";
import { listenWithReplay } from "../replay";
import { failureText, reportFailure as pageReport } from "../reports";
import { accountServer } from "../server";
import { isUser, session as pageSession, type SessionStore } from "../session";
import { attachmentType, audioType, dayLive, dayStatus, isObject, orphans, recordingFacts, type RecordingFacts } from "./facts";
import { hooks } from "./hooks";
import { makeSpeaker, type Clip, type SpeakAnswer } from "./speak";
import { pageStorage } from "../storage";

const CAPTURE = "plugin:capture|";
const SOURCES_FRESH_MS = 12000;
const OLD_SOURCE_KEY = "vesk.desktop.source";

export const AUDIO_PICKS = ["m4a", "aac", "mp3", "wav", "flac", "ogg", "opus", "webm"];
export const VIDEO_PICKS = ["mp4", "m4v", "mov"];
export const PROVIDERS = ["apple", "google", "microsoft"] as const;

/** The shell's kinds of attention request (informational asks gently, critical insists). */
const ATTENTION = { critical: 1, informational: 2 } as const;

type Json = Record<string, unknown>;

export interface MeetingSource {
  id: string;
  name: string;
  meetingApp?: boolean;
  micOpen?: boolean;
  inCall?: boolean;
  [field: string]: unknown;
}

export interface MeetingOffer {
  eventId: string;
  title: string;
  subtitle: string;
  body: string;
  /** The offer's time, in milliseconds since the epoch. */
  at: number;
}

export interface Notice {
  title: string;
  body: string;
}

export interface PickedAudio {
  audio: string;
  name: string;
  mime: string;
  durationSec: unknown;
  bytes: unknown;
}

export interface PickedFile {
  data: string;
  name: string;
  mime: string;
  bytes: unknown;
}

export interface AttachmentJob {
  recordingId: string;
  attachmentId: string;
  file: { data: string; name: string; mime: string };
  at?: number | null;
  origin: string;
}

export interface Purpose {
  kind?: string | null;
  want?: unknown;
}

/** What the adapter reaches outside itself; tests hand in their own pieces. */
export interface PlatformSurroundings {
  invoke(cmd: string, args?: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): Promise<UnlistenFn>;
  now(): number;
  userAgent(): string;
  storage(): Pick<Storage, "removeItem"> | null;
  track(event: string, properties?: Properties): void;
  reportFailure(kind: string, error: unknown, properties?: Properties): string;
  session: Pick<SessionStore, "currentToken" | "ownerTokenFor" | "adoptSession">;
  lang(): string;
  apiBase(): string;
  build: string;
  siteHost: string;
  analyticsKey: string;
  webdriver(): boolean;
  /** Runs `fn` on a later turn of the event loop. */
  later(fn: () => void): void;
}

const pageSurroundings: PlatformSurroundings = {
  invoke: (cmd, args) => invoke(cmd, args),
  listen: (event, handler) => listen(event, (e) => handler(e.payload)),
  now: () => Date.now(),
  userAgent: () => (typeof navigator === "undefined" ? "" : navigator.userAgent),
  storage: pageStorage,
  track: pageTrack,
  reportFailure: pageReport,
  session: pageSession,
  lang: () => lang,
  apiBase: accountServer,
  build: BUILD_ID,
  siteHost: SITE_HOST,
  analyticsKey: POSTHOG_KEY,
  webdriver: () => typeof navigator !== "undefined" && navigator.webdriver === true,
  later: (fn) => setTimeout(fn, 0),
};

/** The answer's `query` as URL query parameters. */
function queryOf(answer: unknown): Record<string, string> {
  const query = isObject(answer) && typeof answer.query === "string" ? answer.query : "";
  return Object.fromEntries(new URLSearchParams(query));
}

/** Builds the desktop platform; the page builds one when its script loads. */
export function createDesktopPlatform(given: Partial<PlatformSurroundings> = {}) {
  const around: PlatformSurroundings = { ...pageSurroundings, ...given };
  const call = (cmd: string, args?: Record<string, unknown>) => around.invoke(cmd, args);
  const capture = (cmd: string, args?: Record<string, unknown>) => around.invoke(CAPTURE + cmd, args);

  const apiBase = around.apiBase().replace(/\/+$/, "");
  const build = around.build;
  const surface = around.userAgent().includes("Windows") ? "windows" : "macos";

  let live: { id: string; path: string } | null = null;
  let offeredSource: string | null = null;
  let sources: { at: number; sources: MeetingSource[] } | null = null;
  let lastMissing = "";

  const attention = (value: number | null) =>
    call("plugin:window|request_user_attention", { label: "main", value }).catch(() => {});

  function noteMissingHalf(status: unknown): void {
    if (!isObject(status) || !status.recording) return;
    const devices = isObject(status.devices) ? status.devices : {};
    const mic = devices.micMissing ? String(devices.micMissing) : "";
    const output = devices.outputMissing ? String(devices.outputMissing) : "";
    const key = mic || output ? `${mic}|${output}` : "";
    if (key !== "" && key !== lastMissing) {
      around.track("capture_half_missing", { mic: mic || null, output: output || null, surface, build });
      const texts = [devices.micError, devices.outputError].map((t) => (typeof t === "string" ? t : ""));
      const message = texts.some((t) => t !== "") ? texts.join(" | ") : "a half is not recording";
      around.reportFailure("capture_half_missing", new Error(message));
    }
    lastMissing = key;
  }

  async function listSources(): Promise<unknown> {
    const began = around.now();
    const answer = await capture("list_sources");
    if (!sources || began >= sources.at) sources = { at: began, sources: Array.isArray(answer) ? answer : [] };
    return answer;
  }

  const freshSources = (): MeetingSource[] | null =>
    sources && around.now() - sources.at < SOURCES_FRESH_MS ? sources.sources : null;

  const isMeetingApp = (s: unknown): s is MeetingSource => isObject(s) && s.meetingApp === true;

  const speaker = makeSpeaker(around.webdriver);

  const platform = {
    apiBase,
    build,
    surface,
    desktopHere: true,
    signInProviders: [...PROVIDERS],
    updateFrom: { store: "windows", url: `https://${around.siteHost}/download` },
    analytics: { key: around.analyticsKey },

    recorder: {
      async start(meetingId?: string | null): Promise<void> {
        offeredSource = null;
        const { micUid, outputUid } = hooks.chosenDevices();
        const answer = await capture("start_capture", {
          payload: { meetingId: meetingId ?? null, sourceId: null, microphone: true, system: true, micUid, outputUid },
        });
        hooks.permissionMarks(answer);
        const devices = isObject(answer) && isObject(answer.devices) ? answer.devices : {};
        if (devices.micFellBack === true || devices.outputFellBack === true) {
          around.track("capture_device_fallback", {
            mic: devices.micFellBack === true,
            output: devices.outputFellBack === true,
            surface,
            build,
          });
        }
        const path = isObject(answer) && typeof answer.path === "string" ? answer.path : null;
        live = meetingId && path ? { id: meetingId, path } : null;
      },
      async status(): Promise<unknown> {
        const status = await capture("capture_status");
        if (isObject(status) && status.recording && typeof status.meetingId === "string" && status.meetingId
          && typeof status.path === "string" && status.path) {
          live = { id: status.meetingId, path: status.path };
        }
        noteMissingHalf(status);
        return status;
      },
      async orphans(): Promise<unknown> {
        return orphans(await capture("orphan_recordings"));
      },
      pause: () => capture("pause_capture"),
      resume: () => capture("resume_capture"),
      async stop(): Promise<RecordingFacts> {
        await call("set_handover", { open: true }).catch(() => {});
        try {
          return recordingFacts(await capture("stop_capture"), build, around.userAgent());
        } finally {
          live = null;
          around.later(() => void call("set_handover", { open: false }).catch(() => {}));
        }
      },
      noticeStatus: () => call("notice_status"),
      requestNotices: () => call("request_notices"),
    },

    allDay: {
      async start(): Promise<Json> {
        offeredSource = null;
        const { micUid, outputUid } = hooks.chosenDevices();
        const hours = hooks.recordingHours();
        const payload: Json = { micUid, outputUid };
        if (typeof hours === "number" && Number.isFinite(hours)) payload.limitSec = hours * 3600;
        const answer = await capture("start_all_day", { payload });
        hooks.permissionMarks(answer);
        return dayStatus(answer);
      },
      stop: async (keepHeld?: boolean) => dayStatus(await capture("stop_all_day", { payload: { keepHeld: keepHeld === true } })),
      live: async () => dayLive(await capture("all_day_live")),
      status: async () => dayStatus(await capture("all_day_status")),
      async ack(id: string): Promise<void> {
        await capture("all_day_ack", { payload: { id } });
      },
    },

    // ---- transfer ----

    async upload(recordingId: string, facts: RecordingFacts): Promise<unknown> {
      const client = isObject(facts.client) ? facts.client : {};
      return call("upload_recording", {
        req: {
          apiBase,
          token: around.session.ownerTokenFor(recordingId),
          recordingId,
          path: facts.audio,
          mime: typeof facts.mime === "string" && facts.mime ? facts.mime : "audio/ogg",
          singleFile: client.origin === "import",
          durationSec: facts.fileDurationSec,
          wallClockSec: facts.wallClockSec,
          interruptions: facts.interruptions,
          client: JSON.stringify(client),
          lang: around.lang(),
        },
      });
    },
    discard: (item: { audio: string }) => call("discard_local", { path: item.audio }),

    live: {
      async push(recordingId: string): Promise<unknown> {
        if (!live || live.id !== recordingId) return { sent: 0, held: 0, before: 0, reach: 0 };
        const token = around.session.ownerTokenFor(recordingId);
        return call("push_live", { req: { apiBase, token, recordingId, path: live.path, lang: around.lang() } });
      },
      async abandon(recordingId: string): Promise<unknown> {
        const token = around.session.ownerTokenFor(recordingId);
        return call("abandon_live", { req: { apiBase, token, recordingId, path: "", lang: around.lang() } });
      },
    },

    importer: {
      async pick(): Promise<PickedAudio | null> {
        let answer: unknown;
        try {
          answer = await call("pick_audio", { extensions: AUDIO_PICKS, videos: VIDEO_PICKS });
        } catch (error) {
          const text = failureText(error);
          if (text === "nosound") throw new Error("nosound");
          if (text.startsWith("unreadable")) {
            around.reportFailure("import_video", error);
            throw new Error("nosound");
          }
          throw error;
        }
        if (!isObject(answer) || typeof answer.path !== "string") return null;
        const name = typeof answer.name === "string" ? answer.name : "";
        const given = typeof answer.mime === "string" && answer.mime ? answer.mime : null;
        const mime = given ?? audioType(name || answer.path);
        if (!mime) throw new Error("badtype");
        return { audio: answer.path, name, mime, durationSec: answer.durationSec, bytes: answer.bytes };
      },
      discard: (item: { audio: string }) => call("discard_import", { path: item.audio }),
    },

    attachments: {
      async pick(): Promise<PickedFile | null> {
        const answer = await call("pick_file");
        if (!isObject(answer) || typeof answer.path !== "string") return null;
        const name = typeof answer.name === "string" && answer.name ? answer.name : "file";
        return { data: answer.path, name, mime: attachmentType(name), bytes: answer.bytes };
      },
      async send(job: AttachmentJob): Promise<{ status: unknown }> {
        const token = around.session.ownerTokenFor(job.recordingId);
        const answer = await call("upload_attachment", {
          req: {
            apiBase,
            token,
            recordingId: job.recordingId,
            attachmentId: job.attachmentId,
            path: job.file.data,
            name: job.file.name,
            mime: job.file.mime,
            atSec: job.at ?? null,
            origin: job.origin,
          },
        });
        return { status: isObject(answer) ? answer.status : undefined };
      },
      // The file stays where the user keeps it; the native side only lets it go from the files
      // it may send (it deletes nothing outside its own imports folder).
      release: (path: string) => call("discard_import", { path }),
    },

    // ---- sign-in and account links ----

    deviceName(): string {
      const ua = around.userAgent();
      const kind = ua.includes("Windows") ? "Windows" : ua.includes("Mac") ? "Mac" : "Desktop";
      return `${kind} · ${new Date(around.now()).toISOString().slice(0, 10)}`;
    },
    async signIn(provider: string): Promise<{ adopted: number }> {
      const answer = await call("sign_in", { apiBase, deviceName: platform.deviceName(), provider });
      if (!isObject(answer) || typeof answer.token !== "string" || answer.token === "" || !isUser(answer.user)) {
        throw new Error("the sign-in answer carried no session");
      }
      // The back end names the count `adopted`; older answers named it `adoptedRecordings`.
      const count = [answer.adopted, answer.adoptedRecordings].find((n) => typeof n === "number" && Number.isFinite(n));
      return around.session.adoptSession({ token: answer.token, user: answer.user, adoptedRecordings: (count as number) ?? 0 });
    },
    async linkIdentity(provider: string): Promise<Record<string, string>> {
      const token = around.session.currentToken();
      return queryOf(await call("link_authorize", { apiBase, token, provider }));
    },
    async connect(provider: string, hint?: string | null, _unused?: unknown, purpose?: Purpose | null): Promise<Record<string, string>> {
      const token = around.session.currentToken();
      const kind = purpose?.kind ?? null;
      const want = kind === "mailbox" ? (purpose?.want ?? null) : null;
      return queryOf(await call("calendar_authorize", { apiBase, token, provider, hint: hint ?? null, purpose: kind, want }));
    },

    // ---- notices, offers and attention ----

    meetingOffers: {
      schedule: (offers: MeetingOffer[]) =>
        call("schedule_meeting_offers", {
          offers: offers.map((o) => ({
            eventId: o.eventId,
            title: o.title,
            subtitle: o.subtitle,
            body: o.body,
            after: (o.at - around.now()) / 1000,
          })),
        }),
      withdraw: (eventIds: Iterable<string>) => call("withdraw_meeting_offers", { eventIds: [...eventIds] }),
    },
    async askNotice(id: string, notice: Notice): Promise<unknown> {
      const state = await call("offer_state").catch(() => null);
      const front = isObject(state) && state.front === true;
      if (front && hooks.openConversation() === id) return null;
      const posted = await call("post_ask_notice", { id, title: notice.title, body: notice.body }).catch(() => false);
      if (!front) await attention(ATTENTION.informational);
      return posted;
    },
    async stillNotice(notice: Notice | null): Promise<void> {
      if (notice) {
        await call("post_still_notice", { title: notice.title, body: notice.body }).catch(() => {});
        await attention(ATTENTION.critical);
      } else {
        await call("withdraw_still_notice").catch(() => {});
        await attention(null);
      }
    },
    listSources,
    /** The call offer bar names the source it is accepting, then clears it. */
    offerSource(id: string | null): void {
      offeredSource = id;
    },
    callApp(): string | null {
      const list = freshSources();
      if (!list) return null;
      const offered = offeredSource === null ? undefined : list.find((s) => isMeetingApp(s) && s.id === offeredSource);
      if (offered) return offered.name;
      const open = list.filter((s) => isMeetingApp(s) && s.micOpen === true);
      return open.length === 1 ? open[0]!.name : null;
    },
    inCall(): { on: boolean; atMs: number } | null {
      if (!sources) return null;
      return { on: sources.sources.some((s) => isMeetingApp(s) && s.micOpen === true), atMs: sources.at };
    },

    // ---- text, links and sound ----

    async copy(text: string): Promise<void> {
      try {
        await navigator.clipboard.writeText(text);
        return;
      } catch {
        // Some web views have no clipboard writing, or refuse it without a gesture.
      }
      const field = document.createElement("textarea");
      field.value = text;
      field.setAttribute("readonly", "");
      field.style.position = "fixed";
      field.style.opacity = "0";
      document.body.append(field);
      let copied = false;
      try {
        field.select();
        copied = document.execCommand("copy");
      } catch {
        copied = false;
      } finally {
        field.remove();
      }
      if (!copied) throw new Error("this browser would not take the text");
    },
    save: async (name: string, text: string) => ((await call("save_text", { name, text })) === true ? "saved" : "cancelled"),
    async openExternal(url: string): Promise<void> {
      await call("plugin:opener|open_url", { url });
    },
    opensScheme: (scheme: string) => call("opens_scheme", { scheme }).catch(() => null),
    preparePlayback: (): Promise<void> => Promise.resolve(),
    speak: (clip: Clip): Promise<SpeakAnswer> => speaker(clip),

    listenWithReplay,
  };

  // An older build kept the chosen call source here; nothing reads it any more.
  try {
    around.storage()?.removeItem(OLD_SOURCE_KEY);
  } catch {
    // Storage that refuses has nothing of ours to clear.
  }
  around
    .listen("vesk://upload-reach", (payload) => {
      const p = isObject(payload) ? payload : {};
      hooks.uploadReach({ recordingId: p.recordingId, sent: p.sent, total: p.total });
    })
    .catch(() => {
      // Without a shell bridge there are no uploads to follow.
    });

  return platform;
}

export type DesktopPlatformCore = ReturnType<typeof createDesktopPlatform>;

/** The settings sections, screens and counters the desktop's own modules hand in. */
export interface DesktopSlots {
  hostSettings?: (say: (text: string, bad?: boolean) => void) => unknown;
  hostDictation?: (say: (text: string, bad?: boolean) => void, options: { doors: unknown; cleanup: unknown }) => unknown;
  /** The history's messages go below the row concerned: `anchor` is the element they follow. */
  hostDictations?: (say: (text: string, bad?: boolean, anchor?: Element | null) => void) => unknown;
  dictationCount?: () => Promise<number> | number;
  heyKey?: () => string | null;
  hostRecordDevices?: (say: (text: string, bad?: boolean) => void) => unknown;
  permissions?: unknown;
}

export type DesktopPlatform = DesktopPlatformCore & DesktopSlots;

/** Hands a desktop module's section, screen or counter to the platform. */
export function fillSlot<K extends keyof DesktopSlots>(target: DesktopPlatform, name: K, value: DesktopSlots[K]): void {
  const slots: DesktopSlots = target;
  slots[name] = value;
}
