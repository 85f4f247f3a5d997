// The status story on a running record whose track the test feeds directly, on a fake clock:
// liveness, the stall and its story, its endings and the track's gap, a gap the mixer bridged,
// the stories' cap, pause, falling levels, the what-is-playing probe, and the status answers.
#include "capture/status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "capture/base_instant.h"
#include "capture/clocks.h"
#include "capture/mixer.h"
#include "capture/start.h"
#include "common/diag.h"
#include "tests/capture/capture_app.h"

namespace vesk::capture {
namespace {

using namespace std::chrono_literals;

// Drives the status code over a hand-built running record, so that stalls, pauses and levels fall
// at exact times. The scene pushes packets into the track and moves the fake clock; a poll then
// compares the track's progress with that clock and updates the record, which the tests read back.
// Polling is therefore part of the scenario: when a poll comes decides what is noticed. The probe
// tests add real threads, which sleep on the fake clock until a test advances it. The last test
// goes through the app's state and pins the JSON answers.
struct StoryScene {
  // Members are destroyed in reverse order. `c` holds pointers to `clock` and a track writing into
  // `dir`, so both must stay declared before it.
  FakeClock clock;
  std::shared_ptr<platform::SimAudio> audio = std::make_shared<platform::SimAudio>(clock);
  testing::TempFolder dir;
  RunningCapture c;
  Nanos opened{0};

  // Fills in the record by hand instead of starting a capture, so no half delivers by itself and
  // packets come from `deliver` alone.
  StoryScene() {
    auto track = new_meeting_track(dir / "story.ogg");
    // gtest's ASSERT macros return from the function and cannot be used in a constructor, hence
    // EXPECT.
    EXPECT_TRUE(track.ok());
    (*track)->clock = &clock;
    c.track = share_mixer(std::move(*track));
    c.time = &clock;
    c.ports = CapturePorts{audio, nullptr, &clock, "vesk"};
    opened = c.opened_at = clock.instant();
    c.running_since = opened;
    // The progress marks start at the opening instant, so silence is counted from there until a
    // poll sees the track advance.
    c.progress_at = c.mic_advanced_at = c.sys_advanced_at = opened;
    c.clock = wall_clock_stamp(clock, clock.instant());
    c.mic_on = c.sys_on = true;
    c.halves.emplace();
    c.playing = std::make_shared<PlayingRecord>();
    c.machine_events = std::make_shared<MachineEvents>();
  }

  // One 10 ms packet for each half, stamped with the clock's time now.
  void deliver(float level = 0.3f) {
    // 480 samples are 10 ms at 48 kHz, the same step by which `feed` moves the clock.
    const std::vector<float> packet(480, level);
    auto track = c.track->lock();
    const double at = seconds_between(Nanos{0}, clock.instant());
    (*track)->push_half(0, at, packet);
    (*track)->push_half(1, at, packet);
  }
  // Steady delivery for `d`, the clock moving with it.
  void feed(Nanos d, float level = 0.3f) {
    // Delivers first and advances after, so the clock ends where the last packet ends:
    // `feed(500ms)` pushes 50 packets, stamped 0 to 490 ms from its start, and leaves no gap
    // before the next feed.
    for (Nanos t{0}; t < d; t += 10ms) {
      deliver(level);
      clock.advance(10ms);
    }
  }
  // Not a plain read: a poll books stalls, ends their stories and lets the levels fall, so an
  // extra call can change what later ones report.
  CaptureStory poll(bool keep_levels = false) { return describe_capture(c, keep_levels); }
  // Returns a copy, because the track's lock is released at the end of the statement.
  std::vector<GapAt> gaps() { return (*c.track->lock())->gaps_at; }
  uint32_t gap_count() { return (*c.track->lock())->gap_count; }
};

size_t count_starting(const std::vector<std::string>& lines, const std::string& start) {
  return size_t(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.starts_with(start); }));
}

