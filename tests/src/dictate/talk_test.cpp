// The talk styles on the "dictate" thread: the gestures as `dictate-double-tap`, and inside a
// conversation as its talk key, with the checks in their order and the masking key first.
#include "src/dictate/talk.h"

#include <gtest/gtest.h>

#include <future>

#include "platform/input/sim_input.h"
#include "src/app/install_handshake.h"
#include "src/dictate/hooks.h"
#include "src/dictate/lifecycle.h"
#include "src/dictate/state.h"
#include "tests/src/command_shell.h"

namespace vesk::dictate {
namespace {

using namespace std::chrono_literals;
using Kind = TriggerSignal::Kind;

constexpr int64_t kWall = 1'800'000'000'000;  // the fake clock's wall at the start

// Hands signals straight to on_talk_key and collects the events that come out. The order of the
// members matters: app refers into shell, d into app, and input and t0 need the shell's clock.
struct Talk {
  app::testing::CommandShell shell;
  shell::App& app = *shell.app;
  Dictate& d = app.state<Dictate>();
  std::shared_ptr<platform::SimInput> input = std::make_shared<platform::SimInput>(shell.clock);
  Nanos t0 = shell.clock.instant();
  std::mutex mutex;
  std::vector<std::string> events;
  bool locks_free = true;
  // The future of std::async waits in its destructor, so releasing one inside the observer could
  // wait for a lock that is freed only after the observer returns. Declared last, these are
  // destroyed first, while d and the shell still exist.
  std::vector<std::future<void>> probes;

  Talk() {
    app.manage(std::make_shared<KeyInput>(KeyInput{input}));
    app.observe_emits([this](const shell::Emitted& e) {
      // None of the three is held while an event goes out: another thread takes them all.
      auto probe = std::async(std::launch::async, [this] {
        (void)lock_dictate(d.conversation, "conversation");
        (void)lock_dictate(d.last_hey_key, "hey-key");
        (void)lock_dictate(d.language, "language");
      });
      const bool free = probe.wait_for(60s) == std::future_status::ready;
      std::lock_guard<std::mutex> l(mutex);
      locks_free = locks_free && free;
      events.push_back(e.event + " " + e.payload);
      // Kept, not waited for here: a probe stuck behind a held lock must not hang the test.
      probes.push_back(std::move(probe));
    });
    d.armed = true;
  }

