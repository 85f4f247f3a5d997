// The dictation and wake-word commands through the dispatcher, as the pages call them, and the
// whole road from a key press on the simulated keyboard to the final text: the hook threads,
// the "dictate" thread, the simulated microphone, the fake speech services over wss and the
// history file.
#include "src/dictate/commands.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <future>
#include <mutex>
#include <thread>

#include "common/threads.h"
#include "platform/audio/sim_input_devices.h"
#include "platform/input/sim_input.h"
#include "platform/system/sim_sound.h"
#include "src/dictate/arm.h"
#include "src/dictate/devices.h"
#include "src/dictate/hooks.h"
#include "src/dictate/key_machine.h"
#include "src/dictate/lifecycle.h"
#include "src/dictate/pill_settings.h"
#include "src/dictate/stream.h"
#include "tests/peers/elevenlabs_server.h"
#include "tests/peers/soniox_server.h"
#include "tests/peers/test_certificate.h"
#include "tests/src/command_shell.h"
#include "tests/src/dictation/temp_history.h"

namespace vesk::dictate {
namespace {

using namespace std::chrono_literals;
using app::testing::said;
using dictation::testing::file_text;
using dictation::testing::lines_of;
using dictation::testing::TempFolder;
using platform::InputConfig;
using platform::SampleFormat;
using platform::SimInputDevices;
using Step = peers::FakeSpeechServer::Step;
namespace fs = std::filesystem;
namespace in = platform;

constexpr int64_t kWall = 1'800'000'000'000;  // the fake clock's wall at the start
constexpr uint32_t kCtrl = in::kVkLControl;
constexpr uint32_t kWin = in::kVkLWin;
const std::string kFinalize = R"({"type":"finalize"})";

// The expected event in the form Road records it: name, space, payload. state("idle") gives the
// name dictate-state and an object with "idle", 1800000000000 and a null id. The comparison is on
// text, so key order and spacing count.
std::string state(const std::string& s, int64_t at = kWall, std::optional<uint64_t> id = std::nullopt) {
  return fmt::format(R"(dictate-state {{"state":"{}","at":{},"id":{}}})", s, at, id ? std::to_string(*id) : "null");
}

// Counts across the whole process, so a thread left over from an earlier test would be counted
// too.
size_t threads_named(const std::string& name) {
  auto names = running_thread_names();
  return size_t(std::count(names.begin(), names.end(), name));
}

// Waits (for real, with a limit) until `done()`; for conditions no one signals.
bool eventually(const std::function<bool()>& done) {
  // The limit runs on the real clock, so a fake clock that stands still cannot make this wait
  // forever. The loop yields instead of sleeping and returns false once 60 seconds are over.
  const auto limit = std::chrono::steady_clock::now() + 60s;
  while (!done()) {
    if (std::chrono::steady_clock::now() > limit) return false;
    std::this_thread::yield();
  }
  return true;
}

// A headless application as the start assembles it for dictation: the simulated keyboard and
// mouse, one simulated microphone, a sound player that only records, a private data folder,
// and every event the pages hear.
struct Road {
  // Declared before the shell and so destroyed after it: the application that writes into this
  // folder is gone before the folder is.
  TempFolder data;
  std::optional<std::string> saved_data;
  app::testing::CommandShell shell;
  FakeClock& clock = shell.clock;
  shell::App& app = *shell.app;
  Dictate& d = shell.app->state<Dictate>();
  // Not the shell's own keyboard. The hooks listen on this one, while a delivery pastes through
  // shell.keyboard, so sent_batches() here holds nothing that a delivery typed.
  std::shared_ptr<platform::SimInput> keys = std::make_shared<platform::SimInput>(shell.clock);
  std::shared_ptr<SimInputDevices> inputs = std::make_shared<SimInputDevices>(shell.audio, shell.clock);
  std::shared_ptr<platform::SimSoundPlayer> sound = std::make_shared<platform::SimSoundPlayer>(shell.clock);
  // Guards events. Emits arrive from the hook, dictation and audio threads as well as from the
  // test's own calls.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::string> events;  // "name payload"

  Road() {
    // The value is copied into a string because the pointer from getenv may not survive the setenv
    // that follows.
    if (const char* v = std::getenv("VESK_DATA_DIR")) saved_data = v;
    setenv("VESK_DATA_DIR", data.path.c_str(), 1);
    app.manage(std::make_shared<KeyInput>(KeyInput{keys}));
    app.manage(std::make_shared<DictationDevices>(DictationDevices{inputs, sound}));
    shell.audio->add_endpoint(platform::Flow::capture, "mic", "Mic");
    SimInputDevices::Script script;
    // One channel of 16-bit samples at 16000 a second: 1600 samples are 100 ms and 3200 bytes.
    script.config = InputConfig{1, 16000, SampleFormat::I16};
    inputs->script("mic", script);
    shell.audio->set_default(platform::Flow::capture, platform::Role::console, "mic");
    // Runs on whichever thread emits. It must not call back into anything that takes the same
    // mutex, and it holds `this`, so no emit may come once the members below the shell are being
    // destroyed.
    app.observe_emits([this](const shell::Emitted& e) {
      std::lock_guard<std::mutex> l(mutex);
      events.push_back(e.event + " " + e.payload);
      changed.notify_all();
    });
  }
  // The order matters. Disarming and stopping the threads comes first, because the observer writes
  // to events, which is destroyed before the shell. The trigger settings and the environment
  // belong to the whole process, so they are put back for the next test.
  ~Road() {
    (void)call("dictate_arm", R"({"on":false})");
    d.threads.stop();
    trigger_settings().fn_on = false;
    trigger_settings().mice = 0;
    trigger_settings().choosing = false;
    if (saved_data)
      setenv("VESK_DATA_DIR", saved_data->c_str(), 1);
    else
      unsetenv("VESK_DATA_DIR");
  }