TEST(StatusStory, AStallIsToldAndItsEndingBooked) {
  StoryScene s;
  DiagCapture log;
  // Polls at 0.5, 1.0, 1.5 and 2.0 s, so the last progress seen is at 2.0 s, from which the
  // silence below is counted.
  for (int i = 0; i < 4; ++i) {
    s.feed(500ms);
    const auto story = s.poll();
    EXPECT_FALSE(story.stalled);
    EXPECT_TRUE(story.recovering);
    EXPECT_TRUE(story.sources.mic_live);
    EXPECT_TRUE(story.sources.sys_live);
    EXPECT_TRUE(story.sources.mic_ever_heard);
    EXPECT_TRUE(story.sources.sys_ever_heard);
  }
  // The delivery stops after the poll at 2 s.
  s.clock.advance(3s);
  // At 5.0 s the silence is exactly 3 s, which is not yet a stall; the limit has to be passed.
  EXPECT_FALSE(s.poll().stalled);
  s.clock.advance(100ms);
  auto stalled = s.poll();
  EXPECT_TRUE(stalled.stalled);
  EXPECT_TRUE(stalled.recovering);
  EXPECT_EQ(s.c.stalls, 1u);
  // Now at 5.1 s: 5.1 s since the opening, less the last progress at 2.0 s, gives 3.1 s of
  // silence.
  const std::string story = "5.1s in, 3.1s silent \u2014 the machine announced nothing";
  EXPECT_EQ(s.c.stall_texts, std::vector<std::string>{story});
  EXPECT_EQ(s.c.stall_playing, std::vector<std::string>{""});
  EXPECT_EQ(s.c.stall_index, std::optional<size_t>(0));
  EXPECT_EQ(count_starting(log.lines(), "[vesk] the sound stopped: "), 1u);
  EXPECT_EQ(log.lines().back(), "[vesk] the sound stopped: " + story);
  EXPECT_TRUE(s.poll().stalled);
  EXPECT_EQ(s.c.stalls, 1u);  // told once

  // Back at 6.5 s, without the program doing anything.
  s.clock.advance(1400ms);
  s.deliver();
  auto back = s.poll();
  EXPECT_FALSE(back.stalled);
  // The time to the return counts from the last progress, not from when the stall was noticed: 6.5
  // - 2.0 = 4.50 s, the same length the track books as its gap.
  EXPECT_EQ(s.c.stall_texts[0], story + " \u2014 back 4.50s later, without \u0432\u0435\u0441\u043a doing anything");
  EXPECT_FALSE(s.c.stall_noted);
  EXPECT_EQ(s.gap_count(), 1u);
  ASSERT_EQ(s.gaps().size(), 1u);
  EXPECT_DOUBLE_EQ(s.gaps()[0].at_sec, 2.0);
  EXPECT_DOUBLE_EQ(s.gaps()[0].length_sec, 4.5);

  // A stall still open when the meeting ends.
  s.clock.advance(3100ms);
  EXPECT_TRUE(s.poll().stalled);
  // `true` picks the ending for a meeting that is over. Progress was last seen at 6.5 s and the
  // clock stands at 9.6 s, hence 3.10 s.
  close_stall(s.c, true);
  ASSERT_EQ(s.c.stall_texts.size(), 2u);
  EXPECT_EQ(s.c.stall_texts[1],
            "9.6s in, 3.1s silent \u2014 the machine announced nothing \u2014 still gone 3.10s later, when the meeting "
            "ended");
  EXPECT_EQ(s.gap_count(), 2u);
  close_stall(s.c, true);  // nothing open: nothing more
  EXPECT_EQ(s.gap_count(), 2u);
}

TEST(StatusStory, AStallTheWatchdogRebuiltEndsWithItsTiming) {
  StoryScene s;
  s.feed(1s);
  (void)s.poll();
  s.clock.advance(3500ms);
  ASSERT_TRUE(s.poll().stalled);
  // Stands in for the watchdog, which does not run here. The return at 6.0 s is measured from this
  // 4.0 s mark, giving the 2.00 s in the story, not from the last sound at 1.0 s.
  s.c.first_stall_rebuild_sec = 4.0;  // it went for it 3 s into the stall
  // The count of rebuilds, then the seconds spent tearing down and opening, as the story spells
  // them out.
  s.c.stall_rebuilds = {1, 0.25, 0.5};
  s.c.consecutive_stall_rebuilds = 1;
  s.clock.advance(1500ms);
  s.deliver();
  (void)s.poll();
  EXPECT_EQ(s.c.stall_texts[0],
            "4.5s in, 3.5s silent \u2014 the machine announced nothing \u2014 back 2.00s after \u0432\u0435\u0441\u043a "
            "went for it: 0.25s tearing the dead capture down, 0.50s opening the replacement (nothing here measures "
            "what the device took)");
  EXPECT_DOUBLE_EQ(s.c.back_worst_sec, 2.0);
  EXPECT_EQ(s.c.restarts_recovered, 1u);
  EXPECT_EQ(s.c.consecutive_stall_rebuilds, 0u);
  EXPECT_EQ(s.c.slowest_sound_sec, std::nullopt);  // nothing measured a sound-return time
}

