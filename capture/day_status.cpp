/*
 * Turns the day state into the JSON that the pages read. all_day_status holds the day lock from
 * first to last while it binds the folder, loads the day and builds the answer, in that order,
 * since a meeting's path comes from the bound folder. day_status works on whatever state it is
 * given and leaves out closed meetings that are not marked as placed.
 */
#include "capture/day_status.h"

#include <cmath>
#include <limits>

#include "capture/day_open.h"
#include "capture/path_text.h"
#include "capture/ports.h"
#include "capture/recording_checks.h"

namespace vesk::capture {

namespace {

json meeting_item(const Meeting& m, const std::filesystem::path& meetings) {
  json item = json::object();
  item["id"] = m.id;
  item["path"] = path_text(meetings / (m.id + ".ogg"));
  item["startedAt"] = saturating_millis(m.started_at);
  item["pieces"] = m.pieces.size();
  item["fileDurationSec"] = m.duration_sec;
  item["wallClockSec"] = m.wall_sec;
  // Every piece is written at 48 kHz, whatever its halves delivered.
  item["rate"] = 48000;
  item["closedBy"] = m.closed_by ? json(*m.closed_by) : json(nullptr);
  item["closedAt"] = m.closed_at ? json(saturating_millis(*m.closed_at)) : json(nullptr);
  if (m.spans) {
    json spans = json::array();
    for (const Span& s : *m.spans) spans.push_back(json::array({saturating_millis(s.started_at), s.duration_sec}));
    item["spans"] = std::move(spans);
  } else {
    item["spans"] = nullptr;
  }
  return item;
}

}  // namespace

uint64_t saturating_millis(double unix_seconds) {
  const double ms = unix_seconds * 1000.0;
  if (!(ms > 0)) return 0;  // NaN too
  // 2^64 is the first value that does not fit; the cast is only made below it.
  if (ms >= 18446744073709551616.0) return std::numeric_limits<uint64_t>::max();
  // The cast drops the fraction, so 1.2345 s becomes 1234.
  return static_cast<uint64_t>(ms);
}

json day_status(const DayState& day) {
  const Facts& f = day.facts;
  const Plan& plan = day.plan;
  json closed = json::array();
  // Without a folder no file path can be formed, so the list stays empty even when the plan has
  // closed meetings.
  if (day.folder) {
    const auto meetings = *day.folder / "meetings";
    for (const Meeting& m : plan.closed)
      if (m.placed) closed.push_back(meeting_item(m, meetings));
  }
  json status = json::object();
  status["running"] = f.running;
  // A stopping flag still set once the day no longer runs is not shown.
  status["stopping"] = f.running && day.stopping;
  status["closed"] = std::move(closed);
  status["unjournaled"] = day.unjournaled;
  status["unjournaledCount"] = day.unjournaled.size();
  status["logSeq"] = 0;
  // A day that has not started, or whose start is NaN, is answered with just the keys above.
  if (!(f.started_at > 0)) return status;
  status["startedAt"] = saturating_millis(f.started_at);
  // A NaN or infinity has no JSON form; it goes out as null.
  status["keptSec"] = std::isfinite(plan.kept_sec) ? json(plan.kept_sec) : json(nullptr);
  status["silentSec"] = std::isfinite(plan.silent_sec) ? json(plan.silent_sec) : json(nullptr);
  status["keptPieces"] = plan.kept_pieces;
  status["silentPieces"] = plan.silent_pieces;
  status["meetingsClosed"] = plan.meetings_closed;
  status["faults"] = f.faults;
  // These keys are left out when there is nothing to tell, unlike a meeting's closedBy and
  // closedAt, which are written as null.
  if (f.stopped_at) status["stoppedAt"] = saturating_millis(*f.stopped_at);
  if (f.ended_by) status["endedBy"] = *f.ended_by;
  if (plan.open)
    status["open"] = {{"id", plan.open->id},
                      {"startedAt", saturating_millis(plan.open->started_at)},
                      {"pieces", plan.open->pieces.size()}};
  return status;
}

Clock& day_clock(shell::App& app) {
  return app.has_state<CapturePorts>() ? *app.state<CapturePorts>().clock : system_clock();
}

Status bind_day_folder(shell::App& app, DayState& day) {
  // A folder once bound is kept; the recordings folder is not asked for again.
  if (day.folder) return {};
  auto recordings = recordings_dir(app);
  if (!recordings) return std::move(recordings).take_error();
  day.folder = day_folder_in(*recordings);
  return {};
}

Result<json> all_day_status(shell::App& app) {
  auto day = app.state<Days>().day.lock();
  if (!day) return fail(kDayPoisoned);
  VESK_TRY(bind_day_folder(app, **day));
  load_day(**day, day_clock(app));
  return day_status(**day);
}

}  // namespace vesk::capture
