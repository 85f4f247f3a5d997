#include "capture/day_plan.h"

#include <algorithm>
#include <cmath>
#include <numeric>

namespace vesk::capture {

namespace {

// Every lookup takes the first piece with the index, so a doubled index never splits a piece.
Piece* find_piece(Plan& plan, uint32_t index) {
  for (auto& p : plan.pieces)
    if (p.index == index) return &p;
  return nullptr;
}

Meeting new_meeting(const IdSource& new_id, double started_at) {
  Meeting m;
  m.id = new_id();
  m.started_at = started_at;
  return m;
}

// A difference that is not a number (a time that is not one) is never a gap.
bool is_gap(double later, double earlier) { return later - earlier >= kSilenceGapSec; }

// Closes the open meeting, if any, into `out`.
void close_open(Plan& plan, std::string_view reason, std::optional<double> closed_at, std::vector<Meeting>& out) {
  if (!plan.open) return;
  Meeting m = std::move(*plan.open);
  plan.open.reset();
  out.push_back(close_meeting(plan, std::move(m), reason, closed_at));
}

}  // namespace

std::vector<Meeting> plan_day(Plan& plan, uint32_t index, double ended_at, std::optional<double> duration_sec,
                              Verdict verdict, const IdSource& new_id) {
  std::vector<Meeting> closed;
  Piece* piece = find_piece(plan, index);
  if (!piece) return closed;
  piece->ended_at = ended_at;
  piece->duration_sec = duration_sec;
  piece->verdict = verdict;
  const double start = piece->started_at;
  const double rate = piece->rate;
  const double dur = duration_sec.value_or(0.0);

  if (is_kept(verdict)) {
    plan.kept_sec += dur;
    plan.kept_pieces += 1;
  } else {
    plan.silent_sec += dur;
    plan.silent_pieces += 1;
  }

  switch (verdict) {
    case Verdict::unreadable: {
      // A piece that could not be judged may hold speech: it is filed alone, and whatever was
      // being built ends where it begins.
      close_open(plan, "unreadable", start, closed);
      Meeting alone = new_meeting(new_id, start);
      alone.pieces.push_back(index);
      piece->meeting = alone.id;
      plan.last_heard_at = ended_at;
      closed.push_back(close_meeting(plan, std::move(alone), "unreadable", ended_at));
      break;
    }
    case Verdict::speech: {
      if (plan.open && plan.last_heard_at && is_gap(start, *plan.last_heard_at))
        close_open(plan, "silence", *plan.last_heard_at + kSilenceGapSec, closed);
      if (plan.open && !plan.open->pieces.empty()) {
        const Piece* first = find_piece(plan, plan.open->pieces.front());
        // A rate that is not a number differs from every rate, itself included.
        if (first && !(first->rate == rate)) close_open(plan, "rate", start, closed);
      }
      if (plan.open && plan.open->pieces.size() >= kMeetingSize) close_open(plan, "max_pieces", start, closed);
      if (!plan.open) plan.open = new_meeting(new_id, start);
      plan.open->pieces.push_back(index);
      piece->meeting = plan.open->id;
      plan.last_heard_at = ended_at;
      break;
    }
    case Verdict::silent:
    case Verdict::writing:
      // Measured from the piece's end: the whole silent piece counts towards the gap.
      if (plan.open && plan.last_heard_at && is_gap(ended_at, *plan.last_heard_at))
        close_open(plan, "silence", *plan.last_heard_at + kSilenceGapSec, closed);
      break;
  }
  return closed;
}

Meeting close_meeting(Plan& plan, Meeting meeting, std::string_view reason, std::optional<double> closed_at) {
  meeting.closed_by = std::string(reason);
  meeting.closed_at = closed_at;
  std::vector<Span> spans;
  for (uint32_t index : meeting.pieces) {
    const Piece* p = find_piece(plan, index);
    if (!p) continue;
    const double dur = p->duration_sec.value_or(0.0);
    spans.push_back({p->started_at, dur});
    meeting.duration_sec += dur;
    const double wall = p->ended_at.value_or(p->started_at) - p->started_at;
    // A piece that ended before it started, or a time that is not a number, adds nothing.
    if (wall > 0) meeting.wall_sec += wall;
  }
  meeting.spans = std::move(spans);
  plan.meetings_closed += 1;
  plan.closed.push_back(meeting);
  return meeting;
}

std::vector<Meeting> close_plan(Plan& plan, std::string_view reason, std::optional<double> closed_at,
                                bool keep_held, double day_started_at, const IdSource& new_id) {
  std::vector<Meeting> closed;
  if (plan.open) {
    close_open(plan, reason, closed_at, closed);
    return closed;
  }
  if (!keep_held || plan.meetings_closed != 0) return closed;

  // Notes: a day that heard no meeting keeps its held pieces as meetings of their own, in index
  // order, split where the rate changes or a meeting is full.
  std::vector<size_t> order(plan.pieces.size());
  std::iota(order.begin(), order.end(), size_t{0});
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return plan.pieces[a].index < plan.pieces[b].index; });

  std::optional<Meeting> group;
  double group_rate = 0;
  for (size_t pos : order) {
    Piece& p = plan.pieces[pos];
    const bool held = p.verdict == Verdict::silent && !p.meeting &&
                      !(p.started_at < day_started_at - kHeldMarginSec) && p.duration_sec && *p.duration_sec > 0;
    if (!held) continue;
    const bool joins = group && group_rate == p.rate && group->pieces.size() < kMeetingSize;
    if (!joins) {
      if (group) closed.push_back(close_meeting(plan, std::move(*group), "notes", closed_at));
      group = new_meeting(new_id, p.started_at);
      group_rate = p.rate;
    }
    group->pieces.push_back(p.index);
    p.meeting = group->id;
  }
  if (group) closed.push_back(close_meeting(plan, std::move(*group), "notes", closed_at));
  return closed;
}

}  // namespace vesk::capture
