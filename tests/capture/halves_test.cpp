// The two halves on simulated devices, into a real meeting track: the half loop's verdicts,
// the microphone's and the meeting sound's opening steps and their failures, the mode the
// meeting's sound falls back to, and the tones that end up in the file.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <stdexcept>

#include "capture/half_loop.h"
#include "capture/meeting_sound.h"
#include "capture/mic_half.h"
#include "common/diag.h"
#include "tests/capture/half_scene.h"
#include "tests/capture/tones.h"

namespace vesk::capture {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using testing::Driven;
using testing::HalfScene;
using testing::kMicConsent;

// The return after the switch catches a value outside the enumerators, so a bad kind shows as a
// question mark in a failed comparison.
std::string kind_name(HalfErrorKind k) {
  switch (k) {
    case HalfErrorKind::no_device: return "noDevice";
    case HalfErrorKind::denied: return "denied";
    case HalfErrorKind::failed: return "failed";
    case HalfErrorKind::none: return "none";
  }
  return "?";
}

// "4.00s failed: <display text>", or "stopped" when the stop flag ended it.
std::string said(const Driven& d) {
  if (!d.result) return "stopped";
  // Two decimals are enough to show a single 10 ms packet: a failure set at 500 ms and met on the
  // next packet reads 0.51s.
  const std::string at = fmt::format("{:.2f}s", std::chrono::duration<double>(d.elapsed).count());
  return at + " " + kind_name(d.result->kind) + ": " + d.result->error.display();
}

// The closure holds the scene by reference, so the scene must outlive the drive. A caller that
// wants to look at the reporter afterwards passes its own; otherwise a local one lasts just as
// long as the opening call and its loop.
std::function<std::optional<HalfError>()> microphone(HalfScene& s, HalfReporter* reporter = nullptr) {
  return [&s, reporter] {
    HalfReporter own;
    HalfReporter& r = reporter ? *reporter : own;
    // The number is also the lane: microphone audio is checked in halves[0] of the track and the
    // meeting's in halves[1].
    r.which = 0;
    return open_microphone_half(s.inputs(), r);
  };
}

// Without a target the half asks for everyone's sound and may fall back to the default output;
// with a process id it captures that program alone and has no fallback.
std::function<std::optional<HalfError>()> meeting_sound(HalfScene& s, std::optional<uint32_t> target = std::nullopt) {
  return [&s, target] {
    HalfReporter r;
    r.which = 1;
    return open_meeting_sound(s.inputs(), target, r);
  };
}

// One stereo float packet of 10 ms at 48 kHz: every frame `left`, `right`.
SimPacket frames_of(float left, float right, std::optional<uint64_t> position = std::nullopt,
                    std::optional<uint64_t> stamp = std::nullopt) {
  // 960 floats are 480 frames of two interleaved channels, and 480 frames at 48 kHz last 10 ms.
  std::vector<float> f(960);
  for (size_t i = 0; i < 480; ++i) {
    f[2 * i] = left;
    f[2 * i + 1] = right;
  }
  return {float_bytes(f), 480, 0, position, stamp};
}

// Runs f under the mixer lock and hands back its result by value, so nothing from the track is
// used after the lock is released. The lock must not be poisoned, since the expectation reports a
// failure but does not stop the dereference that follows.
template <class F>
auto with_mixer(HalfScene& s, F f) {
  auto m = s.mixer->lock();
  EXPECT_TRUE(m);
  return f(**m);
}

// Each row sets up a scene, drives one half on simulated time and compares the verdict as text,
// with its time. The optional check then reads what the mixer track received, so a row can tell a
// half that was merely stopped from one that also delivered the right audio.
TEST(HalfLoop, VerdictsAndWhatReachesTheMixer) {
  struct Row {
    const char* what;
    std::function<void(HalfScene&)> scene;
    bool microphone;
    // Simulated time after which the half is stopped. Rows that expect a verdict leave it well
    // beyond the 4 s watch, so an early stop cannot hide the verdict.
    Nanos limit;
    // Receives the simulated time during the drive. The hooks compare with >=, so they need no
    // call at the exact moment, and repeated calls just set the same failure again.
    std::function<void(HalfScene&, Nanos)> at;
    const char* expected;
    std::function<void(HalfScene&)> check;
  };
  const Row rows[] = {
      {"a microphone of exact zeros, every switch on", [](HalfScene& s) { s.audio->set_sound("mic", SimSound::zeros()); },
       true, 10s, {}, "4.00s failed: the microphone sent only exact zeroes for 4s; the privacy switches read on",
       [](HalfScene& s) {
         with_mixer(s, [](MixerTrack& t) {
           // The device is named in the track as well as in the error text.
           EXPECT_EQ(t.zero_devices, std::vector<std::string>{"mic"});
           EXPECT_EQ(t.mic_rate, 48000u);
           // Four seconds at 48 kHz are 192000 frames; the bound leaves 2000 frames, about 42 ms,
           // for the packets around the verdict.
           EXPECT_GT(t.halves[0].end, 190000u);  // the zeros kept the timeline moving
         });
       }},
      {"nothing at all from the microphone", [](HalfScene& s) { s.audio->set_sound("mic", SimSound::nothing()); },
       true, 10s, {}, "4.00s failed: this half delivered nothing for 4s without an error",
       [](HalfScene& s) { with_mixer(s, [](MixerTrack& t) { EXPECT_TRUE(t.zero_devices.empty()); }); }},
      {"a microphone that is heard runs until stopped", [](HalfScene&) {}, true, 6s, {}, "stopped", {}},
      {"silent-flagged packets move the lane but are not heard",
       [](HalfScene& s) { s.audio->set_sound("mic", SimSound::silent({{440, 0.5f}})); }, true, 1s, {},
       "stopped",
       [](HalfScene& s) {
         with_mixer(s, [](MixerTrack& t) {
           // One second at 48 kHz is 48000 frames, so the lane advanced for the whole run.
           EXPECT_GE(t.halves[0].end, 48000u);
           // The scripted tone has amplitude 0.5, so a peak of zero proves that the flag wins over
           // the samples in the packet.
           EXPECT_EQ(t.halves[0].peak, 0.0f);
         });
       }},
      {"a stereo microphone's channels are added",
       [](HalfScene& s) { s.audio->set_sound("mic", SimSound::scripted(std::vector<SimPacket>(10, frames_of(0.6f, 0.6f)))); },
       true, 100ms, {}, "stopped",
       [](HalfScene& s) { with_mixer(s, [](MixerTrack& t) { EXPECT_FLOAT_EQ(t.halves[0].peak, 1.2f); }); }},
      {"the meeting sound's channels are averaged",
       [](HalfScene& s) {
         // The average of 0.6 and 0.2 is 0.4. A sum would give 0.8, so this row fails if the
         // meeting is ever mixed down like the microphone.
         s.audio->set_process_loopback({.sound = {{0s, SimSound::scripted(std::vector<SimPacket>(10, frames_of(0.6f, 0.2f)))}}});
       },
       false, 100ms, {}, "stopped",
       [](HalfScene& s) { with_mixer(s, [](MixerTrack& t) { EXPECT_FLOAT_EQ(t.halves[1].peak, 0.4f); }); }},
      {"a backward device position switches the clock to counting frames",
       [](HalfScene& s) {
         // The third packet steps back from 480 to 0. The fourth carries a plausible 960 again,
         // yet the count stays at 1: the switch is counted once, not per packet.
         s.audio->set_sound("mic", SimSound::scripted({frames_of(0.1f, 0.1f, 0), frames_of(0.1f, 0.1f, 480),
                                                       frames_of(0.1f, 0.1f, 0), frames_of(0.1f, 0.1f, 960)}));
       },
       true, 100ms, {}, "stopped",
       [](HalfScene& s) { with_mixer(s, [](MixerTrack& t) { EXPECT_EQ(t.positions_counted, 1u); }); }},
      {"a stamp 700 s off is refused and counted",
       [](HalfScene& s) {
         // Stamps are in units of 100 ns, so 10'000'000 of them make a second and 700 s are
         // 7'000'000'000 units. Adding this to the current counter keeps the stamp wrong by the
         // same amount whatever the simulated clock reads.
         const uint64_t off = uint64_t(s.clock.perf_counter_100ns()) + 700 * 10'000'000ull;
         // Only the middle packet carries the bad stamp, so a count of 1 also shows that its
         // neighbours were accepted.
         s.audio->set_sound("mic", SimSound::scripted({frames_of(0.1f, 0.1f), frames_of(0.1f, 0.1f, std::nullopt, off),
                                                       frames_of(0.1f, 0.1f)}));
       },
       true, 100ms, {}, "stopped",
       [](HalfScene& s) { with_mixer(s, [](MixerTrack& t) { EXPECT_EQ(t.clocks_refused, 1u); }); }},
      {"a failing read", [](HalfScene&) {}, true, 10s,
       [](HalfScene& s, Nanos at) {
         // The failure starts at 500 ms and the verdict comes at 0.51 s, one packet later: a
         // failed read ends the half at once and does not wait for the 4 s watch.
         if (at >= 500ms) s.audio->fail(SimCall::capture_get, WinFailure{kDeviceInvalidated, "The device went away."});
       },
       "0.51s failed: this half's audio stopped arriving: The device went away. (0x88890004)", {}},
      {"a failing wait", [](HalfScene&) {}, true, 10s,
       [](HalfScene& s, Nanos at) {
         // Code 6 is printed padded to eight hex digits, as the expected text shows.
         if (at >= 300ms) s.audio->fail(SimCall::event_wait, WinFailure{6, "The handle is invalid."});
       },
       "0.31s failed: waiting on the audio event failed: The handle is invalid. (0x00000006)", {}},
  };
  for (const Row& row : rows) {
    // A fresh scene per row keeps sounds, injected failures and track contents from leaking into
    // the next one.
    HalfScene s;
    row.scene(s);
    std::function<void(Nanos)> at;
    // Rows without a hook leave the function empty. The captured row and scene both outlive the
    // drive below.
    if (row.at) at = [&](Nanos t) { row.at(s, t); };
    Driven d = testing::drive(s, row.microphone ? microphone(s) : meeting_sound(s), row.limit, at);
    EXPECT_EQ(said(d), row.expected) << row.what;
    if (row.check) row.check(s);
  }
}

// Both ways of waiting are covered: with packets the event keeps waking the loop, and without them
// the loop must notice the stop although no audio arrives.
TEST(HalfLoop, AStopEndsTheLoopWithinOneWait) {
  for (bool packets : {true, false}) {
    HalfScene s;
    if (!packets) s.audio->set_sound("mic", SimSound::nothing());
    Driven d = testing::drive(s, microphone(s), 1s);
    EXPECT_EQ(said(d), "stopped");
    // The stop comes at 1 s, which leaves at most 200 ms for the loop to see it.
    EXPECT_LE(d.elapsed, 1200ms) << packets;
  }
}

// Guards against a rebuild loop: a microphone that sends zeros would otherwise be judged, rebuilt
// and judged again every 4 s.
TEST(HalfLoop, AZeroJudgedMicrophoneIsNotJudgedAgainOnItsRebuiltHalf) {
  HalfScene s;
  s.audio->set_sound("mic", SimSound::zeros());
  EXPECT_EQ(said(testing::drive(s, microphone(s), 10s)),
            "4.00s failed: the microphone sent only exact zeroes for 4s; the privacy switches read on");
  s.restart();
  // Eight seconds are twice the judging time, so a second verdict would have had room to appear.
  EXPECT_EQ(said(testing::drive(s, microphone(s), 8s)), "stopped");
  // The track outlives the restart, so a single entry also shows that the device was not listed
  // twice.
  with_mixer(s, [](MixerTrack& t) { EXPECT_EQ(t.zero_devices, std::vector<std::string>{"mic"}); });
}

// The same zeros lead to two verdicts, depending on the privacy switches as they read at judging
// time: a plain failure while they are on, a refusal once one is off.
TEST(HalfLoop, ZerosFromAMicrophoneSwitchedOffAreARefusal) {
  HalfScene s;
  s.audio->set_sound("mic", SimSound::zeros());
  DiagCapture log;
  // The user's switch goes off once the microphone is open.
  Driven d = testing::drive(s, microphone(s), 10s, [&](Nanos at) {
    // Set at 1 s, after the opening check has passed. Denied from the start, the half would end at
    // 0.00s and the zero watch would never run.
    if (at >= 1s) s.registry->set_text(RegistryRoot::current_user, kMicConsent, "Value", "Deny");
  });
  EXPECT_EQ(said(d), std::string("4.00s denied: permission denied: ") + kMicRefusedText);
  auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[vesk] microphone sent only zeroes and is switched off: microphone access is off for this user"),
            lines.end());
}

