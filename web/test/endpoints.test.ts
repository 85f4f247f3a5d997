// The endpoint catalogue over real HTTP to the fake account server: each call's method, path
// (placeholders percent-encoded), body as the fake received it, and the value it resolves with;
// then the rows with special cases.
// @vitest-environment jsdom
import { afterAll, beforeAll, beforeEach, describe, expect, it } from "vitest";
import { configureClient } from "../main/api";
import { ApiError } from "../main/api-error";
import * as api from "../main/endpoints";
import { SessionStore } from "../main/session";
import { FakeAccountServer, type Reply } from "./harness/account-server";

const TOKEN = "vesk_tok_catalogue_0123456789abcdef";
const OTHER = "vesk_tok_catalogue_other_0123456789";
const ODD = "a b/c?d"; // an id that must be encoded
const E = encodeURIComponent(ODD);

const server = new FakeAccountServer();
let store: SessionStore;
let reply: Reply;
let deleted: Set<string>;
let refused: string[];

beforeAll(async () => {
  await server.start();
  server.routeOthers(() => reply);
});

afterAll(async () => {
  await server.stop();
});

beforeEach(() => {
  server.requests.splice(0);
  localStorage.clear();
  reply = { json: {} };
  deleted = new Set();
  refused = [];
  store = new SessionStore({
    storage: () => localStorage,
    identify: () => {},
    resetAnalytics: () => {},
    track: () => {},
    reportFailure: (_k, e) => String(e),
  });
  store.adoptSession({ token: TOKEN, user: { id: "u1" } });
  configureClient({ apiBase: () => server.url, session: store, lang: () => "en", storage: () => localStorage, sleep: async () => {} });
  api.setCatalogueHook("deletedHere", (id) => deleted.has(id));
  api.setCatalogueHook("markDeleted", (id) => void deleted.add(id));
  api.setCatalogueHook("refuseAudioOf", (id) => void refused.push(id));
  api.setCatalogueHook("surface", () => "windows");
});

type Row = [string, () => Promise<unknown>, string, string, unknown, unknown, unknown];

