// The input-device simulation: its devices are SimAudio's capture endpoints, and its streams
// deliver what the test feeds on a capture thread of their own.
#include "platform/audio/sim_input_devices.h"

#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <mutex>

#include "common/threads.h"
#include "platform/audio/sim_audio.h"

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

struct Devices {
  FakeClock clock;
  std::shared_ptr<SimAudio> audio = std::make_shared<SimAudio>(clock);
  SimInputDevices inputs{audio, clock};
};

std::vector<std::string> names(InputHost& host) {
  std::vector<std::string> out;
  for (auto& d : host.input_devices()) {
    auto n = d->name();
    out.push_back(n ? *n : "unreadable");
  }
  return out;
}

TEST(SimInputDevices, AreTheCaptureEndpointsWithTheirNamesAndDefault) {
  Devices d;
  d.audio->add_endpoint(Flow::render, "spk", "Speakers");
  d.audio->add_endpoint(Flow::capture, "mic", "Microphone");
  d.audio->add_endpoint(Flow::capture, "anon", std::nullopt);
  EXPECT_EQ(names(d.inputs), (std::vector<std::string>{"Microphone", "unreadable"}));
  EXPECT_EQ(d.inputs.default_input_device(), nullptr);
  d.audio->set_default(Flow::capture, Role::console, "mic");
  ASSERT_NE(d.inputs.default_input_device(), nullptr);
  EXPECT_EQ(d.inputs.default_input_device()->name().value(), "Microphone");
  // A failed enumeration is an empty list; the default is asked apart.
  d.audio->fail_enumeration(WinFailure{0x88890008, ""});
  EXPECT_TRUE(d.inputs.input_devices().empty());
  EXPECT_NE(d.inputs.default_input_device(), nullptr);
  d.audio->fail_enumeration(std::nullopt);
  d.audio->remove_endpoint("mic");
  EXPECT_EQ(d.inputs.default_input_device(), nullptr);
}

TEST(SimInputDevices, ScriptedConfigurationsAndFailures) {
  Devices d;
  d.audio->add_endpoint(Flow::capture, "mic", "Microphone");
  auto device = d.inputs.input_devices().at(0);
  // Unscripted: shared mode's usual 48 kHz stereo float.
  auto plain = device->default_input_config();
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->channels, 2);
  EXPECT_EQ(plain->sample_rate, 48000u);
  EXPECT_EQ(plain->format, SampleFormat::F32);

  SimInputDevices::Script s;
  s.config = std::string("no format");
  d.inputs.script("mic", s);
  EXPECT_EQ(device->default_input_config().error(), "no format");

  s.config = InputConfig{1, 16000, SampleFormat::I16};
  s.build_failure = "in use";
  d.inputs.script("mic", s);
  auto noop16 = [](std::span<const int16_t>) {};
  auto noop_error = [](const std::string&) {};
  EXPECT_EQ(device->build_input_stream_i16({1, 16000}, noop16, noop_error).error(), "in use");

  s.build_failure.reset();
  s.start_failure = "denied";
  d.inputs.script("mic", s);
  // Only the device's own configuration builds.
  EXPECT_FALSE(device->build_input_stream_i16({2, 16000}, noop16, noop_error));
  EXPECT_FALSE(device->build_input_stream_f32({1, 16000}, [](std::span<const float>) {}, noop_error));
  auto stream = device->build_input_stream_i16({1, 16000}, noop16, noop_error);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream.value()->play().error(), "denied");
  EXPECT_EQ(d.inputs.playing_streams("mic"), 0u);

  d.audio->remove_endpoint("mic");
  EXPECT_FALSE(device->default_input_config());
}

TEST(SimInputDevices, OpeningTakesItsDelayOnTheClock) {
  Devices d;
  d.audio->add_endpoint(Flow::capture, "mic", "Microphone");
  SimInputDevices::Script s;
  s.config = InputConfig{1, 16000, SampleFormat::I16};
  s.open_delay = 300ms;
  d.inputs.script("mic", s);
  auto device = d.inputs.input_devices().at(0);
  auto building = std::async(std::launch::async, [&] {
    return device->build_input_stream_i16({1, 16000}, [](std::span<const int16_t>) {}, [](const std::string&) {});
  });
  ASSERT_TRUE(d.clock.wait_for_sleepers(1));
  EXPECT_EQ(d.clock.sleeps(), (std::vector<Nanos>{300ms}));
  d.clock.advance(300ms);
  EXPECT_TRUE(building.get());
}

