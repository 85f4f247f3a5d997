// 100 dictations down the whole road on the real clock: Ctrl+Win on the simulated keyboard,
// the simulated microphone, `dictate_connect` to the fake Soniox over wss on loopback, the
// release of Win and the final text. For each one it measures, in the same run:
// - ours and theirs: from the key release to `dictate-final`;
// - the fake's own part: from its reading the finalize message to its final message written.
// Our share is the first less the second. Goal: our share is at most 30 ms, the worst of the
// hundred included.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "common/json.h"
#include "platform/audio/sim_input_devices.h"
#include "platform/input/sim_input.h"
#include "platform/system/sim_sound.h"
#include "src/dictate/devices.h"
#include "src/dictate/hooks.h"
#include "src/dictate/stream.h"
#include "tests/peers/soniox_server.h"
#include "tests/peers/test_certificate.h"
#include "tests/src/command_shell.h"
#include "tests/src/dictation/temp_history.h"

namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;
using Step = vesk::peers::FakeSpeechServer::Step;
namespace in = vesk::platform;

// Drives one application through repeated press, connect, feed, release and settle rounds, and
// reads every moment on the same steady clock so the intervals can be subtracted. The observer in
// main appends each emit to Heard, and main blocks on Heard between steps, which keeps the rounds
// from overlapping. The fake's frames and sends are picked out by connection number, taken to be
// the round plus one, so a round must open exactly one connection. A step that fails ends the run
// with exit code 1; a missed goal gives 2.
constexpr int kDictations = 100;
constexpr double kGoalMs = 30.0;
// Longer than the shortest press that still counts as a dictation.
constexpr auto kHold = 600ms;
const std::string kFinalize = R"({"type":"finalize"})";

double ms(Steady::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

// The events the pages hear, with the moment each was emitted.
struct Heard {
  // Guards events, which the emit observer writes and wait reads.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::pair<std::string, Steady::time_point>> events;

  // Returns the moment of the latest matching event since the last clear, or nothing once the
  // limit passes.
  std::optional<Steady::time_point> wait(const std::string& name, std::chrono::milliseconds limit = 10s) {
    std::unique_lock<std::mutex> l(mutex);
    std::optional<Steady::time_point> at;
    // The predicate is tested before the first sleep, so an event emitted before this call still
    // counts.
    changed.wait_for(l, limit, [&] {
      for (auto& [event, when] : events)
        if (event == name) at = when;
      return at.has_value();
    });
    return at;
  }
  // Must run before the keys go down: a dictate-pressed left from the round before would satisfy
  // the next wait at once.
  void clear() {
    std::lock_guard<std::mutex> l(mutex);
    events.clear();
  }
};

struct Spread {
  double median = 0, worst = 0;
};
// Sorts its own copy, so the caller's rounds stay in order. With 100 values the median is index
// 50, the upper of the two middle ones. Needs at least one value.
Spread spread(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return {v[v.size() / 2], v.back()};
}

// Prints the round counted from one, so set-up failures, which pass 0, show as dictation 1.
int fail(const char* what, int round) {
  std::fprintf(stderr, "dictation %d: %s\n", round + 1, what);
  return 1;
}

}  // namespace

