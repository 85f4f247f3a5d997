// The life of one dictation, driven through `press_trigger` and `release_trigger` as the
// "dictate" thread calls them: the simulated microphone, the recording sound player, a private
// data folder and the fake clock. Each case checks every event the pages hear, in order.
#include "src/dictate/lifecycle.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/audio/sim_audio.h"
#include "platform/audio/sim_input_devices.h"
#include "platform/system/sim_sound.h"
#include "src/app/install_handshake.h"
#include "src/app/quit.h"
#include "src/dictate/devices.h"
#include "src/dictate/sounds.h"
#include "tests/capture/capture_run.h"
#include "tests/src/app_fixture.h"
#include "tests/src/command_shell.h"
#include "tests/src/dictate/held_dictation.h"
#include "tests/src/dictation/temp_history.h"

namespace vesk::dictate {
namespace {

using namespace std::chrono_literals;
using dictation::testing::TempFolder;
using platform::InputConfig;
using platform::SampleFormat;
using platform::SimInputDevices;
namespace fs = std::filesystem;

constexpr int64_t kWall = 1'800'000'000'000;  // the fake clock's wall at the start

// Every event the pages hear, as "name payload", collected as it is emitted.
struct Heard {
  // Guards `events` and `sounds_at`. Events are emitted by the test's own thread and also by timer
  // and audio threads, so every access has to take it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;
  // Runs parallel to `events`: entry i belongs to event i, so the two are filled and cleared
  // together.
  std::vector<size_t> sounds_at;  // sounds played when each event went out

  // Returns a copy, so callers can loop over it without the lock while other threads keep
  // emitting.
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> l(mutex);
    return events;
  }
  // The events apart from the levels and the kept audio, which come from other threads.
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    for (auto& e : all())
      if (e.rfind("dictate-level ", 0) != 0 && e.rfind("dictate-kept ", 0) != 0) out.push_back(e);
    return out;
  }
  // Gives the payloads alone. The space after the name is part of the match, so an event whose
  // name merely begins the same way is not picked up.
  std::vector<std::string> named(const std::string& name) {
    std::vector<std::string> out;
    for (auto& e : all())
      if (e.rfind(name + " ", 0) == 0) out.push_back(e.substr(name.size() + 1));
    return out;
  }
  // `done` runs with the mutex held, so it must read `events` directly; calling `all` or `steps`
  // from it would lock the same mutex twice. The 60 s are real time, not the fake clock's, and
  // serve only to end a test that hangs.
  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> l(mutex);
    return changed.wait_for(l, 60s, done);
  }
  // Counts from the last `clear`, and includes events that are already there. To wait for a later
  // state, give its position: after opening and listening, the next one is n = 3.
  bool wait_named(const std::string& name, size_t n = 1) {
    return wait_for([&] {
      size_t k = 0;
      for (auto& e : events) k += e.rfind(name + " ", 0) == 0;
      return k >= n;
    });
  }
  void clear() {
    std::lock_guard<std::mutex> l(mutex);
    events.clear();
    sounds_at.clear();
  }
};

// `at` is the fake wall clock when the event goes out, not the time handed to `press` or
// `release`. A test that passes release(1s) without advancing the clock therefore still expects
// kWall.
std::string state(const std::string& s, std::optional<uint64_t> id = std::nullopt, int64_t at = kWall) {
  return fmt::format(R"(dictate-state {{"state":"{}","at":{},"id":{}}})", s, at, id ? std::to_string(*id) : "null");
}
// `wanted` is pasted in as raw JSON, so a device name must bring its own quotes. The rate of 16000
// and the opening time of 0 are fixed, which suits only a 16 kHz microphone that opens without
// delay.
std::string pressed(uint64_t id, const std::string& source, bool recording = false,
                    const std::string& wanted = "null", const std::string& device = "Mic", bool fell_back = false) {
  return fmt::format(
      R"(dictate-pressed {{"id":{},"source":"{}","device":"{}","deviceRate":16000,"micOpenMs":0,"wanted":{},"fellBack":{},"recording":{}}})",
      id, source, device, wanted, fell_back, recording);
}
// The id is text so that a press refused before it got an id can be written as null.
std::string dropped(const std::string& id, const std::string& why, uint64_t held_ms) {
  return fmt::format(R"(dictate-dropped {{"id":{},"why":"{}","heldMs":{}}})", id, why, held_ms);
}
std::string failed(const std::string& id, const std::string& stage, const std::string& message) {
  return fmt::format(R"(dictate-failed {{"id":{},"stage":"{}","message":"{}","engine":null}})", id, stage, message);
}

// The three events of a start that succeeds, in order. Only opening carries the id in its state;
// listening has null, and the pressed event names the id again.
std::vector<std::string> opened(uint64_t id, const std::string& source, int64_t at = kWall) {
  return {state("opening", id, at), state("listening", std::nullopt, at), pressed(id, source)};
}
std::vector<std::string> operator+(std::vector<std::string> a, const std::vector<std::string>& b) {
  a.insert(a.end(), b.begin(), b.end());
  return a;
}

// A block of `n` samples of one value, as the device delivers it.
std::vector<int16_t> samples(int16_t value, size_t n = 1600) { return std::vector<int16_t>(n, value); }

// One app with simulated devices and a private data folder for each test. Members are built from
// top to bottom and destroyed in reverse: those below `shell` take their clock and audio from it,
// and `data` comes first so that the folder outlives the app that writes to it.
struct Lifecycle {
  TempFolder data;
  std::optional<std::string> saved_data;
  app::testing::CommandShell shell;
  FakeClock& clock = shell.clock;
  std::shared_ptr<SimInputDevices> inputs = std::make_shared<SimInputDevices>(shell.audio, shell.clock);
  std::shared_ptr<platform::SimSoundPlayer> sound = std::make_shared<platform::SimSoundPlayer>(shell.clock);
  shell::App& app = *shell.app;
  Dictate& d = shell.app->state<Dictate>();
  Heard heard;
  // The base for the times given to presses and releases. Holding times are worked out from these
  // instants, so a test can hold a trigger for 10 s without moving the clock; timers and wall
  // times do need the clock to move.
  Nanos t0 = shell.clock.instant();

