// A recording's clocks through pause, resume, sleeps and the tray's stop, on a recording in a
// headless application whose time only the test moves; and the tray's stop itself, on two
// halves of tones.
#include "capture/clocks.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "capture/recording_checks.h"
#include "capture/pause.h"
#include "capture/start.h"
#include "common/diag.h"
#include "common/threads.h"
#include "tests/capture/capture_app.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;
using testing::CaptureApp;

// The meeting's sound alone, with nothing playing: its half waits without delivering, so
// nothing but the test moves the recording.
void start_quiet(CaptureApp& f) {
  // An unplayed loopback gives no packets, so the fake clock alone decides the times that the rows
  // below compare exactly.
  StartRequest r;
  r.meeting_id = "Clocks";
  r.microphone = false;
  auto started = start_capture(*f.app, r);
  // A fatal assertion leaves only this helper, not the test that called it, so a failed start also
  // shows up in the caller's next look at the running capture.
  ASSERT_TRUE(started.ok()) << started.failure().text;
}

// Takes one look for a sleep at the moment a row chooses. When the look is taken matters: what it
// counts depends on the recorded time that passed since the previous stamp.
void sleep_check(CaptureApp& f) {
  f.with_running([](RunningCapture& c) { note_sleep(c); });
}

// What a row's check may look at. Both pointers lead into locked state, so they are good only
// inside the callback that holds the capture and its track; the lines are a copy taken before
// those locks.
struct Seen {
  RunningCapture* c;
  MixerTrack* track;
  std::vector<std::string> lines;
};

