// The half threads on simulated devices and a fake clock: what the start answers for every
// pair of half outcomes, the one 2.5 s deadline, the stop that joins only halves that came
// up, and the source id that names a program.
#include "capture/half_threads.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <optional>
#include <thread>

#include "capture/consent.h"
#include "common/diag.h"
#include "tests/capture/half_scene.h"

namespace vesk::capture {
namespace {

using namespace platform;
using namespace std::chrono_literals;
using testing::HalfScene;
using testing::kMicConsent;

const std::string kNeverUp = "a capture half never came up; not waiting for it";

size_t half_threads_running() {
  const auto names = running_thread_names();
  return size_t(std::count_if(names.begin(), names.end(),
                              [](const std::string& n) { return n == "vesk-mic" || n == "vesk-system"; }));
}

// Runs `start_halves` (or any routine) on a thread of its own, noting the fake instant at
// which it returned.
struct Starter {
  std::optional<Result<HalvesStart, CaptureError>> result;
  Nanos returned_at{0};
  std::atomic<bool> running{true};
  NamedThread thread;

  Starter(HalfScene& s, HalvesRequest request) {
    auto t = spawn_named("half-starter", [this, &s, request] {
      result.emplace(start_halves(s.inputs().ports, s.inputs().program_path, s.mixer, request));
      returned_at = s.clock.instant();
      running.store(false, std::memory_order_seq_cst);
    });
    EXPECT_TRUE(t);
    thread = std::move(*t);
  }