int main() {
  vesk::dictation::testing::TempFolder data;
  Heard heard;  // outlives the application, whose emits it hears
  // Set before the shell is built, so whatever reads it during construction already finds the
  // temporary folder.
  setenv("VESK_DATA_DIR", data.path.c_str(), 1);
  vesk::Clock& clock = vesk::system_clock();
  vesk::app::testing::CommandShell::Options options;
  options.clock = &clock;
  vesk::app::testing::CommandShell shell(options);
  vesk::shell::App& app = *shell.app;
  auto keys = std::make_shared<in::SimInput>(clock);
  auto inputs = std::make_shared<in::SimInputDevices>(shell.audio, clock);
  app.manage(std::make_shared<vesk::dictate::KeyInput>(vesk::dictate::KeyInput{keys}));
  app.manage(std::make_shared<vesk::dictate::DictationDevices>(
      vesk::dictate::DictationDevices{inputs, std::make_shared<in::SimSoundPlayer>(clock)}));
  shell.audio->add_endpoint(in::Flow::capture, "mic", "Mic");
  in::SimInputDevices::Script script;
  script.config = in::InputConfig{1, 16000, in::SampleFormat::I16};
  inputs->script("mic", script);
  shell.audio->set_default(in::Flow::capture, in::Role::console, "mic");

  const auto certificate = vesk::peers::make_test_certificate();
  app.manage(std::make_shared<vesk::dictate::SpeechTrust>(vesk::dictate::SpeechTrust{certificate.certificate_pem}));
  vesk::peers::FakeSoniox fake(&certificate);
  const std::string final_message =
      vesk::json{{"tokens", vesk::json::array({{{"text", "Hello there"}, {"is_final", true}},
                                               {{"text", "<fin>"}, {"is_final", true}}})}}
          .dump();
  fake.script({Step::await_text(kFinalize), Step::text(final_message)});
  // Index into the script above, counted from zero: 0 awaits the finalize, 1 sends the final text.
  // It must follow any change to the script's order.
  constexpr size_t kFinalStep = 1;

  app.observe_emits([&heard](const vesk::shell::Emitted& e) {
    // Taken before the lock, so time spent waiting for the mutex is not added to the event's
    // moment.
    const auto now = Steady::now();
    std::lock_guard<std::mutex> l(heard.mutex);
    heard.events.emplace_back(e.event, now);
    heard.changed.notify_all();
  });
  auto call = [&](const std::string& command, const std::string& args) {
    return vesk::app::testing::said(shell.call(command, args));
  };
  if (call("dictate_arm", R"({"on":true})") != "value true") return fail("the triggers did not arm", 0);
  if (call("dictate_triggers", R"({"fnOn":true,"mice":[]})") != "value null") return fail("no Ctrl+Win", 0);
  // Already serialized JSON, spliced unquoted into the dictate_connect arguments as a nested
  // object.
  const std::string ticket =
      vesk::json{{"engine", "soniox"}, {"key", "k-3f9a2c7d41b8e605"}, {"url", fake.url()}}.dump();

  std::vector<double> whole, theirs, ours, going, coming;
  for (int round = 0; round < kDictations; ++round) {
    const size_t connection = size_t(round) + 1;
    heard.clear();
    if (!keys->key_down(in::kVkLControl) || !keys->key_down(in::kVkLWin)) return fail("the keys went unheard", round);
    if (!heard.wait("dictate-pressed")) return fail("no dictate-pressed", round);
    const std::string id = std::to_string(round + 1);
    if (call("dictate_connect", R"({"id":)" + id + R"(,"ticket":)" + ticket + R"(,"fallback":"en"})") != "value null")
      return fail("dictate_connect refused", round);
    // 1600 samples at 16 kHz mono are 100 ms of sound.
    if (!inputs->feed("mic", std::vector<int16_t>(1600, 3000)) || !inputs->wait_delivered("mic"))
      return fail("the microphone took no audio", round);
    // The socket is up and the audio through: only the release's own road is timed.
    const bool streaming = fake.wait_until([connection](const auto&, const auto& frames) {
      for (const auto& f : frames)
        if (f.connection == connection && f.kind == vesk::peers::FakeSpeechServer::Frame::Kind::binary) return true;
      return false;
    });
    if (!streaming) return fail("the fake got no audio", round);
    clock.sleep_for(kHold);

    // Read before key_up, so the handling of the key itself counts in our share.
    const auto released = Steady::now();
    if (!keys->key_up(in::kVkLWin)) return fail("the release went unheard", round);
    // Ctrl is still down here: letting go of Win alone has to end the dictation.
    const auto final_at = heard.wait("dictate-final");
    if (!final_at) return fail("no dictate-final", round);
    if (!keys->key_up(in::kVkLControl)) return fail("Ctrl's release went unheard", round);

    std::optional<Steady::time_point> finalize_read, final_written;
    for (const auto& f : fake.frames())
      if (f.connection == connection && f.bytes == kFinalize) finalize_read = f.received;
    for (const auto& s : fake.sent())
      if (s.connection == connection && s.step == kFinalStep) final_written = s.at;
    if (!finalize_read || !final_written) return fail("the fake kept no times", round);
    whole.push_back(ms(*final_at - released));
    theirs.push_back(ms(*final_written - *finalize_read));
    // Equals going plus coming. With the release at 0 ms, finalize read at 2, final written at 3
    // and dictate-final at 7, whole is 7, theirs 1 and ours 6, which is 2 + 4.
    ours.push_back(whole.back() - theirs.back());
    going.push_back(ms(*finalize_read - released));
    coming.push_back(ms(*final_at - *final_written));

    // Awaited before settling, and so before the next clear, so that this round's event cannot
    // land in the next round's list.
    if (!heard.wait("dictate-kept")) return fail("no dictate-kept", round);
    if (call("dictate_settled", R"({"id":)" + id + "}") != "value null") return fail("dictate_settled refused", round);
  }
  (void)call("dictate_arm", R"({"on":false})");
  // Locals are destroyed in reverse order, the fake before the shell, so the threads are stopped
  // here while both still exist.
  shell.app->state<vesk::dictate::Dictate>().threads.stop();

  // Each spread is sorted separately, so the printed medians and worsts of the parts need not add
  // up to those of the whole.
  const Spread w = spread(whole), t = spread(theirs), o = spread(ours), g = spread(going), c = spread(coming);
  std::printf("%d dictations, Ctrl+Win to dictate-final over wss on loopback\n"
              "release to dictate-final: median %.2f ms, worst %.2f ms\n"
              "the fake, finalize to final: median %.2f ms, worst %.2f ms\n"
              "our share: median %.2f ms, worst %.2f ms (goal <= %.0f ms)\n"
              "  of which release to finalize read: median %.2f ms, worst %.2f ms\n"
              "  and final written to dictate-final: median %.2f ms, worst %.2f ms\n",
              kDictations, w.median, w.worst, t.median, t.worst, o.median, o.worst, kGoalMs, g.median, g.worst,
              c.median, c.worst);
  // Compares the unrounded value: a worst of 30.004 ms prints as 30.00 and still returns 2.
  return o.worst <= kGoalMs ? 0 : 2;
}