// The audio thread must survive another holder's failure: pushes are dropped, while the loop and
// its verdicts go on.
TEST(HalfLoop, APoisonedMixerLockSkipsThePushesOnly) {
  HalfScene s;
  s.audio->set_sound("mic", SimSound::zeros());
  try {
    auto m = s.mixer->lock();
    // The exception unwinds through the held guard, and that is what poisons the lock.
    throw std::runtime_error("a holder failed");
  } catch (const std::runtime_error&) {
  }
  // The zero watch stays on and judges as before; nothing reached the track.
  EXPECT_EQ(said(testing::drive(s, microphone(s), 10s)),
            "4.00s failed: the microphone sent only exact zeroes for 4s; the privacy switches read on");
  // An ordinary lock would report the poison, so the track is read past it.
  auto track = s.mixer->lock_ignoring_poison();
  EXPECT_EQ(track->halves[0].pushes, 0u);
  EXPECT_TRUE(track->zero_devices.empty());
}

// Nothing arrives for the first 6 s and no verdict falls, because a quiet machine is normal in
// this mode. The one all-zero packet at 6 s arms the watch, and 4 s of nothing after it give the
// verdict at 10.01 s.
TEST(HalfLoop, EveryoneSilentIsNotJudgedUntilAnAllZeroPacket) {
  HalfScene s;
  s.audio->set_process_loopback(
      {.sound = {{0s, SimSound::nothing()}, {6s, SimSound::scripted({frames_of(0, 0)})}}});
  EXPECT_EQ(said(testing::drive(s, meeting_sound(s), 20s)),
            "10.01s failed: this half delivered nothing for 4s without an error");
}