/** Name, call, method, path with query, body sent (undefined: none), answer, value resolved. */
const ROWS: Row[] = [
  ["sessions", () => api.listSessions(), "GET", "/v1/sessions", undefined, { sessions: [1] }, [1]],
  ["end a session", () => api.endSession(ODD), "DELETE", `/v1/sessions/${E}`, undefined, {}, {}],
  ["end all sessions", () => api.endAllSessions(), "DELETE", "/v1/sessions", undefined, { revoked: 3 }, 3],
  ["identities", () => api.listIdentities(), "GET", "/v1/identities", undefined, { identities: [] }, []],
  ["claim an identity", () => api.claimIdentity("c1"), "POST", "/v1/identities/claim", { code: "c1" }, { linked: true }, true],
  ["remove an identity", () => api.removeIdentity("i1"), "DELETE", "/v1/identities/i1", undefined, { provider: "google" }, "google"],
  ["calendars", () => api.listCalendars(), "GET", "/v1/calendars", undefined, { calendars: ["c"] }, ["c"]],
  ["connect a calendar", () => api.connectCalendar({ provider: "google", client_id: "x", redirect_uri: "r" }), "POST", "/v1/calendars/connect",
    { provider: "google", client_id: "x", redirect_uri: "r", hint: null }, { url: "https://o/a" }, "https://o/a"],
  ["claim a calendar", () => api.claimCalendar("k"), "POST", "/v1/calendars/claim", { code: "k" }, { calendar: { id: 1 } }, { id: 1 }],
  ["remove a calendar", () => api.removeCalendar(ODD), "DELETE", `/v1/calendars/${E}`, undefined, {}, {}],
  ["a brief", () => api.calendarBrief("e 1", "a1"), "GET", "/v1/calendar/brief?event=e%201&account=a1", undefined, { brief: 1 }, { brief: 1 }],
  ["a brief without account", () => api.calendarBrief("e1"), "GET", "/v1/calendar/brief?event=e1", undefined, {}, {}],
  ["upcoming", () => api.upcoming(), "GET", "/v1/calendar/upcoming", undefined, {}, {}],
  ["upcoming hours", () => api.upcoming(6), "GET", "/v1/calendar/upcoming?hours=6", undefined, {}, {}],
  ["scheduled", () => api.calendarScheduled([1]), "POST", "/v1/calendar/scheduled", { cards: [1], answered: [] }, {}, {}],
  ["connect the mailbox", () => api.connectMailbox({ client_id: "x", redirect_uri: "r", hint: "h", want: "send", state: "s" }), "POST",
    "/v1/mailbox/connect", { client_id: "x", redirect_uri: "r", hint: "h", want: "send", state: "s" }, { url: "u" }, "u"],
  ["claim the mailbox", () => api.claimMailbox("k"), "POST", "/v1/mailbox/claim", { code: "k" }, {}, {}],
  ["me", () => api.me(), "GET", "/v1/me", undefined, { id: "u1" }, { id: "u1" }],
  ["deletion", () => api.deletionState(), "GET", "/v1/me/deletion", undefined, {}, {}],
  ["delete the account", () => api.deleteAccount(), "DELETE", "/v1/me", undefined, {}, {}],
  ["voices", () => api.setVoices(true, "w", "bg"), "PUT", "/v1/me/voices", { on: true, wording: "w", lang: "bg" }, { voices: 1 }, 1],
  ["notice", () => api.noticeSeen("k"), "POST", "/v1/me/notice", { key: "k" }, { seen: ["k"] }, ["k"]],
  ["reminder", () => api.setReminder("mail", 10, "me"), "PUT", "/v1/me/reminder", { how: "mail", leadMin: 10, who: "me" }, { reminder: 2 }, 2],
  ["privacy setting", () => api.setPrivacy(false), "PUT", "/v1/me/privacy", { improve: false }, { privacy: 3 }, 3],
  ["calls button", () => api.setCallsButton(true), "PUT", "/v1/me/calls-button", { on: true }, { on: true }, true],
  ["notes nudge", () => api.setNotesNudge(false, "mail"), "PUT", "/v1/me/notes-nudge", { on: false, via: "mail" }, { on: false }, false],
  ["to-do destination", () => api.setTodoDest("todoist"), "PUT", "/v1/me/todo-dest", { dest: "todoist" }, { dest: "todoist" }, "todoist"],
  ["send from", () => api.setSendFrom("own"), "PUT", "/v1/me/send-from", { route: "own" }, {}, {}],
  ["summary hook", () => api.setSummaryHook("https://h"), "PUT", "/v1/me/summary-hook", { url: "https://h" }, { destination: "h" }, "h"],
  ["summary hook with a key", () => api.setSummaryHook("https://h", "k"), "PUT", "/v1/me/summary-hook", { url: "https://h", key: "k" }, { destination: "h" }, "h"],
  ["test the hook", () => api.testSummaryHook(), "POST", "/v1/me/summary-hook/test", undefined, {}, {}],
  ["remove the hook", () => api.removeSummaryHook(), "DELETE", "/v1/me/summary-hook", undefined, {}, {}],
  ["dictation", () => api.setDictation(true), "PUT", "/v1/me/dictation", { on: true }, { dictationOn: true }, true],
  ["recording limit", () => api.setRecordingLimit(4), "PUT", "/v1/me/recording-limit", { hours: 4 }, { recordingLimitHours: 4 }, 4],
  ["aloud", () => api.setAloud("always"), "PUT", "/v1/me/aloud", { aloud: "always" }, { aloud: "always" }, "always"],
  ["audio keep", () => api.setAudioKeep(30), "PUT", "/v1/me/audio-keep", { days: 30, confirmed: 0 }, { days: 30 }, { ok: true, days: 30 }],
  ["org audio keep", () => api.setOrgAudioKeep("o 1", 7, 1), "PUT", "/v1/orgs/audio-keep?org=o%201", { days: 7, confirmed: 1 }, {}, { ok: true }],
  ["phone", () => api.phone(), "GET", "/v1/me/phone", undefined, { number: "+1" }, { number: "+1" }],
  ["phone settings", () => api.setPhone({ announce: true }), "PUT", "/v1/me/phone", { announce: true }, {}, {}],
  ["phone proof", () => api.proveNumber("+359"), "POST", "/v1/me/phone/proof", { number: "+359" }, {}, {}],
  ["phone code", () => api.proveCode("1234"), "POST", "/v1/me/phone/proof/code", { code: "1234" }, {}, {}],
  ["phone login", () => api.phoneLogin(), "POST", "/v1/me/phone/login", "{}", {}, {}],
  ["api keys", () => api.listApiKeys(), "GET", "/v1/api-keys", undefined, { keys: [] }, []],
  ["make an api key", () => api.makeApiKey("n"), "POST", "/v1/api-keys", { name: "n" }, { key: "s" }, { key: "s" }],
  ["remove an api key", () => api.removeApiKey(ODD), "DELETE", `/v1/api-keys/${E}`, undefined, {}, {}],
  ["accounts", () => api.listAccounts(), "GET", "/v1/accounts", undefined, { accounts: [], signin: null, x: 1 }, { accounts: [], signin: null }],
  ["switch", () => api.switchAccount("a2"), "POST", "/v1/accounts/switch", { account: "a2" },
    { token: "t", user: { id: "a2" }, accounts: [], signin: null }, { token: "t", user: { id: "a2" }, accounts: [], signin: null }],
  ["opened", () => api.accountsOpened(), "POST", "/v1/accounts/opened", undefined, {}, {}],
  ["account for", () => api.accountFor(ODD), "GET", `/v1/accounts/for/${E}`, undefined, { account: "u2" }, "u2"],
  ["account for ask", () => api.accountForAsk("q1"), "GET", "/v1/accounts/for-ask/q1", undefined, { account: null }, null],
  ["my org", () => api.myOrg(), "GET", "/v1/orgs/me", undefined, { org: { id: "o" } }, { id: "o" }],
  ["auto admit", () => api.setAutoAdmit("o1", true), "PUT", "/v1/orgs/auto-admit?org=o1", { on: true }, { autoAdmit: true }, true],
  ["invitation", () => api.acceptInvitation("i1"), "POST", "/v1/orgs/invitation/i1", undefined, {}, {}],
  ["invite link", () => api.inviteLink(ODD), "GET", `/v1/orgs/invite-link/${E}`, undefined, {}, {}],
  ["use invite link", () => api.useInviteLink("c"), "POST", "/v1/orgs/invite-link/c", undefined, {}, {}],
  ["invite", () => api.invite("a@b.c"), "POST", "/v1/orgs/invites", { email: "a@b.c" }, { invite: { id: 1 } }, { id: 1 }],
  ["invites", () => api.listInvites(), "GET", "/v1/orgs/invites", undefined, { invites: [2] }, [2]],
  ["remove invite", () => api.removeInvite("i1"), "DELETE", "/v1/orgs/invites/i1", undefined, {}, {}],
  ["resend invite", () => api.resendInvite("i1"), "POST", "/v1/orgs/invites/i1/resend", undefined, {}, {}],
  ["leave", () => api.removeMember("me", "o1"), "DELETE", "/v1/orgs/members/me?org=o1", undefined, {}, {}],
  ["role", () => api.setRole("u 2", "o1", "admin"), "PUT", "/v1/orgs/members/u%202/role?org=o1", { role: "admin" }, {}, {}],
  ["admins told", () => api.adminsTold([{ userId: "u2", since: 5 }]), "POST", "/v1/orgs/admins/told", { admins: [{ userId: "u2", since: 5 }] }, {}, {}],
  ["work e-mail", () => api.workEmail("a@b.c", "bg"), "POST", "/v1/work-email", { email: "a@b.c", lang: "bg" }, {}, {}],
  ["work e-mail code", () => api.confirmWorkEmail("a@b.c", "12"), "POST", "/v1/work-email/confirm", { email: "a@b.c", code: "12" }, {}, {}],
  ["join request", () => api.requestToJoin(), "POST", "/v1/orgs/requests", undefined, { request: { id: "q" }, admitted: "yes", mailed: true },
    { id: "q", admitted: false, mailed: true }],
  ["join requests", () => api.listJoinRequests(), "GET", "/v1/orgs/requests", undefined, { requests: [] }, { requests: [] }],
  ["approve", () => api.approveJoinRequest("q"), "POST", "/v1/orgs/requests/q/approve", undefined, {}, {}],
  ["refuse", () => api.refuseJoinRequest("q"), "DELETE", "/v1/orgs/requests/q", undefined, {}, {}],
  ["org settings", () => api.orgSettings("o1"), "GET", "/v1/orgs/settings?org=o1", undefined, {}, {}],
  ["org setting", () => api.setOrgSetting("o1", "k/1", "on", 3), "PUT", "/v1/orgs/settings/k%2F1?org=o1", { state: "on", value: 3 }, {}, {}],
  ["bring meetings", () => api.bringMeetings(4), "POST", "/v1/orgs/me/bring-meetings", { count: 4 }, {}, {}],
  ["recordings", () => api.listRecordings(), "GET", "/v1/recordings", undefined, { recordings: [{ id: "a" }] }, [{ id: "a" }]],
  ["recordings, whole query", () => api.listRecordings({ scope: "org", workspace: "w 1", label: "l1" }), "GET",
    "/v1/recordings?scope=org&workspace=w%201&label=l1", undefined, { recordings: [] }, []],
  ["recordings, workspace without the org", () => api.listRecordings({ workspace: "w1", label: "l1" }), "GET", "/v1/recordings?label=l1",
    undefined, { recordings: [] }, []],
  ["a recording", () => api.recording(ODD), "GET", `/v1/recordings/${E}`, undefined, { id: ODD }, { id: ODD }],
  ["exists", () => api.recordingExists("r1", "w2"), "GET", "/v1/recordings/r1?walk=w2", undefined, {}, true],
  ["visibility", () => api.changeRecording("r1", { visibility: "org" }), "PATCH", "/v1/recordings/r1", { visibility: "org" }, {}, {}],
  ["notes", () => api.changeRecording("r1", { notes: "n", notesTimeline: [] }), "PATCH", "/v1/recordings/r1", { notes: "n", notesTimeline: [] }, {}, {}],
  ["invite to", () => api.changeRecording("r1", { invite: "i", event: undefined }), "PATCH", "/v1/recordings/r1", { invite: "i", event: null }, {}, {}],
  ["title", () => api.changeRecording("r1", { title: "T" }), "PATCH", "/v1/recordings/r1", { title: "T" }, {}, {}],
  ["segments", () => api.segments("r1"), "GET", "/v1/recordings/r1/segments", undefined, { segments: [] }, { segments: [] }],
  ["split", () => api.split("r1", 30), "POST", "/v1/recordings/r1/split", { at: 30 }, {}, {}],
  ["one meeting", () => api.keepOneMeeting("r1"), "POST", "/v1/recordings/r1/split-suggestion", { answer: "one" }, {}, {}],
  ["speaker", () => api.nameSpeaker("r1", "speaker_1", "Ann"), "PUT", "/v1/recordings/r1/speakers", { label: "speaker_1", name: "Ann" }, { speakers: [1] }, [1]],
  ["speaker confirmed", () => api.nameSpeaker("r1", "speaker_1", "Ann", true), "PUT", "/v1/recordings/r1/speakers",
    { label: "speaker_1", name: "Ann", confirm: true }, { speakers: [] }, []],
  ["refuse a speaker", () => api.refuseSpeaker("r1", "speaker_2"), "POST", "/v1/recordings/r1/speakers/refuse", { label: "speaker_2" }, { speakers: [2] }, [2]],
  ["transcript", () => api.sendTranscript("r1", "t", "n"), "POST", "/v1/recordings/r1/transcript", { text: "t", name: "n" }, {}, {}],
  ["process", () => api.processRecording("r1"), "POST", "/v1/recordings/r1/process", {}, {}, {}],
  ["recording mark", () => api.markRecording("r1"), "POST", "/v1/recordings/r1/recording", undefined, {}, {}],
  ["lost", () => api.markLost("r1"), "POST", "/v1/recordings/r1/lost", undefined, {}, {}],
  ["still", () => api.stillRecording("r1", "limit", { sec: 5 }), "POST", "/v1/recordings/r1/still", { trigger: "limit", sec: 5 }, {}, {}],
  ["answer", () => api.remoteAnswer("r1", "stop"), "POST", "/v1/recordings/r1/answer", { answer: "stop" }, {}, {}],
  ["notes mail", () => api.notesMail("r1"), "GET", "/v1/recordings/r1/notes-mail", undefined, {}, {}],
  ["notes mail check", () => api.checkNotesMail("r1"), "GET", "/v1/recordings/r1/notes-mail?check=1", undefined, {}, {}],
  ["send notes mail", () => api.sendNotesMail("r1", { to: ["a"], letter: "l", remove: [], checked: true }), "POST", "/v1/recordings/r1/notes-mail",
    { to: ["a"], letter: "l", remove: [], checked: true, from: "screen" }, {}, {}],
  ["recording hook", () => api.recordingSummaryHook("r1"), "GET", "/v1/recordings/r1/summary-hook", undefined, {}, {}],
  ["send hook", () => api.sendSummaryHook("r1", { remove: false, checked: true, to: "h" }), "POST", "/v1/recordings/r1/summary-hook",
    { remove: false, checked: true, to: "h" }, {}, {}],
  ["promises", () => api.promises("r1"), "GET", "/v1/recordings/r1/promises", undefined, {}, {}],
  ["send a promise", () => api.sendPromise("r1", "p 1", { to: "a", files: [], letter: "l" }), "POST", "/v1/recordings/r1/promises/p%201",
    { to: "a", files: [], letter: "l" }, {}, {}],
  ["task", () => api.promiseTask("r1", "p1"), "POST", "/v1/recordings/r1/promises/p1/task", undefined, {}, {}],
  ["reminder on", () => api.promiseReminder("r1", "p1"), "POST", "/v1/recordings/r1/promises/p1/reminder", undefined, {}, {}],
  ["reminder moved", () => api.movePromiseReminder("r1", "p1", 9), "PUT", "/v1/recordings/r1/promises/p1/reminder", { at: 9 }, {}, {}],
  ["reminder off", () => api.removePromiseReminder("r1", "p1", 9, "c"), "DELETE", "/v1/recordings/r1/promises/p1/reminder", { at: 9, code: "c" }, {}, {}],
  ["remove a promise", () => api.removePromise("r1", "p1"), "DELETE", "/v1/recordings/r1/promises/p1", undefined, {}, {}],
  ["make a link", () => api.makeLink("r1"), "POST", "/v1/recordings/r1/link", undefined, { link: { token: "t" } }, { token: "t" }],
  ["change a link", () => api.changeLink("r1", "view", "t"), "PATCH", "/v1/recordings/r1/link", { level: "view", token: "t" }, { link: 2 }, 2],
  ["remove a link", () => api.removeLink("r1", "t"), "DELETE", "/v1/recordings/r1/link", { token: "t" }, {}, null],
  ["remove the link", () => api.removeLink("r1"), "DELETE", "/v1/recordings/r1/link", undefined, { link: { id: 1 } }, { id: 1 }],
  ["links", () => api.listLinks(), "GET", "/v1/links", undefined, { links: [1, 2] }, [1, 2]],
  ["keep shared", () => api.keepShared("t/1"), "POST", "/v1/shared/t%2F1/keep", undefined, {}, {}],
  ["report", () => api.reportRecording("r1", "bad"), "POST", "/v1/recordings/r1/report", { note: "bad", surface: "windows" }, {}, {}],
  ["people", () => api.listPeople(), "GET", "/v1/people", undefined, { people: [3] }, [3]],
  ["a person", () => api.person("p1"), "GET", "/v1/people/p1", undefined, { id: "p1", meetings: [{ id: "m" }] }, { id: "p1", meetings: [{ id: "m" }] }],
  ["rename", () => api.renamePerson("p1", "Ann"), "PATCH", "/v1/people/p1", { name: "Ann" }, {}, {}],
  ["rename and merge", () => api.renamePerson("p1", "Ann", "p2"), "PATCH", "/v1/people/p1", { name: "Ann", merge: "p2" }, {}, {}],
  ["merge", () => api.mergePerson("p1", "p2"), "POST", "/v1/people/p1/merge", { into: "p2" }, {}, {}],
  ["unmerge", () => api.unmergePerson("p1"), "POST", "/v1/people/p1/unmerge", undefined, {}, {}],
  ["notes about", () => api.notesAbout("p 1"), "GET", "/v1/notes?person=p%201", undefined, { notes: [] }, []],
  ["add a note", () => api.addNote("t", ["p1"]), "POST", "/v1/notes", { text: "t", people: ["p1"] }, {}, {}],
  ["remove a note", () => api.removeNote("n1"), "DELETE", "/v1/notes/n1", undefined, {}, {}],
  ["search", () => api.search("a&b"), "GET", "/v1/search?q=a%26b&limit=12", undefined, { results: [] }, { results: [] }],
  ["search the org", () => api.search("x", 5, "org"), "GET", "/v1/search?q=x&limit=5&scope=org", undefined, { results: [] }, { results: [] }],
  ["feedback", () => api.sendFeedback({ text: "hi" }), "POST", "/v1/feedback", { text: "hi" }, {}, {}],
  ["block", () => api.block("u2"), "POST", "/v1/blocks", { userId: "u2" }, { blocked: true }, true],
  ["unblock", () => api.unblock("u2"), "DELETE", "/v1/blocks/u2", undefined, {}, {}],
  ["blocks", () => api.listBlocks(), "GET", "/v1/blocks", undefined, { blocks: [] }, []],
  ["a call", () => api.startCall("+1", "Ann"), "POST", "/v1/calls", { to: "+1", name: "Ann" }, { call: { id: "c" } }, { id: "c" }],
  ["a ringing call", () => api.startCall("+1", "Ann", true), "POST", "/v1/calls", { to: "+1", name: "Ann", ring: true }, { call: 1 }, 1],
  ["calls", () => api.listCalls(), "GET", "/v1/calls", undefined, { calls: [] }, []],
  ["call state", () => api.callState("c1"), "GET", "/v1/calls/c1", undefined, { call: 2 }, 2],
  ["end a call", () => api.endCall("c1"), "DELETE", "/v1/calls/c1", undefined, { call: 3 }, 3],
  ["decline", () => api.declineCall("c1"), "POST", "/v1/calls/c1/decline", "{}", {}, {}],
];