// Each row gets its own application. The act runs with no lock held, because pause_capture and
// resume_capture reach the running capture themselves; the check then runs under the capture's
// lock and the track's.
TEST(CaptureClocks, PauseResumeAndSleepsTable) {
  struct Row {
    const char* what;
    std::function<void(CaptureApp&)> act;
    // The second argument is the fake clock's instant at which the recording opened, so expected
    // instants are written as an offset from it.
    std::function<void(const Seen&, Nanos opened)> check;
  };
  const std::vector<Row> rows = {
      {"pause twice: the second changes nothing",
       [](CaptureApp& f) {
         // Running from 0 to 2 s, paused at 2 s, asked again at 5 s. A second pause that took
         // effect would move paused_since to 5 s and count two pauses.
         f.clock.advance(2s);
         ASSERT_TRUE(pause_capture(*f.app));
         f.clock.advance(3s);
         ASSERT_TRUE(pause_capture(*f.app));
       },
       [](const Seen& s, Nanos opened) {
         EXPECT_EQ(s.c->pauses, 1u);
         EXPECT_DOUBLE_EQ(s.c->running_sec, 2.0);
         EXPECT_EQ(s.c->running_since, std::nullopt);
         EXPECT_EQ(s.c->paused_since, std::optional<Nanos>(opened + 2s));
         // The hold is the recorded second at which the pause fell, here 2.0, and the second
         // request must not replace it.
         EXPECT_EQ(s.track->pause_hold, std::optional<double>(2.0));
         EXPECT_DOUBLE_EQ(elapsed_seconds(*s.c), 2.0);
       }},
      {"pause, then resume: the pause leaves the track's timeline",
       [](CaptureApp& f) {
         f.clock.advance(2s);
         ASSERT_TRUE(pause_capture(*f.app));
         f.clock.advance(3s);
         ASSERT_TRUE(resume_capture(*f.app));
         f.clock.advance(1s);
       },
       [](const Seen& s, Nanos opened) {
         EXPECT_EQ(s.c->pauses, 1u);
         EXPECT_DOUBLE_EQ(s.c->running_sec, 2.0);
         EXPECT_DOUBLE_EQ(s.c->paused_sec, 3.0);
         // The first stretch is banked in running_sec (2 s) and a new one opens at 2 + 3 = 5 s, so
         // one more second gives an elapsed time of 2 + 1 = 3.
         EXPECT_EQ(s.c->running_since, std::optional<Nanos>(opened + 5s));
         EXPECT_EQ(s.c->paused_since, std::nullopt);
         // Progress is marked anew at the resume; otherwise the 3 s of pause would look like time
         // in which the recording stood still.
         EXPECT_EQ(s.c->progress_at, opened + 5s);
         EXPECT_EQ(s.track->pause_hold, std::nullopt);
         // The track's base takes up the 3 s pause, so sound that arrives 5 s after the opening
         // continues at second 2 and leaves no gap.
         EXPECT_DOUBLE_EQ(s.track->base_sec, 3.0);
         EXPECT_DOUBLE_EQ(elapsed_seconds(*s.c), 3.0);
       }},
      {"resume while running: nothing changes",
       [](CaptureApp& f) {
         f.clock.advance(2s);
         ASSERT_TRUE(resume_capture(*f.app));
       },
       [](const Seen& s, Nanos opened) {
         // The running stretch must keep its first start. Restarted at 2 s, it would lose those
         // two seconds, because running_sec still holds 0.
         EXPECT_EQ(s.c->running_since, std::optional<Nanos>(opened));
         EXPECT_EQ(s.c->progress_at, opened);
         EXPECT_EQ(s.c->pauses, 0u);
         EXPECT_DOUBLE_EQ(s.c->running_sec, 0.0);
         EXPECT_DOUBLE_EQ(s.track->base_sec, 0.0);
       }},
      {"resume after the tray's stop: the recording stays halted",
       [](CaptureApp& f) {
         f.clock.advance(2s);
         ASSERT_TRUE(pause_capture(*f.app));
         f.clock.advance(1s);
         f.halt();
         // Both calls succeed after the halt, yet neither may reopen a clock or count another
         // pause; the pause count below stays at the one made before it.
         ASSERT_TRUE(resume_capture(*f.app));
         ASSERT_TRUE(pause_capture(*f.app));
       },
       [](const Seen& s, Nanos) {
         EXPECT_TRUE(s.c->pending_stop);
         EXPECT_TRUE(s.c->clocks_closed);
         EXPECT_EQ(s.c->running_since, std::nullopt);
         EXPECT_EQ(s.c->paused_since, std::nullopt);
         EXPECT_EQ(s.c->pauses, 1u);
         EXPECT_DOUBLE_EQ(s.c->running_sec, 2.0);
         // A lower bound, because the row fixes only the 1 s between the pause and the halt.
         EXPECT_GE(s.c->paused_sec, 1.0);
         EXPECT_EQ(s.track->pause_hold, std::optional<double>(2.0));  // the resume never released it
       }},
      {"a 20 s sleep while recording is not counted",
       [](CaptureApp& f) {
         f.clock.advance(1s);
         f.clock.sleep_machine(20s);
         sleep_check(f);
       },
       [](const Seen& s, Nanos opened) {
         // 20 s is too short to count as a sleep. It stays in the recorded time, and the look
         // still renews the stamp: 1 + 20 = 21 s.
         EXPECT_EQ(s.c->clock.sleeps, 0u);
         EXPECT_DOUBLE_EQ(s.c->clock.slept_sec, 0.0);
         EXPECT_EQ(s.c->clock.instant, opened + 21s);
         EXPECT_DOUBLE_EQ(s.c->clock.recorded_at_stamp, 21.0);
         EXPECT_TRUE(s.lines.empty());
       }},
      {"a 10 min sleep while paused is not counted",
       [](CaptureApp& f) {
         f.clock.advance(1s);
         ASSERT_TRUE(pause_capture(*f.app));
         f.clock.sleep_machine(600s);
         // One look falls inside the pause and one after the resume, and neither may count the
         // sleep, since the recording was not running through it. What remains is 1 + 1 = 2 s of
         // recorded time.
         sleep_check(f);
         ASSERT_TRUE(resume_capture(*f.app));
         f.clock.advance(1s);
         sleep_check(f);
       },
       [](const Seen& s, Nanos) {
         EXPECT_EQ(s.c->clock.sleeps, 0u);
         EXPECT_DOUBLE_EQ(s.c->clock.slept_sec, 0.0);
         EXPECT_DOUBLE_EQ(elapsed_seconds(*s.c), 2.0);
         EXPECT_TRUE(s.lines.empty());
       }},
      {"a 10 min sleep while recording is counted and left out of the recorded time",
       [](CaptureApp& f) {
         f.clock.advance(5s);
         f.clock.sleep_machine(600s);
         sleep_check(f);
       },
       [](const Seen& s, Nanos opened) {
         // The stretch since the opening is 605 s by the clock, of which 600 are taken off as
         // sleep, leaving the 5 s really recorded.
         EXPECT_EQ(s.c->clock.sleeps, 1u);
         EXPECT_NEAR(s.c->clock.slept_sec, 600.0, 1e-6);
         EXPECT_NEAR(elapsed_seconds(*s.c), 5.0, 1e-6);
         // The progress marks move past the sleep, so it does not read as a stall.
         EXPECT_EQ(s.c->progress_at, opened + 600s);
         EXPECT_EQ(s.c->mic_advanced_at, opened + 600s);
         EXPECT_EQ(s.c->sys_advanced_at, opened + 600s);
         EXPECT_EQ(s.lines, std::vector<std::string>{"[vesk] the machine was asleep for 600s; that is not lost audio"});
       }},
      {"a sleep that spans a pause counts only the recorded time that passed",
       [](CaptureApp& f) {
         f.clock.advance(1s);
         ASSERT_TRUE(pause_capture(*f.app));
         f.clock.sleep_machine(600s);
         ASSERT_TRUE(resume_capture(*f.app));
         f.clock.advance(40s);
         sleep_check(f);
       },
       [](const Seen& s, Nanos) {
         EXPECT_EQ(s.c->clock.sleeps, 1u);
         // The machine slept 600 s, but since the last stamp only 1 + 40 = 41 recorded seconds
         // passed, so no more than 41 can be taken off. Subtracting the whole 600 would make the
         // recorded time negative.
         EXPECT_NEAR(s.c->clock.slept_sec, 41.0, 1e-6);
         EXPECT_NEAR(elapsed_seconds(*s.c), 0.0, 1e-6);
         EXPECT_EQ(s.lines, std::vector<std::string>{"[vesk] the machine was asleep for 41s; that is not lost audio"});
       }},
      {"the recorded time never reads below zero",
       [](CaptureApp& f) {
         f.clock.advance(1s);
         // Writes more sleep than was ever recorded: 1 - 50 would be -49, and the reading must
         // stop at exactly 0.
         f.with_running([](RunningCapture& c) { c.clock.slept_sec = 50; });
       },
       [](const Seen& s, Nanos) { EXPECT_EQ(elapsed_seconds(*s.c), 0.0); }},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    CaptureApp f;
    start_quiet(f);
    Nanos opened{0};
    // Read before the act, while the recording is still as the start left it.
    f.with_running([&](RunningCapture& c) { opened = c.opened_at; });
    // Set up after the start, so that lines the start may print do not enter the exact comparison
    // with what the act printed.
    DiagCapture log;
    row.act(f);
    const auto lines = log.lines();
    f.with_running([&](RunningCapture& c) {
      // The lock gives nothing when it is poisoned, so this is asserted before the track is
      // dereferenced for the check.
      auto track = c.track->lock();
      ASSERT_TRUE(track.has_value());
      row.check(Seen{&c, &**track, lines}, opened);
    });
  }
}

