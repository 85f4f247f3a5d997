// The day runner on a fake clock: a real capture state holding a capture with a real piece
// track in a temporary day folder, pieces written with the project's track writer, and the
// real scan child unless a case scripts the scan.
#include "capture/day_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "capture/clocks.h"
#include "capture/day_open.h"
#include "capture/day_plan.h"
#include "capture/day_status.h"
#include "capture/machine_events.h"
#include "capture/playing.h"
#include "capture/state.h"
#include "capture/stop.h"
#include "tests/capture/capture_app.h"
#include "tests/capture/day_fixtures.h"
#include "tests/capture/day_track_files.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using testing::CaptureApp;

// start() and put_capture() use this number for the capture the day owns. Tests pass kDaySerial +
// 1 (78) when a capture must belong to someone else.
constexpr uint64_t kDaySerial = 77;
constexpr double kStart = 1800000000.0;  // the fake clock's wall time at the start

// Polls on the real steady clock, because the awaited threads and child processes run in real time
// even while the fake clock stands still. The condition is tested before the deadline, so one that
// already holds costs no sleep. A timeout only returns false, so callers have to assert the
// result.
template <class Done>
bool eventually(Done done, std::chrono::seconds limit = 60s) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(1ms);
  }
  return true;
}

// Counts live threads of the whole process, not of one fixture. A thread left over from an earlier
// test would be counted too.
size_t threads_named(const std::string& name) {
  const auto names = running_thread_names();
  return size_t(std::count(names.begin(), names.end(), name));
}

// The scan measures its time limit on the clock given here. Using the system clock means that
// moving the fake clock in tick() does not use up the child's allowance.
std::optional<Scanned> real_scan(const fs::path& piece) {
  ScanSettings settings;
  settings.program = VESK_SCAN_STAND_IN;  // tones are speech to the stand-in model
  settings.clock = &system_clock();
  return spawn_scan(piece, settings);
}

// Keeps "no scores for a side" (nullopt) apart from "an empty list of scores", since verdict_of
// treats the two differently.
Scanned scores(std::optional<double> duration, std::optional<std::vector<int32_t>> left,
               std::optional<std::vector<int32_t>> right) {
  return Scanned{duration, std::move(left), std::move(right), std::nullopt};
}

// Walks the verdict's edges. A score of 20 on either side is speech, while 19 on both is silence,
// and a negative score also counts as speech. Without a duration the piece is unreadable even with
// scores of 90, yet no answer at all is speech, so a scan that failed does not lose a recording.
TEST(VerdictRule, TurnsTheWorkersAnswerIntoAVerdict) {
  using V = std::vector<int32_t>;
  struct Row {
    std::optional<Scanned> scanned;
    Verdict verdict;
  };
  // The second and third rows differ only in length. With one side empty and the other peaking at
  // 12, 1.5 seconds gives speech and 300 seconds gives unreadable, so an empty list is tolerated
  // only for a short piece.
  const Row rows[] = {
      {scores(300, std::nullopt, std::nullopt), Verdict::speech},
      {scores(1.5, V{}, V{3, 12}), Verdict::speech},
      {scores(300, V{}, V{3, 12}), Verdict::unreadable},
      {scores(2.0, V{}, V{}), Verdict::unreadable},
      {scores(300, V{0, 20}, V{0}), Verdict::speech},
      {scores(300, V{0, 19}, V{0, 19}), Verdict::silent},
      {scores(300, V{0, -3}, V{0}), Verdict::speech},
      {scores(std::nullopt, V{0, 90}, V{90}), Verdict::unreadable},
      {scores(std::nullopt, std::nullopt, std::nullopt), Verdict::unreadable},
      {std::nullopt, Verdict::speech},
  };
  for (size_t k = 0; k < std::size(rows); ++k) EXPECT_EQ(verdict_of(rows[k].scanned), rows[k].verdict) << "row " << k;
}

