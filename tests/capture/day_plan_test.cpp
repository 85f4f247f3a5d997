// The planning rules: judged pieces in, meetings out, and the day's close with notes.
#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

#include "capture/day_plan.h"

namespace vesk::capture {
namespace {

// Drives the planning rules with tables of cases and compares the whole resulting plan. Each row
// of plan_rows holds a starting plan and a list of judgements, which the test feeds one by one to
// plan_day on a single copy, so every call sees what the earlier ones left. The rows of
// close_plan_rows do the same for one call of close_plan, and close_meeting is also tested alone.
// Times are offsets from T0, and a fresh Counter for each row makes the meeting ids predictable.
constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double T0 = 1'765'700'000.0;  // whole seconds, so the gaps below are exact

// Ids "m1", "m2", … in the order they are asked for.
struct Counter {
  int next = 0;
  // The function keeps a pointer to this Counter, which must outlive it. The number lives in the
  // Counter, so asking for a new source before each call carries on with "m2" rather than starting
  // again at "m1".
  IdSource source() {
    return [this] { return "m" + std::to_string(++next); };
  }
};

// Plain equality would call two NaN values different; here they match, while an empty value never
// matches a present one.
bool same(const std::optional<double>& a, const std::optional<double>& b) {
  if (a.has_value() != b.has_value()) return false;
  if (!a) return true;
  return *a == *b || (std::isnan(*a) && std::isnan(*b));
}

// End, duration, verdict and meeting keep their defaults: this is a piece that has not been judged
// yet.
Piece piece_at(uint32_t index, double started_at, double rate = 48000.0) {
  Piece p;
  p.index = index;
  p.started_at = started_at;
  p.rate = rate;
  return p;
}

// `n` back-to-back pieces of 300 s, piece i starting at T0 + 300 i.
Plan pieces_in_a_row(uint32_t n) {
  Plan plan;
  // A piece's index is also its position in the list, so rows can change piece i through
  // pieces[i].
  for (uint32_t i = 0; i < n; ++i) plan.pieces.push_back(piece_at(i, T0 + 300.0 * i));
  return plan;
}

// The arguments of one plan_day call, in the same order. The end time comes from here, while the
// start is already in the plan.
struct Judged {
  uint32_t index;
  double ended_at;
  std::optional<double> duration_sec;
  Verdict verdict;
};

// A speech piece of the row fixture, ending 300 s after its start.
Judged speech(uint32_t i) { return {i, T0 + 300.0 * (i + 1), 300.0, Verdict::speech}; }

// Matched by position with the meetings closed during the row, so the order of closing is checked
// as well.
struct ClosedWant {
  std::string id;
  std::vector<uint32_t> pieces;
  std::string closed_by;
  std::optional<double> closed_at;
  std::vector<Span> spans;
  double duration_sec;
  double wall_sec;
};

struct OpenWant {
  std::string id;
  std::vector<uint32_t> pieces;
  double started_at;
};

// Rows fill this by position: first the two sums in seconds, then the three counts.
struct Totals {
  double kept_sec, silent_sec;
  uint32_t kept_pieces, silent_pieces, meetings_closed;
};

struct PlanRow {
  std::string name;
  Plan start;
  std::vector<Judged> judged;
  std::vector<ClosedWant> closed;
  std::optional<OpenWant> open;
  std::optional<double> last_heard_at;
  Totals totals;
  // An extra check on the finished plan, for what the common fields cannot express; it is skipped
  // when empty.
  std::function<void(const Plan&)> also = nullptr;
};

// The end is exclusive: row_spans(1, 2) is the single span of piece 1, starting at T0 + 300. The
// indices helper counts the same way.
std::vector<Span> row_spans(uint32_t from, uint32_t to) {
  std::vector<Span> spans;
  for (uint32_t i = from; i < to; ++i) spans.push_back({T0 + 300.0 * i, 300.0});
  return spans;
}

std::vector<uint32_t> indices(uint32_t from, uint32_t to) {
  std::vector<uint32_t> v;
  for (uint32_t i = from; i < to; ++i) v.push_back(i);
  return v;
}

std::vector<PlanRow> plan_rows() {
  std::vector<PlanRow> rows;

  {
    PlanRow r{"speech exactly 600 s after the last heard closes with silence", pieces_in_a_row(1)};
    // Piece 0 was last heard at T0 + 300, so a start at T0 + 900 leaves a gap of exactly 600 s,
    // and the limit itself already closes. The closing time is the new piece's start.
    r.start.pieces.push_back(piece_at(1, T0 + 900));
    r.judged = {speech(0), {1, T0 + 1200, 300.0, Verdict::speech}};
    r.closed = {{"m1", {0}, "silence", T0 + 900, row_spans(0, 1), 300, 300}};
    r.open = OpenWant{"m2", {1}, T0 + 900};
    r.last_heard_at = T0 + 1200;
    r.totals = {600, 0, 2, 0, 1};
    rows.push_back(r);
  }
  {
    PlanRow r{"speech 599.9 s after the last heard joins", pieces_in_a_row(1)};
    r.start.pieces.push_back(piece_at(1, T0 + 899.9));
    r.judged = {speech(0), {1, T0 + 1199.9, 300.0, Verdict::speech}};
    r.open = OpenWant{"m1", {0, 1}, T0};
    r.last_heard_at = T0 + 1199.9;
    r.totals = {600, 0, 2, 0, 0};
    rows.push_back(r);
  }
  {
    PlanRow r{"a silent piece ending 600 s after closes; the next speech opens anew", pieces_in_a_row(4)};
    // Silence is measured to the end of the silent piece: T0 + 899 is 599 s after the last heard
    // T0 + 300, and T0 + 900 is 600 s.
    r.judged = {speech(0),
                {1, T0 + 899, 300.0, Verdict::silent},    // 599 s: nothing yet
                {2, T0 + 900, std::nullopt, Verdict::silent},  // 600 s, and no duration
                speech(3)};
    r.closed = {{"m1", {0}, "silence", T0 + 900, row_spans(0, 1), 300, 300}};
    r.open = OpenWant{"m2", {3}, T0 + 900};
    r.last_heard_at = T0 + 1200;
    // Both silent pieces are counted, but the one without a duration adds nothing to the 300 s.
    r.totals = {600, 300, 2, 2, 1};
    r.also = [](const Plan& p) {
      EXPECT_FALSE(p.pieces[1].meeting);
      EXPECT_FALSE(p.pieces[2].meeting);
      EXPECT_FALSE(p.pieces[2].duration_sec);
      EXPECT_EQ(p.pieces[2].verdict, Verdict::silent);
    };
    rows.push_back(r);
  }
  {
    PlanRow r{"61 speech pieces: 60 closed by size at the 61st start, one open", pieces_in_a_row(61)};
    for (uint32_t i = 0; i < 61; ++i) r.judged.push_back(speech(i));
    // The 60th piece does not close the meeting by itself; the 61st does, at its own start of T0 +
    // 18000, and then opens the next one.
    r.closed = {{"m1", indices(0, 60), "max_pieces", T0 + 300.0 * 60, row_spans(0, 60), 18000, 18000}};
    r.open = OpenWant{"m2", {60}, T0 + 300.0 * 60};
    r.last_heard_at = T0 + 300.0 * 61;
    r.totals = {18300, 0, 61, 0, 1};
    rows.push_back(r);
  }
  {
    PlanRow r{"a change of rate closes at the new piece's start", pieces_in_a_row(3)};
    // The pieces follow each other without a gap, so only the rate can cause this closing.
    r.start.pieces[2].rate = 44100.0;
    r.judged = {speech(0), speech(1), speech(2)};
    r.closed = {{"m1", {0, 1}, "rate", T0 + 600, row_spans(0, 2), 600, 600}};
    r.open = OpenWant{"m2", {2}, T0 + 600};
    r.last_heard_at = T0 + 900;
    r.totals = {900, 0, 3, 0, 1};
    rows.push_back(r);
  }
  {
    PlanRow r{"a rate that is not a number differs from itself", pieces_in_a_row(2)};
    // NaN compares unequal even to NaN, so two such pieces never share a meeting.
    r.start.pieces[0].rate = kNaN;
    r.start.pieces[1].rate = kNaN;
    r.judged = {speech(0), speech(1)};
    r.closed = {{"m1", {0}, "rate", T0 + 300, row_spans(0, 1), 300, 300}};
    r.open = OpenWant{"m2", {1}, T0 + 300};
    r.last_heard_at = T0 + 600;
    r.totals = {600, 0, 2, 0, 1};
    rows.push_back(r);
  }
  {
    PlanRow r{"unreadable while a meeting is open closes two", pieces_in_a_row(2)};
    r.judged = {speech(0), {1, T0 + 600, 300.0, Verdict::unreadable}};
    // The open meeting ends where the unreadable piece starts. That piece then gets a meeting of
    // its own, closed at its own end, and none stays open. It still counts as kept and moves the
    // last heard time.
    r.closed = {{"m1", {0}, "unreadable", T0 + 300, row_spans(0, 1), 300, 300},
                {"m2", {1}, "unreadable", T0 + 600, row_spans(1, 2), 300, 300}};
    r.last_heard_at = T0 + 600;
    r.totals = {600, 0, 2, 0, 2};
    r.also = [](const Plan& p) { EXPECT_EQ(p.pieces[1].meeting, "m2"); };
    rows.push_back(r);
  }
  {
    PlanRow r{"an index not in the plan changes nothing", pieces_in_a_row(2)};
    r.start.open = Meeting{"m0", T0, {0}};
    r.start.last_heard_at = T0 + 300;
    r.start.kept_sec = 300;
    r.start.kept_pieces = 1;
    // The totals are set to values other than zero so that a reset would show as well as an
    // addition.
    r.start.silent_sec = 7;
    r.start.silent_pieces = 2;
    r.start.meetings_closed = 4;
    // Both ends lie far beyond the silence limit, so either call would close the open meeting if
    // the missing index were not noticed first.
    r.judged = {{9, T0 + 99999, 300.0, Verdict::unreadable}, {9, T0 + 99999, 300.0, Verdict::speech}};
    r.open = OpenWant{"m0", {0}, T0};
    r.last_heard_at = T0 + 300;
    r.totals = {300, 7, 1, 2, 4};
    r.also = [](const Plan& p) {
      Plan before = pieces_in_a_row(2);
      before.open = Meeting{"m0", T0, {0}};
      before.last_heard_at = T0 + 300;
      before.kept_sec = 300;
      before.kept_pieces = 1;
      before.silent_sec = 7;
      before.silent_pieces = 2;
      before.meetings_closed = 4;
      EXPECT_EQ(p, before);
    };
    rows.push_back(r);
  }
  {
    PlanRow r{"two pieces with one index: only the first is used", Plan{}};
    r.start.pieces = {piece_at(4, T0), piece_at(4, T0 + 5000, 44100.0)};
    r.judged = {{4, T0 + 300, 300.0, Verdict::speech}, {4, T0 + 600, 300.0, Verdict::speech}};
    // The second call finds the first piece again; its rate matches itself.
    r.open = OpenWant{"m1", {4, 4}, T0};
    r.last_heard_at = T0 + 600;
    r.totals = {600, 0, 2, 0, 0};
    r.also = [](const Plan& p) {
      // The second judgement overwrites the end of the first entry, T0 + 300 becoming T0 + 600,
      // and adds index 4 to the meeting again. The later entry with the other rate stays unjudged.
      EXPECT_EQ(p.pieces[0].ended_at, T0 + 600);
      EXPECT_EQ(p.pieces[1], piece_at(4, T0 + 5000, 44100.0));
    };
    rows.push_back(r);
  }
  {
    // The open meeting's first piece is gone from the plan: no rate check, no span, no sums; a
    // piece without an end adds nothing to the wall time; one that ended before it started
    // neither.
    PlanRow r{"missing pieces and odd ends at closing", Plan{}};
    r.start.pieces = {piece_at(5, T0, 44100.0), piece_at(6, T0 + 300), piece_at(7, T0 + 600)};
    r.start.pieces[0].duration_sec = 250.0;
    r.start.pieces[0].meeting = "m0";
    // Piece 3 is not in the plan, so there is no rate to compare and piece 6 at 48000 joins
    // although piece 5 has 44100.
    r.start.open = Meeting{"m0", T0 - 300, {3, 5}};
    r.start.last_heard_at = T0;
    r.judged = {{6, T0 + 290, 300.0, Verdict::speech}, {7, T0 + 900, 300.0, Verdict::unreadable}};
    // The duration is 250 + 300 = 550. The wall time is 0, because piece 5 has no end and piece 6
    // ends 10 s before it starts.
    r.closed = {{"m0", {3, 5, 6}, "unreadable", T0 + 600, {{T0, 250}, {T0 + 300, 300}}, 550, 0},
                {"m1", {7}, "unreadable", T0 + 900, {{T0 + 600, 300}}, 300, 300}};
    r.last_heard_at = T0 + 900;
    // Only pieces 6 and 7 are judged here, so the 250 s of piece 5 are in its meeting's duration
    // but not in the kept total.
    r.totals = {600, 0, 2, 0, 2};
    rows.push_back(r);
  }
  {
    PlanRow r{"times that are not numbers never close", pieces_in_a_row(3)};
    r.start.pieces[1].started_at = T0 + 9000;
    r.start.pieces.push_back(piece_at(3, T0 + 99000));
    // The order is deliberately not that of the indices. Every comparison with NaN is false, so
    // the 600 s test cannot succeed until piece 1 sets a real last heard time.
    r.judged = {{0, kNaN, 300.0, Verdict::speech},
                {3, T0 + 99300, 0.0, Verdict::silent},
                {2, T0 + 99000, 300.0, Verdict::writing},
                {1, T0 + 9300, 300.0, Verdict::speech}};
    // lastHeardAt is NaN after piece 0, so neither the silent piece nor the late speech closes.
    r.open = OpenWant{"m1", {0, 1}, T0};
    r.last_heard_at = T0 + 9300;
    // A piece judged as writing is counted with the silent ones: piece 3 adds 0 s and piece 2 adds
    // 300 s.
    r.totals = {600, 300, 2, 2, 0};
    rows.push_back(r);
  }
  return rows;
}

TEST(MeetingPlanning, JudgedPiecesBecomeMeetings) {
  for (PlanRow& row : plan_rows()) {
    SCOPED_TRACE(row.name);
    Plan plan = row.start;
    Counter ids;
    // Marks where this row's meetings begin, so that any already closed in the starting plan are
    // left out of the comparison.
    const size_t closed_before = plan.closed.size();
    std::vector<Meeting> returned;
    for (const Judged& j : row.judged) {
      auto got = plan_day(plan, j.index, j.ended_at, j.duration_sec, j.verdict, ids.source());
      returned.insert(returned.end(), got.begin(), got.end());
    }

    ASSERT_EQ(plan.closed.size() - closed_before, row.closed.size());
    // What the calls returned, joined in call order, must equal what they appended to the plan.
    EXPECT_EQ(returned, std::vector<Meeting>(plan.closed.begin() + long(closed_before), plan.closed.end()));
    for (size_t k = 0; k < row.closed.size(); ++k) {
      const Meeting& m = plan.closed[closed_before + k];
      const ClosedWant& want = row.closed[k];
      SCOPED_TRACE(want.id);
      EXPECT_EQ(m.id, want.id);
      EXPECT_EQ(m.pieces, want.pieces);
      EXPECT_EQ(m.closed_by, want.closed_by);
      EXPECT_TRUE(same(m.closed_at, want.closed_at));
      EXPECT_EQ(m.spans, want.spans);
      EXPECT_DOUBLE_EQ(m.duration_sec, want.duration_sec);
      EXPECT_DOUBLE_EQ(m.wall_sec, want.wall_sec);
      EXPECT_FALSE(m.placed);
      for (uint32_t index : m.pieces)
        for (const Piece& p : plan.pieces)
          if (p.index == index) {
            EXPECT_EQ(p.meeting, m.id) << "piece " << index;
            // Stops at the first piece with this index, since planning uses only the first of
            // several with one index.
            break;
          }
    }
    if (row.open) {
      ASSERT_TRUE(plan.open);
      EXPECT_EQ(plan.open->id, row.open->id);
      EXPECT_EQ(plan.open->pieces, row.open->pieces);
      EXPECT_EQ(plan.open->started_at, row.open->started_at);
      // The reason and the spans are filled in at closing, so an open meeting must have neither.
      EXPECT_FALSE(plan.open->closed_by);
      EXPECT_FALSE(plan.open->spans);
    } else {
      EXPECT_FALSE(plan.open);
    }
    EXPECT_TRUE(same(plan.last_heard_at, row.last_heard_at));
    EXPECT_DOUBLE_EQ(plan.kept_sec, row.totals.kept_sec);
    EXPECT_DOUBLE_EQ(plan.silent_sec, row.totals.silent_sec);
    EXPECT_EQ(plan.kept_pieces, row.totals.kept_pieces);
    EXPECT_EQ(plan.silent_pieces, row.totals.silent_pieces);
    EXPECT_EQ(plan.meetings_closed, row.totals.meetings_closed);
    if (row.also) row.also(plan);
  }
}

TEST(MeetingPlanning, ClosingAddsToWhatTheMeetingHolds) {
  Plan plan = pieces_in_a_row(3);
  plan.pieces[0].ended_at = T0 - 5;  // ended before it started: no wall time
  plan.pieces[0].duration_sec = 10.0;
  plan.pieces[1].ended_at = kNaN;  // a wall time that is not a number adds nothing
  plan.pieces[2].ended_at = T0 + 610;
  Meeting m{"x", T0, {0, 1, 2}};
  // The meeting starts with sums of its own, to show that closing adds to them: 1.5 + 10 = 11.5
  // for the duration, and 2.5 + 10 = 12.5 for the wall time, where only piece 2 contributes.
  m.duration_sec = 1.5;
  m.wall_sec = 2.5;
  m.closed_by = "earlier";
  const Meeting closed = close_meeting(plan, m, "stop", std::nullopt);
  EXPECT_EQ(closed.closed_by, "stop");
  EXPECT_FALSE(closed.closed_at);
  EXPECT_DOUBLE_EQ(closed.duration_sec, 11.5);
  EXPECT_DOUBLE_EQ(closed.wall_sec, 12.5);
  // A piece without a duration still gets a span, of length 0, so spans and pieces stay matched by
  // position.
  EXPECT_EQ(closed.spans, (std::vector<Span>{{T0, 10}, {T0 + 300, 0}, {T0 + 600, 0}}));
  EXPECT_EQ(plan.meetings_closed, 1u);
  ASSERT_EQ(plan.closed.size(), 1u);
  EXPECT_EQ(plan.closed[0], closed);
}

// ---- Closing the plan ---------------------------------------------------------------

// A silent piece of 300 s that planning took in and put in no meeting.
Piece held_at(uint32_t index, double started_at, double rate = 48000.0) {
  Piece p = piece_at(index, started_at, rate);
  p.ended_at = started_at + 300;
  p.duration_sec = 300.0;
  p.verdict = Verdict::silent;
  return p;
}

// Also used for the row whose open meeting is closed with "stop", not only for notes.
struct NotesWant {
  std::string id;
  std::vector<uint32_t> pieces;
  std::string closed_by;
};

struct ClosePlanRow {
  std::string name;
  Plan start;
  bool keep_held;
  std::vector<NotesWant> closed;  // empty: the plan is left exactly as it was
};

std::vector<ClosePlanRow> close_plan_rows() {
  constexpr double kDay = T0;  // the day's start
  std::vector<ClosePlanRow> rows;
  {
    ClosePlanRow r{"an open meeting is closed alone, even with keepHeld", Plan{}, true};
    r.start.pieces = {held_at(0, kDay), held_at(1, kDay + 300)};
    r.start.pieces[1].verdict = Verdict::speech;
    r.start.pieces[1].meeting = "m0";
    // Piece 0 is held and could become notes, but closing an open meeting rules out grouping in
    // the same call.
    r.start.open = Meeting{"m0", kDay + 300, {1}};
    r.closed = {{"m0", {1}, "stop"}};
    rows.push_back(r);
  }
  {
    ClosePlanRow r{"keepHeld after a day that closed a meeting does nothing", Plan{}, true};
    r.start.pieces = {held_at(0, kDay), held_at(1, kDay + 300)};
    // The count alone shows that the day had a meeting; the list of closed ones is empty here.
    r.start.meetings_closed = 1;
    rows.push_back(r);
  }
  {
    ClosePlanRow r{"without keepHeld nothing is grouped", Plan{}, false};
    r.start.pieces = {held_at(0, kDay), held_at(1, kDay + 300)};
    rows.push_back(r);
  }
  {
    ClosePlanRow r{"61 held pieces of one rate: notes of 60 and 1", Plan{}, true};
    for (uint32_t i = 0; i < 61; ++i) r.start.pieces.push_back(held_at(i, kDay + 300.0 * i));
    // Notes follow the same limit of 60 pieces as spoken meetings, and the remaining piece gets a
    // meeting of its own.
    r.closed = {{"m1", indices(0, 60), "notes"}, {"m2", {60}, "notes"}};
    rows.push_back(r);
  }
  {
    ClosePlanRow r{"a change of rate starts a new notes meeting", Plan{}, true};
    r.start.pieces = {held_at(0, kDay), held_at(1, kDay + 300), held_at(2, kDay + 600, 44100.0),
                      held_at(3, kDay + 900, 44100.0), held_at(4, kDay + 1200, kNaN), held_at(5, kDay + 1500, kNaN)};
    // Pieces 4 and 5 both have NaN as their rate, which differs from itself, so each is alone.
    r.closed = {{"m1", {0, 1}, "notes"}, {"m2", {2, 3}, "notes"}, {"m3", {4}, "notes"}, {"m4", {5}, "notes"}};
    rows.push_back(r);
  }
  {
    ClosePlanRow r{"pieces that are not held are left out", Plan{}, true};
    // A start up to 1 s before the day's start is accepted: piece 4 at -1.0 s is in and piece 3 at
    // -1.5 s is out. Piece 6 is in as well, because a NaN start does not compare as too early.
    r.start.pieces = {held_at(0, kDay), held_at(1, kDay + 300), held_at(2, kDay + 600), held_at(3, kDay - 1.5),
                      held_at(4, kDay - 1.0), held_at(5, kDay + 900), held_at(6, kNaN), held_at(7, kDay + 1200)};
    // Pieces 0 and 1 are left out for having no duration or one of zero, piece 2 for already
    // having a meeting, and piece 5 for its verdict.
    r.start.pieces[0].duration_sec.reset();
    r.start.pieces[1].duration_sec = 0.0;
    r.start.pieces[2].meeting = "elsewhere";
    r.start.pieces[5].verdict = Verdict::writing;
    r.closed = {{"m1", {4, 6, 7}, "notes"}};
    rows.push_back(r);
  }
  {
    ClosePlanRow r{"pieces given out of index order are grouped by index", Plan{}, true};
    r.start.pieces = {held_at(3, kDay + 900), held_at(1, kDay + 300), held_at(2, kDay + 600)};
    r.closed = {{"m1", {1, 2, 3}, "notes"}};
    rows.push_back(r);
  }
  return rows;
}

TEST(MeetingPlanning, ClosingThePlan) {
  constexpr double kClosedAt = T0 + 86000;
  for (ClosePlanRow& row : close_plan_rows()) {
    SCOPED_TRACE(row.name);
    Plan plan = row.start;
    Counter ids;
    const auto got = close_plan(plan, "stop", kClosedAt, row.keep_held, T0, ids.source());
    if (row.closed.empty()) {
      EXPECT_TRUE(got.empty());
      // Nothing at all may change when there is nothing to close, totals included.
      EXPECT_EQ(plan, row.start);
      continue;
    }
    ASSERT_EQ(plan.closed.size(), row.closed.size());
    ASSERT_EQ(got.size(), plan.closed.size());
    // Compared through the journal's bytes, where a start that is not a number still matches.
    EXPECT_EQ(journal_text({}, Plan{.closed = got}), journal_text({}, Plan{.closed = plan.closed}));
    EXPECT_FALSE(plan.open);
    EXPECT_EQ(plan.meetings_closed, row.start.meetings_closed + row.closed.size());
    // The totals belong to judging, not to closing.
    EXPECT_EQ(plan.kept_pieces, row.start.kept_pieces);
    EXPECT_EQ(plan.silent_pieces, row.start.silent_pieces);
    for (size_t k = 0; k < row.closed.size(); ++k) {
      const Meeting& m = plan.closed[k];
      SCOPED_TRACE(row.closed[k].id);
      EXPECT_EQ(m.id, row.closed[k].id);
      EXPECT_EQ(m.pieces, row.closed[k].pieces);
      EXPECT_EQ(m.closed_by, row.closed[k].closed_by);
      // The time passed in is used for notes too, not the end of their last piece.
      EXPECT_EQ(m.closed_at, kClosedAt);
      ASSERT_EQ(m.spans->size(), m.pieces.size());
      for (const Piece& p : plan.pieces) {
        const bool in = std::find(m.pieces.begin(), m.pieces.end(), p.index) != m.pieces.end();
        if (in) {
          EXPECT_EQ(p.meeting, m.id) << "piece " << p.index;
        }
      }
    }
    // A notes meeting starts where its first piece started.
    if (row.closed[0].closed_by == "notes") {
      for (const Meeting& m : plan.closed)
        for (const Piece& p : plan.pieces)
          if (p.index == m.pieces[0]) {
            EXPECT_TRUE(same(m.started_at, p.started_at));
          }
      for (const Piece& p : plan.pieces)
        if (p.meeting && p.meeting->starts_with("m")) {
          EXPECT_EQ(p.verdict, Verdict::silent);
        }
    } else {
      // In the row with the open meeting, the held piece 0 must stay outside any meeting although
      // keeping was asked for.
      EXPECT_FALSE(plan.pieces[0].meeting);
    }
  }
}

}  // namespace
}  // namespace vesk::capture