  // The time given is the signal's own and leaves the shell's clock alone. The arm generation is
  // read at the call, so the signal belongs to the current arm.
  void key(Kind kind, Nanos after) { on_talk_key(app, TriggerSignal::of(kind), t0 + after, d.arm_generation.load()); }
  void open_conversation() { lock_dictate(d.conversation, "conversation")->open_call = 1; }
  // Empties the list, so each call returns only what came since the last one.
  std::vector<std::string> heard() {
    std::lock_guard<std::mutex> l(mutex);
    return std::exchange(events, {});
  }
  size_t masking_keys() { return input->sent_batches().size(); }
};

// The language is put in as raw JSON: null stands bare, and a chosen language brings its own
// quotes.
std::string double_tap(const std::string& talk, const std::string& language = "null", int64_t at = kWall) {
  return "dictate-double-tap {\"at\":" + std::to_string(at) + ",\"language\":" + language + ",\"talk\":\"" + talk + "\"}";
}

TEST(TalkStyles, WithNoConversationTheGesturesAskForOne) {
  Talk t;
  t.key(Kind::TapPress, 200ms);
  EXPECT_EQ(t.masking_keys(), 1u) << "the second press is masked";
  EXPECT_EQ(t.heard(), std::vector<std::string>{});
  t.shell.clock.advance(97ms);
  t.key(Kind::DoubleTap, 300ms);
  // "at" is the wall clock when the event is made, so it shows the 97 ms the clock moved and not
  // the signal's 300 ms.
  EXPECT_EQ(t.heard(), std::vector<std::string>{double_tap("hands_free", "null", kWall + 97)});

  t.key(Kind::TapPress, 1200ms);
  t.key(Kind::TapHold, 1500ms);
  t.key(Kind::HoldRelease, 2500ms);
  EXPECT_EQ(t.heard(), (std::vector<std::string>{double_tap("push_to_talk", "null", kWall + 97), "hey-vesk-release null"}));
  EXPECT_EQ(t.masking_keys(), 2u);
  // One batch holds the masking key going down and coming up, which is why batches are counted as
  // presses.
  auto batch = t.input->sent_batches()[0];
  ASSERT_EQ(batch.size(), 2u);
  EXPECT_EQ(batch[0].vk, 0xE8);
  EXPECT_EQ(batch[1].flags, platform::kKeyEventFKeyUp);
  EXPECT_TRUE(t.locks_free);
}

TEST(TalkStyles, InAConversationTheSecondPressIsTheTalkKey) {
  Talk t;
  t.open_conversation();
  // tap, tap
  t.key(Kind::TapPress, 200ms);
  EXPECT_EQ(*lock_dictate(t.d.last_hey_key, "hey-key"), t.t0 + 200ms);
  // Only 100 ms after the press that already served as the talk key, so it adds no event. The hold
  // at 2300 ms, 300 ms after its press, adds none either.
  t.key(Kind::DoubleTap, 300ms);
  // tap, hold
  t.key(Kind::TapPress, 2000ms);
  t.key(Kind::TapHold, 2300ms);
  t.key(Kind::HoldRelease, 4000ms);
  EXPECT_EQ(t.heard(), (std::vector<std::string>{"hey-vesk-key null", "hey-vesk-key null", "hey-vesk-release null"}));
  EXPECT_EQ(t.masking_keys(), 2u);
  EXPECT_TRUE(t.locks_free);
}

TEST(TalkStyles, AGestureWithin900MsOfATalkKeyPressIsItsOwn) {
  struct Case {
    const char* name;
    // The bound includes 900 ms: 1900 less 1000 is held back, and 1901 is reported. A gesture
    // timed before the press counts as 0 ms after it and is held back too.
    Nanos gesture;  // after the talk-key press at 1 s
    bool reported;
  };
  const std::vector<Case> cases = {
      {"at 900 ms", 1900ms, false},
      {"at 901 ms", 1901ms, true},
      {"an instant before it counts as 0", 500ms, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Talk t;
    *lock_dictate(t.d.last_hey_key, "hey-key") = t.t0 + 1s;
    t.key(Kind::DoubleTap, c.gesture);
    t.key(Kind::TapHold, c.gesture);
    EXPECT_EQ(t.heard().size(), c.reported ? 2u : 0u);
  }
}

TEST(TalkStyles, APlainPressInAConversationSuppressesTheDoubleTapAfterIt) {
  Talk t;
  t.open_conversation();
  press_trigger(t.app, t.d, "ctrl-win", -1, t.t0 + 1s, t.d.arm_generation.load());
  // With the conversation closed, only the time of the press can stop the double tap: 1800 less
  // 1000 is 800 ms, within the 900.
  lock_dictate(t.d.conversation, "conversation")->open_call = 0;
  t.key(Kind::DoubleTap, 1800ms);
  EXPECT_EQ(t.heard(), std::vector<std::string>{"hey-vesk-key null"});
}

TEST(TalkStyles, AnUpdateOrAnotherArmReportsNoDoubleTapButStillTheTalkKey) {
  struct Case {
    const char* name;
    std::function<void(Talk&)> set;
  };
  // Both states silence the two gestures outside a conversation. Inside one, the press and the
  // release are still reported.
  const std::vector<Case> cases = {
      {"updating", [](Talk& t) { t.app.state<app::InstallHandshake>().updating = true; }},
      {"not armed", [](Talk& t) { t.d.armed = false; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Talk t;
    c.set(t);
    t.key(Kind::DoubleTap, 1s);
    t.key(Kind::TapHold, 2s);
    t.open_conversation();
    t.key(Kind::TapPress, 3s);
    t.key(Kind::HoldRelease, 4s);
    EXPECT_EQ(t.heard(), (std::vector<std::string>{"hey-vesk-key null", "hey-vesk-release null"}));
  }
  Talk t;
  const uint64_t before = t.d.arm_generation.load();
  t.d.arm_generation = before + 2;  // disarmed and armed again since the signal was taken
  on_talk_key(t.app, TriggerSignal::of(Kind::DoubleTap), t.t0 + 1s, before);
  on_talk_key(t.app, TriggerSignal::of(Kind::TapHold), t.t0 + 2s, before);
  // The release goes out even from an old arm, so a talk begun under it still gets its end.
  on_talk_key(t.app, TriggerSignal::of(Kind::HoldRelease), t.t0 + 3s, before);
  EXPECT_EQ(t.heard(), std::vector<std::string>{"hey-vesk-release null"});
}

TEST(TalkStyles, TheLanguageAsChosenAndOtherSignalsDoNothing) {
  Talk t;
  *lock_dictate(t.d.language, "language") = "de";
  t.key(Kind::DoubleTap, 1s);
  for (Kind k : {Kind::Press, Kind::Release, Kind::ChordBroken, Kind::NextStyle, Kind::ChosenFn, Kind::OtherKey})
    t.key(k, 2s);
  EXPECT_EQ(t.heard(), std::vector<std::string>{double_tap("hands_free", "\"de\"")});
  // A double tap by itself sends no masking key; that belongs to TapPress, which is not among
  // these signals.
  EXPECT_EQ(t.masking_keys(), 0u);
}

}  // namespace
}  // namespace vesk::dictate