// A day recorded by a capture whose track writes pieces into the day folder, and a runner
// on the fake clock.
struct RunnerDay : CaptureApp {
  // The same handle goes to the capture and to the day, so what a test pushes through it, such as
  // closed pieces, notes or delivered counts, is what the runner finds at its next tick.
  TrackHandle track;
  // The scan is called from the runner's side while the test thread goes on. Tests read `scanned`
  // without this mutex, so they do it after judged() or stop() has returned.
  std::mutex scan_mutex;
  std::vector<fs::path> scanned;  // what the scan was asked, in order

  // real_scan(p) is an argument, so it finishes before note_scan takes the mutex, and a slow child
  // never holds it. The callback keeps `this`, so the threads that may call it have to be gone
  // before the fixture is.
  RunnerDay() { days().scan = [this](const fs::path& p) { return note_scan(p, real_scan(p)); }; }
  ~RunnerDay() {
    // The runner ends with its sending end, before the capture state and the day go.
    days().runner.lock_ignoring_poison()->reset();
    // Waiting for both counts to reach zero keeps the scan callback from touching a destroyed
    // fixture, and keeps a late thread out of the next test's count.
    EXPECT_TRUE(eventually([] { return threads_named(kRunnerThread) == 0 && threads_named(kJudgeThread) == 0; }));
  }

  Days& days() { return app->state<Days>(); }
  fs::path folder() const { return recordings() / "allday"; }
  fs::path piece(uint32_t n) const { return folder() / "pieces" / (std::to_string(n) + ".ogg"); }

  std::optional<Scanned> note_scan(const fs::path& p, std::optional<Scanned> answer) {
    std::lock_guard<std::mutex> l(scan_mutex);
    scanned.push_back(p);
    return answer;
  }

  // A capture of `serial` writing pieces from `first`, and the day it records, running.
  void start(uint32_t first = 5, uint64_t serial = kDaySerial) {
    // The numbering starts at `first`, the piece the track holds open. Tests choose it above the
    // indexes they close by hand, so the two never collide.
    auto made = new_piece_track(folder() / "pieces", first, clock);
    ASSERT_TRUE(made.ok()) << made.error();
    track = share_mixer(std::move(*made));
    put_capture(serial, track);
    auto day = days().day.lock();
    DayState& d = **day;
    d.folder = folder();
    d.opened = true;
    d.facts.started_at = kStart;
    d.facts.running = true;
    // The open piece is not in the plan yet. The first tick enters it and moves this on by one,
    // for example from 9 to 10.
    d.facts.next_index = first;
    // The day expects kDaySerial whatever `serial` says, so a different argument would give it a
    // capture that is not its own.
    d.capture_id = kDaySerial;
    d.track = track;
  }

  void put_capture(uint64_t serial, TrackHandle with) {
    RunningCapture c;
    c.serial = serial;
    c.split = true;
    c.track = std::move(with);
    c.path = (folder() / "pieces").string();
    c.time = &clock;
    c.ports = app->state<CapturePorts>();
    // All progress times start at the fake clock's present, so no side appears to lag before the
    // clock first moves.
    c.opened_at = c.progress_at = c.mic_advanced_at = c.sys_advanced_at = clock.instant();
    c.running_since = c.opened_at;
    c.clock = wall_clock_stamp(clock, clock.instant());
    c.halves.emplace();
    c.playing = std::make_shared<PlayingRecord>();
    c.machine_events = std::make_shared<MachineEvents>();
    auto running = app->state<CaptureState>().running.lock();
    (*running)->emplace(std::move(c));
  }

  // Takes the running lock itself, so a caller must not hold it already.
  std::optional<uint64_t> running_serial() {
    auto running = app->state<CaptureState>().running.lock();
    if (!(*running)->has_value()) return std::nullopt;
    return (**running)->serial;
  }

