/*
 * Checks the short texts that describe the machine: the Windows version read from the registry,
 * the list of sound outputs with their defaults, and the words for how long a rebuild took.
 * Simulated registry and audio stand in for the system, and the tables compare whole strings, so
 * punctuation and spacing count too. The enumerator's hang runs on a fake clock shared by the
 * audio, the caller and the helper thread; both threads must be asleep on it before the test moves
 * time.
 */
#include "capture/machine.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>

#include "common/threads.h"
#include "platform/audio/sim_audio.h"
#include "platform/system/sim_registry.h"

namespace vesk::capture {
namespace {

using platform::Flow;
using platform::RegistryRoot;
using platform::Role;
using platform::SimAudio;
using platform::SimRegistry;

constexpr const char* kKey = R"(SOFTWARE\Microsoft\Windows NT\CurrentVersion)";

TEST(MachineFacts, WindowsVersionFromTheRegistry) {
  struct Row {
    std::optional<std::string> build, display, release;
    std::optional<uint32_t> ubr;
    std::string expected;
  };
  const std::string long_text(64, 'x');  // does not fit the read buffer: missing
  // Build 22000 is where the name changes from Windows 10 to 11, so 21999 stands just below it.
  // DisplayVersion wins over ReleaseId, which steps in when the former is missing or too long to
  // read. The build must be a whole number that fits 32 bits: a leading plus is accepted, but a
  // trailing space, a minus sign or 4294967296 (2 to the power 32) gives an empty text, whatever
  // the other values say.
  const Row rows[] = {
      {"22631", "23H2", std::nullopt, 4037, "Windows 11 23H2 (22631.4037)"},
      {"19041", std::nullopt, std::nullopt, std::nullopt, "Windows 10 (19041)"},
      {"19045", std::nullopt, std::nullopt, 3803, "Windows 10 (19045.3803)"},
      {"19042", std::nullopt, "2009", 1466, "Windows 10 2009 (19042.1466)"},
      {"22000", "21H2", "2009", std::nullopt, "Windows 11 21H2 (22000)"},
      {"21999", long_text, "2009", std::nullopt, "Windows 10 2009 (21999)"},
      {"+22621", "22H2", std::nullopt, 0, "Windows 11 22H2 (22621.0)"},
      {"abc", "23H2", std::nullopt, 4037, ""},
      {"", "23H2", std::nullopt, 4037, ""},
      {"-1", std::nullopt, std::nullopt, std::nullopt, ""},
      {"4294967296", std::nullopt, std::nullopt, std::nullopt, ""},
      {"22631 ", std::nullopt, std::nullopt, std::nullopt, ""},
      {std::nullopt, "23H2", std::nullopt, 4037, ""},
      {long_text, std::nullopt, std::nullopt, std::nullopt, ""},
  };
  for (const auto& r : rows) {
    SimRegistry reg;
    auto put = [&](const char* name, const std::optional<std::string>& v) {
      // A missing value is not written at all, which keeps it apart from a value that is there but
      // empty; the rows hold both for the build.
      if (v) reg.set_text(RegistryRoot::local_machine, kKey, name, *v);
    };
    put("CurrentBuild", r.build);
    put("DisplayVersion", r.display);
    put("ReleaseId", r.release);
    // Tested for presence, not for zero: a UBR of 0 is written and shows up as ".0".
    if (r.ubr) reg.set_dword(RegistryRoot::local_machine, kKey, "UBR", *r.ubr);
    EXPECT_EQ(windows_version_text(reg), r.expected) << r.build.value_or("(no build)");
  }
  // UBR stored as text is not a DWORD and is left out.
  SimRegistry reg;
  reg.set_text(RegistryRoot::local_machine, kKey, "CurrentBuild", "22631");
  reg.set_text(RegistryRoot::local_machine, kKey, "UBR", "4037");
  EXPECT_EQ(windows_version_text(reg), "Windows 11 (22631)");
}

// A name of nullopt is an endpoint whose name cannot be read; it is listed as "?" so that the
// output itself still appears.
struct Output {
  std::string id;
  std::optional<std::string> name;
};

TEST(MachineFacts, SoundOutputsAreListedWithTheirDefaults) {
  const std::string long_name(150, 'n');
  // 160 + 3 + 150 + 3 + 150 characters; "·" and "…" count as one character each, though
  // they take two and three bytes.
  const std::string cut = long_name + " [default] · " + long_name + " · " + std::string(84, 'n') + "…";
  struct Row {
    const char* what;
    std::vector<Output> outputs;
    std::optional<std::string> console, calls;
    std::string expected;
  };
  // In the cut row, " [default]" brings the first name to 160 characters, and with two separators
  // and the second name that makes 316. 84 characters of the third name fill up the 400, and the
  // ellipsis comes after them as the 401st. A text of exactly 400 gets no ellipsis.
  const Row rows[] = {
      {"both defaults on one", {{"a", "Speakers"}}, "a", "a", "Speakers [default] [calls]"},
      {"joined in the enumerator's order",
       {{"a", "Speakers"}, {"b", "Headset"}, {"c", "Monitor «HDMI»"}},
       "a", "b", "Speakers [default] · Headset [calls] · Monitor «HDMI»"},
      {"a name that cannot be read", {{"a", std::nullopt}, {"b", "Headset"}}, "b", std::nullopt,
       "? · Headset [default]"},
      {"no defaults", {{"a", "Speakers"}}, std::nullopt, std::nullopt, "Speakers"},
      {"no outputs", {}, std::nullopt, std::nullopt, ""},
      {"cut at 400 characters", {{"a", long_name}, {"b", long_name}, {"c", long_name}}, "a", std::nullopt,
       cut},
      {"exactly 400 characters stay whole", {{"a", std::string(400, 'x')}}, std::nullopt, std::nullopt,
       std::string(400, 'x')},
  };
  for (const auto& r : rows) {
    // New for each row, so endpoints and defaults do not carry over into the next.
    auto audio = std::make_shared<SimAudio>();
    for (const auto& o : r.outputs) audio->add_endpoint(Flow::render, o.id, o.name);
    audio->add_endpoint(Flow::capture, "mic", "Microphone");  // inputs are not outputs
    audio->set_default(Flow::render, Role::console, r.console);
    audio->set_default(Flow::render, Role::communications, r.calls);
    EXPECT_EQ(describe_outputs(audio), r.expected) << r.what;
  }
}

TEST(MachineFacts, SoundOutputsAreEmptyWhenCoreAudioFails) {
  auto audio = std::make_shared<SimAudio>();
  audio->add_endpoint(Flow::render, "a", "Speakers");
  audio->fail_create(platform::WinFailure{0x80040154, "Class not registered"});
  EXPECT_EQ(describe_outputs(audio), "");
  // Creation has to work again before the second check, or the call would stop there and the
  // enumeration failure would not be reached.
  audio->fail_create(std::nullopt);
  audio->fail_enumeration(platform::WinFailure{0x88890004, ""});
  EXPECT_EQ(describe_outputs(audio), "");
}

TEST(MachineFacts, AHangingEnumeratorIsGivenUpAfterOneSecond) {
  FakeClock clock;
  auto audio = std::make_shared<SimAudio>(clock);
  audio->add_endpoint(Flow::render, "a", "Speakers");
  // Longer than the one second the caller is ready to wait, so the answer has to come from giving
  // up and not from the enumerator.
  audio->hang_enumeration(seconds(2));
  const Nanos asked = clock.instant();
  // Carries the text together with the fake time at which the caller got it, read on the caller's
  // own thread before the test moves the clock again.
  std::promise<std::pair<std::string, Nanos>> answer;
  auto done = answer.get_future();
  auto caller = spawn_named("stop", [&] {
    std::string text = describe_outputs(audio, clock);
    answer.set_value({text, clock.instant()});
  });
  ASSERT_TRUE(caller);
  // The caller waits on the clock and "vesk-outputs" sleeps in the enumerator.
  ASSERT_TRUE(clock.wait_for_sleepers(2));
  auto names = running_thread_names();
  EXPECT_NE(std::find(names.begin(), names.end(), "vesk-outputs"), names.end());
  // Two half steps reach the limit exactly. If the caller gave up at the first, its stamp would be
  // 0.5 s after the question and the check for one second would fail.
  clock.advance(milliseconds(500));
  clock.advance(milliseconds(500));
  // Waits in real time, since the woken thread still has to be scheduled; the minute is a bound
  // for a failing run, not part of what is measured.
  ASSERT_EQ(done.wait_for(std::chrono::minutes(1)), std::future_status::ready);
  auto [text, at] = done.get();
  caller->join();
  EXPECT_EQ(text, "");
  EXPECT_EQ(at - asked, seconds(1));

  // The enumerator finishes later into nothing, and its thread ends.
  clock.advance(seconds(1));
  // The fake clock now stands at 2 s, where the hang ends. The thread's exit is up to the
  // operating system, so its name is polled for against a real deadline.
  auto deadline = std::chrono::steady_clock::now() + std::chrono::minutes(1);
  bool gone = false;
  while (!gone && std::chrono::steady_clock::now() < deadline) {
    names = running_thread_names();
    gone = std::find(names.begin(), names.end(), "vesk-outputs") == names.end();
    if (!gone) std::this_thread::yield();
  }
  EXPECT_TRUE(gone);
}

TEST(MachineFacts, RebuildTimingIsWorded) {
  struct Row {
    RebuildTiming timing;
    std::string expected;
  };
  // Each row gives the teardown seconds, its slowest named step, the opening seconds, the number
  // of attempts and the wait for the first sample. Times are rounded to two decimals: 2.346
  // becomes 2.35s and 0.004 becomes 0.00s. The attempts are mentioned for 3 but not for 1. With 0
  // attempts the numbers are left aside and the text says that the cause is not known.
  const Row rows[] = {
      {{0.5, std::nullopt, 1.2, 1, std::nullopt},
       ": 0.50s tearing the dead capture down, 1.20s opening the replacement (nothing here measures what the device "
       "took)"},
      {{2.346, RebuildTiming::Step{1.999, "stopping the microphone"}, 0.004, 3, 0.75},
       ": 2.35s tearing the dead capture down (2.00s of it stopping the microphone), 0.00s opening the replacement "
       "over 3 attempts, 0.75s of that starting the device and waiting for its first sample"},
      {{0.5, std::nullopt, 1.2, 0, 0.3},
       "; what it went on is not known — the sound was back before the rebuild could be booked"},
  };
  for (const auto& r : rows) {
    // The words are appended to a sentence already begun, so the expected text starts with a colon
    // or a semicolon and the first part must stay untouched.
    std::string text = "the microphone moved to Headset";
    last_machine_word(text, r.timing);
    EXPECT_EQ(text, "the microphone moved to Headset" + r.expected);
  }
}

}  // namespace
}  // namespace vesk::capture
