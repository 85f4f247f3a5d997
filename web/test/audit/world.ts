// A rich account on the fake account server, for looking at every screen with something in it:
// meetings over several days with and without transcripts and summaries, a title too long for
// any window, labels, a team with its spaces, people, a conversation, today's calendar and a
// meeting app in a call.
import type { Account } from "../harness/account-model";
import type { FakeAccountServer } from "../harness/account-server";
import type { FakeBackend } from "../harness/backend";

export const LONG_TITLE =
  "Quarterly planning with the regional sales leads, the product group and finance about the spring launch budget";

export interface RichWorld {
  session: { account: Account; token: string };
  /** Someone signing in for the first time, with no calendar yet: the calendar welcome greets them. */
  newcomer: { account: Account; token: string };
  /** A meeting with a transcript and a summary. */
  full: string;
  /** A meeting with neither. */
  bare: string;
  person: string;
}

export function richWorld(server: FakeAccountServer, now = Date.now()): RichWorld {
  server.modelRoutes().peopleRoutes().calendarRoutes().askRoutes();
  const model = server.model;
  const session = model.addAccount({ name: "Ada Lovelace", email: "ada@vesk.local" });
  const colleague = model.addAccount({ name: "Grace Hopper", email: "grace@vesk.local" }).account;
  const me = session.account;
  // The same person's team account beside their own: the rail's account button opens the switcher.
  const work = model.addAccount({ name: "Ada Lovelace", email: "ada@engines.local" }).account;
  model.group(me.id, work.id);
  const org = model.places.addOrg("Analytical Engines", me, [colleague]);
  const board = model.places.addSpace(org, "Board", me, [colleague]);
  const hiring = { id: "lbl_hiring", owner: org.id, name: "Hiring", colour: "green", description: "Interviews with candidates.", createdBy: me.id };
  const budget = { id: "lbl_budget", owner: org.id, name: "Budget", colour: "pink", description: "Money talk.", createdBy: me.id };
  model.places.labels.push(hiring, budget);
  model.addCalendar(me.id, "google", "ada@vesk.local");
  const newcomer = model.addAccount({ name: "Pat Okonkwo-Lindqvist", email: "pat.okonkwo-lindqvist@work.example" });
  model.addIdentity(newcomer.account.id, "microsoft", "pat.okonkwo-lindqvist@work.example");

  const day = 86_400_000;
  const at = (daysAgo: number, hour: number) => {
    const d = new Date(now - daysAgo * day);
    d.setHours(hour, 0, 0, 0);
    return d.toISOString();
  };
  const talk = (lines: [string, string][]) => lines.map(([speaker, text]) => `${speaker}: ${text}`).join("\n");
  const lines: [string, string][] = [
    ["speaker_0", "Let us go through the budget for the spring launch and the hiring plan."],
    ["speaker_1", "The budget holds if the launch moves to April, and we hire two engineers first."],
    ["speaker_0", "Then the budget review goes to the board next week."],
    ["speaker_1", "I will write the summary and send it round to everyone on Friday."],
  ];
  const summary = "## Decisions\n- The spring launch moves to April.\n- Two engineers are hired first.\n\n## Next steps\n- Ada sends the budget to the board.";
  const add = (id: string, fields: Record<string, unknown>) => model.addRecording(me.id, { id, status: "done", source: "room", durationSec: 1800, wallClockSec: 1800, ...fields });
  add("m_full", { title: "Budget review", startedAt: at(0, 10), summary, transcript: talk(lines), labelIds: [budget.id], workspaceIds: [board.id], speakers: [{ label: "speaker_0", name: "Ada Lovelace" }] });
  add("m_long", { title: LONG_TITLE, startedAt: at(0, 9), summary, transcript: talk(lines), labelIds: [hiring.id, budget.id] });
  add("m_bare", { title: "Quick sync", startedAt: at(1, 15) });
  add("m_hiring", { title: "Interview: backend engineer", startedAt: at(1, 11), summary: "The candidate is strong on budget tools.", transcript: talk(lines.slice(0, 2)), labelIds: [hiring.id] });
  add("m_older", { title: "Design review", startedAt: at(3, 14), summary, transcript: talk(lines) });
  for (let n = 0; n < 8; n++) add(`m_more${n}`, { title: `Weekly standup ${n + 1}`, startedAt: at(5 + n, 9), summary: "Short and quiet.", transcript: talk(lines.slice(0, 1)) });

  const person = server.people.addPerson(me.id, { name: "Maria Lopez", email: "maria@example.com", role: "Designer", meetings: [{ id: "m_full", title: "Budget review", startedAt: at(0, 10), durationSec: 1800 }] });
  server.people.addPerson(me.id, { name: "Jonas Keller", relationship: "Customer" });
  model.conversations.set("c1", { id: "c1", ownerId: me.id, title: "Launch budget", updatedAt: at(0, 8), preview: "What did we decide about April?", looking: null, questions: 1 });

  const soon = (minutes: number, title: string) => ({
    id: title.toLowerCase().replace(/\s+/g, "-"),
    accountId: me.id,
    title,
    startsAt: new Date(now + minutes * 60_000).toISOString(),
    endsAt: new Date(now + (minutes + 30) * 60_000).toISOString(),
    attendees: [{ name: "Ada Lovelace" }, { name: "Grace Hopper" }],
    briefHere: true,
  });
  server.people.briefs.set("design-critique", {
    notes: [{ text: "Ask Grace about the budget", createdAt: new Date(now - day).toISOString(), people: ["Grace Hopper"] }],
    written: { lines: ["Grace wants the numbers first."] },
    previous: { startsAt: new Date(now - 7 * day).toISOString(), durationSec: 2400, by: { name: "Grace Hopper" }, threads: ["The hiring plan"] },
    people: [{ name: "Grace Hopper", about: "CFO", line: "Met 4 times" }],
  });
  server.route("GET /v1/calendar/upcoming", server.authed(() => ({ json: { events: [soon(-2, "Standup"), soon(45, "Design critique")], connected: 1 } })));
  server.route("POST /v1/calendar/scheduled", { json: { ok: true } });
  return { session, newcomer, full: "m_full", bare: "m_bare", person: person.id };
}

/** The shell's answers for a desk with a meeting app in a call, so the call offer bar shows. */
export function answerDesk(backend: FakeBackend): FakeBackend {
  return backend
    .answer("plugin:capture|list_sources", [{ id: "zoom-1", name: "Zoom", meetingApp: true, active: true, inCall: true, micOpen: true }])
    .answer("offer_state", { front: true, recording: false })
    .answer("notice_status", { canPrompt: false, canAlert: false, canBreakFocus: false, status: "unsupported" })
    .answer("schedule_meeting_offers", [])
    .answer("withdraw_meeting_offers", null);
}