  // The engine reports piece `index` closed, its file written with `seconds` of tone. The
  // track itself goes on writing the piece it began with, whose number stays above these.
  void close_piece(uint32_t index, double seconds = 1.0, bool write_file = true) {
    if (write_file) {
      ASSERT_TRUE(testing::write_tone_piece(piece(index), seconds));
    }
    // Each piece is reported as ending at kStart + 300 whatever its length, so a 2-second piece
    // has to start at kStart + 298.
    auto t = track->lock();
    (*t)->piece->closed_pieces.push_back({piece(index), seconds, double(uint64_t(kStart) + 300), index});
  }

  void run() { spawn_day_runner(*app); }

  // Moves the clock to the runner's next tick and waits until it waits for the one after.
  void tick() {
    ASSERT_TRUE(eventually([&] { return !clock.deadlines().empty(); })) << "the runner does not wait";
    // The clock moves exactly to this deadline and no further. That makes the runner's next wait
    // end at due + kRunnerTick, which is the value the loop below looks for. Moving past it would
    // shift every later deadline and the search would fail.
    const Nanos due = clock.deadlines().front();
    clock.advance(due - clock.instant());
    // A stop inside the tick waits on the clock too (the output devices' one second), so the
    // runner's own wait is the one seen once no stop is under way.
    ASSERT_TRUE(eventually([&] {
      const auto d = clock.deadlines();
      if (std::find(d.begin(), d.end(), due + kRunnerTick) == d.end()) return false;
      auto day = days().day.lock();
      return !(*day)->stopping;
    })) << "the tick did not come round";
  }