TEST(HalfLoop, ToMonoAddsTheMicrophoneAndAveragesTheMeeting) {
  const std::vector<float> stereo = {0.6f, 0.6f, 0.6f, 0.2f, -1.0f, 1.0f};
  std::vector<float> mic(3, 0.0f), meeting(3, 0.0f);
  to_f32_frames(0, stereo, 3, 2, mic.data());
  to_f32_frames(1, stereo, 3, 2, meeting.data());
  EXPECT_FLOAT_EQ(mic[0], 1.2f);
  EXPECT_FLOAT_EQ(mic[1], 0.8f);
  EXPECT_FLOAT_EQ(meeting[1], 0.4f);
  EXPECT_FLOAT_EQ(meeting[2], 0.0f);
}

TEST(MicrophoneHalf, EachOpeningStepsFailureAndItsKind) {
  // The same access code is used at several steps on purpose. Only activation and initialize turn
  // it into a refusal; from the mix format or the event calls it stays an ordinary failure. The
  // initialize row has an empty message, so there the code alone must be recognised.
  const WinFailure denied{0x80070005, "Access is denied."};
  const WinFailure busy{0x8889000A, "The device is in use."};
  struct Row {
    const char* what;
    std::function<void(HalfScene&)> scene;
    const char* expected;
  };
  const Row rows[] = {
      {"no enumerator", [&](HalfScene& s) { s.audio->fail_create(busy); },
       "0.00s failed: The device is in use. (0x8889000A)"},
      {"no capture endpoint", [](HalfScene& s) { s.audio->set_default(Flow::capture, Role::console, std::nullopt); },
       "0.00s noDevice: permission denied: windows-no-mic \u2014 Vesk finds no microphone on this computer."},
      {"the endpoint refused", [&](HalfScene& s) { s.audio->fail(SimCall::activate, denied, "mic"); },
       "0.00s denied: permission denied: windows-mic \u2014 Vesk has no microphone access: Settings \u2192 Privacy & "
       "security \u2192 Microphone."},
      {"activation fails otherwise", [&](HalfScene& s) { s.audio->fail(SimCall::activate, busy, "mic"); },
       "0.00s failed: The device is in use. (0x8889000A)"},
      {"no mix format", [&](HalfScene& s) { s.audio->fail(SimCall::mix_format, denied); },
       "0.00s failed: Access is denied. (0x80070005)"},
      {"initialize refused by its code", [](HalfScene& s) { s.audio->fail(SimCall::initialize, WinFailure{0x80070005, ""}); },
       "0.00s denied: permission denied: windows-mic \u2014 Vesk has no microphone access: Settings \u2192 Privacy & "
       "security \u2192 Microphone."},
      {"initialize fails with another code", [&](HalfScene& s) { s.audio->fail(SimCall::initialize, busy); },
       "0.00s failed: could not open the microphone: The device is in use. (0x8889000A)"},
      {"no event", [&](HalfScene& s) { s.audio->fail(SimCall::create_event, denied); },
       "0.00s failed: Access is denied. (0x80070005)"},
      {"the event is not taken", [&](HalfScene& s) { s.audio->fail(SimCall::set_event_handle, denied); },
       "0.00s failed: Access is denied. (0x80070005)"},
      {"no capture service", [&](HalfScene& s) { s.audio->fail(SimCall::capture_service, busy); },
       "0.00s failed: The device is in use. (0x8889000A)"},
      {"not started", [&](HalfScene& s) { s.audio->fail(SimCall::start, busy); },
       "0.00s failed: The device is in use. (0x8889000A)"},
  };
  for (const Row& row : rows) {
    HalfScene s;
    row.scene(s);
    // Kept outside the closure so that its up flag can be read after the half has ended.
    HalfReporter reporter;
    EXPECT_EQ(said(testing::drive(s, microphone(s, &reporter), 10s)), row.expected) << row.what;
    EXPECT_FALSE(reporter.up->load()) << row.what;
    // Whatever step fails, the audio clients opened before it must be released.
    EXPECT_EQ(s.audio->record().clients_alive, 0u) << row.what;
  }
}