// Without a recording both calls return an error text, which the pages get as it stands.
TEST(CaptureClocks, PauseAndResumeAnswerWithoutACapture) {
  CaptureApp f;
  EXPECT_EQ(pause_capture(*f.app).error(), "nothing is recording");
  EXPECT_EQ(resume_capture(*f.app).error(), "nothing is recording");
}

TEST(CaptureClocks, APoisonedMixerLockChangesNothing) {
  CaptureApp f;
  start_quiet(f);
  f.clock.advance(2s);
  f.with_running([](RunningCapture& c) {
    try {
      auto track = c.track->lock();
      // The exception unwinds through the held guard, and that is what poisons the lock for
      // whoever takes it next.
      throw std::runtime_error("a half failed while it held the mixer");
    } catch (const std::runtime_error&) {
    }
  });
  EXPECT_EQ(pause_capture(*f.app).error(), "mixer lock was poisoned");
  f.with_running([](RunningCapture& c) {
    // The pause has to fail before it touches the capture's own clocks. Otherwise the capture
    // would be paused while its track still ran.
    EXPECT_EQ(c.pauses, 0u);
    EXPECT_TRUE(c.running_since.has_value());
  });
}

// Works on a bare capture filled in by hand, without an application or devices, so that each
// span's numbers can be chosen.
TEST(CaptureClocks, ClosingEndsEveryOpenDownSpanOnce) {
  FakeClock clock;
  RunningCapture c;
  c.time = &clock;
  c.opened_at = clock.instant();
  c.running_since = c.opened_at;
  c.clock = wall_clock_stamp(clock, clock.instant());
  DownSpan mic;
  // While a span is open, length_sec holds the recorded second at which it began; closing turns it
  // into a length. With the close at 10 s, this one becomes 10 - 4 = 6 and the system's becomes 10
  // - 7 = 3.
  mic.length_sec = 4;  // opened at 4 recorded seconds
  mic.silent_sec = 1.5;
  c.mic_down = mic;
  DownSpan longer;
  longer.length_sec = 20;
  c.mic_down_longest = longer;
  DownSpan sys;
  sys.length_sec = 7;
  c.sys_down = sys;
  clock.advance(10s);
  close_clocks(c, clock.instant());

  EXPECT_TRUE(c.clocks_closed);
  EXPECT_EQ(c.running_since, std::nullopt);
  EXPECT_DOUBLE_EQ(c.running_sec, 10.0);
  EXPECT_EQ(c.mic_down, std::nullopt);
  EXPECT_EQ(c.sys_down, std::nullopt);
  ASSERT_TRUE(c.mic_down_last && c.sys_down_last && c.sys_down_longest && c.mic_down_longest);
  EXPECT_DOUBLE_EQ(c.mic_down_last->length_sec, 6.0);
  EXPECT_DOUBLE_EQ(c.mic_down_last->silent_sec, 1.5);
  EXPECT_EQ(c.mic_down_last->ending, DownSpan::Ending::never_back_before_stop);
  EXPECT_DOUBLE_EQ(c.mic_down_longest->length_sec, 20.0);  // not longer: the longest stays
  EXPECT_DOUBLE_EQ(c.sys_down_last->length_sec, 3.0);
  // No longest span was known for the system's sound, so the one just closed takes that place too.
  EXPECT_EQ(*c.sys_down_longest, *c.sys_down_last);

  // Keeps just the fields that are compared after the second close.
  const RunningCapture before = [&] {
    RunningCapture copy;
    copy.running_sec = c.running_sec;
    copy.paused_sec = c.paused_sec;
    copy.mic_down_last = c.mic_down_last;
    copy.sys_down_longest = c.sys_down_longest;
    return copy;
  }();
  // Time moves between the two closes, so a second close that counted again would show as 5 s
  // more.
  clock.advance(5s);
  close_clocks(c, clock.instant());
  EXPECT_DOUBLE_EQ(c.running_sec, before.running_sec);
  EXPECT_DOUBLE_EQ(c.paused_sec, before.paused_sec);
  EXPECT_EQ(c.mic_down_last, before.mic_down_last);
  EXPECT_EQ(c.sys_down_longest, before.sys_down_longest);
  EXPECT_EQ(c.clock.sleeps, 0u);
}