TEST(StatusStory, SevenStallsKeepSixStories) {
  StoryScene s;
  // The packet opening a round ends the stall of the round before, so seven separate stalls are
  // counted rather than one long one.
  for (int i = 0; i < 7; ++i) {
    s.deliver();
    (void)s.poll();
    s.clock.advance(3500ms);
    ASSERT_TRUE(s.poll().stalled) << i;
  }
  EXPECT_EQ(s.c.stalls, 7u);
  EXPECT_EQ(s.c.stall_texts.size(), 6u);
  EXPECT_EQ(s.c.stall_playing.size(), 6u);
  EXPECT_EQ(s.c.more_stalls, 1u);
  // The seventh stall has no story, so the index must be empty; a stale one would let its ending
  // or its names land on another stall's entry.
  EXPECT_EQ(s.c.stall_index, std::nullopt);
}

TEST(StatusStory, AGapTheMixerBridgedCountsAStallWithoutAStory) {
  StoryScene s;
  s.feed(1s);
  (void)s.poll();
  // No poll happens during these 40 s, so the stall is never seen open; the next poll learns of it
  // from the gap the mixer booked.
  s.clock.advance(40s);
  DiagCapture log;
  s.deliver();  // lands 40 s past what was written: glued on
  const auto story = s.poll();
  EXPECT_FALSE(story.stalled);
  EXPECT_EQ(s.c.stalls, 1u);
  EXPECT_TRUE(s.c.stall_texts.empty());
  EXPECT_EQ(count_starting(log.lines(), "[vesk] the machine stopped for 40s and capture came back on its own"), 1u);
  EXPECT_EQ(count_starting(log.lines(), "[vesk] the sound stopped"), 0u);
  EXPECT_FALSE(s.c.stall_noted);
  ASSERT_EQ(s.gaps().size(), 1u);
  EXPECT_DOUBLE_EQ(s.gaps()[0].at_sec, 1.0);
  EXPECT_DOUBLE_EQ(s.gaps()[0].length_sec, 40.0);
}

TEST(StatusStory, APollWhilePausedIsNeverStalledAndDropsWhatWasPlaying) {
  StoryScene s;
  s.c.mic_on = false;
  s.feed(1s);
  (void)s.poll();
  open_pause_span(s.c, s.clock.instant());
  // Holding the old record keeps its address from being reused, so the inequality below proves
  // that a new one was made.
  const auto before = s.c.playing;
  s.clock.advance(10s);
  const auto story = s.poll();
  EXPECT_FALSE(story.stalled);
  EXPECT_EQ(story.sources.mic_live, story.sources.mic);
  // Ten seconds without a packet would be a stall while recording; during a pause a half that is
  // on still counts as live.
  EXPECT_TRUE(story.sources.sys_live);
  EXPECT_NE(s.c.playing, before);
  ASSERT_TRUE(s.c.playing);
  EXPECT_EQ(s.c.playing->last_probe_ms.load(), 0u);
  EXPECT_EQ(s.c.stalls, 0u);
}

TEST(StatusStory, LevelsFallBetweenPollsAndNeverPassOne) {
  StoryScene s;
  s.deliver(1.5f);
  float peak = 1.5f;
  // The fall works on the unclamped peak: the polls give 1.0, 0.825, 0.454 and so on. Falling from
  // the clamped 1.0 would give 0.55 second.
  for (int i = 0; i < 11; ++i) {
    const auto story = s.poll();
    EXPECT_NEAR(story.level, std::min(double(peak), 1.0), 1e-6) << i;
    EXPECT_NEAR(story.mic_level, std::min(double(peak), 1.0), 1e-6) << i;
    EXPECT_LE(story.level, 1.0);
    peak *= 0.55f;
  }
  StoryScene kept;
  kept.deliver(0.5f);
  // With `keep_levels` set, repeated polls read the same 0.5.
  for (int i = 0; i < 3; ++i) EXPECT_NEAR(kept.poll(true).level, 0.5, 1e-6);
}