TEST(MicrophoneHalf, OpensEventDrivenAndReportsUp) {
  HalfScene s;
  HalfReporter reporter;
  EXPECT_EQ(said(testing::drive(s, microphone(s, &reporter), 1s)), "stopped");
  EXPECT_TRUE(reporter.up->load());
  auto r = s.audio->record();
  ASSERT_EQ(r.initializes.size(), 1u);
  // This single bit is the event-driven flag of WASAPI.
  EXPECT_EQ(r.initializes[0].flags, 0x40000u);
  // Counted in units of 100 ns, this asks for a buffer of one second.
  EXPECT_EQ(r.initializes[0].buffer_100ns, 10'000'000);
  EXPECT_EQ(r.initializes[0].periodicity_100ns, 0);
  EXPECT_EQ(r.stops, 1u);
  EXPECT_EQ(r.clients_alive, 0u);
}

// The switches are read before any audio call, so a refusal leaves the recorded call list empty.
TEST(MicrophoneHalf, ARefusingSwitchTouchesNoDevice) {
  HalfScene s;
  s.registry->set_text(RegistryRoot::current_user, kMicConsent + "\\NonPackaged", "Value", "Deny");
  DiagCapture log;
  EXPECT_EQ(said(testing::drive(s, microphone(s), 10s)),
            std::string("0.00s denied: permission denied: ") + kMicRefusedText);
  EXPECT_TRUE(s.audio->record().calls.empty());
  EXPECT_EQ(log.lines(), std::vector<std::string>{
                             "[vesk] microphone refused: \u00ablet desktop apps access your microphone\u00bb is off"});
}

