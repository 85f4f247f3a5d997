// The all-day commands as the pages call them through the headless shell: their payloads, the
// start with its piece target, the live meter, the acknowledgement and the stop, and a whole
// day recorded on simulated devices, judged by the real scan child and filed.
#include "capture/day_commands.h"

#include <opusfile.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include "capture/day_runner.h"
#include "capture/day_status.h"
#include "capture/start.h"
#include "capture/state.h"
#include "common/threads.h"
#include "tests/capture/capture_app.h"
#include "tests/capture/day_fixtures.h"
#include "tests/capture/day_track_files.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::CaptureApp;

constexpr double kFakeStart = 1800000000.0;  // the fake clock's wall time at its start

// Polls a condition in real time, for work done by other threads. The condition is tried before
// the limit is looked at, so it always gets at least one try.
template <class Done>
bool eventually(Done done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// The answer of a call through the shell's command bridge as the main window makes it: its JSON
// text, or "error: " and the failure text.
std::future<shell::Answer> invoke(shell::App& app, const std::string& command, const std::string& args) {
  // Returns without waiting, so that a test can act while the command is still busy, as the stop
  // tests must. The promise is shared with the callback because the caller may give up first.
  auto promise = std::make_shared<std::promise<shell::Answer>>();
  auto future = promise->get_future();
  app.invoke("main", "plugin:capture|" + command, args,
             shell::Responder([promise](shell::Answer a) { promise->set_value(std::move(a)); }));
  return future;
}

std::string text_of(shell::Answer a) { return (a.kind == shell::Answer::Kind::Error ? "error: " : "") + a.text; }

// For commands that finish on their own. One that waits for fake time needs something moving the
// clock meanwhile, or it ends here as "(no answer)".
std::string call(shell::App& app, const std::string& command, const std::string& args = "{}") {
  auto answer = invoke(app, command, args);
  if (answer.wait_for(60s) != std::future_status::ready) return "(no answer)";
  return text_of(answer.get());
}

// Parses with exceptions off: an "error: …" text becomes a discarded value, which the tests can
// print and tell from an object.
json value_of(const std::string& answer) { return json::parse(answer, nullptr, false); }

// An application whose day folder lies in its recordings folder.
struct DayApp : CaptureApp {
  // The calls go through the shell's bridge, which asks for permission, so the main window needs a
  // grant before it can call a command.
  DayApp() {
    add_devices();
    // The main window's grant of the capture commands, as the program's grants give it.
    EXPECT_TRUE(app->add_permission_set({"day-commands", {"main"}, {{"capture:default"}}}));
  }

  Days& days() { return app->state<Days>(); }
  fs::path folder() const { return recordings() / "allday"; }
  fs::path piece(uint32_t n) const { return folder() / "pieces" / (std::to_string(n) + ".ogg"); }

  // Holds the day lock for as long as the look runs. The commands take the same lock, so a look
  // must not call one and wait for it.
  template <class Look>
  void with_day(Look look) {
    auto day = days().day.lock();
    ASSERT_TRUE(day.has_value());
    look(**day);
  }

  // A day already opened in this run, so that the commands find it as the test leaves it.
  void open_day(const std::function<void(DayState&)>& edit = {}) {
    with_day([&](DayState& d) {
      d.folder = folder();
      // Marks the day as already opened, so the commands work on the state set here and do not
      // look for a journal first. Only the folder's path is set; nothing is created on disk.
      d.opened = true;
      if (edit) edit(d);
    });
  }

  // Ends the running capture and the day, as the runner's stop leaves them.
  void end_day() {
    // The capture is halted first and its record dropped after that, since a start is refused
    // while a record is there. Last, the day lets go of the capture's number and track, so the
    // next start finds it idle.
    halt();
    app->state<CaptureState>().running.lock_ignoring_poison()->reset();
    with_day([](DayState& d) {
      d.facts.running = false;
      d.capture_id.reset();
      d.track.reset();
    });
  }

  // The lock is released on return, so the pointer holds only while the test leaves the capture in
  // place. It is empty both for a poisoned lock and for no capture.
  std::optional<RunningCapture*> running_capture() {
    auto running = app->state<CaptureState>().running.lock();
    if (!running || !(*running)->has_value()) return std::nullopt;
    return &***running;
  }

  Journal journal() const {
    // Reads the journal back from disk, so the tests see what a later run would find and not what
    // is in memory. If it cannot be read, the test fails and goes on with an empty one.
    const auto bytes = testing::read_bytes(folder() / "day.json");
    auto read = read_journal(std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
    return read.ok() ? *read : Journal{};
  }
};

Meeting meeting(const std::string& id, bool placed) {
  Meeting m;
  m.id = id;
  // Two hours before the fake clock's start. With a length of 300 s, the close falls at -7200 +
  // 300 = -6900 s from it.
  m.started_at = kFakeStart - 7200;
  m.pieces = {1};
  m.placed = placed;
  m.duration_sec = 300;
  m.wall_sec = 300;
  m.closed_by = "silence";
  m.closed_at = kFakeStart - 6900;
  return m;
}

// ---- Payloads -----------------------------------------------------------------------------

TEST(DayPayloads, ObjectsArraysAbsenceAndRefusals) {
  // One argument text is given to all three readers, because each command takes its own fields
  // from the payload and ignores the others' names.
  struct Row {
    const char* args;
    std::string start;  // "ok …" with the fields read, or the refusal
    std::string stop;
    std::string ack;
  };
  // Writes what was read as limit, microphone and output, with "-" for an absent one. An empty
  // text stays empty, so the row that gives "" as output ends in a blank: at this stage it still
  // differs from absence.
  auto start_text = [](std::string_view args) -> std::string {
    auto r = read_start_day(args);
    if (!r) return r.error();
    return "ok " + (r->limit_sec ? json(*r->limit_sec).dump() : "-") + " " + r->mic_uid.value_or("-") + " " +
           r->output_uid.value_or("-");
  };
  auto stop_text = [](std::string_view args) -> std::string {
    auto r = read_stop_day(args);
    if (!r) return r.error();
    return r->keep_held ? "ok held" : "ok";
  };
  auto ack_text = [](std::string_view args) -> std::string {
    auto r = read_ack_day(args);
    if (!r) return r.error();
    return "ok " + r->id;
  };
  const std::string missing_ack = "command all_day_ack missing required key payload";
  // An object is read by name, an array by position. The start wants all three elements; the stop
  // takes none or one; the acknowledgement needs exactly one. So [true] is too short for the
  // start, means keepHeld to the stop and is a wrong id to the acknowledgement.
  const Row rows[] = {
      {R"({})", "ok - - -", "ok", missing_ack},
      {R"({"payload": null})", "ok - - -", "ok", missing_ack},
      {R"({"payload": {}})", "ok - - -", "ok", "missing field `id`"},
      {R"({"payload": {"limitSec": 3600, "micUid": "m", "outputUid": "o", "keepHeld": true, "id": "a"}})",
       "ok 3600.0 m o", "ok held", "ok a"},
      {R"({"payload": {"limitSec": null, "micUid": null, "outputUid": null}})", "ok - - -", "ok",
       "missing field `id`"},
      {R"({"payload": {"keepHeld": null}})", "ok - - -", "`keepHeld`: invalid type: null, expected a boolean",
       "missing field `id`"},
      {R"({"payload": {"limitSec": "3600"}})", "`limitSec`: invalid type: string, expected a number", "ok",
       "missing field `id`"},
      {R"({"payload": {"id": 7}})", "ok - - -", "ok", "`id`: invalid type: integer, expected a string"},
      {R"({"payload": {"limitSec": 1, "limitSec": 2, "keepHeld": false, "keepHeld": true, "id": "a", "id": "b"}})",
       "duplicate field `limitSec`", "duplicate field `keepHeld`", "duplicate field `id`"},
      {R"({"payload": {"unknown": {"deep": [1]}, "KeepHeld": true}})", "ok - - -", "ok", "missing field `id`"},
      {R"({"payload": [1.5, "m", ""], "other": 1})", "ok 1.5 m ", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected fewer elements in array"},
      {R"({"payload": [true]})", "invalid length 1, expected struct StartDay with 3 elements", "ok held",
       "`id`: invalid type: boolean, expected a string"},
      {R"({"payload": ["x"]})", "invalid length 1, expected struct StartDay with 3 elements",
       "`keepHeld`: invalid type: string, expected a boolean", "ok x"},
      {R"({"payload": []})", "invalid length 0, expected struct StartDay with 3 elements", "ok",
       "invalid length 0, expected struct AckDay with 1 element"},
      {R"({"payload": [null, null, null]})", "ok - - -", "invalid length 3, expected fewer elements in array",
       "invalid length 3, expected fewer elements in array"},
      {R"({"payload": "secret-value"})", "invalid type: string, expected struct StartDay",
       "invalid type: string, expected struct StopDay", "invalid type: string, expected struct AckDay"},
      {R"({"payload": {}, "payload": {}})", "duplicate key `payload`", "duplicate key `payload`",
       "duplicate key `payload`"},
      {R"([1])", "the arguments are not a JSON object", "the arguments are not a JSON object",
       "the arguments are not a JSON object"},
      {R"({"payload": {)", "the arguments are not a JSON object", "the arguments are not a JSON object",
       "the arguments are not a JSON object"},
  };
  // A payload nested far deeper than any record is refused as what it is.
  const std::string deep = R"({"payload": )" + std::string(509, '[') + std::string(509, ']') + "}";
  // The depth is judged before the shape: a shallow array here would be refused for its length,
  // this one for its nesting.
  const std::string too_deep = "the arguments are nested too deeply";
  EXPECT_EQ(start_text(deep), too_deep);
  EXPECT_EQ(stop_text(deep), too_deep);
  EXPECT_EQ(ack_text(deep), too_deep);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    EXPECT_EQ(start_text(row.args), row.start);
    EXPECT_EQ(stop_text(row.args), row.stop);
    EXPECT_EQ(ack_text(row.args), row.ack);
  }
}

// The reader's reason arrives behind the shell's prefix, which names the argument and the command.
TEST(DayPayloads, ARefusalIsTheShellsTextBeforeAnyStepRuns) {
  DayApp f;
  EXPECT_EQ(call(*f.app, "start_all_day", R"({"payload": {"micUid": 12345}})"),
            "error: invalid args `payload` for command `start_all_day`: `micUid`: invalid type: integer, expected a "
            "string");
  EXPECT_EQ(call(*f.app, "all_day_ack"),
            "error: invalid args `payload` for command `all_day_ack`: command all_day_ack missing required key "
            "payload");
  EXPECT_EQ(call(*f.app, "stop_all_day", R"({"payload": {"keepHeld": "yes"}})"),
            "error: invalid args `payload` for command `stop_all_day`: `keepHeld`: invalid type: string, expected a "
            "boolean");
  // Nothing ran: no folder was bound or made, no capture started.
  f.with_day([](DayState& d) { EXPECT_FALSE(d.folder); });
  EXPECT_FALSE(fs::exists(f.recordings()));
  EXPECT_FALSE(f.running_capture());
}

// ---- Start --------------------------------------------------------------------------------

TEST(StartAllDay, TargetsThePieceAfterEveryKnownOneAndTakesTheIndexTheTrackWrites) {
  struct Row {
    const char* what;
    std::vector<uint32_t> plan_pieces;
    uint32_t next_index;
    std::vector<uint32_t> on_disk;  // piece files the track must skip
    uint32_t first;
  };
  // The target is the larger of next_index and the highest planned piece plus one: with 4 and 9
  // planned and 7 next, max(7, 10) = 10. The last row starts at 10, finds files 10 and 11 and
  // writes 12.
  const Row rows[] = {
      {"after the plan's pieces", {4, 9}, 7, {}, 10},
      {"a first day", {}, 0, {}, 0},
      {"the track skips taken names", {}, 10, {10, 11}, 12},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DayApp f;
    f.open_day([&](DayState& d) {
      d.facts.next_index = row.next_index;
      for (uint32_t i : row.plan_pieces) {
        Piece p;
        p.index = i;
        p.verdict = Verdict::speech;
        d.plan.pieces.push_back(p);
      }
    });
    fs::create_directories(f.folder() / "pieces");
    // Three bytes are enough: a name counts as taken because the file exists, whatever is in it.
    for (uint32_t i : row.on_disk) testing::write_bytes(f.piece(i), {1, 2, 3});
    const json status = value_of(call(*f.app, "start_all_day"));
    ASSERT_EQ(status["running"], true) << status.dump();
    auto running = f.running_capture();
    ASSERT_TRUE(running);
    EXPECT_EQ((*running)->path, f.piece(row.first).string());
    const Journal j = f.journal();
    // The journal on disk already has the new piece at its end, so a run that stops abruptly
    // leaves a record of what was being written.
    ASSERT_EQ(j.plan.pieces.size(), row.plan_pieces.size() + 1);
    const Piece& first = j.plan.pieces.back();
    EXPECT_EQ(first.index, row.first);
    EXPECT_EQ(first.verdict, Verdict::writing);
    EXPECT_EQ(first.rate, 48000.0);
    // A piece still being written has no end, no length and no meeting yet.
    EXPECT_FALSE(first.ended_at || first.duration_sec || first.meeting);
    EXPECT_DOUBLE_EQ(first.started_at, kFakeStart);
    // Counted from the index the track really took, not from the target. In the last row that is
    // 13, where the target alone would give 11 and a name already used.
    EXPECT_EQ(j.day.next_index, row.first + 1);
    f.with_day([&](DayState& d) {
      // The day keeps the capture's number and the same track handle, which ties it to this
      // capture and to no other.
      EXPECT_EQ(d.capture_id, std::optional<CaptureId>((*running)->serial));
      EXPECT_EQ(d.track, (*running)->track);
    });
  }
}

TEST(StartAllDay, TheLimitAndTheDeviceChoicesReachTheDayAndTheCapture) {
  struct Row {
    const char* payload;
    double limit;
  };
  // Absent, null, zero and negative limits all give the usual 43,200 s, which is 12 hours. The
  // last row passes its fields by position.
  const Row rows[] = {
      {R"({})", 43200}, {R"({"payload": {"limitSec": null}})", 43200}, {R"({"payload": {"limitSec": 0}})", 43200},
      {R"({"payload": {"limitSec": -5}})", 43200}, {R"({"payload": [3600, "", "spk-2"]})", 3600},
  };
  DayApp f;
  f.open_day();
  for (const Row& row : rows) {
    SCOPED_TRACE(row.payload);
    const json status = value_of(call(*f.app, "start_all_day", row.payload));
    ASSERT_EQ(status["running"], true) << status.dump();
    EXPECT_EQ(f.journal().day.limit_sec, std::optional<double>(row.limit));
    auto running = f.running_capture();
    ASSERT_TRUE(running);
    const CaptureRequest& r = (*running)->request;
    // A day records both halves and belongs to no source and no meeting. Its track is split, so it
    // is written as a row of pieces.
    EXPECT_TRUE(r.microphone && r.system);
    EXPECT_FALSE(r.source_id);
    EXPECT_FALSE((*running)->meeting_id);
    EXPECT_TRUE((*running)->split);
    EXPECT_EQ(r.mic_uid, std::nullopt);  // "" is no choice
    // Only the last row names an output device.
    if (row.limit == 3600) {
      EXPECT_EQ(r.output_uid, std::optional<std::string>("spk-2"));
    }
    // Lets the next row start on the same application, which would otherwise refuse a second
    // recording.
    f.end_day();
  }
}

TEST(StartAllDay, AGoodStartAnswersAFreshDayInByteOrderWithTheEarlierDaysMeetings) {
  DayApp f;
  f.open_day([](DayState& d) {
    // The earlier day is filled with leftovers: an end, a reason, a limit, an open meeting and
    // running totals. The new start must clear each of them and keep only the closed meetings.
    DayState earlier = testing::sample_day(1);
    d.facts = earlier.facts;
    d.facts.running = false;
    d.facts.stopped_at = kFakeStart - 3600;
    d.facts.ended_by = "person";
    d.facts.limit_sec = 60;
    d.plan = earlier.plan;
    d.plan.closed = {meeting("placed-earlier", true), meeting("unplaced-earlier", false)};
    d.plan.open = meeting("open-earlier", false);
    d.plan.last_heard_at = kFakeStart - 4000;
    d.plan.silent_sec = 12;
    d.plan.silent_pieces = 2;
  });
  const std::string answer = call(*f.app, "start_all_day");
  const json status = value_of(answer);
  ASSERT_TRUE(status.is_object()) << answer;
  EXPECT_EQ(status["running"], true);
  EXPECT_EQ(status["stopping"], false);
  EXPECT_FALSE(status.contains("stoppedAt"));
  EXPECT_FALSE(status.contains("endedBy"));
  EXPECT_FALSE(status.contains("open"));
  EXPECT_EQ(status["faults"], json::array());
  // The day is kept in seconds, the pages get whole milliseconds.
  EXPECT_EQ(status["startedAt"], uint64_t(kFakeStart * 1000));
  for (const char* total : {"keptSec", "silentSec"}) EXPECT_EQ(status[total], 0.0) << total;
  for (const char* total : {"keptPieces", "silentPieces", "meetingsClosed"}) EXPECT_EQ(status[total], 0) << total;
  // The status lists only meetings that are placed. The one without a place stays in the journal,
  // which still holds two closed meetings below.
  ASSERT_EQ(status["closed"].size(), 1u);
  EXPECT_EQ(status["closed"][0]["id"], "placed-earlier");
  EXPECT_EQ(status["microphone"], true);
  EXPECT_EQ(status["system"], true);

  // The status's keys, and the start's three among them, in byte order; the device report in
  // its own.
  const ordered_json kept = ordered_json::parse(answer);
  std::vector<std::string> keys;
  for (const auto& [key, value] : kept.items()) keys.push_back(key);
  EXPECT_TRUE(std::is_sorted(keys.begin(), keys.end())) << answer;
  // No device had to be replaced, so the report equals that of an empty fallback; comparing the
  // text also checks the order of its keys.
  EXPECT_EQ(kept["devices"].dump(), serialize_device_fallback(DeviceFallback{}).dump());

  const Journal j = f.journal();
  EXPECT_FALSE(j.plan.open);
  EXPECT_FALSE(j.plan.last_heard_at);
  EXPECT_EQ(j.plan.closed.size(), 2u);
  EXPECT_EQ(j.day.started_at, kFakeStart);
  // The earlier day's limit of 60 s does not carry over.
  EXPECT_EQ(j.day.limit_sec, std::optional<double>(43200));
  EXPECT_TRUE(fs::is_directory(f.folder() / "meetings"));
}

TEST(StartAllDay, AFailedStartLeavesOnlyATargetWithAudioOrOfSomeSize) {
  struct Row {
    const char* what;
    size_t junk_bytes;  // 0: a short piece with audio
    bool stays;
  };
  // A leftover target is removed only if it is both small and without readable sound. 2000 bytes
  // of junk meet both conditions, 5000 are too many to throw away unread, and a short tone has
  // sound in it.
  const Row rows[] = {
      {"2000 bytes that do not read", 2000, false},
      {"5000 bytes that do not read", 5000, true},
      {"a small piece with audio", 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    DayApp f;
    f.open_day([](DayState& d) { d.facts.next_index = 3; });
    fs::create_directories(f.folder() / "pieces");
    if (row.junk_bytes) {
      testing::write_bytes(f.piece(3), std::vector<uint8_t>(row.junk_bytes, 0x5a));
    } else {
      ASSERT_TRUE(testing::write_tone_piece(f.piece(3), 0.2));
      // Makes sure that the sound, and not the size, is what saves this piece.
      ASSERT_LT(fs::file_size(f.piece(3)), kSmallPieceBytes);
    }
    // A meeting recording already runs, so the capture refuses the day.
    StartRequest meeting_start;
    // An ordinary recording holds the only place for a capture, so the day's start gets as far as
    // choosing piece 3 and fails at the capture.
    meeting_start.meeting_id = "weekly";
    ASSERT_TRUE(start_capture(*f.app, meeting_start).ok());
    EXPECT_EQ(call(*f.app, "start_all_day"), "error: a recording is already open");
    EXPECT_EQ(fs::exists(f.piece(3)), row.stays);
    // The failed start leaves the day as it was: not running, tied to no capture and with no piece
    // added to the plan.
    f.with_day([](DayState& d) {
      EXPECT_FALSE(d.facts.running);
      EXPECT_FALSE(d.capture_id);
      EXPECT_TRUE(d.plan.pieces.empty());
    });
  }
}

TEST(StartAllDay, ADayBeingClosedOrRunningIsRefusedInItsOwnWords) {
  DayApp f;
  f.open_day([](DayState& d) {
    // Both marks are set, so the first answer shows that closing is looked at before running. With
    // the closing mark gone, the same day is refused as already running.
    d.facts.running = true;
    d.stopping = true;
  });
  EXPECT_EQ(call(*f.app, "start_all_day"), "error: Предишният запис още се затваря.");
  f.with_day([](DayState& d) { d.stopping = false; });
  EXPECT_EQ(call(*f.app, "start_all_day"), "error: Записът вече върви.");
  EXPECT_FALSE(f.running_capture());
  // The refusal comes before the folder for pieces is made.
  EXPECT_FALSE(fs::exists(f.folder() / "pieces"));
}

TEST(AllDayCommands, PoisonedLocksAreSaid) {
  DayApp f;
  f.open_day();
  // Here the capture's lock is poisoned and the day's is intact: the start reports the capture's,
  // and the day must not be left marked as running.
  f.poison_state();
  EXPECT_EQ(call(*f.app, "start_all_day"), "error: capture state lock was poisoned");
  f.with_day([](DayState& d) { EXPECT_FALSE(d.facts.running); });
  try {
    // Leaving the block by an exception while the guard is held poisons the day lock for the
    // commands below.
    auto day = f.days().day.lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  for (const char* command : {"start_all_day", "all_day_live", "stop_all_day", "all_day_status"})
    EXPECT_EQ(call(*f.app, command), "error: day lock was poisoned") << command;
  // Called apart from the others because it needs an id; without one it would be refused for its
  // arguments before it came to the lock.
  EXPECT_EQ(call(*f.app, "all_day_ack", R"({"payload": {"id": "x"}})"), "error: day lock was poisoned");
}

// ---- Live ---------------------------------------------------------------------------------

TEST(AllDayLive, TheLevelFallsBetweenReadsAndIsCapped) {
  DayApp f;
  // A real piece track that no capture feeds, so its peaks and counts change only through this
  // test and the reads.
  auto made = new_piece_track(f.folder() / "pieces", 0, f.clock);
  ASSERT_TRUE(made.ok()) << made.error();
  const TrackHandle track = share_mixer(std::move(*made));
  {
    auto t = track->lock();
    (*t)->peak_all = 0.5f;
    (*t)->peak_mic = 0.25f;
    (*t)->delivered = {48000 * 3, 48000};
  }
  f.open_day([&](DayState& d) {
    d.facts.running = true;
    // The quarter of a second shows that the start is given in milliseconds: 1800000000.25 s
    // becomes 1800000000250. The 3.0 s written come from the fuller half, 144,000 samples over
    // 48,000.
    d.facts.started_at = kFakeStart + 0.25;
    d.track = track;
  });
  const std::string at = R"(,"running":true,"startedAt":1800000000250,"writtenSec":3.0})";
  EXPECT_EQ(call(*f.app, "all_day_live"), R"({"level":0.5)" + at);
  // Each read gives the peak and then multiplies it by 0.55, so with no new sound the second
  // answer is 0.5 × 0.55 = 0.275.
  EXPECT_EQ(call(*f.app, "all_day_live"), R"({"level":0.275)" + at);
  {
    auto t = track->lock();
    // The microphone's own peak falls along with the mixed one: after two reads, 0.25 × 0.55 ×
    // 0.55.
    EXPECT_EQ((*t)->peak_mic, 0.25f * 0.55f * 0.55f);
    (*t)->peak_all = 1.6f;
  }
  // The cap is on the answer alone. The stored peak stays 1.6 and falls from there, so the next
  // read gives 0.88 and not 0.55.
  EXPECT_EQ(call(*f.app, "all_day_live"), R"({"level":1.0)" + at);
  // 1.6f × 0.55f rounds to the float 0.88000005, whose shortest digits these are.
  EXPECT_EQ(call(*f.app, "all_day_live"), R"({"level":0.88000005)" + at);

  // A track lock left poisoned: nothing is read, nothing is decayed.
  try {
    auto t = track->lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  // The day itself can still be read, so it is reported as running since its start; just the two
  // values taken from the track fall to zero.
  EXPECT_EQ(call(*f.app, "all_day_live"), R"({"level":0.0,"running":true,"startedAt":1800000000250,"writtenSec":0.0})");
  // Two reads since the peak was set to 1.6, and no third decay from the read that met the
  // poisoned lock.
  EXPECT_EQ(track->lock_ignoring_poison()->peak_all, 1.6f * 0.55f * 0.55f);

  const std::string idle = R"({"level":0.0,"running":false,"writtenSec":0.0})";
  f.with_day([](DayState& d) { d.stopping = true; });
  // A day being stopped already reads as idle, without a start time, although its facts still say
  // it is running.
  EXPECT_EQ(call(*f.app, "all_day_live"), idle);
  f.with_day([](DayState& d) {
    d.stopping = false;
    d.facts.running = false;
  });
  EXPECT_EQ(call(*f.app, "all_day_live"), idle);
}

TEST(FloatNumber, WritesTheFloatsShortestDigits) {
  // Widened to a double as it is, 0.55f would print as 0.550000011920929. The number must come out
  // with the fewest digits that still give back the same float.
  EXPECT_EQ(float_number(0.55f).dump(), "0.55");
  EXPECT_EQ(float_number(0.0f).dump(), "0.0");
  EXPECT_EQ(float_number(1.0f).dump(), "1.0");
  EXPECT_EQ(float_number(1e-7f).dump(), "1e-07");
  // The product is rounded to a float first, and the digits are the shortest for that float.
  EXPECT_EQ(float_number(0.3f * 0.55f).dump(), "0.165");
}

// ---- Acknowledgement ----------------------------------------------------------------------

TEST(AllDayAck, DropsOnlyAPlacedMeetingAndAlwaysRewritesTheJournal) {
  DayApp f;
  f.open_day([](DayState& d) {
    // Two placed meetings share the id "a", one meeting is not placed and one is still open, so
    // each rule of the acknowledgement has its case.
    d.plan.closed = {meeting("a", true), meeting("b", false), meeting("c", true), meeting("a", true)};
    d.plan.open = meeting("o", false);
  });
  // The day was opened in memory only, so the folder has to exist before the journal can be
  // written.
  fs::create_directories(f.folder());
  struct Row {
    const char* id;
    std::vector<std::string> left;
  };
  // An unknown id, an unplaced meeting and the open one change nothing, yet are answered as done.
  // The last row drops both entries named "a".
  const Row rows[] = {
      {"unknown", {"a", "b", "c", "a"}},
      {"b", {"a", "b", "c", "a"}},
      {"o", {"a", "b", "c", "a"}},
      {"a", {"b", "c"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.id);
    // With the old journal gone, one that can be read afterwards must have been written by this
    // very call, even when nothing was dropped.
    fs::remove(f.folder() / "day.json");
    EXPECT_EQ(call(*f.app, "all_day_ack", json{{"payload", {{"id", row.id}}}}.dump()), R"({"ok":true})");
    const Journal j = f.journal();
    std::vector<std::string> left;
    for (const Meeting& m : j.plan.closed) left.push_back(m.id);
    EXPECT_EQ(left, row.left);
    ASSERT_TRUE(j.plan.open);
    EXPECT_EQ(j.plan.open->id, "o");
  }
  const json status = value_of(call(*f.app, "all_day_status"));
  // The journal still holds "b", but the status leaves it out because it is not placed.
  ASSERT_EQ(status["closed"].size(), 1u);
  EXPECT_EQ(status["closed"][0]["id"], "c");
}

// ---- Stop ---------------------------------------------------------------------------------

TEST(StopAllDay, WithoutARunnerTheStatusComesAtOnce) {
  DayApp f;
  f.open_day([](DayState& d) { d.facts.started_at = kFakeStart; });
  const json status = value_of(call(*f.app, "stop_all_day"));
  // Compared with the status of a day that has only a start and a folder, so the stop may not have
  // changed or added anything.
  EXPECT_EQ(status, day_status(DayState{.facts = {.started_at = kFakeStart}, .folder = f.folder()}));
}

TEST(StopAllDay, SendsThePersonsStopAndWaitsForTheRunnersReply) {
  struct Row {
    const char* args;
    bool keep_held;
  };
  const Row rows[] = {
      {R"({})", false}, {R"({"payload": []})", false}, {R"({"payload": {"keepHeld": true}})", true},
      {R"({"payload": [false]})", false},
  };
  DayApp f;
  f.open_day();
  // The test plays the runner: it holds the receiving end and gives the replies itself, so it can
  // see what the command does in between.
  auto [sender, receiver] = runner_channel();
  f.days().runner.lock_ignoring_poison()->emplace(sender);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    // Clears what the previous row wrote, so that "person" in the answer can only come from this
    // row.
    f.with_day([](DayState& d) { d.facts = {}; });
    auto answer = invoke(*f.app, "stop_all_day", row.args);
    // The channel waits on the system's clock here, since nothing moves the fake one in this test.
    auto got = receiver.receive_until(system_clock(), system_clock().instant() + Nanos(60s));
    auto* message = std::get_if<RunnerMessage>(&got);
    ASSERT_TRUE(message);
    EXPECT_EQ(message->reason, "person");
    EXPECT_EQ(message->keep_held, row.keep_held);
    // The answer waits for the runner, which meanwhile may take the day lock.
    EXPECT_EQ(answer.wait_for(50ms), std::future_status::timeout);
    f.with_day([](DayState& d) {
      d.facts.started_at = kFakeStart;
      d.facts.ended_by = "person";
    });
    // The command reads the status after this reply, so it shows what the runner wrote just
    // before.
    message->reply.set_value();
    ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(value_of(text_of(answer.get()))["endedBy"], "person");
  }
  // A runner that drops the reply without answering ends the wait too.
  auto answer = invoke(*f.app, "stop_all_day", "{}");
  auto got = receiver.receive_until(system_clock(), system_clock().instant() + Nanos(60s));
  ASSERT_TRUE(std::holds_alternative<RunnerMessage>(got));
  // Overwrites the message and so destroys its promise without a value. The command's wait then
  // ends with a broken promise, and it must still answer with a status.
  got = RunnerReceiver::Timeout{};
  ASSERT_EQ(answer.wait_for(60s), std::future_status::ready);
  EXPECT_NE(answer.get().kind, shell::Answer::Kind::Error);
  // Takes the sender out of the application before the receiver in this test goes away.
  f.days().runner.lock_ignoring_poison()->reset();
}

// ---- A whole day --------------------------------------------------------------------------

size_t half_threads() {
  // Counts by thread name, so it needs no access to the capture; the two names are those of the
  // microphone's half and the system's half.
  const auto names = running_thread_names();
  return size_t(std::count_if(names.begin(), names.end(),
                              [](const std::string& n) { return n == "vesk-mic" || n == "vesk-system"; }));
}

// Moves the fake clock while it lives: to the halves' next wake once both wait, and without
// halves to the earliest wait of anyone on the clock. With `until`, never past that instant.
class DayMover {
 public:
  DayMover(FakeClock& clock, platform::SimAudio& audio, std::optional<Nanos> until = std::nullopt)
      : clock_(clock), audio_(audio), until_(until) {
    // Started in the body, when the members that its loop reads are already set up.
    auto t = spawn_named("day-mover", [this] { run(); });
    EXPECT_TRUE(t);
    if (t) thread_ = std::move(*t);
  }
  ~DayMover() {
    // The loop looks at the flag each time round, so the join is short. The clock and the audio
    // must outlive this object, because the thread uses both until then.
    done_.store(true, std::memory_order_seq_cst);
    if (thread_.joinable()) thread_.join();
  }
  DayMover(const DayMover&) = delete;
  DayMover& operator=(const DayMover&) = delete;

 private:
  std::optional<Nanos> next_instant() const {
    const Nanos now = clock_.instant();
    const size_t halves = half_threads();
    if (halves > 0) {
      const auto waits = audio_.waiting();
      // A half that is not waiting is still at work on what it has. Moving time now would let the
      // clock run ahead of it, so the mover waits its turn.
      if (waits.size() != halves) return std::nullopt;
      Nanos next = Nanos::max();
      for (const auto& w : waits) {
        // This half's wake is already due but it has not woken yet, so time stays until it has.
        if (w.wakes_at <= now) return std::nullopt;
        next = std::min(next, w.wakes_at);
      }
      // The earliest wake of the two, so neither half has its moment jumped over.
      return next;
    }
    // With no capture, others may still wait on the fake clock; time goes to the first of their
    // deadlines, if it lies ahead.
    const auto deadlines = clock_.deadlines();
    if (deadlines.empty() || deadlines.front() <= now) return std::nullopt;
    return deadlines.front();
  }

  void run() {
    while (!done_.load(std::memory_order_seq_cst)) {
      const auto next = next_instant();
      // A next step beyond the bound is not shortened but not taken at all, so the clock can stop
      // a little before the bound and never after it.
      if (!next || (until_ && *next > *until_)) {
        std::this_thread::yield();
        continue;
      }
      clock_.advance(*next - clock_.instant());
      // The simulated audio has waits of its own, which must be woken to look at the new time.
      audio_.nudge_waiters();
    }
  }

  FakeClock& clock_;
  platform::SimAudio& audio_;
  std::optional<Nanos> until_;
  std::atomic<bool> done_{false};
  NamedThread thread_;
};

// A real scan child, over the stand-in model: the day's tone is speech to it.
std::optional<Scanned> real_scan(const fs::path& piece) {
  ScanSettings settings;
  settings.program = VESK_SCAN_STAND_IN;
  // The child is a real process and takes real time, so its limits cannot run on the fake clock.
  settings.clock = &system_clock();
  return spawn_scan(piece, settings);
}

double decoded_seconds(const fs::path& file) {
  int err = 0;
  // Opens the file as a player would. -1 stands for a file that does not open, which no
  // recording's length can equal.
  OggOpusFile* of = op_open_file(path_text(file).c_str(), &err);
  if (!of) return -1;
  // Opusfile always decodes at 48 kHz, and the link number -1 asks for the whole file.
  const double seconds = double(op_pcm_total(of, -1)) / 48000;
  op_free(of);
  return seconds;
}

struct WholeDay : DayApp {
  WholeDay() {
    audio->set_sound("mic", platform::SimSound::tone({{300, 0.3f}}));
    // The system's sound plays silence from the start instead of nothing, so that half delivers
    // packets as well.
    audio->set_process_loopback({.sound = {{Nanos(0), platform::SimSound::zeros()}}});
    // Set before the runner is started, so that no piece can be judged by another scan.
    days().scan = real_scan;
    spawn_day_runner(*app);
  }
  ~WholeDay() {
    // Dropping the sender is the runner's sign to end. The destructor then waits until the runner
    // and the judge are both gone, since the application they work on is destroyed right after.
    days().runner.lock_ignoring_poison()->reset();
    EXPECT_TRUE(eventually([] {
      const auto names = running_thread_names();
      return std::count(names.begin(), names.end(), kRunnerThread) == 0 &&
             std::count(names.begin(), names.end(), kJudgeThread) == 0;
    }));
  }

  // Records until the capture has written `seconds` of audio.
  void record(double seconds) {
    // One second more than asked for is the furthest the clock may go, so a slow poll on this side
    // cannot let the day run on far beyond it.
    DayMover mover(clock, *audio, clock.instant() + std::chrono::duration_cast<Nanos>(
                                                        std::chrono::duration<double>(seconds + 1.0)));
    ASSERT_TRUE(eventually(
        [&] {
          const json live = value_of(call(*app, "all_day_live"));
          // Judged by what was written and not by the clock, because the halves deliver a little
          // later than the time they cover.
          return live.value("writtenSec", 0.0) >= seconds;
        },
        300s));
  }

  json stop(bool keep_held) {
    // Runs without a bound: the halves need fake time in order to end, and how much is not known
    // beforehand.
    DayMover mover(clock, *audio);
    auto answer = invoke(*app, "stop_all_day", json{{"payload", {{"keepHeld", keep_held}}}}.dump());
    // Without an answer the result is a plain text, which the callers' checks reject and print.
    if (answer.wait_for(300s) != std::future_status::ready) return "(no answer)";
    return value_of(text_of(answer.get()));
  }
};

TEST(AllDayEndToEnd, ADayOfSpeechIsFiledAcknowledgedAndFoundAgain) {
  // Both live outside the first day's block, because they are compared after that application is
  // gone.
  std::optional<testing::TempFolder> copy;
  json final_status;
  {
    WholeDay f;
    const json started = value_of(call(*f.app, "start_all_day", R"({"payload": {"limitSec": 3600}})"));
    ASSERT_EQ(started["running"], true) << started.dump();
    EXPECT_EQ(started["devices"]["micError"], "");
    EXPECT_EQ(started["devices"]["outputError"], "");
    // Taken after the start, to measure how much fake time the recording can have covered at most.
    const Nanos began = f.clock.instant();
    f.record(650);

    const json stopped = f.stop(false);
    ASSERT_TRUE(stopped.is_object()) << stopped.dump();
    EXPECT_EQ(stopped["running"], false);
    EXPECT_EQ(stopped["endedBy"], "person");
    EXPECT_EQ(stopped["faults"], json::array()) << stopped.dump();
    // The 650 s were split into three pieces, and each was kept because the scan heard speech in
    // it.
    EXPECT_EQ(stopped["keptPieces"], 3) << stopped.dump();
    ASSERT_EQ(stopped["closed"].size(), 1u) << stopped.dump();
    const json& m = stopped["closed"][0];
    // The person's stop closed the meeting, as no silence had ended it before.
    EXPECT_EQ(m["closedBy"], "stop");
    EXPECT_EQ(m["pieces"], 3);
    const std::string id = m["id"];
    const fs::path file = m["path"].get<std::string>();
    EXPECT_EQ(file, f.folder() / "meetings" / (id + ".ogg"));
    double total = decoded_seconds(file);
    // The first piece is the meeting's main file and the other two lie in a folder named after its
    // id, so the three lengths are added up.
    for (int n : {1, 2}) total += decoded_seconds(f.folder() / "meetings" / "segments" / id / (std::to_string(n) + ".ogg"));
    // The stop moves the clock on for as long as the capture still waits, which on a busy
    // machine is longer: the files hold the 650 s recorded, lose none of it, and hold no more
    // than the time that passed.
    const double passed = std::chrono::duration<double>(f.clock.instant() - began).count();
    EXPECT_GE(total, 650 - 3) << stopped.dump();
    EXPECT_LE(total, passed + 0.1) << stopped.dump();
    // The length the meeting reports covers its segments as well, not only the main file.
    EXPECT_NEAR(m["fileDurationSec"].get<double>(), total, 0.1);
    EXPECT_EQ(value_of(call(*f.app, "all_day_live")), value_of(R"({"level":0.0,"running":false,"writtenSec":0.0})"));

    EXPECT_EQ(call(*f.app, "all_day_ack", json{{"payload", {{"id", id}}}}.dump()), R"({"ok":true})");
    final_status = value_of(call(*f.app, "all_day_status"));
    EXPECT_EQ(final_status["closed"], json::array());
    // The counter of closed meetings keeps its value when the acknowledgement empties the list.
    EXPECT_EQ(final_status["meetingsClosed"], 1);
    EXPECT_TRUE(fs::exists(file)) << "the pages take the file over; the acknowledgement only forgets it";

    // A second day of silence, its held pieces kept as notes.
    f.audio->set_sound("mic", platform::SimSound::zeros());
    ASSERT_EQ(value_of(call(*f.app, "start_all_day"))["running"], true);
    f.record(20);
    // The same stop with keepHeld: the silent piece was held back and not kept as speech, and now
    // it is filed as a meeting closed by "notes", while the count of kept pieces stays at 0.
    const json notes = f.stop(true);
    ASSERT_EQ(notes["closed"].size(), 1u) << notes.dump();
    EXPECT_EQ(notes["closed"][0]["closedBy"], "notes");
    EXPECT_EQ(notes["silentPieces"], 1) << notes.dump();
    EXPECT_EQ(notes["keptPieces"], 0);
    const std::string notes_id = notes["closed"][0]["id"];
    EXPECT_EQ(call(*f.app, "all_day_ack", json{{"payload", {{"id", notes_id}}}}.dump()), R"({"ok":true})");
    // Taken again after the second day, so the later run is compared with the last state on disk.
    final_status = value_of(call(*f.app, "all_day_status"));

    // Copied to names that are not there yet: on Windows the standard library takes any two
    // folders for the same one (it compares inode numbers, which are 0 there) and refuses a copy
    // onto a folder that exists.
    copy.emplace();
    fs::copy(f.data.path(), copy->path() / "data", fs::copy_options::recursive);
  }
  // A later run on the same data folder opens the same day from its journal.
  DayApp again;
  // The new application's data folder already exists, so it is removed first and the copy goes to
  // a name that is free.
  fs::remove_all(again.data.path());
  fs::copy(copy->path() / "data", again.data.path(), fs::copy_options::recursive);
  const json found = value_of(call(*again.app, "all_day_status"));
  // The whole status must match, so whatever the pages were shown before has to come back from the
  // journal alone.
  EXPECT_EQ(found, final_status) << found.dump();
  EXPECT_EQ(found["running"], false);
  EXPECT_EQ(found["endedBy"], "person");
}

}  // namespace
}  // namespace vesk::capture
