// The day status as the pages read it, and the status command through the capture plugin's
// dispatcher on a private data folder.
#include "capture/day_status.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <limits>
#include <stdexcept>
#include <string>

#include "capture/commands.h"
#include "capture/day_open.h"
#include "tests/capture/capture_app.h"
#include "tests/capture/day_track_files.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::CaptureApp;

// Builds DayState values by hand and compares the JSON that day_status makes of them, as dumped
// text where key order and number form count and by key elsewhere. The second half sends
// all_day_status through dispatch_capture_command; invoke waits for the answer and turns it into
// one string, and the tests then look at the Days state and at the disk. Both halves share the
// text below, the status of no day, whose keys stand sorted as nlohmann::json keeps them.
constexpr const char* kEmpty =
    R"({"closed":[],"logSeq":0,"running":false,"stopping":false,"unjournaled":[],"unjournaledCount":0})";

// Its numbers fit together: pieces 3 and 4 give two spans of 300.0 and 300.25 seconds, 600.25 in
// all, against 601.0 on the wall clock. The status lists a closed meeting only when it is placed,
// so the flag decides whether this one shows.
Meeting meeting(std::string id, bool placed) {
  Meeting m{std::move(id), 1765700000.5, {3, 4}, placed, 600.25, 601.0};
  m.closed_by = "silence";
  m.closed_at = 1765701200.0;
  m.spans = std::vector<Span>{{1765700000.5, 300.0}, {1765700300.5, 300.25}};
  return m;
}

TEST(DayStatus, NoDayYetIsTheSixKeysByteForByte) {
  DayState day;
  EXPECT_EQ(day_status(day).dump(), kEmpty);
  day.folder = "/days/allday";
  day.stopping = true;  // without a running day it shows nothing
  // A folder and a start below zero still make no day, so the text stays the same as for a default
  // DayState.
  day.facts.started_at = -4;
  EXPECT_EQ(day_status(day).dump(), kEmpty);
}

TEST(DayStatus, AnEndedDayWithItsMeetingsByteForByte) {
  DayState day;
  day.folder = "/days/allday";
  day.facts.started_at = 1765700000.5;
  day.facts.stopped_at = 1765703600.0;
  day.facts.ended_by = "person";
  day.facts.faults = {"closing piece 3: disk full"};
  day.unjournaled = {"the journal could not be written: x"};
  day.plan.closed = {meeting("a", true), meeting("b", false)};
  day.plan.open = Meeting{"c", 1765703000.0, {7}};
  day.plan.kept_sec = 900.5;
  day.plan.kept_pieces = 3;
  day.plan.silent_pieces = 1;
  day.plan.silent_sec = 300.0;
  day.plan.meetings_closed = 2;
  // The path is the system's own, with its own separators.
  const std::string path = nlohmann::json(path_text(*day.folder / "meetings" / "a.ogg")).dump();
  // Times become whole milliseconds, 1765700000.5 to 1765700000500, while lengths stay seconds
  // with a fraction, also inside a span. The pieces of a meeting appear as a count, 2 for {3, 4}.
  // path goes in already quoted and escaped, so the raw text around it has no quotes there.
  EXPECT_EQ(day_status(day).dump(),
            R"({"closed":[{"closedAt":1765701200000,"closedBy":"silence","fileDurationSec":600.25,"id":"a",)"
            R"("path":)" + path + R"(,"pieces":2,"rate":48000,)"
            R"("spans":[[1765700000500,300.0],[1765700300500,300.25]],"startedAt":1765700000500,)"
            R"("wallClockSec":601.0}],"endedBy":"person","faults":["closing piece 3: disk full"],)"
            R"("keptPieces":3,"keptSec":900.5,"logSeq":0,"meetingsClosed":2,)"
            R"("open":{"id":"c","pieces":1,"startedAt":1765703000000},"running":false,)"
            R"("silentPieces":1,"silentSec":300.0,"startedAt":1765700000500,"stoppedAt":1765703600000,)"
            R"("stopping":false,"unjournaled":["the journal could not be written: x"],"unjournaledCount":1})");
}

TEST(DayStatus, WhatARunningDayShows) {
  DayState day;
  day.facts.started_at = 1765700000.0;
  day.facts.running = true;
  Meeting m = meeting("m", true);
  m.closed_by.reset();
  m.closed_at.reset();
  m.spans.reset();
  day.plan.closed = {m};
  // Without a folder no meeting can be listed.
  json s = day_status(day);
  EXPECT_EQ(s["closed"], json::array());
  EXPECT_FALSE(s.contains("stoppedAt"));
  EXPECT_FALSE(s.contains("endedBy"));
  EXPECT_FALSE(s.contains("open"));
  EXPECT_EQ(s["stopping"], false);
  day.folder = "/d";
  // Shows this time because the day is running.
  day.stopping = true;
  s = day_status(day);
  EXPECT_EQ(s["stopping"], true);
  EXPECT_EQ(s["closed"][0]["closedBy"], nullptr);
  EXPECT_EQ(s["closed"][0]["closedAt"], nullptr);
  EXPECT_EQ(s["closed"][0]["spans"], nullptr);
}