TEST(StatusStory, AMicrophoneThatNeverCarriesSoundIsSilentAfter20Seconds) {
  StoryScene s;
  CaptureStory story;
  for (int i = 0; i < 21; ++i) {
    s.feed(1s, 0.0f);
    story = s.poll();
    // Poll `i` comes at `i` + 1 seconds: at exactly 20 s the microphone is not yet called silent,
    // at 21 s it is.
    EXPECT_EQ(story.sources.mic_silent, i >= 20) << i;
  }
  // Packets of zeros still move the track, so the half is live though never heard.
  EXPECT_TRUE(story.sources.mic_live);
  EXPECT_FALSE(story.sources.mic_ever_heard);
  EXPECT_FALSE(story.sources.sys_ever_heard);
  EXPECT_EQ(story.sources.sys_heard_sec, 0.0);
  EXPECT_EQ(story.sources.sys_elsewhere, std::nullopt);  // the probe's text slot stays empty
  EXPECT_FALSE(s.c.sys_probe_asked);
  EXPECT_FALSE(story.sources.sys_silent);
}

TEST(PlayingProbe, StartsWhenDueAndNeverTwice) {
  StoryScene s;
  (void)ms_since_base(s.clock);  // the base, unless an earlier test took it
  s.clock.advance(std::chrono::hours(24 * 365 * 100));  // past any base an earlier test's clock set
  const uint64_t now = ms_since_base(s.clock);
  // The times are unsigned, so `now` must exceed the amounts subtracted below or they would wrap
  // round.
  ASSERT_GT(now, 10'000u);
  // One millisecond short of the 5 s between probes.
  s.c.playing->last_probe_ms = now - 4'999;
  EXPECT_FALSE(start_playing_probe(s.c));
  EXPECT_FALSE(s.c.playing_probe.joinable());

  s.c.playing->probe_in_flight = 1;  // one runs already
  s.c.playing->last_probe_ms = now - 5'000;
  EXPECT_FALSE(start_playing_probe(s.c));
  EXPECT_FALSE(s.c.playing_probe.joinable());

  s.c.playing->probe_in_flight = 0;
  EXPECT_TRUE(start_playing_probe(s.c));
  EXPECT_TRUE(s.c.playing_probe.joinable());
  EXPECT_EQ(s.c.playing_probe.name(), "vesk-playing");
  EXPECT_FALSE(start_playing_probe(s.c));  // in flight, or just stamped
  s.c.playing_probe.join();
  EXPECT_EQ(s.c.playing->probe_in_flight.load(), 0u);
  // The fake clock has not moved since the start, so the stamp equals `now` exactly.
  EXPECT_EQ(s.c.playing->last_probe_ms.load(), now);
  EXPECT_FALSE(start_playing_probe(s.c));  // stamped now: not due for 5 s
}

// Waits (for real, up to 10 s) until `done` holds.
template <class Done>
bool eventually(Done done) {
  // Real time, since the fake clock stands still unless a test moves it.
  const auto deadline = std::chrono::steady_clock::now() + 10s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::yield();
  }
  return true;
}

TEST(PlayingProbe, AProbeStuckInASlowEnumerationIsHandedOverNotWaitedFor) {
  StoryScene s;
  (void)ms_since_base(s.clock);
  s.clock.advance(std::chrono::hours(24 * 365 * 100));  // past any base an earlier test's clock set
  // A default output to list the sessions of; the microphones' listing then hangs for 60 s.
  s.audio->add_endpoint(platform::Flow::render, "spk", "Speakers");
  s.audio->set_default(platform::Flow::render, platform::Role::console, "spk");
  s.audio->hang_enumeration(60s);
  const Nanos hung_at = s.clock.instant();
  ASSERT_TRUE(start_playing_probe(s.c));
  // The sleeper's deadline on the fake clock shows that the probe is really inside the hanging
  // call before the scene goes on.
  ASSERT_TRUE(eventually([&] {
    const auto d = s.clock.deadlines();
    return std::count(d.begin(), d.end(), hung_at + 60s) == 1;
  })) << "the probe never reached its enumeration";

  // A poll while paused gives the capture a fresh record; the stuck probe keeps the old one.
  open_pause_span(s.c, s.clock.instant());
  (void)s.poll();
  close_pause_span(s.c, s.clock.instant());
  // Later listings no longer hang; the probe already asleep keeps its 60 s deadline.
  s.audio->hang_enumeration(Nanos(0));

  // The next probe starts at once, the stuck one handed over.
  std::atomic<bool> started{false};
  // Started on its own thread, so that a start which waits for the stuck probe shows up as a
  // timeout rather than blocking the test.
  std::thread starter([&] {
    EXPECT_TRUE(start_playing_probe(s.c));
    started = true;
  });
  const bool quick = eventually([&] { return started.load(); });
  EXPECT_TRUE(quick) << "the new probe waited for the stuck one";
  if (quick) {
    EXPECT_EQ(s.c.old_probes->held(), 1u);
  }
  // Wakes the stuck probe whether or not the check passed, so the joins below can finish.
  s.clock.advance(60s);
  starter.join();
  s.c.playing_probe.join();
  EXPECT_TRUE(eventually([&] {
    s.c.old_probes->join_ended();
    return s.c.old_probes->held() == 0;
  }));
}