  // Moves the scene's clock until the start has returned; its answer.
  Result<HalvesStart, CaptureError>& finish(HalfScene& s, Nanos step = 100ms);
};

// Moves the clock in steps of `step` whenever every thread of the scene (the half threads,
// and the starter while it runs) waits on it, until `done()`. Event waits must all be for a
// later instant, so a half with a packet in hand drains it before time moves on.
void run_clock(HalfScene& s, const std::function<bool()>& done, const Starter* starter = nullptr, Nanos step = 100ms) {
  const auto real_limit = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    ASSERT_LT(std::chrono::steady_clock::now(), real_limit) << "the scene never settled";
    auto count = [&] { return half_threads_running() + (starter && starter->running.load() ? 1 : 0); };
    const size_t threads = count();
    const Nanos now = s.clock.instant();
    const auto waits = s.audio->waiting();
    const bool events_quiet =
        std::all_of(waits.begin(), waits.end(), [&](const SimWaiting& w) { return w.wakes_at > now; });
    // Counted on both sides of the look at the clock, so a thread that starts or ends
    // meanwhile is not missed.
    if (threads == 0 || !events_quiet || !s.clock.settled(threads) || count() != threads) {
      std::this_thread::yield();
      continue;
    }
    s.clock.advance(step);
    s.audio->nudge_waiters();
  }
}

Result<HalvesStart, CaptureError>& Starter::finish(HalfScene& s, Nanos step) {
  run_clock(s, [&] { return !running.load(); }, this, step);
  thread.join();
  return *result;
}

// Sets the stop flag, lets every half end on the clock, then drops the pair.
void end_halves(HalfScene& s, Halves& halves) {
  halves.stop->store(true, std::memory_order_seq_cst);
  run_clock(s, [] { return half_threads_running() == 0; });
  Halves gone = std::move(halves);
}

std::vector<std::string> sorted(std::vector<std::string> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

// One way a half can go, with what the start and the log must show for it.
struct Behaviour {
  std::string name;
  std::function<void(HalfScene&)> arrange;
  bool wanted = true;
  bool up = false;
  std::string error;  // display text when it failed
  HalfErrorKind kind = HalfErrorKind::none;
  std::vector<std::string> lines;  // without the "[vesk] " prefix
  bool slow = false;               // the start had to wait out its deadline
};

const WinFailure kUnspecified{0x80004005, "Unspecified error"};
const std::string kPerProcessRefused =
    "per-process audio needs Windows 10 build 20348 or newer: Access is denied. (0x80070005)";

std::vector<Behaviour> microphone_behaviours() {
  const std::string refused = std::string("permission denied: ") + kMicRefusedText;
  const std::string init = "could not open the microphone: Unspecified error (0x80004005)";
  return {
      {"opens", [](HalfScene&) {}, true, true, "", HalfErrorKind::none, {}},
      {"refused",
       [](HalfScene& s) { s.registry->set_text(RegistryRoot::current_user, kMicConsent, "Value", "Deny"); },
       true, false, refused, HalfErrorKind::denied,
       {"microphone refused: " + consent_word(kConsentUser), "the microphone did not open: " + refused, kNeverUp}},
      {"initialize fails", [](HalfScene& s) { s.audio->fail(SimCall::initialize, kUnspecified, "mic"); }, true, false,
       init, HalfErrorKind::failed, {"the microphone did not open: " + init, kNeverUp}},
      {"hangs 3 s", [](HalfScene& s) { s.audio->hang(SimCall::activate, 3s, "mic"); }, true, true, "",
       HalfErrorKind::none, {"the microphone has not answered yet; counting it as opening"}, true},
      {"ends without a message", [](HalfScene& s) { s.audio->crash(SimCall::activate, true, "mic"); }, true, false,
       "the microphone stopped before it opened", HalfErrorKind::failed,
       {"the microphone ended on an unexpected fault: simulated fault in activate", kNeverUp}},
      {"not wanted", [](HalfScene&) {}, false, false, "", HalfErrorKind::none, {}},
  };
}

std::vector<Behaviour> meeting_sound_behaviours() {
  const std::string init = "could not open system audio: Unspecified error (0x80004005)";
  return {
      {"opens",
       [](HalfScene& s) { s.audio->set_process_loopback({.sound = {{0s, SimSound::tone({SimTone{440, 0.2f}})}}}); },
       true, true, "", HalfErrorKind::none, {}},
      {"refused",
       [](HalfScene& s) { s.audio->set_process_loopback({.completion = SimLoopback::Completion::refused}); }, true,
       false, kPerProcessRefused, HalfErrorKind::failed, {"the meeting's sound did not open: " + kPerProcessRefused, kNeverUp}},
      {"initialize fails",
       [](HalfScene& s) { s.audio->fail(SimCall::initialize, kUnspecified, std::string(kProcessLoopbackPath)); }, true,
       false, init, HalfErrorKind::failed, {"the meeting's sound did not open: " + init, kNeverUp}},
      {"hangs 3 s",
       [](HalfScene& s) { s.audio->hang(SimCall::activate_interface, 3s, std::string(kProcessLoopbackPath)); }, true,
       true, "", HalfErrorKind::none, {"system audio has not answered yet; counting it as opening"}, true},
      {"ends without a message",
       [](HalfScene& s) { s.audio->crash(SimCall::activate_interface, true, std::string(kProcessLoopbackPath)); }, true,
       false, "system audio stopped before it opened", HalfErrorKind::failed,
       {"the meeting's sound ended on an unexpected fault: simulated fault in activate_interface", kNeverUp}},
      {"not wanted", [](HalfScene&) {}, false, false, "", HalfErrorKind::none, {}},
  };
}

TEST(StartHalves, EveryPairOfOutcomes) {
  const size_t baseline = running_thread_names().size();
  for (const Behaviour& mic : microphone_behaviours()) {
    for (const Behaviour& sound : meeting_sound_behaviours()) {
      SCOPED_TRACE("microphone " + mic.name + ", meeting sound " + sound.name);
      HalfScene s;
      mic.arrange(s);
      sound.arrange(s);
      DiagCapture log;
      const Nanos t0 = s.clock.instant();
      Starter starter(s, {"1234", mic.wanted, sound.wanted, std::nullopt, std::nullopt, nullptr});
      auto& result = starter.finish(s);

      // A start that had to wait for a half returns exactly at its deadline. (One that heard
      // from both returns sooner; how much sooner depends on when the starter is scheduled.)
      if (mic.slow || sound.slow) {
        EXPECT_EQ(starter.returned_at - t0, kHalvesOpenWait);
      }
      if (mic.up || sound.up) {
        ASSERT_TRUE(result.ok()) << result.failure().text;
        EXPECT_EQ(result->mic_up, mic.up);
        EXPECT_EQ(result->system_up, sound.up);
        EXPECT_EQ(result->devices.mic_error, mic.error);
        EXPECT_EQ(result->devices.mic_missing, mic.kind);
        EXPECT_EQ(result->devices.output_error, sound.error);
        EXPECT_EQ(result->devices.output_missing, sound.kind);
        EXPECT_EQ(result->devices.mic, "");
        EXPECT_EQ(result->devices.mic_uid, "");
        EXPECT_FALSE(result->devices.mic_fell_back || result->devices.output_fell_back);
        EXPECT_EQ(result->halves.threads.size(), size_t(mic.wanted) + size_t(sound.wanted));
        end_halves(s, result->halves);
      } else {
        ASSERT_FALSE(result.ok());
        const std::string expected = mic.wanted    ? mic.error
                                     : sound.wanted ? sound.error
                                                    : "nothing to record: both channels are off";
        EXPECT_EQ(result.failure().display(), expected);
        if (!mic.wanted && !sound.wanted) {
          EXPECT_EQ(result.failure().kind, CaptureError::Kind::nothing_to_record);
        }
        run_clock(s, [] { return half_threads_running() == 0; });
      }

      std::vector<std::string> expected;
      for (const auto* b : {&mic, &sound})
        for (const auto& line : b->lines) expected.push_back("[vesk] " + line);
      EXPECT_EQ(sorted(log.lines()), sorted(expected));
      EXPECT_EQ(running_thread_names().size(), baseline);
    }
  }
}

TEST(StartHalves, TheRowsThatMatterMost) {
  // Refused microphone, open meeting sound: the start succeeds and says why the mic is missing.
  HalfScene s;
  s.registry->set_text(RegistryRoot::current_user, kMicConsent, "Value", "Deny");
  s.audio->set_process_loopback({.sound = {{0s, SimSound::tone({SimTone{440, 0.2f}})}}});
  DiagCapture log;
  Starter starter(s, {std::nullopt, true, true, std::nullopt, std::nullopt, nullptr});
  auto& result = starter.finish(s);
  ASSERT_TRUE(result.ok());
  EXPECT_FALSE(result->mic_up);
  EXPECT_TRUE(result->system_up);
  EXPECT_EQ(result->devices.mic_error,
            "permission denied: windows-mic \u2014 Vesk has no microphone access: Settings \u2192 Privacy & security "
            "\u2192 Microphone.");
  EXPECT_EQ(result->devices.mic_missing, HalfErrorKind::denied);
  EXPECT_EQ(result->devices.output_missing, HalfErrorKind::none);
  // The failure also sits in the microphone's slot, as the stall detection reads it.
  {
    auto slots = result->halves.failures->lock();
    ASSERT_TRUE(slots && (**slots)[0]);
    EXPECT_FALSE((**slots)[0]->was_up);
    EXPECT_EQ((**slots)[0]->kind, HalfErrorKind::denied);
    EXPECT_FALSE((**slots)[1]);
  }
  end_halves(s, result->halves);
}

TEST(StartHalves, OneDeadlineForBothAndALateHalfRunsOn) {
  const size_t baseline = running_thread_names().size();
  HalfScene s;
  s.audio->hang(SimCall::activate, 3s, "mic");
  s.audio->hang(SimCall::activate_interface, 3s, std::string(kProcessLoopbackPath));
  s.audio->set_process_loopback({.sound = {{0s, SimSound::tone({SimTone{440, 0.2f}})}}});
  DiagCapture log;
  const Nanos t0 = s.clock.instant();
  Starter starter(s, {std::nullopt, true, true, std::nullopt, std::nullopt, nullptr});
  auto& result = starter.finish(s, 10ms);
  EXPECT_EQ(starter.returned_at - t0, 2500ms);
  ASSERT_TRUE(result.ok());
  EXPECT_TRUE(result->mic_up && result->system_up);
  EXPECT_EQ(log.lines(), (std::vector<std::string>{
                             "[vesk] system audio has not answered yet; counting it as opening",
                             "[vesk] the microphone has not answered yet; counting it as opening",
                         }));
  for (const auto& t : result->halves.threads) EXPECT_FALSE(t.up->load());

  // Both open at 3 s and feed the track.
  run_clock(s, [&] {
    auto m = s.mixer->lock();
    return (*m)->halves[0].samples >= 48000 && (*m)->halves[1].samples >= 48000;
  });
  EXPECT_GE(s.clock.instant() - t0, 4s);
  for (const auto& t : result->halves.threads) EXPECT_TRUE(t.up->load());
  end_halves(s, result->halves);
  EXPECT_EQ(log.lines().size(), 2u);  // both were up at the stop: joined, nothing more said
  EXPECT_EQ(running_thread_names().size(), baseline);
}

TEST(JoinHalf, JoinsWhatCameUpAndLetsTheRestGo) {
  const size_t baseline = running_thread_names().size();
  HalfScene s;
  s.audio->hang(SimCall::activate_interface, 3s, std::string(kProcessLoopbackPath));
  s.audio->set_process_loopback({.sound = {{0s, SimSound::tone({SimTone{440, 0.2f}})}}});
  DiagCapture log;
  Starter starter(s, {std::nullopt, true, true, std::nullopt, std::nullopt, nullptr});
  auto& result = starter.finish(s);
  ASSERT_TRUE(result.ok());
  Halves halves = std::move(result->halves);
  ASSERT_EQ(halves.threads.size(), 2u);
  EXPECT_EQ(halves.threads[0].handle.name(), "vesk-system");
  EXPECT_EQ(halves.threads[1].handle.name(), "vesk-mic");
  EXPECT_FALSE(halves.threads[0].up->load());
  EXPECT_TRUE(halves.threads[1].up->load());

  // The microphone is up: its loop ends once it sees the flag, which the clock brings; then
  // the join finds it over and waits for nothing.
  halves.stop->store(true, std::memory_order_seq_cst);
  run_clock(s, [] {
    const auto names = running_thread_names();
    return std::count(names.begin(), names.end(), "vesk-mic") == 0;
  });
  join_half(halves);
  EXPECT_TRUE(halves.threads.empty());
  EXPECT_TRUE(halves.stop->load());
  const auto names = running_thread_names();
  EXPECT_EQ(std::count(names.begin(), names.end(), "vesk-mic"), 0);
  EXPECT_EQ(std::count(names.begin(), names.end(), "vesk-system"), 1);  // let go, still activating
  EXPECT_EQ(log.lines().back(), "[vesk] " + kNeverUp);

  // When its activation completes it opens, sees the stop, and ends without pushing a packet.
  const uint64_t before = [&] { return (*s.mixer->lock())->halves[1].samples; }();
  run_clock(s, [] { return half_threads_running() == 0; });
  EXPECT_EQ((*s.mixer->lock())->halves[1].samples, before);
  EXPECT_EQ(running_thread_names().size(), baseline);

  const size_t said = log.lines().size();
  join_half(halves);  // nothing left: only the flag is set again
  EXPECT_EQ(log.lines().size(), said);
  EXPECT_TRUE(halves.stop->load());
}

TEST(AwaitHalf, APastDeadlineWaitsNoTimeButStillTakesAMessage) {
  FakeClock clock;
  const Nanos past = clock.instant() - 1s;
  DiagCapture log;
  std::optional<OpeningReceiver> none;
  EXPECT_EQ(await_half(none, "the microphone", past).state, HalfOutcome::State::not_started);
  {
    auto [sender, receiver] = opening_channel(clock);
    std::optional<OpeningReceiver> r(std::move(receiver));
    EXPECT_EQ(await_half(r, "the microphone", past).state, HalfOutcome::State::assumed_opening);
  }
  {
    auto [sender, receiver] = opening_channel(clock);
    ASSERT_TRUE(sender.send(HalfError{CaptureError::refused(kNoMicText), HalfErrorKind::no_device}));
    std::optional<OpeningReceiver> r(std::move(receiver));
    const HalfOutcome o = await_half(r, "the microphone", past);
    EXPECT_EQ(o.state, HalfOutcome::State::failed);
    ASSERT_TRUE(o.failure);
    EXPECT_EQ(o.failure->error.display(), std::string("permission denied: ") + kNoMicText);
    EXPECT_EQ(o.failure->kind, HalfErrorKind::no_device);
  }
  EXPECT_EQ(clock.instant(), past + 1s);  // nobody waited on the clock
  EXPECT_EQ(log.lines(), std::vector<std::string>{"[vesk] the microphone has not answered yet; counting it as opening"});
}

TEST(SourceProcessId, OnlyAnUnsignedDecimalNamesAProgram) {
  const std::vector<std::pair<std::optional<std::string>, std::optional<uint32_t>>> rows = {
      {"1234", 1234u},       {"+1234", 1234u},    {"4294967295", 4294967295u}, {"-5", std::nullopt},
      {" 1234", std::nullopt}, {"12a", std::nullopt}, {"4294967296", std::nullopt}, {"", std::nullopt},
      {"+", std::nullopt},     {"++1", std::nullopt}, {std::nullopt, std::nullopt},
  };
  for (const auto& [text, pid] : rows) EXPECT_EQ(source_process_id(text), pid) << text.value_or("(absent)");
}

TEST(StartHalves, TheSourceIdChoosesTheProgram) {
  for (const auto& [source, params] : std::vector<std::pair<std::optional<std::string>, std::vector<uint8_t>>>{
           {"+1234", {1, 0, 0, 0, 0xd2, 0x04, 0, 0, 0, 0, 0, 0}},
           {"12a", {1, 0, 0, 0, 0x39, 0x30, 0, 0, 1, 0, 0, 0}},
       }) {
    HalfScene s;
    s.audio->set_process_id(12345);
    Starter starter(s, {source, false, true, std::nullopt, std::nullopt, nullptr});
    auto& result = starter.finish(s);
    ASSERT_TRUE(result.ok());
    const auto activations = s.audio->record().activations;
    ASSERT_FALSE(activations.empty());
    EXPECT_EQ(activations[0].params, params) << source.value_or("");
    end_halves(s, result->halves);
  }
}

}  // namespace
}  // namespace vesk::capture