TEST(DayStatus, TimesSaturateIntoMilliseconds) {
  struct Row {
    double seconds;
    uint64_t ms;
  };
  // The last row is the edge: 18446744073709552.0 times 1000 rounds to 2^64, one more than a
  // uint64_t holds, and converting such a double directly is undefined in C++. NaN and times below
  // zero have no millisecond count and give 0.
  const Row rows[] = {{0, 0},
                      {-1, 0},
                      {-1e300, 0},
                      {std::numeric_limits<double>::quiet_NaN(), 0},
                      {1.5, 1500},
                      {1765700000.5, 1765700000500},
                      {1e300, std::numeric_limits<uint64_t>::max()},
                      {std::numeric_limits<double>::infinity(), std::numeric_limits<uint64_t>::max()},
                      {18446744073709552.0, std::numeric_limits<uint64_t>::max()}};
  for (const Row& row : rows) EXPECT_EQ(saturating_millis(row.seconds), row.ms) << row.seconds;

  DayState day;
  day.folder = "/d";
  day.facts.started_at = 1e300;
  Meeting m = meeting("m", true);
  m.spans = std::vector<Span>{{-20.0, 300.0}};
  m.started_at = -20.0;
  day.plan.closed = {m};
  const json s = day_status(day);
  EXPECT_EQ(s["startedAt"], std::numeric_limits<uint64_t>::max());
  EXPECT_EQ(s["closed"][0]["spans"][0][0], 0u);
  EXPECT_EQ(s["closed"][0]["startedAt"], 0u);
}

TEST(DayStatus, EveryMeetingReadsAt48000) {
  DayState day;
  day.folder = "/d";
  day.facts.started_at = 1765700000.0;
  Piece p;
  p.index = 3;
  // Piece 3 belongs to the meeting and has another rate, yet the status says 48000. Comparing the
  // dumped text also rules out 48000.0.
  p.rate = 44100.0;
  day.plan.pieces = {p};
  day.plan.closed = {meeting("m", true)};
  EXPECT_EQ(day_status(day)["closed"][0]["rate"].dump(), "48000");
}

// ---- The command --------------------------------------------------------------------------

std::string invoke(shell::App& app, const std::string& command) {
  // Shared with the responder, because invoke can give up after 60 seconds while the command still
  // holds it; a late answer then sets a promise that still exists.
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto future = promise->get_future();
  // The plugin's dispatcher, as the shell routes "plugin:capture|<name>" to it.
  const bool taken = dispatch_capture_command(
      app, command, "{}", "main", shell::Responder([promise](shell::Answer a) { promise->set_value(std::move(a)); }));
  // No answer is to be expected for a command that was not taken, so this returns before the long
  // wait.
  if (!taken) return "(not taken)";
  if (future.wait_for(60s) != std::future_status::ready) return "(no answer)";
  shell::Answer a = future.get();
  return (a.kind == shell::Answer::Kind::Error ? "error: " : "") + a.text;
}

TEST(AllDayStatus, OpensTheDayInTheRecordingsFolder) {
  CaptureApp f;
  EXPECT_EQ(invoke(*f.app, "all_day_status"), kEmpty);
  EXPECT_EQ(f.app->state<Days>().day.lock_ignoring_poison()->folder, f.recordings() / "allday");
  EXPECT_FALSE(fs::exists(f.recordings() / "allday" / "day.json"));

  // A piece found on the disk makes a day that a dead process left behind: it ends "killed".
  CaptureApp g;
  // g exists before its piece does, so the piece can only be found by reading the folder after
  // construction.
  fs::create_directories(g.recordings() / "allday" / "pieces");
  ASSERT_TRUE(testing::write_tone_piece(g.recordings() / "allday" / "pieces" / "0.ogg", 1.0));
  const json s = json::parse(invoke(*g.app, "all_day_status"));
  EXPECT_EQ(s["endedBy"], "killed");
  EXPECT_EQ(s["running"], false);
  ASSERT_EQ(s["closed"].size(), 1u);
  // The id is not known beforehand, so the expected path is built from the one in the answer.
  EXPECT_EQ(s["closed"][0]["path"],
            (g.recordings() / "allday" / "meetings" / (s["closed"][0]["id"].get<std::string>() + ".ogg")).string());
  EXPECT_TRUE(fs::exists(s["closed"][0]["path"].get<std::string>()));
}

TEST(AllDayStatus, AFileWhereTheRecordingsFolderGoesIsItsFailure) {
  CaptureApp f;
  // A plain file takes the folder's place. The expected text comes from recordings_dir itself, so
  // no system wording is spelled out here.
  testing::write_bytes(f.recordings(), {1});
  auto expected = recordings_dir(*f.app);
  ASSERT_FALSE(expected.ok());
  EXPECT_EQ(invoke(*f.app, "all_day_status"), "error: " + expected.error());
  EXPECT_FALSE(f.app->state<Days>().day.lock_ignoring_poison()->folder);
}

TEST(AllDayStatus, APoisonedDayLockIsSaid) {
  CaptureApp f;
  try {
    // The guard is still held when the exception leaves the block, and its destruction during
    // unwinding is what poisons the lock. The command reports that instead of answering from the
    // day.
    auto day = f.app->state<Days>().day.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  EXPECT_EQ(invoke(*f.app, "all_day_status"), "error: day lock was poisoned");
}

}  // namespace
}  // namespace vesk::capture