TEST(ClassifyMicFailure, RefusalMarkersInAnyCase) {
  {
    DiagCapture log;
    // The code in this text is not the access-denied one, so the word ACCESS has to be what
    // matches. The user sees the fixed refusal text, while the original goes to the log.
    CaptureError e = classify_mic_failure("Could not open: ACCESS blocked (0x88890001)");
    EXPECT_EQ(e.kind, CaptureError::Kind::refused);
    EXPECT_EQ(e.text, kMicRefusedText);
    EXPECT_EQ(log.lines(), std::vector<std::string>{"[vesk] microphone refused: Could not open: ACCESS blocked (0x88890001)"});
  }
  for (const char* refused : {"Permission DENIED", "code 0X80070005", "access"})
    EXPECT_EQ(classify_mic_failure(refused).kind, CaptureError::Kind::refused) << refused;
  // A new capture after the inner scope has closed the first, so the empty check below concerns
  // this call alone.
  DiagCapture log;
  CaptureError e = classify_mic_failure("device in use (0x8889000A)");
  EXPECT_EQ(e.kind, CaptureError::Kind::failed);
  EXPECT_EQ(e.text, "device in use (0x8889000A)");
  EXPECT_EQ(e.display(), "device in use (0x8889000A)");
  EXPECT_TRUE(log.lines().empty());
}