describe("the endpoint catalogue", () => {
  it.each(ROWS)("%s", async (_name, run, method, path, body, answer, expected) => {
    reply = { json: answer };
    expect(await run()).toEqual(expected);
    expect(server.requests).toHaveLength(1);
    const [request] = server.requests;
    expect([request!.method, request!.path + request!.query]).toEqual([method, path]);
    if (body === undefined) expect(request!.body).toBe("");
    else if (typeof body === "string") expect(request!.body).toBe(body);
    else expect(JSON.parse(request!.body)).toEqual(body);
    expect(request!.headers.authorization).toBe(`Bearer ${TOKEN}`);
  });
});

describe("the catalogue's special cases", () => {
  it("audio keep: a 409 with a count resolves unconfirmed; other failures are thrown", async () => {
    reply = { status: 409, json: { error: "would remove", wouldRemove: 12, dictations: 3 } };
    expect(await api.setAudioKeep(1)).toEqual({ ok: false, wouldRemove: 12, dictations: 3 });
    reply = { status: 409, json: { error: "would remove", wouldRemove: 2, dictations: "many" } };
    expect(await api.setOrgAudioKeep("o", 1)).toEqual({ ok: false, wouldRemove: 2, dictations: 0 });
    reply = { status: 409, json: { error: "conflict" } };
    await expect(api.setAudioKeep(1)).rejects.toMatchObject({ status: 409, message: "conflict" });
    reply = { status: 500, json: { error: "broke", wouldRemove: 1 } };
    await expect(api.setAudioKeep(1)).rejects.toMatchObject({ status: 500 });
  });

  it("a refused call that names the call under way resolves with it", async () => {
    reply = { status: 409, json: { error: "already calling", call: { id: "c9" } } };
    expect(await api.startCall("+1", "Ann")).toEqual({ id: "c9" });
    reply = { status: 402, json: { error: "no credit" } };
    await expect(api.startCall("+1", "Ann")).rejects.toBeInstanceOf(ApiError);
  });

  it("links that are not a list fail with the exact sentence", async () => {
    reply = { json: { links: { a: 1 } } };
    await expect(api.listLinks()).rejects.toThrow("the server did not answer with a list of links");
  });

  it.each([204, 404, 410])("deleting a meeting answered %s counts as done and marks it", async (status) => {
    reply = status === 204 ? { status, text: "" } : { status, json: { error: "gone" } };
    await api.deleteRecording("m1");
    expect([...deleted]).toEqual(["m1"]);
    expect(refused).toEqual(["m1"]);
  });

  it("a delete refused otherwise is thrown and marks nothing", async () => {
    reply = { status: 403, json: { error: "not yours" } };
    await expect(api.deleteRecording("m1")).rejects.toMatchObject({ status: 403 });
    expect(deleted.size).toBe(0);
  });

  it("meetings deleted here during this run leave the lists, the person and the search", async () => {
    deleted.add("gone");
    reply = { json: { recordings: [{ id: "gone" }, { id: "kept" }], meetings: [{ id: "gone" }, { id: "k2" }], results: [{ id: "gone" }, { id: "k3" }] } };
    expect(await api.listRecordings()).toEqual([{ id: "kept" }]);
    expect((await api.person("p")).meetings).toEqual([{ id: "k2" }]);
    expect((await api.search("q")).results).toEqual([{ id: "k3" }]);
  });

  it("the existence check is false on any refusal and throws what is not one", async () => {
    reply = { status: 404, json: { error: "no" } };
    expect(await api.recordingExists("r1")).toBe(false);
    const url = server.url;
    configureClient({ apiBase: () => "http://127.0.0.1:1" });
    await expect(api.recordingExists("r1")).rejects.toBeInstanceOf(TypeError);
    configureClient({ apiBase: () => url });
  });

  it("a new recording: a minted id, the owner remembered first, the owner's token, the surface last", async () => {
    store.storeAccountKey("u2", OTHER);
    reply = { json: { id: "x" } };
    await api.createRecording({ startedAt: 5, notes: "", extra: { source: "room" }, autoTitle: "Call in Zoom", keepPrivate: true, owner: "u2" });
    await api.createRecording({ id: "fixed", startedAt: 6, notes: "n", startedAtSource: "clock", keepPrivate: false });
    const [first, second] = server.requests;
    const body = JSON.parse(first!.body) as Record<string, unknown>;
    expect(Object.keys(body)).toEqual(["id", "startedAt", "notes", "source", "autoTitle", "keepPrivate", "surface"]);
    expect(body.id).toMatch(/^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/);
    expect(body).toMatchObject({ startedAt: 5, notes: "", source: "room", autoTitle: "Call in Zoom", keepPrivate: true, surface: "windows" });
    expect(first!.headers.authorization).toBe(`Bearer ${OTHER}`);
    expect(store.ownerOf(body.id as string)).toBe("u2");
    expect(JSON.parse(second!.body)).toEqual({ id: "fixed", startedAt: 6, notes: "n", startedAtSource: "clock", surface: "windows" });
    expect(second!.headers.authorization).toBe(`Bearer ${TOKEN}`);
    await expect(api.createRecording({ startedAt: 1, notes: "", owner: "u9" })).rejects.toThrow(
      "this device holds no key to the account that recorded it",
    );
    expect(server.requests).toHaveLength(2);
  });
});
