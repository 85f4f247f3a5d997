#include "platform/audio/sim_audio.h"

#include <gtest/gtest.h>

#include <atomic>

#include "common/threads.h"

namespace vesk::platform {
namespace {

std::vector<std::string> ids(DeviceEnumerator& devices, Flow flow) {
  std::vector<std::string> out;
  auto list = devices.active_endpoints(flow);
  if (!list) return {"failed"};
  for (const auto& e : list.value()) out.push_back(e->id().value());
  return out;
}

TEST(SimAudio, EndpointsAppearAndVanishAndDefaultsFollowThem) {
  SimAudio audio;
  audio.add_endpoint(Flow::render, "spk", "Speakers");
  audio.add_endpoint(Flow::capture, "mic", "Microphone");
  audio.add_endpoint(Flow::render, "hdmi", std::nullopt);
  audio.set_default(Flow::render, Role::console, "spk");
  auto devices = audio.create_enumerator();
  ASSERT_TRUE(devices);
  auto& en = *devices.value();

  EXPECT_EQ(ids(en, Flow::render), (std::vector<std::string>{"spk", "hdmi"}));
  EXPECT_EQ(ids(en, Flow::capture), (std::vector<std::string>{"mic"}));
  auto spk = en.default_endpoint(Flow::render, Role::console);
  ASSERT_TRUE(spk);
  EXPECT_EQ(spk.value()->friendly_name().value(), "Speakers");
  // A role without a device, or a device of the other flow, is "element not found".
  auto calls = en.default_endpoint(Flow::render, Role::communications);
  ASSERT_FALSE(calls);
  EXPECT_EQ(calls.failure().code, kElementNotFound);
  audio.set_default(Flow::capture, Role::console, "spk");
  EXPECT_FALSE(en.default_endpoint(Flow::capture, Role::console));
  // A nameless endpoint fails its name read.
  auto list = en.active_endpoints(Flow::render);
  EXPECT_FALSE(list.value()[1]->friendly_name());

  audio.remove_endpoint("spk");
  EXPECT_EQ(ids(en, Flow::render), (std::vector<std::string>{"hdmi"}));
  EXPECT_FALSE(en.default_endpoint(Flow::render, Role::console));
  // The endpoint handed out earlier keeps its id, but its device is gone.
  EXPECT_EQ(spk.value()->id().value(), "spk");
  EXPECT_EQ(spk.value()->friendly_name().failure().code, kElementNotFound);
}

TEST(SimAudio, ScriptedFailuresCarryTheirCode) {
  SimAudio audio;
  audio.fail_create(WinFailure{0x800401F0, "CoInitialize has not been called."});
  auto none = audio.create_enumerator();
  ASSERT_FALSE(none);
  EXPECT_EQ(win_failure_text(none.failure()), "CoInitialize has not been called. (0x800401F0)");
  audio.fail_create(std::nullopt);
  auto devices = audio.create_enumerator();
  ASSERT_TRUE(devices);
  audio.fail_enumeration(WinFailure{0x88890004, ""});
  auto list = devices.value()->active_endpoints(Flow::render);
  ASSERT_FALSE(list);
  EXPECT_EQ(win_failure_text(list.failure()), "0x88890004");
}

TEST(SimAudio, AHangingEnumerationAnswersOnlyWhenItsTimeHasPassed) {
  FakeClock clock;
  SimAudio audio(clock);
  audio.add_endpoint(Flow::render, "spk", "Speakers");
  audio.hang_enumeration(seconds(2));
  auto devices = audio.create_enumerator();
  ASSERT_TRUE(devices);
  std::atomic<size_t> found{99};
  auto t = spawn_named("hang-probe", [&] {
    auto list = devices.value()->active_endpoints(Flow::render);
    found.store(list ? list.value().size() : 0, std::memory_order_seq_cst);
  });
  ASSERT_TRUE(t);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(milliseconds(1999));
  EXPECT_EQ(found.load(std::memory_order_seq_cst), 99u);
  clock.advance(milliseconds(1));
  t->join();
  EXPECT_EQ(found.load(std::memory_order_seq_cst), 1u);
}

}  // namespace
}  // namespace vesk::platform