TEST(CaptureError, OnlyARefusalIsShownAsPermissionDenied) {
  EXPECT_EQ(CaptureError::refused("x").display(), "permission denied: x");
  EXPECT_EQ(CaptureError::failed("x").display(), "x");
  EXPECT_EQ(CaptureError::unsupported("x").display(), "x");
  // Pins the numeric values, so inserting or reordering enumerators fails here.
  EXPECT_EQ(int(CaptureError::Kind::refused), 2);
  EXPECT_EQ(int(CaptureError::Kind::failed), 4);
  EXPECT_EQ(int(CaptureError::Kind::unsupported), 5);
  EXPECT_EQ(int(CaptureError::Kind::nothing_to_record), 6);
  EXPECT_EQ(int(HalfErrorKind::none), 0xFF);
}

TEST(MeetingSound, ActivationBytesForEachMode) {
  struct Row {
    std::optional<uint32_t> target;
    // Three little-endian 32-bit fields: the activation type, the process id and the loopback
    // mode. 1234 is 0x04d2, stored as d2 04, and 4321 is 0x10e1, stored as e1 10. Mode 0 includes
    // the process tree, 1 excludes it.
    std::vector<uint8_t> bytes;
  };
  const Row rows[] = {
      {1234, {0x01, 0, 0, 0, 0xd2, 0x04, 0, 0, 0, 0, 0, 0}},
      {std::nullopt, {0x01, 0, 0, 0, 0xe1, 0x10, 0, 0, 0x01, 0, 0, 0}},  // own pid 4321, exclude the tree
  };
  for (const Row& row : rows) {
    HalfScene s;
    // Set for both rows: the first shows that a given target is used instead of the own id.
    s.audio->set_process_id(4321);
    EXPECT_EQ(said(testing::drive(s, meeting_sound(s, row.target), 100ms)), "stopped");
    auto r = s.audio->record();
    ASSERT_EQ(r.activations.size(), 1u);
    EXPECT_EQ(r.activations[0].path, "VAD\\Process_Loopback");
    EXPECT_EQ(r.activations[0].params, row.bytes);
    ASSERT_EQ(r.initializes.size(), 1u);
    // The event-driven bit 0x40000 together with WASAPI's loopback bit 0x20000.
    EXPECT_EQ(r.initializes[0].flags, 0x60000u);
    EXPECT_EQ(r.initializes[0].buffer_100ns, 10'000'000);
    EXPECT_EQ(r.initializes[0].format, process_loopback_format());
    EXPECT_EQ(with_mixer(s, [](MixerTrack& t) { return t.source_modes; }), row.target ? "app" : "everyone");
  }
}

TEST(MeetingSound, TheFixedFormatIsStereoFloatAt48k) {
  const WaveFormat f = process_loopback_format();
  EXPECT_EQ(f.tag, 0xFFFE);
  EXPECT_EQ(f.channels, 2);
  EXPECT_EQ(f.rate, 48000u);
  // 48000 frames of 8 bytes, where a frame is two channels of 4 bytes; rate, block size and this
  // value must change together.
  EXPECT_EQ(f.bytes_per_second, 384000u);
  EXPECT_EQ(f.block_align, 8);
  EXPECT_EQ(f.bits, 32);
  // The extensible tag 0xFFFE brings 22 extra bytes, which hold the valid bits, the channel mask
  // and the sub-format.
  EXPECT_EQ(f.extra_size, 22);
  EXPECT_EQ(f.valid_bits, 32);
  EXPECT_EQ(f.channel_mask, 3u);
  EXPECT_EQ(f.sub_format, SubFormat::ieee_float);
}