TEST(SimInputDevices, StreamsDeliverFedBuffersInOrderOnTheirCaptureThreadUntilDropped) {
  Devices d;
  d.audio->add_endpoint(Flow::capture, "mic", "Microphone");
  SimInputDevices::Script s;
  s.config = InputConfig{2, 44100, SampleFormat::I16};
  d.inputs.script("mic", s);
  auto device = d.inputs.input_devices().at(0);

  std::mutex mutex;
  std::vector<std::vector<int16_t>> buffers;
  std::vector<std::string> events;
  auto built = device->build_input_stream_i16(
      {2, 44100},
      [&](std::span<const int16_t> b) {
        std::lock_guard<std::mutex> l(mutex);
        buffers.emplace_back(b.begin(), b.end());
        events.push_back("data on " + current_thread_name());
      },
      [&](const std::string& text) {
        std::lock_guard<std::mutex> l(mutex);
        events.push_back(text + " on " + current_thread_name());
      });
  ASSERT_TRUE(built);
  EXPECT_FALSE(d.inputs.feed("mic", std::vector<int16_t>{1, 2})) << "not playing yet";
  ASSERT_TRUE(built.value()->play());
  EXPECT_EQ(d.inputs.playing_streams("mic"), 1u);
  EXPECT_FALSE(d.inputs.feed("mic", std::vector<float>{0.5f})) << "the stream reads 16-bit samples";
  EXPECT_TRUE(d.inputs.feed("mic", std::vector<int16_t>{1, 2, 3, 4}));
  EXPECT_TRUE(d.inputs.fail_stream("mic", "unplugged"));
  EXPECT_TRUE(d.inputs.feed("mic", std::vector<int16_t>{5, 6}));
  ASSERT_TRUE(d.inputs.wait_delivered("mic"));
  {
    std::lock_guard<std::mutex> l(mutex);
    EXPECT_EQ(buffers, (std::vector<std::vector<int16_t>>{{1, 2, 3, 4}, {5, 6}}));
    EXPECT_EQ(events, (std::vector<std::string>{"data on audio-capture", "unplugged on audio-capture",
                                                "data on audio-capture"}));
  }
  built.value().reset();
  EXPECT_EQ(d.inputs.playing_streams("mic"), 0u);
  EXPECT_FALSE(d.inputs.feed("mic", std::vector<int16_t>{7, 8}));
  std::lock_guard<std::mutex> l(mutex);
  EXPECT_EQ(buffers.size(), 2u);
}

TEST(SimInputDevices, DroppingAStreamWaitsForTheCallbackThatRuns) {
  Devices d;
  d.audio->add_endpoint(Flow::capture, "mic", "Microphone");
  SimInputDevices::Script s;
  s.config = InputConfig{1, 16000, SampleFormat::F32};
  d.inputs.script("mic", s);
  auto device = d.inputs.input_devices().at(0);
  std::promise<void> inside;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> returned{false};
  auto built = device->build_input_stream_f32(
      {1, 16000},
      [&](std::span<const float>) {
        inside.set_value();
        released.wait();
        returned.store(true, std::memory_order_seq_cst);
      },
      [](const std::string&) {});
  ASSERT_TRUE(built && built.value()->play());
  ASSERT_TRUE(d.inputs.feed("mic", std::vector<float>{0.1f}));
  inside.get_future().wait();
  auto dropper = spawn_named("test-drop", [&] {
    built.value().reset();
    // Whatever the order of the threads, the callback has returned by now.
    EXPECT_TRUE(returned.load(std::memory_order_seq_cst));
  });
  ASSERT_TRUE(dropper);
  release.set_value();
  dropper->join();
}

}  // namespace
}  // namespace vesk::platform