  std::string call(const std::string& command, const std::string& args = "{}") {
    return said(shell.call(command, args));
  }
  // An ASSERT in a helper returns from the helper alone. The failure is recorded, but the calling
  // test goes on; the same holds for feed, pend and expect_road.
  void arm() { ASSERT_EQ(call("dictate_arm", R"({"on":true})"), "value true"); }

  // Returns a copy made under the lock, so a caller can walk it while other threads go on
  // emitting.
  std::vector<std::string> all() {
    std::lock_guard<std::mutex> l(mutex);
    return events;
  }
  // The events apart from the levels.
  std::vector<std::string> steps() {
    std::vector<std::string> out;
    // The prefix ends in a space so that it matches the whole event name and not the start of a
    // longer one.
    for (auto& e : all())
      if (e.rfind("dictate-level ", 0) != 0) out.push_back(e);
    return out;
  }
  // Gives the payloads without the name. For "dictate-final {...}" the cut is at the name's length
  // plus one, which leaves the JSON ready to parse.
  std::vector<std::string> named(const std::string& name) {
    std::vector<std::string> out;
    for (auto& e : all())
      if (e.rfind(name + " ", 0) == 0) out.push_back(e.substr(name.size() + 1));
    return out;
  }
  // Counts what has been recorded since the last clear(), including events that came before this
  // call, so it returns at once if they are there. Asking for n = 3 means three in total, not
  // three more.
  bool wait_named(const std::string& name, size_t n = 1, std::chrono::milliseconds limit = 60s) {
    std::unique_lock<std::mutex> l(mutex);
    return changed.wait_for(l, limit, [&] {
      size_t k = 0;
      for (auto& e : events) k += e.rfind(name + " ", 0) == 0;
      return k >= n;
    });
  }
  void clear() {
    std::lock_guard<std::mutex> l(mutex);
    events.clear();
  }