TEST(TrayHalt, SilencesTheCaptureJoinsItsHalvesAndASecondHaltChangesNothing) {
  CaptureApp f;
  f.add_devices();
  // Taken before the start, so that the same count after the halt shows that the capture's threads
  // were joined.
  const size_t baseline = running_thread_names().size();
  auto started = start_capture(*f.app, StartRequest{});
  ASSERT_TRUE(started.ok()) << started.failure().text;
  SharedMixer mixer;
  // The shared handle keeps the track reachable after the halt has taken the halves away.
  f.with_running([&](RunningCapture& c) { mixer = c.track; });
  auto lane_ends = [&] {
    auto m = mixer->lock();
    // Lane ends are counted in samples, 48,000 to the second, for the microphone first and the
    // system's sound second.
    return std::pair<uint64_t, uint64_t>{(*m)->halves[0].end, (*m)->halves[1].end};
  };

  // A second of both tones.
  {
    // Time moves only while this object lives; the end of the block stops it.
    testing::TimeMover mover(f.clock, *f.audio);
    // The limit is in real time, so a half that never delivers fails the test instead of hanging
    // it.
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while ((lane_ends().first < 48'000 || lane_ends().second < 48'000) && std::chrono::steady_clock::now() < limit)
      std::this_thread::yield();
  }
  // Time has stopped, but a half may still be handing over what it had in hand: the lanes are
  // read once both halves wait for time again.
  {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    auto settled = [&] {
      const auto waits = f.audio->waiting();
      // The count is compared first because all_of is true for an empty list: a half still busy
      // between two waits would otherwise pass as settled.
      return waits.size() == testing::half_threads_running() &&
             std::all_of(waits.begin(), waits.end(), [&](const auto& w) { return w.wakes_at > f.clock.instant(); });
    };
    while (!settled() && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
  }
  const auto [mic_end, sys_end] = lane_ends();
  ASSERT_GE(mic_end, 48'000u);
  ASSERT_GE(sys_end, 48'000u);

  // The halt runs on a thread of its own; time moves only once it has fixed the end, so the
  // end is exactly the larger lane end of the moment.
  auto halter = spawn_named("tray-halt", [&] { halt_capture_for_stop(*f.app); });
  ASSERT_TRUE(halter);
  {
    const auto limit = std::chrono::steady_clock::now() + 60s;
    while (!(*mixer->lock())->end_mark && std::chrono::steady_clock::now() < limit) std::this_thread::yield();
    testing::TimeMover mover(f.clock, *f.audio);
    halter->join();
  }
  EXPECT_EQ(running_thread_names().size(), baseline);
  {
    auto m = mixer->lock();
    EXPECT_EQ((*m)->end_mark, std::optional<uint64_t>(std::max(mic_end, sys_end)));
    EXPECT_TRUE((*m)->closed);
    // Packets still arriving are ignored.
    const uint64_t end = (*m)->halves[0].end;
    // 480 samples are 10 ms at 48 kHz, enough to move the lane's end if the closed track still
    // took them.
    const std::vector<float> packet(480, 0.5f);
    (*m)->push_half(0, 10.0, packet);
    EXPECT_EQ((*m)->halves[0].end, end);
  }
  double running_sec = 0;
  f.with_running([&](RunningCapture& c) {
    EXPECT_TRUE(c.pending_stop);
    EXPECT_TRUE(c.clocks_closed);
    EXPECT_FALSE(c.halves.has_value());
    EXPECT_EQ(c.running_since, std::nullopt);
    EXPECT_GE(c.running_sec, 1.0);
    running_sec = c.running_sec;
  });
  EXPECT_TRUE(is_recording(*f.app));  // the record stays until the pages stop it

  // Five seconds pass before the second halt, so clocks closed twice or an end mark set again
  // would give other numbers than the first time.
  f.clock.advance(5s);
  halt_capture_for_stop(*f.app);
  f.with_running([&](RunningCapture& c) {
    EXPECT_DOUBLE_EQ(c.running_sec, running_sec);
    EXPECT_TRUE(c.pending_stop);
  });
  EXPECT_EQ((*mixer->lock())->end_mark, std::optional<uint64_t>(std::max(mic_end, sys_end)));
}

TEST(TrayHalt, DoesNothingWithoutACapture) {
  CaptureApp f;
  halt_capture_for_stop(*f.app);
  EXPECT_FALSE(is_recording(*f.app));
}

}  // namespace
}  // namespace vesk::capture