// The target decides what a failed activation means. For one program it ends the half with its
// error; for everyone it is logged and the default output is opened instead, so the half's own
// verdict then comes from that second attempt.
TEST(MeetingSound, FailuresFallBacksAndTheirTexts) {
  using C = SimLoopback::Completion;
  const std::string fallback = "[vesk] every-program capture refused, listening to the default output instead: ";
  struct Row {
    const char* what;
    std::function<void(HalfScene&)> scene;
    std::optional<uint32_t> target;
    // Activation is given up after 5 s, so the app row that never completes gets 10 s, and the
    // everyone row gets 6 s to leave one second on the output.
    Nanos limit;
    const char* expected;
    std::string log;  // the fallback line, when there is one
    // Only a mode that really opened is recorded: a refused everyone followed by the output gives
    // just "output", and an empty text means no source opened.
    const char* modes;
  };
  const Row rows[] = {
      {"app: refused", [](HalfScene& s) { s.audio->set_process_loopback({.completion = C::refused}); }, 1234, 1s,
       "0.00s failed: per-process audio needs Windows 10 build 20348 or newer: Access is denied. (0x80070005)", "", ""},
      {"app: never completes", [](HalfScene& s) { s.audio->set_process_loopback({.completion = C::never}); }, 1234,
       10s, "5.00s failed: process loopback activation timed out", "", ""},
      {"app: its result a failure", [](HalfScene& s) { s.audio->set_process_loopback({.completion = C::failing}); },
       1234, 1s,
       "0.00s failed: per-process audio needs Windows 10 build 20348 or newer: Access is denied. (0x80070005)", "", ""},
      {"app: no client", [](HalfScene& s) { s.audio->set_process_loopback({.completion = C::no_client}); }, 1234, 1s,
       "0.00s failed: no audio client came back", "", ""},
      {"app: not initialised",
       [](HalfScene& s) { s.audio->fail(SimCall::initialize, WinFailure{0x88890008, ""}, kProcessLoopbackPath); },
       1234, 1s, "0.00s failed: could not open system audio: 0x88890008", "", ""},
      {"everyone: refused, the output instead",
       [](HalfScene& s) { s.audio->set_process_loopback({.completion = C::refused}); }, std::nullopt, 1s,
       "stopped",
       fallback + "per-process audio needs Windows 10 build 20348 or newer: Access is denied. (0x80070005)", "output"},
      {"everyone: never completes, the output after 5 s",
       [](HalfScene& s) { s.audio->set_process_loopback({.completion = C::never}); }, std::nullopt, 6s,
       "stopped", fallback + "process loopback activation timed out", "output"},
      {"everyone refused and no render endpoint",
       [](HalfScene& s) {
         s.audio->set_process_loopback({.completion = C::refused});
         // With the fallback's endpoint gone too, the error reports the missing output, while the
         // refusal that led there is still logged.
         s.audio->remove_endpoint("spk");
       },
       std::nullopt, 1s, "0.00s noDevice: no sound output on this machine: Element not found. (0x80070490)",
       fallback + "per-process audio needs Windows 10 build 20348 or newer: Access is denied. (0x80070005)", ""},
      {"output with a silent stream is steady: its silence stopping is judged",
       [](HalfScene& s) {
         s.audio->set_process_loopback({.completion = C::refused});
         s.audio->set_sound("spk", SimSound::scripted({}));  // the loopback goes quiet even with our silence playing
       },
       std::nullopt, 10s, "4.00s failed: this half delivered nothing for 4s without an error",
       fallback + "per-process audio needs Windows 10 build 20348 or newer: Access is denied. (0x80070005)", "output"},
      {"output without a silent stream is not steady",
       [](HalfScene& s) {
         s.audio->set_process_loopback({.completion = C::refused});
         // Without a render service no silent stream can play, so a quiet loopback proves nothing
         // and the 6 s run passes the 4 s mark without a verdict.
         s.audio->fail(SimCall::render_service, WinFailure{0x88890004, ""});
       },
       std::nullopt, 6s, "stopped",
       fallback + "per-process audio needs Windows 10 build 20348 or newer: Access is denied. (0x80070005)", "output"},
  };
  for (const Row& row : rows) {
    HalfScene s;
    row.scene(s);
    DiagCapture log;
    EXPECT_EQ(said(testing::drive(s, meeting_sound(s, row.target), row.limit)), row.expected) << row.what;
    auto lines = log.lines();
    if (!row.log.empty()) {
      EXPECT_NE(std::find(lines.begin(), lines.end(), row.log), lines.end()) << row.what;
    } else {
      // No row with a fixed target may mention the fallback, under any wording that keeps this
      // word.
      for (const auto& l : lines) EXPECT_EQ(l.find("every-program"), std::string::npos) << row.what;
    }
    EXPECT_EQ(with_mixer(s, [](MixerTrack& t) { return t.source_modes; }), row.modes) << row.what;
    EXPECT_EQ(s.audio->record().clients_alive, 0u) << row.what;
  }
}