  explicit Lifecycle(bool with_mic = true) {
    // Copied into a string before the variable is overwritten, because the pointer from getenv
    // need not stay valid after setenv. The destructor puts the old value back, or unsets the
    // variable if there was none.
    if (const char* v = std::getenv("VESK_DATA_DIR")) saved_data = v;
    setenv("VESK_DATA_DIR", data.path.c_str(), 1);
    app.manage(std::make_shared<DictationDevices>(DictationDevices{inputs, sound}));
    // The observer runs on whichever thread emits. It stores the event and the number of sounds
    // played so far under one lock, then wakes the waiting test.
    app.observe_emits([this](const shell::Emitted& e) {
      std::lock_guard<std::mutex> l(heard.mutex);
      heard.events.push_back(e.event + " " + e.payload);
      heard.sounds_at.push_back(sound->calls().size());
      heard.changed.notify_all();
    });
    if (with_mic) add_mic(InputConfig{1, 16000, SampleFormat::I16});
    // Without this every press would be ignored, as the test of the armed generation shows.
    d.armed = true;
  }
  ~Lifecycle() {
    // The threads stop first. A timer still running could otherwise act on the pending map or the
    // open dictation while they are being emptied.
    d.threads.stop();
    d.pending.lock_ignoring_poison()->clear();
    // Dropped outside the lock: its microphone's error callback may be waiting for it.
    std::optional<OpenDictation> open = std::exchange(*d.open_dictation.lock_ignoring_poison(), std::nullopt);
    open.reset();
    if (saved_data)
      setenv("VESK_DATA_DIR", saved_data->c_str(), 1);
    else
      unsetenv("VESK_DATA_DIR");
  }

  // `open_delay` is slept on the fake clock, so a press with a delay blocks until another thread
  // advances that clock. The microphone also becomes the default console device, which is the one
  // opened when no device is chosen.
  void add_mic(InputConfig config, Nanos open_delay = 0ns) {
    shell.audio->add_endpoint(platform::Flow::capture, "mic", "Mic");
    SimInputDevices::Script script;
    script.config = config;
    script.open_delay = open_delay;
    inputs->script("mic", script);
    shell.audio->set_default(platform::Flow::capture, platform::Role::console, "mic");
  }