  // Sends a stop and waits for its acknowledgement, moving the clock for the stop's polls.
  bool stop(bool keep_held = false) {
    // The promise travels with the message and the runner fulfils it once the stop is done. With
    // no runner, or one that no longer accepts messages, the result is false.
    std::promise<void> reply;
    auto done = reply.get_future();
    {
      // This scope drops the lock on the sender before the wait begins, so nobody is blocked on it
      // while the stop is carried out.
      auto runner = days().runner.lock();
      if (!runner || !(*runner)->has_value() ||
          !(**runner)->send(RunnerMessage{std::move(reply), "person", keep_held}))
        return false;
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (done.wait_for(1ms) != std::future_status::ready) {
      if (std::chrono::steady_clock::now() > deadline) return false;
      // Only deadlines at most kJudgeWaitPoll away are advanced to, so the stop's own polls are
      // served and longer waits are left alone. The distance is measured anew for each one,
      // because the previous step has already moved the clock.
      for (Nanos d : clock.deadlines())
        if (d - clock.instant() <= kJudgeWaitPoll) clock.advance(d - clock.instant());
    }
    return true;
  }

  // Both conditions are needed under one lock. The judge takes a piece out of the queue before
  // scanning it, so an empty queue alone can still mean a scan is under way.
  bool judged() {
    return eventually([&] {
      auto day = days().day.lock();
      return !(*day)->judging && (*day)->judge_queue.empty();
    });
  }

  // Reads what was really written to disk, not the state in memory. A journal that cannot be read
  // fails the test and yields an empty one, so the checks after it still run.
  Journal journal() const {
    const auto bytes = testing::read_bytes(folder() / "day.json");
    auto read = read_journal(std::string(bytes.begin(), bytes.end()));
    EXPECT_TRUE(read.ok()) << (read.ok() ? "" : read.error());
    return read.ok() ? *read : Journal{};
  }

  template <class Look>
  void with_day(Look look) {
    // `look` runs with the day locked, so it must not call judged(), tick() or anything else that
    // locks the day. An ASSERT inside it leaves only the lambda, not the test.
    auto day = days().day.lock();
    ASSERT_TRUE(day.has_value());
    look(**day);
  }
};

// Looks only among the pieces still in the plan. One that has been filed into a closed meeting
// gives nullptr. The pointer goes into `plan` and is good only while that plan stays unchanged.
const Piece* find(const Plan& plan, uint32_t index) {
  for (const auto& p : plan.pieces)
    if (p.index == index) return &p;
  return nullptr;
}

TEST(DayTicks, AFinishedPieceEntersIsJudgedByTheChildAndPlanned) {
  RunnerDay d;
  d.start(9);
  d.run();
  d.close_piece(0, 2.0);
  d.tick();
  ASSERT_TRUE(d.judged());
  const Journal j = d.journal();
  EXPECT_EQ(d.scanned, std::vector<fs::path>{d.piece(0)});
  if (const Piece* judged = find(j.plan, 0)) {
    EXPECT_NE(judged->verdict, Verdict::writing);
    EXPECT_NEAR(*judged->duration_sec, 2.0, 0.03);
    EXPECT_EQ(judged->ended_at, kStart + 300);
    // Near 1.8 billion, neighbouring doubles lie about 2.4e-7 apart, so a tolerance of 1e-9
    // demands the exact value. The start therefore comes from the reported end and length, while
    // the duration above may be off by 0.03.
    EXPECT_NEAR(judged->started_at, kStart + 300 - 2.0, 1e-9);
  } else {
    // Judged unreadable, which files it alone at once.
    ASSERT_EQ(j.plan.closed.size(), 1u);
    EXPECT_EQ(j.plan.closed[0].pieces, std::vector<uint32_t>{0});
  }
  // The open piece entered once, starting where the finished one ended.
  const Piece* open = find(j.plan, 9);
  ASSERT_NE(open, nullptr);
  EXPECT_EQ(open->verdict, Verdict::writing);
  EXPECT_DOUBLE_EQ(open->started_at, kStart + 300);
  EXPECT_EQ(j.day.next_index, 10u);
  // A second tick with nothing new closed must not enter the open piece again.
  d.tick();
  const Journal again = d.journal();
  EXPECT_EQ(std::count_if(again.plan.pieces.begin(), again.plan.pieces.end(), [](const Piece& p) { return p.index == 9; }),
            1);
}

TEST(DayTicks, AFinishedPieceAlreadyInThePlanIsQueuedAgainWithoutASecondPiece) {
  RunnerDay d;
  d.start(6);
  d.days().scan = [](const fs::path&) { return std::optional<Scanned>(); };
  d.with_day([](DayState& day) {
    Piece p;
    p.index = 5;
    p.started_at = kStart + 1;
    day.plan.pieces = {p};
    day.judging = true;  // a judge "runs": the queue stays as the tick leaves it
  });
  d.run();
  d.close_piece(5);
  d.tick();
  d.with_day([](DayState& day) {
    ASSERT_EQ(day.plan.pieces.size(), 2u);
    EXPECT_EQ(day.plan.pieces[0].index, 5u);
    // The report alone would give kStart + 299, from an end at 300 and a length of 1. Keeping
    // kStart + 1 shows that the existing piece is left as it was.
    EXPECT_DOUBLE_EQ(day.plan.pieces[0].started_at, kStart + 1);
    EXPECT_EQ(day.plan.pieces[1].index, 6u);
    ASSERT_EQ(day.judge_queue.size(), 1u);
    EXPECT_EQ(day.judge_queue[0].index, 5u);
    EXPECT_EQ(day.facts.next_index, 7u);
  });
  EXPECT_EQ(threads_named(kJudgeThread), 0u);
}

// One earlier fault and fifty notes make 51 candidates for 50 places. The earlier one stays first,
// notes 0 to 48 fill the rest, and note 49 is dropped.
TEST(DayTicks, FaultsStopAtFifty) {
  RunnerDay d;
  d.start();
  {
    auto t = d.track->lock();
    for (int k = 0; k < 50; ++k) (*t)->piece->notes.push_back("closing piece " + std::to_string(k) + ": full");
  }
  d.with_day([](DayState& day) { day.facts.faults = {"earlier"}; });
  d.run();
  d.tick();
  d.with_day([](DayState& day) {
    ASSERT_EQ(day.facts.faults.size(), 50u);
    EXPECT_EQ(day.facts.faults[0], "earlier");
    EXPECT_EQ(day.facts.faults[49], "closing piece 48: full");
  });
  // The track's notes are taken out completely, including the one that found no room, so they do
  // not come back at the next tick.
  EXPECT_TRUE((*d.track->lock())->piece->notes.empty());
}

// The day holds serial 77 and the running capture is 78. The day has to end and let go of its
// track without stopping a recording it does not own.
TEST(DayTicks, ACaptureOfAnotherSerialEndsTheDayAndKeepsRecording) {
  RunnerDay d;
  d.start();
  // The day's capture ended and the user started a meeting recording of their own.
  d.app->state<CaptureState>().running.lock_ignoring_poison()->reset();
  auto other = new_meeting_track(d.recordings() / "meeting.ogg");
  ASSERT_TRUE(other.ok());
  d.put_capture(kDaySerial + 1, share_mixer(std::move(*other)));
  d.run();
  d.tick();
  const Journal j = d.journal();
  EXPECT_FALSE(j.day.running);
  EXPECT_EQ(j.day.ended_by, "person");
  EXPECT_EQ(d.running_serial(), kDaySerial + 1);
  d.with_day([](DayState& day) {
    EXPECT_FALSE(day.capture_id);
    EXPECT_FALSE(day.track);
    EXPECT_FALSE(day.stopping);
  });
}

TEST(DayTicks, ThePendingStopMarkEndsTheDayAndStopsItsCapture) {
  RunnerDay d;
  d.start(1);
  d.days().scan = [](const fs::path&) { return std::optional<Scanned>(); };
  // Planning piece 0 as speech leaves a meeting open, which gives the stop something to close. A
  // scan without an answer also counts as speech, so the capture's last piece is not filed alone
  // as unreadable.
  d.with_day([](DayState& day) {
    Piece p;
    p.index = 0;
    p.started_at = kStart;
    day.plan.pieces = {p};
    (void)plan_day(day.plan, 0, kStart + 300, 300.0, Verdict::speech, [] { return std::string("m0"); });
  });
  ASSERT_TRUE(testing::write_tone_piece(d.piece(0), 1.0));
  // The lock lasts only for this statement, so it is free again before the runner starts.
  d.app->state<CaptureState>().running.lock_ignoring_poison()->value().pending_stop = true;
  d.run();
  d.tick();
  const Journal j = d.journal();
  EXPECT_EQ(j.day.ended_by, "person");
  EXPECT_FALSE(j.day.running);
  ASSERT_EQ(j.plan.closed.size(), 1u);
  EXPECT_EQ(j.plan.closed[0].closed_by, "stop");
  EXPECT_EQ(j.plan.closed[0].closed_at, j.day.stopped_at);
  EXPECT_TRUE(j.plan.closed[0].placed);
  EXPECT_FALSE(d.running_serial());
  // The capture's last piece was taken at the stop, but no new open piece entered.
  EXPECT_FALSE(find(j.plan, 2));
}

// Without a limit of its own, the day ends at 43200 seconds, which is 2,073,600,000 frames at
// 48000 a second. One frame fewer keeps it running. The third row shows that a limit of 3600
// replaces the default.
TEST(DayTicks, TheDayEndsAtItsLimitOfWrittenAudio) {
  struct Row {
    std::optional<double> limit;
    uint64_t mic, sys;
    bool ends;
  };
  const Row rows[] = {
      {std::nullopt, 43200ull * 48000 - 1, 0, false},
      {std::nullopt, 5, 43200ull * 48000, true},
      {3600.0, 3600ull * 48000, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.sys);
    RunnerDay d;
    d.start();
    d.with_day([&](DayState& day) { day.facts.limit_sec = row.limit; });
    {
      auto t = d.track->lock();
      (*t)->delivered = {row.mic, row.sys};
      // The longer side counts, not the sum: 5 and 2,073,600,000 frames give 43200 seconds.
      EXPECT_DOUBLE_EQ(written_seconds(**t), double(std::max(row.mic, row.sys)) / 48000.0);
    }
    d.run();
    d.tick();
    const Journal j = d.journal();
    EXPECT_EQ(j.day.running, !row.ends);
    if (row.ends) {
      EXPECT_EQ(j.day.ended_by, "limit");
    }
  }
}

TEST(DayTicks, OneJudgeAtATime) {
  RunnerDay d;
  d.start(9);
  std::mutex m;
  std::condition_variable cv;
  bool release = false;
  // Holds the first scan until the test sets `release`, so the judge is surely busy while more
  // pieces arrive.
  d.days().scan = [&](const fs::path& p) {
    std::unique_lock<std::mutex> l(m);
    cv.wait(l, [&] { return release; });
    return d.note_scan(p, std::nullopt);
  };
  d.run();
  d.close_piece(0);
  d.tick();
  ASSERT_TRUE(eventually([] { return threads_named(kJudgeThread) == 1; }));
  d.close_piece(1);
  d.tick();
  d.close_piece(2);
  d.tick();
  EXPECT_EQ(threads_named(kJudgeThread), 1u);
  // Piece 0 is already in the judge's hands, so only 1 and 2 are still queued.
  d.with_day([](DayState& day) { EXPECT_EQ(day.judge_queue.size(), 2u); });
  {
    // Setting the flag under the mutex keeps the judge from missing the wake-up between testing
    // the flag and going to sleep.
    std::lock_guard<std::mutex> l(m);
    release = true;
  }
  cv.notify_all();
  ASSERT_TRUE(d.judged());
  // The running judge took what was queued meanwhile.
  EXPECT_EQ(d.scanned, (std::vector<fs::path>{d.piece(0), d.piece(1), d.piece(2)}));
}

TEST(DayTicks, APieceWhoseFileVanishedIsUnreadableWithItsOwnDuration) {
  RunnerDay d;
  d.start(9);
  // While `judging` is set, the first tick can only queue the piece. Clearing it lets the second
  // tick start a judge on a piece that has no file. Its 300 seconds then come from the track's
  // report, as there is nothing to measure.
  d.with_day([](DayState& day) { day.judging = true; });
  d.run();
  d.close_piece(0, 300.0, false);
  d.tick();
  d.with_day([](DayState& day) { day.judging = false; });
  d.tick();
  ASSERT_TRUE(d.judged());
  d.with_day([&](DayState& day) {
    ASSERT_FALSE(day.plan.closed.empty());
    const Meeting& alone = day.plan.closed.back();
    EXPECT_EQ(alone.closed_by, "unreadable");
    EXPECT_EQ(alone.pieces, std::vector<uint32_t>{0});
    EXPECT_DOUBLE_EQ(alone.duration_sec, 300.0);
    EXPECT_EQ(day.plan.kept_pieces, 1u);
  });
}

// ---- The day stop --------------------------------------------------------------------------

TEST(DayStop, TheEndIsInTheJournalBeforeTheCaptureIsStopped) {
  RunnerDay d;
  d.start();
  auto seam = std::make_shared<testing::SeamFiles>();
  std::atomic<int> ended_while_recording{0};
  // Called on the runner's side just before each file operation. At the rename, the temporary file
  // holds exactly what is about to become the journal, so this counts the renames that record the
  // end while the capture still runs. The count is atomic because the test thread reads it.
  seam->before = [&](const std::string& call) -> std::optional<std::string> {
    if (call != "rename") return std::nullopt;
    const auto bytes = testing::read_bytes(d.folder() / "day.json.tmp");
    auto j = read_journal(std::string(bytes.begin(), bytes.end()));
    if (j && j->day.ended_by == "person" && d.running_serial()) ++ended_while_recording;
    return std::nullopt;
  };
  d.with_day([&](DayState& day) { day.files = seam; });
  d.run();
  ASSERT_TRUE(d.stop());
  EXPECT_EQ(ended_while_recording.load(), 1);
  EXPECT_FALSE(d.running_serial());
  const Journal j = d.journal();
  EXPECT_FALSE(j.day.running);
  EXPECT_EQ(j.day.ended_by, "person");
  EXPECT_EQ(j.day.stopped_at, kStart);
}

TEST(DayStop, AFailedCaptureStopIsAFaultAndTheStopGoesOn) {
  RunnerDay d;
  d.start();
  // An exception thrown while the guard is held poisons the mixer lock, so the later attempt to
  // close the capture fails with the text expected below.
  try {
    auto t = d.track->lock();
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  d.run();
  ASSERT_TRUE(d.stop());
  d.with_day([](DayState& day) {
    EXPECT_EQ(day.facts.faults, std::vector<std::string>{"closing the capture: mixer lock was poisoned"});
    EXPECT_FALSE(day.facts.running);
    EXPECT_FALSE(day.track);
  });
}

TEST(DayStop, LeftoversAreJudgedInIndexOrderWithTheirFileTimes) {
  RunnerDay d;
  d.start(20);
  d.days().scan = [&](const fs::path& p) { return d.note_scan(p, scores(300, std::vector<int32_t>{0}, std::vector<int32_t>{0})); };
  // The pieces go in out of order as 7, 3, 9, 5, so the scan order at the end can only come from
  // sorting by index.
  d.with_day([&](DayState& day) {
    for (uint32_t index : {7u, 3u, 9u, 5u}) {
      Piece p;
      p.index = index;
      p.started_at = kStart + 10 * index;
      day.plan.pieces.push_back(p);
    }
  });
  for (uint32_t index : {3u, 5u, 7u}) {
    ASSERT_TRUE(testing::write_tone_piece(d.piece(index), 1.0));
    // The time is set after the file is written, because writing would replace it. Piece 3 then
    // ends at kStart + 103, taken from the file and not from the 300 seconds the scan answers.
    ASSERT_TRUE(testing::set_modified(d.piece(index), kStart + 100 + index));
  }
  d.run();
  ASSERT_TRUE(d.stop());
  // 20 is the capture's last piece, judged from the queue first; 9 has no file.
  EXPECT_EQ(d.scanned, (std::vector<fs::path>{d.piece(20), d.piece(3), d.piece(5), d.piece(7)}));
  d.with_day([](DayState& day) {
    EXPECT_FALSE(find(day.plan, 9));
    EXPECT_TRUE(day.facts.faults.empty());
    for (uint32_t index : {3u, 5u, 7u}) {
      const Piece* p = find(day.plan, index);
      ASSERT_NE(p, nullptr);
      EXPECT_EQ(p->verdict, Verdict::silent);
      EXPECT_DOUBLE_EQ(*p->ended_at, kStart + 100 + index);
    }
  });
}

// Scores of 0 make all three pieces silent. An ordinary stop leaves silent pieces in the plan, as
// in the test above, whereas keep_held gathers them into a single meeting.
TEST(DayStop, KeepHeldFilesADayOfSilentPiecesAsNotes) {
  RunnerDay d;
  d.start(2);
  d.days().scan = [&](const fs::path& p) { return d.note_scan(p, scores(1, std::vector<int32_t>{0}, std::vector<int32_t>{0})); };
  d.run();
  d.close_piece(0);
  d.close_piece(1);
  d.tick();
  ASSERT_TRUE(d.judged());
  ASSERT_TRUE(d.stop(true));
  // The capture's own piece 2 is the last one, closed by the stop.
  const Journal j = d.journal();
  ASSERT_EQ(j.plan.closed.size(), 1u);
  EXPECT_EQ(j.plan.closed[0].closed_by, "notes");
  EXPECT_EQ(j.plan.closed[0].pieces, (std::vector<uint32_t>{0, 1, 2}));
  EXPECT_TRUE(j.plan.closed[0].placed);
}

// With no day running, the stop is acknowledged and writes no journal. The same runner then serves
// a day that begins after it was spawned.
TEST(DayStop, AStopWhileIdleIsAcknowledgedAndASecondStopDoesNothing) {
  RunnerDay d;
  d.run();
  EXPECT_TRUE(d.stop());
  EXPECT_FALSE(fs::exists(d.folder() / "day.json"));
  d.start();
  ASSERT_TRUE(d.stop());
  const auto first = testing::read_bytes(d.folder() / "day.json");
  // Time moves on so that a second stop which wrote a new end time would change the journal's
  // bytes.
  d.clock.advance(5s);
  EXPECT_TRUE(d.stop());
  EXPECT_EQ(testing::read_bytes(d.folder() / "day.json"), first);
}

// The result separates failure from "nothing to stop": another serial and an empty state both
// succeed with false, and only a matching capture gives true. It is called here directly, with no
// runner.
TEST(StopCaptureIf, LeavesAnotherCaptureRunning) {
  RunnerDay d;
  d.start();
  auto other = stop_capture_if(*d.app, kDaySerial + 1);
  ASSERT_TRUE(other.ok());
  EXPECT_FALSE(*other);
  EXPECT_EQ(d.running_serial(), kDaySerial);
  auto mine = stop_capture_if(*d.app, kDaySerial);
  ASSERT_TRUE(mine.ok()) << mine.error();
  EXPECT_TRUE(*mine);
  EXPECT_FALSE(d.running_serial());
  auto none = stop_capture_if(*d.app, kDaySerial);
  ASSERT_TRUE(none.ok());
  EXPECT_FALSE(*none);
}

// ---- Threads ------------------------------------------------------------------------------

TEST(DayThreads, RunnerJudgeAndReadersShareTheDayAndTheRunnerEndsWithItsSender) {
  RunnerDay d;
  // The open piece gets a very high number, since the loop below closes as many pieces from 0
  // upwards as fit into two seconds.
  d.start(100000);
  d.days().scan = [&](const fs::path& p) {
    std::this_thread::sleep_for(20ms);  // a child that takes a while
    return d.note_scan(p, scores(1, std::vector<int32_t>{50}, std::nullopt));
  };
  d.run();
  std::atomic<bool> done{false};
  std::vector<std::thread> readers;
  for (int k = 0; k < 2; ++k)
    readers.emplace_back([&] {
      while (!done.load(std::memory_order_seq_cst)) {
        // Each lock is released before the next is taken, so the readers never hold the day and
        // the capture state together and impose no lock order on the runner.
        if (auto day = d.days().day.lock()) (void)day_status(**day).dump();
        if (auto running = d.app->state<CaptureState>().running.lock()) (void)(*running)->has_value();
      }
    });
  const auto until = std::chrono::steady_clock::now() + 2s;
  uint32_t n = 0;
  while (std::chrono::steady_clock::now() < until) {
    d.close_piece(n);
    ++n;
    d.tick();
  }
  ASSERT_TRUE(d.stop());
  done.store(true, std::memory_order_seq_cst);
  for (auto& t : readers) t.join();
  d.with_day([](DayState& day) {
    EXPECT_FALSE(day.facts.running);
    EXPECT_TRUE(day.judge_queue.empty());
  });
  // Dropping the sender is what ends the runner's thread. The destructor resets it again, which
  // then changes nothing.
  d.days().runner.lock_ignoring_poison()->reset();
  EXPECT_TRUE(eventually([] { return threads_named(kRunnerThread) == 0 && threads_named(kJudgeThread) == 0; }));
}

}  // namespace
}  // namespace vesk::capture