TEST(MeetingSound, SourceModesKeepEveryChangeInOrder) {
  HalfScene s;
  std::vector<std::string> modes;
  // The same scene is reused so that the modes pile up in one track across restarts; its second
  // run repeats the mode and must add nothing.
  for (bool refused : {false, false, true, false}) {
    s.audio->set_process_loopback({.completion = refused ? SimLoopback::Completion::refused
                                                         : SimLoopback::Completion::at_once});
    s.restart();
    EXPECT_EQ(said(testing::drive(s, meeting_sound(s), 100ms)), "stopped");
    modes.push_back(with_mixer(s, [](MixerTrack& t) { return t.source_modes; }));
  }
  EXPECT_EQ(modes, (std::vector<std::string>{"everyone", "everyone", "everyone,output", "everyone,output,everyone"}));
}

TEST(MeetingSound, AMovedDefaultOutputEndsTheOutputHalf) {
  HalfScene s;
  s.audio->set_process_loopback({.completion = SimLoopback::Completion::refused});
  // Added before the drive, so that the hook can make it the default while the half runs.
  s.audio->add_endpoint(Flow::render, "hdmi", "Monitor");
  Driven d = testing::drive(s, meeting_sound(s), 10s, [&](Nanos at) {
    if (at >= 300ms) s.audio->set_default(Flow::render, Role::console, "hdmi");
  });
  // Stops the test here if the half was merely stopped, because the next line dereferences the
  // result.
  ASSERT_TRUE(d.result);
  EXPECT_EQ(d.result->error.text, "the default output changed; reopening on the new one");
  // Counted from the change at 300 ms: the half must notice the new default within 1.2 s.
  EXPECT_LE(d.elapsed - 300ms, 1200ms);
  // Top-ups kept the silence flowing meanwhile.
  EXPECT_GT(s.audio->record().render_gets.size(), 50u);
}

TEST(MeetingSound, AFailingIdReadOfTheDefaultOutputGoesOn) {
  HalfScene s;
  s.audio->set_process_loopback({.completion = SimLoopback::Completion::refused});
  Driven d = testing::drive(s, meeting_sound(s), 3s, [&](Nanos at) {
    // The read fails from 500 ms to the end at 3 s, longer than a real move takes to be noticed. A
    // failed read must not be mistaken for a changed device.
    if (at >= 500ms) s.audio->fail(SimCall::endpoint_id, WinFailure{kElementNotFound, ""}, "spk");
  });
  EXPECT_EQ(said(d), "stopped");
}

// Only the last entry is compared, so "everyone" appears again after "output": the text is a
// history, not a set.
TEST(AppendSourceMode, OnlyAChangeIsAppended) {
  MixerTrack t;
  for (const char* w : {"everyone", "everyone", "output", "output", "everyone", "app"}) append_source_mode(t, w);
  EXPECT_EQ(t.source_modes, "everyone,output,everyone,app");
}

TEST(Halves, AMicrophoneToneAndALoopbackToneEndUpLeftAndRight) {
  HalfScene s;
  // A mono microphone at 44.1 kHz beside a 48 kHz loopback makes the two lanes differ in rate and
  // channels before they meet in one file.
  s.audio->set_mix_format("mic", float_format(1, 44100));
  s.audio->set_sound("mic", SimSound::tone({{1000, 0.3f}}));
  s.audio->set_process_loopback({.sound = {{0s, SimSound::tone({{440, 0.3f}})}}});
  auto done = testing::drive(s, {microphone(s), meeting_sound(s)}, 10s);
  EXPECT_EQ(said(done[0]), "stopped");
  EXPECT_EQ(said(done[1]), "stopped");
  // The track is finished only after both halves have ended, so no push can follow.
  auto summary = with_mixer(s, [](MixerTrack& t) { return t.finish_meeting_track(); });
  ASSERT_TRUE(summary.ok()) << summary.error();
  EXPECT_EQ(summary->mic_rate, 44100u);
  int channels = 0;
  auto pcm = testing::decode_stereo(s.dir / "meeting.ogg", &channels);
  EXPECT_EQ(channels, 2);
  // Both channels are counted, so this asks for more than 9 of the 10 seconds at 48 kHz and allows
  // for some loss at the ends.
  EXPECT_GT(pcm.size(), 2u * 48000 * 9);
  // Each channel must hold its own tone at over 100 times the strength of the other's, which
  // catches swapped lanes as well as sound leaking between them.
  EXPECT_GT(testing::goertzel(pcm, 0, 1000), 100 * testing::goertzel(pcm, 0, 440));
  EXPECT_GT(testing::goertzel(pcm, 1, 440), 100 * testing::goertzel(pcm, 1, 1000));
}

}  // namespace
}  // namespace vesk::capture