  // Passes the current arm generation, as a press made under the present arming would. `after`
  // shifts only the instant of the press, not the clock.
  void press(const std::string& source = "mouse", int64_t code = 1, Nanos after = 0ns) {
    press_trigger(app, d, source, code, t0 + after, d.arm_generation.load());
  }
  void release(const ReleaseCause& cause, Nanos after) { release_trigger(app, d, cause, t0 + after); }
  // Matches the defaults of `press`: source mouse, code 1.
  void release(Nanos after) { release(ReleaseCause::trigger("mouse", 1), after); }
  // Feeds one buffer and waits until the sink has had it.
  void feed(std::vector<int16_t> s) {
    // A failed ASSERT returns from this helper only; the test itself goes on with its next line.
    ASSERT_TRUE(inputs->feed("mic", std::move(s)));
    ASSERT_TRUE(inputs->wait_delivered("mic"));
  }
  // Waits in real time until at most n threads are left, and gives up after 60 s.
  bool threads_down_to(size_t n) {
    const auto end = std::chrono::steady_clock::now() + 60s;
    while (d.threads.running() > n) {
      if (std::chrono::steady_clock::now() > end) return false;
      std::this_thread::yield();
    }
    return true;
  }
  // Does what a page's connect does: takes the receiving end and removes the entry, so the expiry
  // timer finds nothing to fail. The receiver has to be moved out before the erase destroys the
  // entry; an unknown id gives nullopt.
  std::optional<InputReceiver> take_pending(uint64_t id) {
    auto pending = d.pending.lock_ignoring_poison();
    auto it = pending->find(id);
    if (it == pending->end()) return std::nullopt;
    InputReceiver r = std::move(it->second.input);
    pending->erase(it);
    return r;
  }
  std::vector<std::string> kept_files() {
    std::vector<std::string> out;
    std::error_code ec;
    // With the error code, a missing folder gives an empty list instead of an exception, so "no
    // file kept" and "no folder made" read the same. The names are sorted because directory order
    // is unspecified.
    for (const auto& e : fs::directory_iterator(data.path / "dictations", ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  bool held() { return d.open_dictation.lock_ignoring_poison()->has_value(); }
  size_t pending_count() { return d.pending.lock_ignoring_poison()->size(); }
};

// What a receiver holds now, one word per message: "audio:<bytes>", "released:<silent>",
// "dropped", "mic:<text>"; none after the first "dropped".
std::vector<std::string> drain(InputReceiver& r, std::optional<DictationInput::Released>* released = nullptr) {
  std::vector<std::string> out;
  // Does not wait: it ends when the queue is empty for now, so the test must know that everything
  // has been sent.
  while (auto m = r.try_receive()) {
    if (auto* a = std::get_if<DictationInput::Audio>(&m->message)) out.push_back(fmt::format("audio:{}", a->bytes.size()));
    if (auto* rel = std::get_if<DictationInput::Released>(&m->message)) {
      out.push_back(fmt::format("released:{}", rel->silent));
      if (released) *released = *rel;
    }
    if (auto* f = std::get_if<DictationInput::MicFailed>(&m->message)) out.push_back("mic:" + f->text);
    // Dropped is an explicit message and also what a receiver reads once its senders are gone, so
    // nothing of use can follow it.
    if (std::holds_alternative<DictationInput::Dropped>(m->message)) {
      out.push_back("dropped");
      break;
    }
  }
  return out;
}

// ---- The main road ----

TEST(DictationLifecycle, ANormalDictationRecordsTellsAndKeepsItsAudio) {
  Lifecycle f;
  f.press("mouse", 1);
  EXPECT_EQ(f.heard.steps(), opened(1, "mouse"));
  EXPECT_TRUE(f.held());
  // The converter starts from a 0, so 1599 frames make the first block; the second is all
  // 8192, which the converter scales to 8191: level √(8191/32768) in its shortest f32 text.
  f.feed(samples(0, 1599));
  f.feed(samples(8192));
  // Two times move together here: the advance sets the wall clock, which goes into `at` and the
  // file name, and the argument of `release` sets how long the trigger was held.
  f.clock.advance(2500ms);
  f.release(2500ms);
  // The audio is finished on another thread, so the file and its event may come after `release`
  // has returned.
  ASSERT_TRUE(f.heard.wait_named("dictate-kept"));
  // The file name is the wall time of the release in hexadecimal, then "-d" and the dictation's
  // id.
  const std::string stem = fmt::format("{:x}-d1", kWall + 2500);
  EXPECT_EQ(f.heard.steps(), opened(1, "mouse") + std::vector<std::string>{state("writing", std::nullopt, kWall + 2500)});
  EXPECT_EQ(f.heard.named("dictate-level"),
            (std::vector<std::string>{R"({"level":0})", R"({"level":0.49996948})"}));
  auto kept = f.heard.named("dictate-kept");
  ASSERT_EQ(kept.size(), 1u);
  // Two blocks of 1600 samples at 16000 Hz are 200 ms. The length comes from the audio received,
  // not from the 2.5 s the button was held.
  EXPECT_EQ(kept[0], fmt::format(R"({{"id":1,"historyId":"{}","ms":200,"bytes":{},"error":null}})", stem,
                                 fs::file_size(f.data.path / "dictations" / (stem + ".ogg"))));
  EXPECT_EQ(f.kept_files(), std::vector<std::string>{stem + ".ogg"});
  EXPECT_FALSE(f.held());
  EXPECT_EQ(f.d.last_release.load(), uint64_t(kWall + 2500));

  // The page's pending entry holds the whole dictation, in order, then its end.
  auto receiver = f.take_pending(1);
  ASSERT_TRUE(receiver);
  std::optional<DictationInput::Released> released;
  // Each block is 1600 samples of two bytes, hence 3200. All audio has to stand before Released,
  // and the end comes last.
  EXPECT_EQ(drain(*receiver, &released),
            (std::vector<std::string>{"audio:3200", "audio:3200", "released:false", "dropped"}));
  ASSERT_TRUE(released);
  EXPECT_EQ(released->releasedAt, uint64_t(kWall + 2500));
  EXPECT_EQ(released->at, f.t0 + 2500ms);
  EXPECT_EQ(f.app.state<app::InstallHandshake>().dictation_starts.load(), 0u);
}

TEST(DictationLifecycle, APressShorterThanHalfASecondIsDroppedAndLeavesNoAudio) {
  struct Row {
    Nanos held;
    std::vector<std::string> after_release;
  };
  // The limit is checked without rounding up: one nanosecond below 500 ms is still short and is
  // reported as 499, while exactly 500 ms is kept.
  const Row rows[] = {
      {499ms, {dropped("1", "short", 499), state("idle")}},
      {499ms + 999999ns, {dropped("1", "short", 499), state("idle")}},
      {500ms, {state("writing")}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.held.count());
    Lifecycle f;
    f.press();
    // The 100 is the sample value; the count is left at its default of 1600.
    f.feed(samples(100));
    f.release(row.held);
    EXPECT_EQ(f.heard.steps(), opened(1, "mouse") + row.after_release);
    if (row.after_release.size() == 2) {
      EXPECT_EQ(f.kept_files(), std::vector<std::string>{}) << "the partial file is deleted";
      EXPECT_EQ(f.pending_count(), 0u);
    } else {
      ASSERT_TRUE(f.heard.wait_named("dictate-kept"));
      // The clock has not moved in this test, so the name holds the starting wall time although
      // the button was held for 500 ms.
      EXPECT_EQ(f.kept_files(), std::vector<std::string>{fmt::format("{:x}-d1.ogg", kWall)});
      EXPECT_EQ(f.pending_count(), 1u);
    }
    EXPECT_FALSE(f.held());
  }
}

TEST(DictationLifecycle, ADroppedDictationTellsItsStreamAndLeavesThePendingMap) {
  Lifecycle f;
  // The source has to be the chord, because a mouse dictation ignores a broken chord.
  f.press("ctrl-win", -1);
  f.feed(samples(100, 1599));
  // The page connected it already: it holds the receiving end.
  auto receiver = f.take_pending(1);
  ASSERT_TRUE(receiver);
  // A broken chord drops the dictation however long it was held: 10 s is far above the half-second
  // limit.
  f.release(ReleaseCause::chord_broken(), 10s);
  EXPECT_EQ(f.heard.steps(), (opened(1, "ctrl-win") + std::vector<std::string>{dropped("1", "chord", 10000), state("idle")}));
  // The audio sent before the drop stays in the channel, but no Released comes, so the reader can
  // tell a drop from a normal end.
  EXPECT_EQ(drain(*receiver), (std::vector<std::string>{"audio:3200", "dropped"}));
}

TEST(DictationLifecycle, ReleasesMatchOnlyTheirOwnDictation) {
  // A mouse dictation ignores the broken chord, and a second trigger while one is held does
  // nothing, nor does its release; the held one still ends normally.
  Lifecycle f;
  // A release must match both source and code. Button 5 does not end the dictation started with
  // button 4, and a cap counts only for the id it carries, so cap(2) does nothing to dictation 1.
  f.press("mouse", 4);
  f.release(ReleaseCause::chord_broken(), 10s);
  f.press("ctrl-win", -1, 1s);
  f.press("mouse", 5, 1s);
  f.release(ReleaseCause::trigger("ctrl-win", -1), 2s);
  f.release(ReleaseCause::trigger("mouse", 5), 2s);
  f.release(ReleaseCause::cap(2), 2s);
  EXPECT_EQ(f.heard.steps(), opened(1, "mouse"));
  EXPECT_TRUE(f.held());
  EXPECT_EQ(f.sound->calls().size(), 1u) << "only the start sound";
  // An ignored press uses up no id.
  EXPECT_EQ(f.d.last_id.load(), 1u);
  f.release(ReleaseCause::trigger("mouse", 4), 3s);
  EXPECT_EQ(f.heard.steps(), opened(1, "mouse") + std::vector<std::string>{state("writing")});
  ASSERT_TRUE(f.heard.wait_named("dictate-kept"));
}

// ---- Presses that start nothing ----

TEST(DictationLifecycle, APressDuringAnUpdateIsDroppedAtOnce) {
  Lifecycle f;
  auto& h = f.app.state<app::InstallHandshake>();
  h.updating = true;
  f.press("ctrl-win", -1);
  // Turned on to show that even the tick stays silent: the update check comes before any sound.
  // Both drops carry a null id because none was given out.
  f.d.tick = true;
  f.press("ctrl-win", -1);
  EXPECT_EQ(f.heard.steps(), (std::vector<std::string>{dropped("null", "updating", 0), dropped("null", "updating", 0)}));
  EXPECT_EQ(f.d.last_id.load(), 0u);
  EXPECT_TRUE(f.sound->calls().empty());
  EXPECT_EQ(h.dictation_starts.load(), 0u);
  EXPECT_FALSE(f.held());
}

TEST(DictationLifecycle, APressDuringAConversationIsReportedAsTheHeyKey) {
  Lifecycle f;
  // Any open call makes a press belong to the conversation. It is reported as the key event with
  // the instant of the press stored beside it, and no id, sound or microphone is used.
  f.d.conversation.lock_ignoring_poison()->open_call = 3;
  f.press("mouse", 1, 7s);
  EXPECT_EQ(f.heard.steps(), std::vector<std::string>{"hey-vesk-key null"});
  EXPECT_EQ(*f.d.last_hey_key.lock_ignoring_poison(), std::optional<Nanos>(f.t0 + 7s));
  EXPECT_EQ(f.d.last_id.load(), 0u);
  EXPECT_EQ(f.inputs->playing_streams("mic"), 0u);
  // The press opened no dictation, so its release finds nothing to end.
  f.release(8s);
  EXPECT_EQ(f.heard.steps(), std::vector<std::string>{"hey-vesk-key null"});
  EXPECT_TRUE(f.sound->calls().empty());
}

TEST(DictationLifecycle, APressNeedsTheTriggersArmedUnderItsGeneration) {
  Lifecycle f;
  f.d.armed = false;
  f.press();
  f.d.armed = true;
  // A generation other than the current one marks a press that belongs to another arming. It is
  // ignored without an event, even while the triggers are armed.
  press_trigger(f.app, f.d, "mouse", 1, f.t0, f.d.arm_generation.load() + 1);
  EXPECT_TRUE(f.heard.steps().empty());
  EXPECT_EQ(f.d.last_id.load(), 0u);
  EXPECT_EQ(f.app.state<app::InstallHandshake>().dictation_starts.load(), 0u);
}

// ---- Failures ----

TEST(DictationLifecycle, AMicrophoneThatDoesNotOpenFailsTheDictation) {
  // No endpoint exists, so the start fails after the opening state. Listening, the pressed event
  // and the start sound come only after the microphone has opened, and the pending entry and
  // partial file must be taken back.
  Lifecycle f(false);
  f.press();
  EXPECT_EQ(f.heard.steps(),
            (std::vector<std::string>{state("opening", 1), failed("1", "mic", "no microphone"), state("failed")}));
  EXPECT_FALSE(f.held());
  EXPECT_EQ(f.pending_count(), 0u);
  EXPECT_EQ(f.kept_files(), std::vector<std::string>{}) << "the partial file is deleted";
  EXPECT_TRUE(f.sound->calls().empty());
  EXPECT_EQ(f.app.state<app::InstallHandshake>().dictation_starts.load(), 0u);
}

TEST(DictationLifecycle, AMicrophoneFailureWhileRecordingGoesToTheStreamOrFailsTheDictation) {
  const std::string text = "The audio device was unplugged.";
  {
    SCOPED_TRACE("the channel is open");
    Lifecycle f;
    f.press();
    // While the channel is open, the failure travels to its reader as MicFailed and the pages hear
    // nothing. What happens to the dictation is then up to whoever reads the stream.
    ASSERT_TRUE(f.inputs->fail_stream("mic", text));
    auto receiver = f.take_pending(1);
    ASSERT_TRUE(receiver);
    const auto end = std::chrono::steady_clock::now() + 60s;
    std::vector<std::string> got;
    while (got.empty() && std::chrono::steady_clock::now() < end) {
      if (auto m = receiver->try_receive()) {
        if (auto* fail = std::get_if<DictationInput::MicFailed>(&m->message)) got.push_back(fail->text);
      } else {
        std::this_thread::yield();
      }
    }
    EXPECT_EQ(got, std::vector<std::string>{text});
    EXPECT_EQ(f.heard.steps(), opened(1, "mouse"));
  }
  {
    SCOPED_TRACE("the channel is closed");
    Lifecycle f;
    f.press();
    // With the receiver closed the message cannot be delivered, so the failure goes to the pages
    // instead, with the failed state as the third state after opening and listening.
    f.take_pending(1)->close();
    ASSERT_TRUE(f.inputs->fail_stream("mic", text));
    ASSERT_TRUE(f.heard.wait_named("dictate-state", 3));
    EXPECT_EQ(f.heard.steps(), (opened(1, "mouse") + std::vector<std::string>{failed("1", "mic", text), state("failed")}));
  }
}

TEST(DictationLifecycle, AFailureChangesTheStateOnlyWhenNothingElseIsHeld) {
  Lifecycle f;
  f.press();
  f.heard.clear();
  // While dictation 1 is held, each failure is reported, but the state changes only for the last
  // call, which has both the held id and the stage mic. An older id, no id, or another stage must
  // not make the pages show a running recording as failed.
  fail_dictation(f.app, 0, "receive", "an older one", std::nullopt);
  fail_dictation(f.app, std::nullopt, "connect", "none", std::string("soniox"));
  fail_dictation(f.app, 1, "receive", "not mic", std::nullopt);
  fail_dictation(f.app, 1, "mic", "the held one", std::nullopt);
  EXPECT_EQ(f.heard.steps(),
            (std::vector<std::string>{failed("0", "receive", "an older one"),
                                      R"(dictate-failed {"id":null,"stage":"connect","message":"none","engine":"soniox"})",
                                      failed("1", "receive", "not mic"), failed("1", "mic", "the held one"),
                                      state("failed")}));
  f.release(1s);
  f.heard.clear();
  // With nothing held any more, the same old id 0 does move the state to failed.
  fail_dictation(f.app, 0, "receive", "after", std::nullopt);
  EXPECT_EQ(f.heard.steps(), (std::vector<std::string>{failed("0", "receive", "after"), state("failed")}));
  ASSERT_TRUE(f.heard.wait_named("dictate-kept"));
}

TEST(DictationLifecycle, SettlingActsOnlyForTheLastIdWithNothingHeld) {
  Lifecycle f;
  f.press();
  f.release(1s);
  ASSERT_TRUE(f.heard.wait_named("dictate-kept"));
  // Makes 2 the last id, so that 1 stands for an older dictation in the calls below.
  f.press("mouse", 1, 2s);
  f.heard.clear();
  settle_dictation(f.app, 2);  // held
  settle_dictation(f.app, 1);  // not the last
  EXPECT_TRUE(f.heard.steps().empty());
  f.release(3s);
  f.heard.clear();
  // Neither an older id nor one not yet given out may set idle; only 2, the last one, does.
  settle_dictation(f.app, 1);
  settle_dictation(f.app, 3);
  EXPECT_TRUE(f.heard.steps().empty());
  settle_dictation(f.app, 2);
  EXPECT_EQ(f.heard.steps(), std::vector<std::string>{state("idle")});
}

TEST(DictationLifecycle, EmitDictateStateCarriesTheWallClockAndNoId) {
  Lifecycle f;
  // A wall clock before 1970 is written as 0, so `at` is never negative here.
  f.clock.set_wall_unix_ms(-5);
  emit_dictate_state(f.app, "idle");
  f.clock.set_wall_unix_ms(1234);
  emit_dictate_state(f.app, "writing");
  EXPECT_EQ(f.heard.steps(), (std::vector<std::string>{state("idle", std::nullopt, 0), state("writing", std::nullopt, 1234)}));
}

TEST(DictationLifecycleDeathTest, APoisonedLockEndsTheProgramWithALine) {
  // The threadsafe style starts the test program afresh for the dying part instead of carrying on
  // in a fork, which matters in a process that has other threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        Lifecycle f;
        try {
          // The guard is destroyed while the exception unwinds, and that marks the lock as
          // poisoned. The press that follows takes the same lock and ends the program with the
          // line below.
          auto slot = f.d.open_dictation.lock();
          throw std::runtime_error("a holder died half way");
        } catch (const std::runtime_error&) {
        }
        f.press();
      },
      "vesk: the dictation open dictation lock was poisoned");
}

// ---- A start overtaken while its microphone opens ----

TEST(DictationLifecycle, AStartOvertakenWhileTheMicrophoneOpensEndsIdle) {
  struct Row {
    const char* name;
    std::function<void(Lifecycle&)> overtake;
  };
  // Each row changes one thing the start has to check again once the microphone is open: the armed
  // flag, the generation, and whether another dictation has taken the slot.
  const Row rows[] = {
      {"disarmed", [](Lifecycle& f) { f.d.armed = false; }},
      {"re-armed", [](Lifecycle& f) { f.d.arm_generation.fetch_add(1); }},
      {"another dictation opened",
       [](Lifecycle& f) { *f.d.open_dictation.lock_ignoring_poison() = testing::held_dictation(99); }},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Lifecycle f(false);
    f.add_mic(InputConfig{1, 16000, SampleFormat::I16}, 100ms);
    // The press sleeps inside the opening until the clock moves, so it needs a thread of its own;
    // on the test's thread nobody would be left to advance the clock.
    auto pressing = std::async(std::launch::async, [&] { f.press(); });
    // One sleeper means that the press has passed its first checks and is waiting for the
    // microphone. Overtaking it earlier would test those first checks instead.
    ASSERT_TRUE(f.clock.wait_for_sleepers(1));
    row.overtake(f);
    f.clock.advance(100ms);
    pressing.get();
    // This idle carries the id, unlike the one after a settled dictation, and its time is the end
    // of the 100 ms opening. There is no listening or pressed event, and no failure.
    EXPECT_EQ(f.heard.steps(), (std::vector<std::string>{state("opening", 1), state("idle", 1, kWall + 100)}));
    EXPECT_EQ(f.pending_count(), 0u);
    EXPECT_EQ(f.kept_files(), std::vector<std::string>{}) << "the keeper is dropped unfinished";
    EXPECT_EQ(f.inputs->playing_streams("mic"), 0u);
    EXPECT_TRUE(f.sound->calls().empty());
  }
}

// ---- Timers ----

TEST(DictationLifecycle, TheCapEndsADictationAfterFiveMinutesAsARelease) {
  Lifecycle f;
  f.press();
  // The cap timer has to be asleep before the clock jumps. If it began its wait after the advance,
  // its five minutes would end too late.
  ASSERT_TRUE(f.clock.wait_for_sleepers(1));
  f.clock.advance(299s);
  EXPECT_TRUE(f.held());
  f.clock.advance(1s);
  // 299 s and 1 s make the 300 s of the cap. The timer acts on its own thread, so the test waits
  // for the third state, writing.
  ASSERT_TRUE(f.heard.wait_named("dictate-state", 3));
  EXPECT_EQ(f.heard.steps(), opened(1, "mouse") + std::vector<std::string>{state("writing", std::nullopt, kWall + 300'000)});
  EXPECT_FALSE(f.held());
  f.release(301s);
  EXPECT_EQ(f.heard.steps().size(), 4u) << "the real release matches nothing";
  EXPECT_EQ(f.sound->calls().size(), 2u) << "the start and one stop sound";
  ASSERT_TRUE(f.heard.wait_named("dictate-kept"));
}

TEST(DictationLifecycle, ADictationNotConnectedWithinFifteenSecondsFails) {
  Lifecycle f;
  f.press();
  f.clock.advance(1s);
  f.release(1s);
  ASSERT_TRUE(f.heard.wait_named("dictate-kept"));
  // The cap timer goes on sleeping after the release, so the expiry timer is the second sleeper,
  // not the first.
  ASSERT_TRUE(f.clock.wait_for_sleepers(2));  // the cap and the expiry
  // The 15 s run from the release: 1000 + 14999 + 1 ms gives the failure at kWall + 16000. One
  // millisecond before that the entry is still pending.
  f.clock.advance(14999ms);
  EXPECT_EQ(f.pending_count(), 1u);
  f.clock.advance(1ms);
  ASSERT_TRUE(f.heard.wait_named("dictate-failed"));
  ASSERT_TRUE(f.heard.wait_named("dictate-state", 4));
  EXPECT_EQ(f.heard.steps(),
            (opened(1, "mouse") + std::vector<std::string>{state("writing", std::nullopt, kWall + 1000),
                                                           failed("1", "key", "no key 15 s after release"),
                                                           state("failed", std::nullopt, kWall + 16'000)}));
  EXPECT_EQ(f.pending_count(), 0u);
  // The failure concerns the connection only. The recording is kept, once, as after any normal
  // release.
  EXPECT_EQ(f.heard.named("dictate-kept").size(), 1u);
}

TEST(DictationLifecycle, APendingEntryTakenInTimeDoesNotExpire) {
  Lifecycle f;
  f.press();
  f.release(1s);
  ASSERT_TRUE(f.heard.wait_named("dictate-kept"));
  ASSERT_TRUE(f.clock.wait_for_sleepers(2));
  auto receiver = f.take_pending(1);  // as the page's connect does
  ASSERT_TRUE(receiver);
  // The expiry timer still wakes after 15 s, but it finds no entry for its id and ends without an
  // event.
  f.clock.advance(15s);
  ASSERT_TRUE(f.threads_down_to(1)) << "the expiry timer ends; the cap still sleeps";
  EXPECT_EQ(f.heard.steps(), opened(1, "mouse") + std::vector<std::string>{state("writing")});
}

TEST(DictationLifecycle, AReleaseAfterTheSessionEndedGoesIdle) {
  Lifecycle f;
  f.press();
  auto receiver = f.take_pending(1);
  ASSERT_TRUE(receiver);
  // With nobody left to read the stream, no text can follow, so the release goes to idle instead
  // of writing. The audio is still kept.
  receiver->close();  // the session ended or was abandoned
  f.release(1s);
  EXPECT_EQ(f.heard.steps(), opened(1, "mouse") + std::vector<std::string>{state("idle")});
  ASSERT_TRUE(f.heard.wait_named("dictate-kept"));
}

TEST(DictationLifecycle, SettleLaterSettlesAfterTwentySeconds) {
  Lifecycle f;
  f.press();
  f.release(1s);
  ASSERT_TRUE(f.heard.wait_named("dictate-kept"));
  // Removes the pending entry; otherwise the 15 s expiry would report a failure before the 20 s
  // are over.
  f.take_pending(1);
  settle_later(f.app, 1);
  // The cap, the expiry and the settling timer.
  ASSERT_TRUE(f.clock.wait_for_sleepers(3));
  f.heard.clear();
  // The two steps show the exact moment: each state carries the wall time at which it was sent, so
  // settling a millisecond early would give kWall + 19999.
  f.clock.advance(19999ms);
  f.clock.advance(1ms);
  ASSERT_TRUE(f.heard.wait_named("dictate-state"));
  EXPECT_EQ(f.heard.steps(), std::vector<std::string>{state("idle", std::nullopt, kWall + 20'000)});
}

TEST(DictationLifecycle, StoppingTheThreadsWakesTheTimersWithoutTheirActions) {
  Lifecycle f;
  f.press();
  ASSERT_TRUE(f.clock.wait_for_sleepers(1));
  // Stopping waits for the timers to end. A stopped cap timer must not act as if its time had
  // come, so the dictation stays held and no event goes out.
  f.d.threads.stop();
  EXPECT_EQ(f.d.threads.running(), 0u);
  EXPECT_TRUE(f.held());
  EXPECT_EQ(f.heard.steps(), opened(1, "mouse"));
}

// ---- Sounds, levels, ids ----

TEST(DictationLifecycle, SoundsPlayAtTheirSteps) {
  struct Row {
    const char* name;
    std::string source;
    int64_t code;
    bool tick;
    Nanos held;
    std::vector<size_t> image_sizes;  // tick 2248, start 31852, stop 38696
    std::vector<size_t> played_by_event;
  };
  // In `played_by_event`, {0, 2, 2, 3} means nothing played at opening, tick and start sound by
  // listening, the same at pressed, and the stop sound by writing. So each sound is started before
  // the event that follows it. A short press has five entries, since its release gives both
  // dropped and idle.
  const Row rows[] = {
      {"ctrl-win with the tick", "ctrl-win", -1, true, 1s, {2248, 31852, 38696}, {0, 2, 2, 3}},
      {"ctrl-win without the tick", "ctrl-win", -1, false, 1s, {31852, 38696}, {0, 1, 1, 2}},
      {"a mouse press never ticks", "mouse", 2, true, 1s, {31852, 38696}, {0, 1, 1, 2}},
      {"a short press has its stop sound", "mouse", 2, false, 10ms, {31852, 38696}, {0, 1, 1, 2, 2}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Lifecycle f;
    f.d.tick = row.tick;
    f.press(row.source, row.code);
    f.release(ReleaseCause::trigger(row.source, row.code), row.held);
    std::vector<size_t> sizes;
    for (const auto& c : f.sound->calls()) {
      sizes.push_back(c.bytes.size());
      EXPECT_EQ(c.flags, kChimeFlags);
    }
    EXPECT_EQ(sizes, row.image_sizes);
    // A press of 10 ms leaves no audio, so waiting for its kept event would run into the time
    // limit.
    if (row.held >= 500ms) {
      ASSERT_TRUE(f.heard.wait_named("dictate-kept"));
    }
    std::vector<size_t> played;
    {
      std::lock_guard<std::mutex> l(f.heard.mutex);
      for (size_t i = 0; i < f.heard.events.size(); ++i)
        if (f.heard.events[i].rfind("dictate-kept ", 0) != 0) played.push_back(f.heard.sounds_at[i]);
    }
    EXPECT_EQ(played, row.played_by_event) << "sounds played by opening, listening, pressed and the release's events";
  }
}

TEST(DictationLifecycle, LevelsAndSilence) {
  // 1599 and 1600 frames of one value: the first block starts with the converter's 0, the
  // second holds the value alone.
  struct Row {
    const char* name;
    std::optional<int16_t> value;
    std::string level;
    std::string released;
  };
  // Silent means that blocks came and held only zeros. When no block came at all, the release says
  // false, so the reader can tell a muted microphone from one that delivered nothing.
  const Row rows[] = {
      {"pure zeros", 0, R"({"level":0})", "released:true"},
      {"nothing came", std::nullopt, "", "released:false"},
      {"a quiet tone", 8192, R"({"level":0.49996948})", "released:false"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Lifecycle f;
    f.press();
    if (row.value) {
      f.feed(samples(*row.value, 1599));
      f.feed(samples(*row.value, 1600));
    }
    f.release(1s);
    auto levels = f.heard.named("dictate-level");
    if (row.value) {
      ASSERT_EQ(levels.size(), 2u);
      // For the tone the first block is left unchecked, because the converter's leading 0 is mixed
      // into it; its second block holds the tone alone.
      if (*row.value == 0) {
        EXPECT_EQ(levels[0], row.level);
      }
      EXPECT_EQ(levels[1], row.level);
    } else {
      EXPECT_TRUE(levels.empty());
    }
    auto receiver = f.take_pending(1);
    ASSERT_TRUE(receiver);
    auto got = drain(*receiver);
    ASSERT_GE(got.size(), 2u);
    // The last message is the end of the channel, so the release is the one before it.
    EXPECT_EQ(got[got.size() - 2], row.released);
    ASSERT_TRUE(f.heard.wait_named("dictate-kept"));
  }
}

TEST(DictationLifecycle, ABlockOfFullScaleHasLevelOne) {
  // The converter never goes below −32767, so the block is made by hand and pushed as the
  // microphone pushes one.
  Lifecycle f;
  auto ends = input_channel();
  auto keep = keep_channel();
  auto tally = std::make_shared<MicTally>();
  auto sink = std::make_shared<SharedSink>();
  sink->deliver = dictation_block_sink(f.app, keep.sender, tally, ends.sender);
  MicResampler r(16000.0, sink);
  r.block.assign(kMicBlockSamples, -32768);
  push_mic_block(r);
  r.block.assign(kMicBlockSamples, 0);
  push_mic_block(r);
  EXPECT_EQ(f.heard.named("dictate-level"), (std::vector<std::string>{R"({"level":1})", R"({"level":0})"}));
  EXPECT_EQ(tally->blocks.load(), 2u);
  // Once a sample other than zero has come, the tally stays heard; the zero block pushed
  // afterwards does not reset it.
  EXPECT_TRUE(tally->heard);
  EXPECT_EQ(drain(ends.receiver).size(), 2u);
  auto first = keep.receiver.receive();
  ASSERT_TRUE(first && first->block);
  EXPECT_EQ(first->block->size(), 3200u);
  // The value −32768 is 0x8000, stored with the low byte first: 00, then 80.
  EXPECT_EQ((*first->block)[0], 0x00);
  EXPECT_EQ((*first->block)[1], 0x80);
}

TEST(DictationLifecycle, LevelTextIsTheShortestOfTheFloat) {
  EXPECT_EQ(level_payload(0.0f), R"({"level":0})");
  // The payload is the square root of the value, held to at most 1. The root of 4 would be 2, so
  // it gives 1, while 0.5 gives 0.70710677.
  EXPECT_EQ(level_payload(4.0f), R"({"level":1})");
  EXPECT_EQ(level_payload(0.5f), R"({"level":0.70710677})");
}

TEST(DictationLifecycle, IdsStartAtOneAndKeepCountingAcrossArms) {
  Lifecycle f;
  // Each press lasts 10 ms and is dropped, yet it still uses up its id. A new arming does not
  // start the count again, so an id never stands for two dictations.
  for (uint64_t id = 1; id <= 3; ++id) {
    if (id == 3) f.d.arm_generation.fetch_add(2);  // disarmed and armed again
    f.press("mouse", 1, Nanos(id * 1s));
    f.release(Nanos(id * 1s + 10ms));
  }
  auto states = f.heard.named("dictate-state");
  std::vector<std::string> opening;
  for (const auto& s : states)
    if (s.find("opening") != std::string::npos) opening.push_back(s);
  EXPECT_EQ(opening, (std::vector<std::string>{R"({"state":"opening","at":1800000000000,"id":1})",
                                               R"({"state":"opening","at":1800000000000,"id":2})",
                                               R"({"state":"opening","at":1800000000000,"id":3})"}));
}

TEST(DictationLifecycle, PressedTellsTheWantedDeviceAndARunningRecording) {
  Lifecycle f;
  *f.d.microphone.lock_ignoring_poison() = "Gone Mic";
  *f.d.language.lock_ignoring_poison() = "de";
  // Only the `recording` flag of the pressed event depends on this; the dictation starts beside
  // the running recording as usual.
  capture::testing::RunningRecording recording(f.app, f.clock, *f.shell.audio);
  f.press();
  // No endpoint has the wanted name, so the default microphone is opened. The event names both
  // devices and sets `fellBack`.
  EXPECT_EQ(f.heard.steps().back(), pressed(1, "mouse", true, R"("Gone Mic")", "Mic", true));
  // The language and the instant of the press are stored in the pending entry, where they wait
  // together with the receiver for the page to connect.
  EXPECT_EQ(f.d.pending.lock_ignoring_poison()->at(1).language, std::optional<std::string>("de"));
  EXPECT_EQ(f.d.pending.lock_ignoring_poison()->at(1).pressed_at, f.t0);
}

// ---- The input channel ----

// Reads until Dropped, one word per message.
Task<void> read_all(InputReceiver* receiver, std::promise<std::vector<std::string>>* got) {
  std::vector<std::string> words;
  for (;;) {
    // Suspends the coroutine instead of blocking the run time's only worker. The receiver and the
    // promise are passed as pointers, so the caller must keep both alive until the promise is set.
    DictationInput m = co_await receiver->receive();
    if (auto* a = std::get_if<DictationInput::Audio>(&m.message)) words.push_back(fmt::format("audio:{}", a->bytes.size()));
    if (std::holds_alternative<DictationInput::Released>(m.message)) words.push_back("released");
    if (std::holds_alternative<DictationInput::Dropped>(m.message)) {
      words.push_back("dropped");
      break;
    }
  }
  got->set_value(words);
}

TEST(DictationInputChannel, TheReceiverAwaitsOnTheRunTimeAndReadsDroppedWhenSendersAreGone) {
  Runtime rt(1, 1);
  auto ends = input_channel();
  // A copy is kept and the original is destroyed in the scope below, so that the number of living
  // senders is known. One forgotten sender would keep the receiver waiting for ever.
  InputSender sender = ends.sender;
  InputReceiver receiver = std::move(ends.receiver);
  { InputSender unused = std::move(ends.sender); }
  std::promise<std::vector<std::string>> got;
  auto words_future = got.get_future();
  rt.spawn(read_all(&receiver, &got));
  std::thread audio([s = sender] {
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(s.send(DictationInput{DictationInput::Audio{std::vector<uint8_t>(4)}}));
  });
  audio.join();
  // Sent after the join, so it stands behind all 100 audio messages. The last sender then goes,
  // and the receiver reads a Dropped that nobody sent: 100 + 1 + 1 = 102 words.
  ASSERT_TRUE(sender.send(DictationInput{DictationInput::Released{}}));
  { InputSender last = std::move(sender); }
  auto words = words_future.get();
  ASSERT_EQ(words.size(), 102u);
  EXPECT_EQ(words[0], "audio:4");
  EXPECT_EQ(words[100], "released");
  EXPECT_EQ(words[101], "dropped");
  rt.shutdown();
}

TEST(DictationInputChannel, SendsFailQuietlyOnceTheReceiverIsGone) {
  auto ends = input_channel();
  InputSender copy = ends.sender;
  EXPECT_FALSE(copy.is_closed());
  // Closing the receiver and destroying it, as done further down, have the same effect on a
  // sender: the send returns false and does not throw.
  ends.receiver.close();
  EXPECT_TRUE(copy.is_closed());
  EXPECT_FALSE(copy.send(DictationInput{DictationInput::Dropped{}}));
  auto again = input_channel();
  { InputReceiver gone = std::move(again.receiver); }
  EXPECT_FALSE(again.sender.send(DictationInput{DictationInput::MicFailed{"x"}}));
}

// ---- The install handshake against real presses ----

TEST(DictationLifecycle, APressAndAnIdleInstallNeverBothGoAhead) {
  app::testing::AppFixture f;
  f.start();
  (void)f.app->window("main")->hide();
  f.audio->add_endpoint(platform::Flow::capture, "mic", "Mic");
  auto inputs = std::make_shared<SimInputDevices>(f.audio, f.clock);
  SimInputDevices::Script script;
  script.config = InputConfig{1, 16000, SampleFormat::I16};
  inputs->script("mic", script);
  f.audio->set_default(platform::Flow::capture, platform::Role::console, "mic");
  f.app->manage(std::make_shared<DictationDevices>(DictationDevices{inputs, nullptr}));
  auto& d = f.app->state<Dictate>();
  auto& h = f.app->state<app::InstallHandshake>();
  d.armed = true;
  constexpr int kRounds = 150;
  for (int round = 0; round < kRounds; ++round) {
    f.clock.advance(31s);  // the last release lies far enough back
    app::set_update_armed(*f.app, true);
    // Both threads spin on this flag and set off together, which makes their calls overlap more
    // often than the start of two threads would.
    std::atomic<bool> go{false};
    // Each flag is written by one thread only and read after both joins, so neither needs to be
    // atomic.
    bool press_went_ahead = false, install_went_ahead = false;
    std::thread press([&] {
      while (!go.load(std::memory_order_seq_cst)) {
      }
      press_trigger(*f.app, d, "mouse", 1, f.clock.instant(), d.arm_generation.load());
      press_went_ahead = d.open_dictation.lock_ignoring_poison()->has_value();
    });
    std::thread install([&] {
      while (!go.load(std::memory_order_seq_cst)) {
      }
      install_went_ahead = app::perform_app_action(*f.app, app::AppAction::InstallWhenIdle, "0.2.248");
    });
    go.store(true, std::memory_order_seq_cst);
    press.join();
    install.join();
    // Only both going ahead is wrong. In a round where each gives way to the other, neither does,
    // and that is allowed.
    ASSERT_FALSE(press_went_ahead && install_went_ahead) << "round " << round;
    // Undoes whatever went ahead, so that the next round starts with no install running and no
    // dictation held.
    if (install_went_ahead) app::update_install_running(*f.app, false);
    if (press_went_ahead) release_trigger(*f.app, d, ReleaseCause::trigger("mouse", 1), f.clock.instant());
    f.app->state<capture::CaptureState>().installing_update = false;
    h.updating = false;
  }
  // The rounds leave cap and expiry timers asleep; they must end before the app they use is
  // destroyed.
  d.threads.stop();
  d.pending.lock_ignoring_poison()->clear();
  // Every start that raised this count must have lowered it again, also when the update won the
  // race. A count left above 0 would show a start that never finished its part of the handshake.
  EXPECT_EQ(h.dictation_starts.load(), 0u);
}

}  // namespace
}  // namespace vesk::dictate
