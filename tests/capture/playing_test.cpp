// What is playing, read from simulated sessions, and the "vesk-playing" probe's writes into a
// capture's playing record on a fake clock.
#include "capture/playing.h"

#include <gtest/gtest.h>

#include <functional>

#include "capture/base_instant.h"
#include "common/threads.h"
#include "tests/capture/session_scene.h"

namespace vesk::capture {
namespace {

using namespace platform;
using testing::SessionScene;
using Strings = std::vector<std::string>;

// The microphone answer is true only when a meeting app is playing and a microphone user has the
// same name. Most rows take away one of these conditions, and the expected list shows that playing
// sources are named either way.
TEST(WhatIsPlaying, NamesThePlayingSourcesAndSeesAMeetingAppOnTheMicrophone) {
  struct Row {
    const char* what;
    std::function<void(SessionScene&)> scene;
    Strings playing;
    bool on_mic;
  };
  const Row rows[] = {
      {"Zoom playing and on the microphone",
       [](SessionScene& s) { s.program(1, "zoom.exe"), s.plays(1), s.on_mic(1); }, {"Zoom"}, true},
      {"Zoom on the microphone but silent",
       [](SessionScene& s) { s.program(1, "zoom.exe"), s.plays(1, false), s.on_mic(1); }, {}, false},
      {"one Chrome process plays while another holds the microphone",
       [](SessionScene& s) {
         // The player's session is added before Chrome's, so Chrome coming first in the answer
         // cannot be the order of the sessions.
         s.program(1, "chrome.exe"), s.program(2, "chrome.exe"), s.program(3, "player.exe");
         s.plays(3), s.plays(1), s.on_mic(2);
       },
       {"Chrome", "player.exe"}, true},  // the sources' order: a call first
      {"a microphone name that differs only in case",
       [](SessionScene& s) { s.program(1, "zoom.exe"), s.program(2, "ZOOM"), s.plays(1), s.on_mic(2); }, {"Zoom"},
       true},
      {"a name that differs in more than ASCII case",
       [](SessionScene& s) {
         // Unicode lowercases this sign to a plain k, so full case folding would take the name for
         // Slack. Only ASCII letters may match across case.
         s.program(1, "slack.exe"), s.program(2, "SLAC\xE2\x84\xAA");  // KELVIN SIGN
         s.plays(1), s.on_mic(2);
       },
       {"Slack"}, false},
      {"a program that is no meeting app, playing under a microphone user's name",
       [](SessionScene& s) { s.program(1, "rec.exe"), s.program(2, "REC.EXE"), s.plays(1), s.on_mic(2); },
       {"rec.exe"}, false},
      {"no output device",
       [](SessionScene& s) {
         // The programs are set up as in the first row, so the empty answer comes from the missing
         // device alone.
         s.program(1, "zoom.exe"), s.plays(1), s.on_mic(1);
         s.audio->set_default(Flow::render, Role::console, std::nullopt);
       },
       {}, false},
      {"the sessions cannot be read",
       [](SessionScene& s) {
         s.program(1, "zoom.exe"), s.plays(1), s.on_mic(1);
         // A failed read gives the same answer as silence and is not passed on to the caller.
         s.output.manager_failure = WinFailure{0x80070005, "Access is denied."};
       },
       {}, false},
  };
  for (const auto& row : rows) {
    // A new scene for each row keeps programs, sessions and failures from carrying over.
    SessionScene s;
    row.scene(s);
    const PlayingAnswer answer = what_is_playing(s.ports());
    EXPECT_EQ(answer.playing, row.playing) << row.what;
    EXPECT_EQ(answer.meeting_app_on_mic, row.on_mic) << row.what;
    EXPECT_FALSE(answer.text) << row.what;
  }
}

TEST(MeetingAppOnMicrophone, WantsAnActiveNamedMeetingAppOfTheSameLength) {
  const std::vector<MeetingSource> sources = {
      {"1", "", true, true, true, false},
      {"2", "Edge", true, false, false, true},
      {"3", "Zoom", false, true, false, false},
      {"4", "Chrome", true, true, true, false},
  };
  // Each name fails in its own way: the empty one counts for nothing though a source has it, Edge
  // and Zoom match sources that lack a needed flag, and the last two are one character shorter or
  // longer than "Chrome".
  EXPECT_FALSE(meeting_app_on_microphone(sources, {"", "Edge", "Zoom", "Chrom", "Chrome "}));
  // Edge is no match but does not end the search, and "cHROME" then matches without regard to
  // case.
  EXPECT_TRUE(meeting_app_on_microphone(sources, {"Edge", "cHROME"}));
  EXPECT_FALSE(meeting_app_on_microphone({}, {"Zoom"}));
}

// Runs one probe on its own "vesk-playing" thread and waits for it.
void probe(const CapturePorts& ports, const std::shared_ptr<PlayingRecord>& record) {
  // Set before the thread starts, since the probe itself only clears it. The tests can then see
  // that it went back to 0.
  record->probe_in_flight.store(1, std::memory_order_seq_cst);
  auto thread = spawn_named("vesk-playing", [ports, record] { playing_probe_thread(ports, record, 5000); });
  ASSERT_TRUE(thread);
  thread->join();
}

TEST(PlayingProbeThread, StoresTheFlagAndStampsAndEmptiesTheText) {
  SessionScene s;
  s.program(1, "zoom.exe"), s.plays(1), s.on_mic(1);
  const CapturePorts ports = s.ports();
  auto record = std::make_shared<PlayingRecord>();
  {
    // Old values go in so that the probe's writes show. The block lets go of the lock before the
    // probe, which would otherwise wait for it while this thread waits in join.
    auto slot = record->slot.lock();
    (*slot)->text = "an earlier text";
    (*slot)->stable_since_ms = 5;
    (*slot)->probed_at_ms = 6;
  }
  s.clock.advance(std::chrono::milliseconds(1234));
  // The fake clock moves only when told to, so the probe must read exactly this time.
  const uint64_t now = ms_since_base(s.clock);
  probe(ports, record);
  EXPECT_EQ(record->meeting_app_on_mic.load(std::memory_order_acquire), 1);
  EXPECT_EQ(record->last_probe_ms.load(std::memory_order_acquire), now);
  EXPECT_EQ(record->probe_in_flight.load(std::memory_order_acquire), 0);
  EXPECT_EQ(record.use_count(), 1);  // the thread let go of its share
  {
    auto slot = record->slot.lock();
    ASSERT_TRUE(slot);
    EXPECT_FALSE((*slot)->text);
    EXPECT_EQ((*slot)->stable_since_ms, 0u);
    EXPECT_EQ((*slot)->probed_at_ms, now);
  }

  // Zoom stops playing: the next probe clears the flag and stamps the later time.
  s.output.sessions[0].state = SessionState::inactive;
  const CapturePorts later = s.ports();
  // The ports were taken before this step, yet the stamp must be 5000 ms later: they read the
  // scene's clock and hold no copy of its time.
  s.clock.advance(std::chrono::milliseconds(5000));
  probe(later, record);
  EXPECT_EQ(record->meeting_app_on_mic.load(std::memory_order_acquire), 0);
  EXPECT_EQ(record->last_probe_ms.load(std::memory_order_acquire), now + 5000);
}

// The flag, the probe time and the in-flight mark are atomics outside the locked slot, so a
// poisoned lock does not keep them from being stored.
TEST(PlayingProbeThread, APoisonedSlotLockSkipsOnlyTheSlot) {
  SessionScene s;
  s.program(1, "zoom.exe"), s.plays(1), s.on_mic(1);
  auto record = std::make_shared<PlayingRecord>();
  try {
    auto slot = record->slot.lock();
    (*slot)->text = "kept";
    (*slot)->probed_at_ms = 6;
    // Thrown while the guard is held, so that unwinding poisons the slot's lock.
    throw std::runtime_error("a holder fails");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(record->slot.is_poisoned());
  s.clock.advance(std::chrono::milliseconds(40));
  const uint64_t now = ms_since_base(s.clock);
  probe(s.ports(), record);
  EXPECT_EQ(record->meeting_app_on_mic.load(std::memory_order_acquire), 1);
  EXPECT_EQ(record->last_probe_ms.load(std::memory_order_acquire), now);
  EXPECT_EQ(record->probe_in_flight.load(std::memory_order_acquire), 0);
  auto slot = record->slot.lock_ignoring_poison();
  EXPECT_EQ(slot->text, "kept");
  EXPECT_EQ(slot->probed_at_ms, 6u);
}

// The limit is 2 * 5000 ms since the last probe: from 100 to 10,100 is exactly 10,000 and keeps
// the stamp, and one more millisecond replaces it with the current time. Without a text the stamp
// becomes 0.
TEST(StorePlayingText, ATextKeepsItsStableStampUnlessTheLastProbeIsOlderThanTwoWindows) {
  struct Row {
    std::optional<std::string> text;
    uint64_t probed_at, now;
    uint64_t stable_after;
  };
  const Row rows[] = {
      {std::nullopt, 100, 900, 0},
      {"Zoom", 100, 10'100, 50},  // exactly two windows: kept
      {"Zoom", 100, 10'101, 10'101},
      {"Zoom", 900, 800, 50},  // a stamp from before the last probe counts as recent
  };
  for (const auto& row : rows) {
    // The slot starts with a text other than "Zoom", so the kept stamps show that a changed text
    // alone does not restart the stable time.
    PlayingSlot slot{"before", 50, row.probed_at};
    store_playing_text(slot, row.text, row.now, 5000);
    EXPECT_EQ(slot.text, row.text);
    EXPECT_EQ(slot.stable_since_ms, row.stable_after) << row.now;
    EXPECT_EQ(slot.probed_at_ms, row.now);
  }
}

TEST(MsSinceBase, CountsWholeMillisecondsOnTheClock) {
  FakeClock clock(std::chrono::hours(24 * 365 * 30));
  const uint64_t first = ms_since_base(clock);
  clock.advance(std::chrono::microseconds(1'500'999));
  // Parts of a millisecond are dropped: 1,500,999 microseconds add 1500, not 1501.
  EXPECT_EQ(ms_since_base(clock), first + 1500);
  FakeClock early(Nanos(0));
  // A time before the base stops at zero, where an unsigned difference would wrap round.
  EXPECT_EQ(ms_since_base(early), 0u);  // before the base
}

}  // namespace
}  // namespace vesk::capture