  // Returns once the simulated device has delivered the samples. What the other threads do with
  // them can still be under way, so tests wait for an event before they look at results.
  void feed(int16_t value, size_t n = 1600) {
    ASSERT_TRUE(inputs->feed("mic", std::vector<int16_t>(n, value)));
    ASSERT_TRUE(inputs->wait_delivered("mic"));
  }
  // True from a press until the release or disarm takes the dictation out of the open slot. This
  // is separate from pending(), which tells whether its channel still waits for dictate_connect.
  bool held() { return d.open_dictation.lock_ignoring_poison()->has_value(); }
  bool pending(uint64_t id) { return d.pending.lock_ignoring_poison()->count(id) > 0; }
  // A folder that does not exist gives an empty list, since the error code keeps the iterator from
  // throwing. The sort is needed because directory order is unspecified.
  std::vector<std::string> files_in(const fs::path& folder) {
    std::vector<std::string> out;
    std::error_code ec;
    for (const auto& e : fs::directory_iterator(folder, ec)) out.push_back(e.path().filename());
    std::sort(out.begin(), out.end());
    return out;
  }
  // A pending dictation of `id` whose channel already holds one block and its release.
  void pend(uint64_t id, std::optional<std::string> language) {
    // The sending end goes out of scope with this function, so nothing can follow the two
    // messages. A connection made later finds a finished dictation and can run to its final text
    // without a microphone or a key.
    InputChannelEnds ends = input_channel();
    ASSERT_TRUE(ends.sender.send({DictationInput::Audio{std::vector<uint8_t>(3200, 1)}}));
    ASSERT_TRUE(ends.sender.send({DictationInput::Released{false, uint64_t(kWall), clock.instant()}}));
    d.pending.lock_ignoring_poison()->emplace(id, PendingDictation{language, clock.instant(), std::move(ends.receiver)});
  }
  // A mouse dictation of code 1 pressed as the "dictate" thread presses it.
  void press(Nanos after = 0ns) {
    clock.advance(after);
    press_trigger(app, d, "mouse", 1, clock.instant(), d.arm_generation.load());
  }
  void release() { release_trigger(app, d, ReleaseCause::trigger("mouse", 1), clock.instant()); }
};

// The text goes into the arguments without quotes around it, because the ticket is an object and
// not a string.
std::string ticket_json(const std::string& engine, const std::string& url) {
  return json{{"engine", engine}, {"key", "k-3f9a2c7d41b8e605"}, {"url", url}}.dump();
}

// ---- Arming ----

TEST(DictateArm, ArmingTwiceStartsTheThreadsOnceAndDisarmingStopsThem) {
  Road r;
  r.arm();
  for (const char* name : {"dictate", "dictate-keys", "dictate-keys-watch"}) EXPECT_EQ(threads_named(name), 1u) << name;
  EXPECT_EQ(r.keys->installed_hooks(), 2u);
  // The second arm also answers true, but it has to find the running set and start nothing.
  r.arm();
  for (const char* name : {"dictate", "dictate-keys", "dictate-keys-watch"}) EXPECT_EQ(threads_named(name), 1u) << name;
  EXPECT_TRUE(r.d.armed);
  EXPECT_EQ(r.call("dictate_arm", R"({"on":false})"), "value true");
  EXPECT_FALSE(r.d.armed);
  // Checked without waiting: by the time the disarm answers, its threads have already ended.
  for (const char* name : {"dictate", "dictate-keys", "dictate-keys-watch"}) EXPECT_EQ(threads_named(name), 0u) << name;
  EXPECT_EQ(r.keys->installed_hooks(), 0u);
  // A new set of threads under a new generation.
  const uint64_t generation = r.d.arm_generation;
  r.arm();
  EXPECT_EQ(threads_named("dictate-keys"), 1u);
  // A new arm counts up by one, which lets a press still queued from the old set be told apart and
  // dropped.
  EXPECT_EQ(r.d.arm_generation, generation + 1);
  EXPECT_EQ(r.steps(), std::vector<std::string>{});
}

TEST(DictateArm, ARefusedHookIsToldAndALaterArmTriesAgain) {
  Road r;
  r.keys->refuse_mouse_hook(true);
  EXPECT_EQ(r.call("dictate_arm", R"({"on":true})"), "error Windows refused the keyboard or mouse hook");
  EXPECT_TRUE(r.d.armed) << "armed keeps the value asked for";
  // armed is true while no key threads exist, so a later arm cannot go by that flag alone. If it
  // did, the retry below would answer true and start nothing.
  EXPECT_FALSE(r.d.key_threads.lock_ignoring_poison()->has_value());
  // The refusal of one hook leaves neither behind, so no half-working set keeps listening.
  EXPECT_EQ(r.keys->installed_hooks(), 0u);
  // Unlike after a disarm, the failed arm does not promise that its thread has ended when it
  // answers, hence the polling.
  EXPECT_TRUE(eventually([] { return threads_named("dictate-keys") == 0; }));
  r.keys->refuse_mouse_hook(false);
  r.arm();
  EXPECT_EQ(threads_named("dictate-keys"), 1u);
  EXPECT_EQ(threads_named("dictate-keys-watch"), 1u);
  EXPECT_TRUE(eventually([] { return threads_named("dictate") == 1; })) << "the failed arm's thread ran out";
}

TEST(DictateArm, DisarmingWhileATriggerIsHeldDropsItWithoutAWord) {
  Road r;
  r.arm();
  ASSERT_EQ(r.call("dictate_triggers", R"({"fnOn":false,"mice":[3]})"), "value null");
  ASSERT_TRUE(r.keys->button_down(3));
  ASSERT_TRUE(r.wait_named("dictate-pressed"));
  r.feed(100, 1599);  // one whole block: none is left for the stop to flush
  ASSERT_TRUE(r.wait_named("dictate-level"));
  // The level is said once the block is handed to the keeper, whose own thread makes the
  // partial file: under load that can come later.
  ASSERT_TRUE(eventually([&] { return !r.files_in(r.data.path / "dictations").empty(); }));
  const auto partial = r.files_in(r.data.path / "dictations");
  ASSERT_EQ(partial.size(), 1u);
  EXPECT_EQ(partial[0].substr(partial[0].size() - 5), ".part");
  // Taken before the disarm, so that even a single further event, an idle state for example,
  // changes the count.
  const size_t before = r.all().size();
  ASSERT_EQ(r.call("dictate_arm", R"({"on":false})"), "value true");
  EXPECT_FALSE(r.held());
  EXPECT_FALSE(r.pending(1));
  EXPECT_EQ(r.files_in(r.data.path / "dictations"), std::vector<std::string>{});
  peers::FakeSoniox fake;
  // The page may still be fetching its ticket when the disarm comes. Its late connect finds no
  // pending entry and gets null; no connection is opened.
  EXPECT_EQ(r.call("dictate_connect", R"({"id":1,"ticket":)" + ticket_json("soniox", fake.url()) + R"(,"fallback":"en"})"),
            "value null");
  // Half a minute on the fake clock gives any timer left over from the dictation the chance to run
  // out and speak.
  r.clock.advance(30s);
  EXPECT_EQ(r.all().size(), before) << "no event: " << r.all().back();
  EXPECT_EQ(fake.connections(), 0u);
}

// The microphone's error callback waits for the open slot while the disarm drops that
// microphone, which waits for the callback: the dictation is taken out before it is stopped.
TEST(DictateArm, AMicrophoneFailingDuringTheDisarmDoesNotHoldItUp) {
  // Which thread gets to the lock first varies from run to run, so one round proves little. Each
  // round has its own Road and starts from a fresh dictation.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    Road r;
    // Set directly, without the hook threads, so that the disarm and the failing microphone are
    // the two parties that meet.
    r.d.armed = true;
    r.press();
    ASSERT_TRUE(r.held());
    // The page gave the dictation up: its channel is closed, so a failure goes to fail_dictation.
    ASSERT_EQ(r.call("dictate_abandon", R"({"id":1})"), "value null");
    auto disarm = std::async(std::launch::async, [&] { return r.call("dictate_arm", R"({"on":false})"); });
    (void)r.inputs->fail_stream("mic", "the device went away");
    ASSERT_EQ(disarm.wait_for(60s), std::future_status::ready);
    EXPECT_EQ(disarm.get(), "value true");
    EXPECT_FALSE(r.held());
  }
}

// ---- Settings ----

TEST(DictateTriggers, TheMaskHoldsCodesTwoToSixtyThree) {
  // Code n sets bit n. Codes 2, 3 and 4 give 4 + 8 + 16 = 28, and 1 and 64 are left out without an
  // error. Code 63 is the top bit; larger codes have no bit in a 64-bit mask and must be dropped
  // before the shift.
  struct Row {
    const char* args;
    std::string answer;
    uint64_t mask;
    bool fn_on;
  } rows[] = {
      {R"({"fnOn":true,"mice":[2,3,4,1,64]})", "value null", 28, true},
      {R"({"fnOn":false,"mice":[63,0,9223372036854775807,18446744073709551615]})", "value null", uint64_t(1) << 63,
       false},
      {R"({"fnOn":false,"mice":[]})", "value null", 0, false},
      {R"({"fnOn":true,"mice":[1.5]})", "error invalid args `mice` for command `dictate_triggers`", 0, false},
      // A negative code is no button.
      {R"({"fnOn":true,"mice":[3,-1]})",
       "error invalid args `mice` for command `dictate_triggers`: invalid value: integer, expected u64", 0, false},
      {R"({"fnOn":true,"mice":"3"})", "error invalid args `mice` for command `dictate_triggers`", 0, false},
      {R"({"fnOn":1,"mice":[]})", "error invalid args `fnOn` for command `dictate_triggers`", 0, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    Road r;
    // The settings outlive a Road, so they are cleared before the call. Zero and false after a
    // refused row then show that nothing was stored, not even a valid fnOn beside a bad mice.
    trigger_settings().mice = 0;
    trigger_settings().fn_on = false;
    const std::string answer = r.call("dictate_triggers", row.args);
    // Some rows give only the start of the error, so just that much of the answer is compared.
    EXPECT_EQ(answer.substr(0, row.answer.size()), row.answer);
    EXPECT_EQ(trigger_settings().mice.load(), row.mask);
    EXPECT_EQ(trigger_settings().fn_on.load(), row.fn_on);
  }
}

TEST(DictateSettings, ChooseTickAndPermittedAreStoresAndAnswers) {
  Road r;
  EXPECT_EQ(r.call("dictate_choose", R"({"on":true})"), "value null");
  EXPECT_TRUE(trigger_settings().choosing);
  EXPECT_EQ(r.call("dictate_choose", R"({"on":false})"), "value null");
  EXPECT_FALSE(trigger_settings().choosing);
  EXPECT_EQ(r.call("dictate_tick", R"({"on":true})"), "value null");
  EXPECT_TRUE(r.d.tick);
  EXPECT_EQ(r.call("dictate_permitted"), "value true");
  // The refused value leaves the switch as it was, which the next line checks.
  EXPECT_EQ(r.call("dictate_tick", R"({"on":"yes"})").rfind("error ", 0), 0u);
  EXPECT_TRUE(r.d.tick);
}

TEST(DictateConversation, ALateOpenIsIgnoredAndAnOlderCloseLeavesANewerOpen) {
  Road r;
  // The rows build on each other in one Road. Closing 4 leaves 5 open but raises the highest
  // closed call to 4; once 5 is closed, opening 5 again is too late, while 6 is new. Call 0 clears
  // both numbers, which is why 3 can open afterwards although 5 had been closed.
  struct Row {
    const char* args;
    uint64_t open;
    uint64_t closed;
  } rows[] = {
      {R"({"call":5,"on":true})", 5, 0},  {R"({"call":4,"on":false})", 5, 4}, {R"({"call":5,"on":false})", 0, 5},
      {R"({"call":5,"on":true})", 0, 5},  {R"({"call":6,"on":true})", 6, 5},  {R"({"call":0,"on":false})", 0, 0},
      {R"({"call":3,"on":true})", 3, 0},  {R"({"call":0,"on":true})", 0, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    EXPECT_EQ(r.call("dictate_conversation", row.args), "value null");
    // Copied out in one statement, so the lock is released before the checks.
    auto c = *r.d.conversation.lock_ignoring_poison();
    EXPECT_EQ(c.open_call, row.open);
    EXPECT_EQ(c.highest_closed_call, row.closed);
  }
}

// ---- Connecting, abandoning, settling ----

std::string soniox_final(const std::string& text) {
  // The text as a final token, then the marker that ends finalizing. The marker must not appear in
  // the dictation's text, which the tests compare exactly.
  return json{{"tokens", json::array({{{"text", text}, {"is_final", true}}, {{"text", "<fin>"}, {"is_final", true}}})}}
      .dump();
}

TEST(DictateConnect, ThePillsLanguageWinsOverTheFallback) {
  struct Row {
    const char* name;
    std::optional<std::string> pill;
    std::string language;
  } rows[] = {{"the pill said de", "de", "de"}, {"the pill never spoke", std::nullopt, "fr"}};
  // Both rows pass "fr" as the fallback. With "de" from the pill it is ignored; without a word
  // from the pill it is used, and languageMode is "set" both times.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Road r;
    peers::FakeSoniox fake;
    fake.script({Step::await_text(kFinalize), Step::text(soniox_final("Hallo"))});
    r.pend(4, row.pill);
    ASSERT_EQ(r.call("dictate_connect", R"({"id":4,"ticket":)" + ticket_json("soniox", fake.url()) + R"(,"fallback":"fr"})"),
              "value null");
    // Connecting takes the entry out of the map, so a second connect for the same id would find
    // nothing.
    EXPECT_FALSE(r.pending(4));
    ASSERT_TRUE(r.wait_named("dictate-final"));
    const json final = json::parse(r.named("dictate-final")[0]);
    EXPECT_EQ(final["language"], row.language);
    EXPECT_EQ(final["languageMode"], "set");
    EXPECT_EQ(final["text"], "Hallo");
    // The configuration named the language too.
    const auto frames = fake.frames();
    ASSERT_FALSE(frames.empty());
    // The first frame is the configuration. The search includes the quotes so that two letters
    // inside another word do not count.
    EXPECT_NE(frames[0].bytes.find("\"" + row.language + "\""), std::string::npos) << frames[0].bytes;
  }
}

TEST(DictateConnect, UnknownIdsAnswerNullAndBadArgumentsTakeNothing) {
  Road r;
  r.pend(4, "de");
  peers::FakeSoniox fake;
  const std::string ticket = ticket_json("soniox", fake.url());
  // The arguments are read as id, ticket, fallback, and the entry is taken after the last of them.
  // A refused call therefore leaves dictation 4 waiting and the page can try again; the last row
  // asks for 5, which nobody holds.
  struct Row {
    std::string args;
    std::string answer;
  } rows[] = {
      {R"({"id":"4","ticket":)" + ticket + R"(,"fallback":"en"})",
       "error invalid args `id` for command `dictate_connect`: invalid type: string, expected u64"},
      {R"({"id":-4,"ticket":)" + ticket + R"(,"fallback":"en"})",
       "error invalid args `id` for command `dictate_connect`: invalid value: integer, expected u64"},
      // A bad ticket is told before the fallback, which is missing too.
      {R"({"id":4,"ticket":{"engine":"soniox"}})", "error invalid args `ticket` for command `dictate_connect`: missing field `key`"},
      {R"({"id":4,"ticket":)" + ticket + "}",
       "error invalid args `fallback` for command `dictate_connect`: command dictate_connect missing required key fallback"},
      {R"({"id":5,"ticket":)" + ticket + R"(,"fallback":"en"})", "value null"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.args);
    EXPECT_EQ(r.call("dictate_connect", row.args), row.answer);
    EXPECT_TRUE(r.pending(4));
  }
  EXPECT_EQ(r.all(), std::vector<std::string>{});
  EXPECT_EQ(fake.connections(), 0u);
}

TEST(DictateAbandon, TheHeldIdIsQuietAndOthersGoIdle) {
  Road r;
  r.d.armed = true;
  r.press();
  // Drops what the press itself said, so the next check sees just what the abandon adds.
  r.clear();
  EXPECT_EQ(r.call("dictate_abandon", R"({"id":1})"), "value null");
  EXPECT_FALSE(r.pending(1));
  EXPECT_EQ(r.all(), std::vector<std::string>{}) << "the held id emits nothing";
  // Its release finds the channel closed, and the pages go idle.
  r.clock.advance(1s);
  r.release();
  // Giving a dictation up ends the wait for its text, but its audio is still kept when the release
  // comes.
  ASSERT_TRUE(r.wait_named("dictate-kept"));
  // named() has already cut off the event name, so the expected text loses its first 14
  // characters, "dictate-state" and the space. The time is 1000 ms after the start because the
  // clock was moved by one second.
  EXPECT_EQ(r.named("dictate-state"), std::vector<std::string>{state("idle", kWall + 1000).substr(14)});

  r.clear();
  // This id is 2^40 + 1, and the one abandoned further down is 2^40. The larger one loses its
  // entry without a state event; the smaller one sends the pages to idle though nothing was
  // pending under it. The two rows pin both sides of that boundary.
  r.pend(1'099'511'627'777, std::nullopt);
  EXPECT_EQ(r.call("dictate_abandon", R"({"id":1099511627777})"), "value null");
  EXPECT_FALSE(r.pending(1'099'511'627'777)) << "the entry goes";
  EXPECT_EQ(r.all(), std::vector<std::string>{}) << "but the state never changes";
  EXPECT_EQ(r.call("dictate_abandon", R"({"id":1099511627776})"), "value null");
  EXPECT_EQ(r.all(), std::vector<std::string>{state("idle", kWall + 1000)});
  EXPECT_EQ(r.call("dictate_abandon", R"({"id":-1})").rfind("error invalid args `id`", 0), 0u);
}

TEST(DictateSettled, OnlyTheLastDictationSettles) {
  Road r;
  // Only an equal id counts. 2 is an older dictation whose page answers late, and 99 was not given
  // out yet; letting either go idle would hide the state of dictation 3.
  r.d.last_id = 3;
  EXPECT_EQ(r.call("dictate_settled", R"({"id":2})"), "value null");
  EXPECT_EQ(r.call("dictate_settled", R"({"id":99})"), "value null");
  EXPECT_EQ(r.all(), std::vector<std::string>{});
  EXPECT_EQ(r.call("dictate_settled", R"({"id":3})"), "value null");
  EXPECT_EQ(r.all(), std::vector<std::string>{state("idle")});
}

// ---- The "dictate" thread's handler ----

TEST(TriggerEvent, AChosenTriggerIsToldAndEndsChooseMode) {
  Road r;
  struct Row {
    TriggerSignal signal;
    std::string told;
    size_t masking_batches;
  } rows[] = {
      {TriggerSignal::chosen_mouse(3), R"(dictate-trigger-chosen "3")", 0},
      {TriggerSignal::of(TriggerSignal::Kind::ChosenFn), R"(dictate-trigger-chosen "fn")", 1},
      {TriggerSignal::of(TriggerSignal::Kind::NextStyle), "dictate-next-style null", 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.told);
    r.clear();
    // The batches add up over the rows, so each row compares with the count before its own signal.
    const size_t batches = r.keys->sent_batches().size();
    ASSERT_EQ(r.call("dictate_choose", R"({"on":true})"), "value null");
    on_trigger_event(r.app, row.signal, r.clock.instant(), 0);
    EXPECT_EQ(r.all(), std::vector<std::string>{row.told});
    // Choosing a trigger ends choose mode, while the signal for the next style leaves it on.
    EXPECT_EQ(trigger_settings().choosing.load(), row.signal.kind == TriggerSignal::Kind::NextStyle);
    EXPECT_EQ(r.keys->sent_batches().size(), batches + row.masking_batches);
  }
}

// Only a press looks at the generation: the release of a dictation pressed under an older
// one still ends it.
TEST(TriggerEvent, SignalsOtherThanPressIgnoreTheGeneration) {
  Road r;
  r.d.armed = true;
  r.d.arm_generation = 5;
  // The press carries generation 4 while 5 is current, as one still queued from before a disarm
  // would. Starting it would open the microphone for a set of hooks that is gone.
  on_trigger_event(r.app, TriggerSignal::press(TriggerSource::mouse(3)), r.clock.instant(), 4);
  EXPECT_FALSE(r.held()) << "a press of an older arm";
  on_trigger_event(r.app, TriggerSignal::press(TriggerSource::mouse(3)), r.clock.instant(), 5);
  ASSERT_TRUE(r.held());
  r.clock.advance(1s);
  // Neither the cleared flag nor the old generation may hold the release back, or the dictation
  // would stay in the open slot.
  r.d.armed = false;
  on_trigger_event(r.app, TriggerSignal::release(TriggerSource::mouse(3)), r.clock.instant(), 4);
  EXPECT_FALSE(r.held());
  ASSERT_TRUE(r.wait_named("dictate-kept"));
}

// ---- The wake word ----

constexpr const char* kUnsupported = R"({"listening":false,"device":null,"why":"unsupported"})";
// The status answers this while the wake word is not asked for. wake_set answers "unsupported"
// even when it switches off, so the two commands can disagree about the same moment.
constexpr const char* kOff = R"({"listening":false,"device":null,"why":"off"})";

TEST(WakeWord, UnsupportedFromTheFirstRequestOnAndOffWhileNotAsked) {
  Road r;
  EXPECT_EQ(r.call("wake_status"), std::string("value ") + kOff);
  EXPECT_EQ(r.call("wake_set", R"({"on":false,"practice":true})"), std::string("value ") + kUnsupported);
  // The first wake_set emits the status, even one that says off. Later ones, whatever they ask,
  // add no event.
  EXPECT_EQ(r.all(), std::vector<std::string>{std::string("wake-status ") + kUnsupported});
  EXPECT_EQ(r.call("wake_status"), std::string("value ") + kOff);
  EXPECT_EQ(r.call("wake_set", R"({"on":true,"practice":false})"), std::string("value ") + kUnsupported);
  EXPECT_EQ(r.call("wake_status"), std::string("value ") + kUnsupported);
  EXPECT_EQ(r.call("wake_set", R"({"on":true,"practice":true})"), std::string("value ") + kUnsupported);
  EXPECT_EQ(r.all().size(), 1u) << "later sets emit nothing";
  EXPECT_EQ(r.call("wake_set", R"({"on":true})").rfind("error invalid args `practice`", 0), 0u);
  EXPECT_EQ(r.call("wake_clip", R"({"id":42})"), "error no clip kept for request 42");
  EXPECT_EQ(r.call("wake_clip", R"({"id":42})"), "error no clip kept for request 42");
}

TEST(WakeWord, ThePracticeSwitchIsOnOnlyWithTheWakeWord) {
  Road r;
  struct Row {
    const char* args;
    bool on, practice;
  };
  // Practice is stored as the two switches taken together, so on false with practice true stores
  // false for both. The rows share one Road, and the fourth shows that practice can come back
  // after it was cleared that way.
  const Row rows[] = {
      {R"({"on":true,"practice":true})", true, true},
      {R"({"on":false,"practice":true})", false, false},
      {R"({"on":true,"practice":false})", true, false},
      {R"({"on":true,"practice":true})", true, true},
      {R"({"on":false,"practice":false})", false, false},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(r.call("wake_set", row.args), std::string("value ") + kUnsupported) << row.args;
    EXPECT_EQ(r.d.wake_on.load(std::memory_order_seq_cst), row.on) << row.args;
    EXPECT_EQ(r.d.wake_practice.load(std::memory_order_seq_cst), row.practice) << row.args;
  }
}

TEST(WakeWord, ManyFirstRequestsAtOnceEmitOneStatus) {
  for (int round = 0; round < 10; ++round) {
    Road r;
    // Eight calls race to be the first request, half of them on and half off. A test of the flag
    // followed by a separate store would let two of them emit, so the rounds repeat the race ten
    // times.
    std::vector<std::future<std::string>> calls;
    for (int i = 0; i < 8; ++i)
      calls.push_back(std::async(std::launch::async, [&r, i] {
        // i is captured by value, because the loop moves on while the call runs.
        return r.call("wake_set", i % 2 ? R"({"on":true,"practice":false})" : R"({"on":false,"practice":false})");
      }));
    // All answers are collected before the events are read, so no call can still be about to emit.
    for (auto& c : calls) EXPECT_EQ(c.get(), std::string("value ") + kUnsupported);
    EXPECT_EQ(r.all(), std::vector<std::string>{std::string("wake-status ") + kUnsupported});
  }
}

// ---- The whole road ----

struct Wss {
  // The fake servers are given its address, so a test declares it before them. The same
  // certificate goes to the application as SpeechTrust.
  peers::TestCertificate certificate = peers::make_test_certificate();
};

// The order the pages hear, levels aside; the kept audio comes from its own thread, so it may
// be before or after the final text.
void expect_road(Road& r, bool early, uint64_t id, const std::string& text, const std::string& source) {
  // Both waits are needed: the final text and the kept audio come from different threads, and
  // either can be last. The checks below read the first event of each name, so a test calls this
  // for one dictation in a fresh Road.
  ASSERT_TRUE(r.wait_named("dictate-final"));
  ASSERT_TRUE(r.wait_named("dictate-kept"));
  std::vector<std::string> steps;
  for (auto& e : r.steps())
    if (e.rfind("dictate-kept ", 0) != 0) steps.push_back(e.substr(0, e.find(' ')));
  std::vector<std::string> expected = {"dictate-state", "dictate-state", "dictate-pressed"};
  // Expected where the service sent a preview before the end. The other roads script a final text
  // alone, and there an early event would be a failure.
  if (early) expected.push_back("dictate-early");
  expected.insert(expected.end(), {"dictate-state", "dictate-final"});
  EXPECT_EQ(steps, expected);
  auto states = r.named("dictate-state");
  ASSERT_EQ(states.size(), 3u);
  EXPECT_NE(states[0].find(R"("state":"opening")"), std::string::npos);
  EXPECT_NE(states[1].find(R"("state":"listening")"), std::string::npos);
  EXPECT_NE(states[2].find(R"("state":"writing")"), std::string::npos);
  EXPECT_NE(r.named("dictate-pressed")[0].find("\"source\":\"" + source + "\""), std::string::npos);
  const json final = json::parse(r.named("dictate-final")[0]);
  EXPECT_EQ(final["id"], id);
  EXPECT_EQ(final["text"], text);
  const json kept = json::parse(r.named("dictate-kept")[0]);
  // The history id ties the two events together; without it a page could not tell which text the
  // audio belongs to.
  EXPECT_EQ(kept["historyId"], final["historyId"]);
  EXPECT_EQ(kept["error"], nullptr);

  // Up to here the last state is "writing". The idle state comes when the page says it is done
  // with the text, not when the text arrives.
  EXPECT_EQ(r.call("dictate_settled", fmt::format(R"({{"id":{}}})", id)), "value null");
  EXPECT_NE(r.all().back().find(R"("state":"idle")"), std::string::npos) << r.all().back();

  // The heard record and the kept audio's, under one history id.
  const auto lines = lines_of(file_text(r.data.path / "dictations.jsonl"));
  // One line for the text and one for the audio, in either order since two threads write them. The
  // next lines look for the "heard" key to learn which is which.
  ASSERT_EQ(lines.size(), 2u);
  for (const auto& line : lines) EXPECT_EQ(json::parse(line)["id"], final["historyId"]) << line;
  const bool heard_first = json::parse(lines[0]).contains("heard");
  EXPECT_EQ(json::parse(lines[heard_first ? 0 : 1])["heard"], text);
  EXPECT_TRUE(json::parse(lines[heard_first ? 1 : 0]).contains("audio"));
}

TEST(DictationRoad, CtrlWinThroughSonioxToTheFinalText) {
  Wss wss;
  Road r;
  // Has to be managed before dictate_connect, which opens the wss connection that this certificate
  // vouches for.
  r.app.manage(std::make_shared<SpeechTrust>(SpeechTrust{wss.certificate.certificate_pem}));
  peers::FakeSoniox fake(&wss.certificate);
  const std::string preview = R"({"tokens":[{"text":"Hel","is_final":false}]})";
  // The two awaited frames are the configuration and the first audio. The preview "Hel" is not
  // final, so it causes the early event and must not end up in the text; the final answer waits
  // until the finalize request has arrived.
  fake.script({Step::await_frames(2), Step::text(preview), Step::await_text(kFinalize), Step::text(soniox_final("Hello there"))});
  r.arm();
  ASSERT_EQ(r.call("dictate_triggers", R"({"fnOn":true,"mice":[]})"), "value null");
  // Ctrl alone does nothing yet; Win completes the chord and starts the dictation.
  ASSERT_TRUE(r.keys->key_down(kCtrl));
  ASSERT_TRUE(r.keys->key_down(kWin));
  ASSERT_TRUE(r.wait_named("dictate-pressed"));
  // The masking key went out before the press.
  const auto batches = r.keys->sent_batches();
  ASSERT_EQ(batches.size(), 1u);
  ASSERT_EQ(batches[0].size(), 2u);
  EXPECT_EQ(batches[0][0].vk, kMaskingKey);
  EXPECT_EQ(batches[0][1].vk, kMaskingKey);
  ASSERT_EQ(r.call("dictate_connect", R"({"id":1,"ticket":)" + ticket_json("soniox", fake.url()) + R"(,"fallback":"en"})"),
            "value null");
  r.feed(3000);
  ASSERT_TRUE(r.wait_named("dictate-early"));
  r.clock.advance(1s);
  // Letting go of one key of the chord is enough to end it. Ctrl stays down until the end of the
  // test.
  ASSERT_TRUE(r.keys->key_up(kWin));
  expect_road(r, true, 1, "Hello there", "ctrl-win");
  const auto frames = fake.frames();
  ASSERT_GE(frames.size(), 3u);
  EXPECT_EQ(frames.front().kind, peers::FakeSpeechServer::Frame::Kind::text) << "the configuration";
  EXPECT_EQ(frames[1].kind, peers::FakeSpeechServer::Frame::Kind::binary);
  // The 1600 samples fed, two bytes each, arrive as one frame.
  EXPECT_EQ(frames[1].bytes.size(), 3200u);
  bool finalized = false;
  // Looked for in all frames instead of at a fixed place, as the number of frames before it is not
  // part of the check.
  for (const auto& f : frames) finalized |= f.bytes == kFinalize;
  EXPECT_TRUE(finalized);
  ASSERT_TRUE(r.keys->key_up(kCtrl));
}

std::string committed(const std::string& text) {
  return json{{"message_type", "committed_transcript"}, {"text", text}}.dump();
}

TEST(DictationRoad, AMouseButtonThroughElevenLabs) {
  Wss wss;
  Road r;
  r.app.manage(std::make_shared<SpeechTrust>(SpeechTrust{wss.certificate.certificate_pem}));
  peers::FakeElevenLabs fake(&wss.certificate);
  // No preview is scripted, so expect_road is told to expect no early event. The server answers
  // once the commit arrives, which the release of the button brings about.
  fake.script({Step::await_commit(), Step::text(committed("from the mouse"))});
  r.arm();
  ASSERT_EQ(r.call("dictate_triggers", R"({"fnOn":false,"mice":[4]})"), "value null");
  ASSERT_TRUE(r.keys->button_down(4));
  ASSERT_TRUE(r.wait_named("dictate-pressed"));
  EXPECT_EQ(r.keys->sent_batches().size(), 0u) << "no masking key for a mouse button";
  ASSERT_EQ(r.call("dictate_connect",
                   R"({"id":1,"ticket":)" + ticket_json("elevenlabs", fake.url()) + R"(,"fallback":"auto"})"),
            "value null");
  r.feed(3000);
  r.clock.advance(1s);
  ASSERT_TRUE(r.keys->button_up(4));
  expect_road(r, false, 1, "from the mouse", "mouse");
}

// The key-up of Win never reached the hooks: the key watch finds it up on two samples.
TEST(DictationRoad, ALostKeyUpIsCaughtByTheWatch) {
  Wss wss;
  Road r;
  r.app.manage(std::make_shared<SpeechTrust>(SpeechTrust{wss.certificate.certificate_pem}));
  peers::FakeSoniox fake(&wss.certificate);
  fake.script({Step::await_text(kFinalize), Step::text(soniox_final("caught"))});
  r.arm();
  ASSERT_EQ(r.call("dictate_triggers", R"({"fnOn":true,"mice":[]})"), "value null");
  ASSERT_TRUE(r.keys->key_down(kCtrl));
  ASSERT_TRUE(r.keys->key_down(kWin));
  ASSERT_TRUE(r.wait_named("dictate-pressed"));
  ASSERT_EQ(r.call("dictate_connect", R"({"id":1,"ticket":)" + ticket_json("soniox", fake.url()) + R"(,"fallback":"en"})"),
            "value null");
  r.feed(3000);
  r.clock.advance(1s);
  // Changes the state that a sample reads, without sending a key-up to the hooks. From here the
  // hooks still take Win for pressed, and the watch alone can find out.
  r.keys->set_key_state(kWin, false);
  // Each period the watch samples once; the second sample that sees Win up releases. How many
  // periods pass before the watch thread is next asleep depends on the machine's load, so only
  // a hang ends the loop.
  bool released = false;
  const auto hang = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  while (!released && std::chrono::steady_clock::now() < hang) {
    (void)r.clock.wait_for_sleepers(1, 50ms);
    // Time moves one period a turn. A larger jump would not stand in for the two separate samples
    // that the release needs.
    r.clock.advance(kKeyWatchPeriod);
    released = r.wait_named("dictate-state", 3, 20ms);  // opening, listening, writing
  }
  ASSERT_TRUE(released);
  expect_road(r, false, 1, "caught", "ctrl-win");
  // The watch has to clear the chord as well as end the dictation, although Ctrl is still down.
  EXPECT_FALSE(lock_dictate(key_state(), "key state")->chord);
}

}  // namespace
}  // namespace vesk::dictate