TEST(PlayingProbe, StoresNamesByStall) {
  RunningCapture c;
  c.stall_playing = {"", "", ""};
  // Indexes count from 0 but the text counts from 1, so entry 1 prints as "2:". An empty list
  // changes nothing, and index 7 is past the three entries and is dropped.
  store_playing(c, 1, {"Zoom", "Chrome"});
  store_playing(c, 0, {});
  store_playing(c, 7, {"Teams"});
  EXPECT_EQ(c.stall_playing, (std::vector<std::string>{"", "Zoom, Chrome", ""}));
  EXPECT_EQ(stall_playing_text(c), "2: Zoom, Chrome");
  store_playing(c, 2, {"Teams"});
  EXPECT_EQ(stall_playing_text(c), "2: Zoom, Chrome | 3: Teams");
}

TEST(CaptureStatus, IdleAnswerAndARunningOne) {
  const std::string idle =
      R"({"recording":false,"paused":false,"elapsedSec":0.0,"writtenSec":0.0,"level":0.0,"micLevel":0.0,)"
      R"("stalled":false,"recovering":true,"pendingStop":false,"sources":{"mic":false,"sys":false,"micLive":false,)"
      R"("sysLive":false,"micSilent":false,"sysSilent":false,"micEverHeard":false,"sysEverHeard":false,)"
      R"("sysHeardSec":0.0,"sysElsewhere":null,"micSpeechSec":0},"devices":{"mic":"","output":"","micUid":"",)"
      R"("outputUid":"","micFellBack":false,"outputFellBack":false,"micMissing":null,"outputMissing":null,)"
      R"("micError":"","outputError":""},"writeFailing":false})";
  // Compares the dumped text, so the order of the keys is part of what is pinned.
  EXPECT_EQ(capture_status_json(idle_capture_status()).dump(), idle);

  testing::CaptureApp f;
  auto none = capture_status(*f.app);
  ASSERT_TRUE(none.ok());
  EXPECT_EQ(capture_status_json(*none).dump(), idle);

  StartRequest r;
  r.meeting_id = "Status";
  r.microphone = false;
  ASSERT_TRUE(start_capture(*f.app, r).ok());
  f.clock.advance(2s);
  auto running = capture_status(*f.app);
  ASSERT_TRUE(running.ok());
  const ordered_json j = capture_status_json(*running);
  std::vector<std::string> keys;
  for (const auto& [k, v] : j.items()) keys.push_back(k);
  // A running answer adds `meetingId`, `startedAt` and `path` before `writeFailing`, and has no
  // `split` key, as none was set.
  EXPECT_EQ(keys, (std::vector<std::string>{"recording", "paused", "elapsedSec", "writtenSec", "level", "micLevel",
                                            "stalled", "recovering", "pendingStop", "sources", "devices", "meetingId",
                                            "startedAt", "path", "writeFailing"}));
  EXPECT_EQ(j["recording"], true);
  EXPECT_EQ(j["elapsedSec"], 2.0);
  EXPECT_EQ(j["meetingId"], "Status");
  EXPECT_EQ(j["startedAt"], 1'800'000'000'000u);
  EXPECT_EQ(j["sources"]["sys"], true);
  EXPECT_EQ(j["sources"]["mic"], false);

  f.halt();
  auto halted = capture_status(*f.app);
  ASSERT_TRUE(halted.ok());
  EXPECT_FALSE(halted->recording);
  EXPECT_TRUE(halted->pending_stop);
  EXPECT_FALSE(halted->stalled);

  CaptureStatus split;
  split.split = true;
  // Position 1 is right after the opening brace, so `split` must come second, between `recording`
  // and `paused`.
  EXPECT_EQ(capture_status_json(split).dump().find(R"("recording":false,"split":true,"paused")"), 1u);

  // Kept last, because the status answers with an error once the state's lock is poisoned.
  f.poison_state();
  EXPECT_EQ(capture_status(*f.app).error(), "capture state lock was poisoned");
}

}  // namespace
}  // namespace vesk::capture
