// The input-device simulation: its devices are SimAudio's capture endpoints, and its streams
// deliver what the test feeds on a capture thread of their own.
#include "platform/audio/sim_input_devices.h"

#include <cmath>

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>
#include <numbers>
#include <optional>

#include "common/threads.h"
#include "platform/audio/audio_input_devices.h"
#include "platform/audio/sim_audio.h"

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;

// Audio and inputs share one FakeClock, so a scripted delay ends only when the test advances it.
// The clock is declared first because the other two are built from it, and so it is also destroyed
// last.
struct Devices {
  FakeClock clock;
  std::shared_ptr<SimAudio> audio = std::make_shared<SimAudio>(clock);
  SimInputDevices inputs{audio, clock};
};

// A device whose name cannot be read keeps its place in the list as "unreadable", so a test sees
// both the order and the number of devices.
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
  // Having a capture endpoint is not enough: there is no default until set_default names one.
  EXPECT_EQ(d.inputs.default_input_device(), nullptr);
  d.audio->set_default(Flow::capture, Role::console, "mic");
  ASSERT_NE(d.inputs.default_input_device(), nullptr);
  EXPECT_EQ(d.inputs.default_input_device()->name().value(), "Microphone");
  // A failed enumeration is an empty list; the default is asked apart.
  d.audio->fail_enumeration(WinFailure{0x88890008, ""});
  EXPECT_TRUE(d.inputs.input_devices().empty());
  EXPECT_NE(d.inputs.default_input_device(), nullptr);
  d.audio->fail_enumeration(std::nullopt);
  // Enumeration works again by now, so the null default below comes from the endpoint being gone.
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
  // The config holds either a configuration or an error text; a text makes default_input_config
  // fail with exactly that.
  s.config = std::string("no format");
  d.inputs.script("mic", s);
  // The device was fetched before the script was set and still follows it, so a test may rescript
  // a device it already holds.
  EXPECT_EQ(device->default_input_config().error(), "no format");

  s.config = InputConfig{1, 16000, SampleFormat::I16};
  // The build below asks for the scripted shape and type, so the error it gets can only be this
  // one and not a mismatch.
  s.build_failure = "in use";
  d.inputs.script("mic", s);
  auto noop16 = [](std::span<const int16_t>) {};
  auto noop_error = [](const std::string&) {};
  EXPECT_EQ(device->build_input_stream_i16({1, 16000}, noop16, noop_error).error(), "in use");

  // A build failure left in place would hide the start failure, which shows only once a stream has
  // been built and play is called.
  s.build_failure.reset();
  s.start_failure = "denied";
  d.inputs.script("mic", s);
  // Only the device's own configuration builds.
  EXPECT_FALSE(device->build_input_stream_i16({2, 16000}, noop16, noop_error));
  // Here the shape is right and the sample type is wrong; the line above has the right type and
  // one channel too many.
  EXPECT_FALSE(device->build_input_stream_f32({1, 16000}, [](std::span<const float>) {}, noop_error));
  auto stream = device->build_input_stream_i16({1, 16000}, noop16, noop_error);
  ASSERT_TRUE(stream);
  EXPECT_EQ(stream.value()->play().error(), "denied");
  // A stream whose start was refused is not counted as playing.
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
  // The build sleeps on the fake clock, so it needs a thread of its own: on this one, nothing
  // would be left to advance the clock.
  auto building = std::async(std::launch::async, [&] {
    return device->build_input_stream_i16({1, 16000}, [](std::span<const int16_t>) {}, [](const std::string&) {});
  });
  // Advancing before the build sleeps would spend the 300 ms too early; the build would then sleep
  // for a further 300 ms that never pass, and get() would hang.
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

  // The callbacks fill these on the capture thread while the test reads them, hence the mutex.
  // They are declared before the stream, so that the stream is destroyed first if an assertion
  // leaves the test early.
  std::mutex mutex;
  std::vector<std::vector<int16_t>> buffers;
  std::vector<std::string> events;
  auto built = device->build_input_stream_i16(
      {2, 44100},
      [&](std::span<const int16_t> b) {
        std::lock_guard<std::mutex> l(mutex);
        // A span does not own its samples, so they are copied out for the comparison later on.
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
  // The error queues between the two buffers and does not end the stream: the feed after it is
  // still accepted, and the events below keep this order.
  EXPECT_TRUE(d.inputs.fail_stream("mic", "unplugged"));
  EXPECT_TRUE(d.inputs.feed("mic", std::vector<int16_t>{5, 6}));
  // A true from feed means the buffer was accepted, not that the callback has run, so the test
  // waits before it looks.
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
  // The callback sets the first promise once it is running and then blocks on the second, which
  // holds it in place for as long as the test needs.
  std::promise<void> inside;
  std::promise<void> release;
  auto released = release.get_future().share();
  std::atomic<bool> returned{false};
  auto built = device->build_input_stream_f32(
      {1, 16000},
      [&](std::span<const float>) {
        // A promise can be set only once, so this test must feed a single buffer; a second call
        // would throw on the capture thread.
        inside.set_value();
        released.wait();
        returned.store(true, std::memory_order_seq_cst);
      },
      [](const std::string&) {});
  ASSERT_TRUE(built && built.value()->play());
  ASSERT_TRUE(d.inputs.feed("mic", std::vector<float>{0.1f}));
  // Without this wait the stream could be dropped before its callback began, and the drop would
  // have nothing to wait for.
  inside.get_future().wait();
  // The drop blocks until the callback returns, and the callback waits for the release given
  // below. Both on one thread would deadlock.
  auto dropper = spawn_named("test-drop", [&] {
    built.value().reset();
    // Whatever the order of the threads, the callback has returned by now.
    EXPECT_TRUE(returned.load(std::memory_order_seq_cst));
  });
  ASSERT_TRUE(dropper);
  release.set_value();
  dropper->join();
}

// The layer over core audio, on the simulation: what a device mixes reaches the callback in the
// stream's type, and a device that goes fails its stream once.
TEST(CoreAudioInputs, HandTheDevicesSamplesToTheCallbackInTheStreamsType) {
  struct Row {
    const char* what;
    WaveFormat mix;
    // Picks the stream type the test asks for, independently of the mix, so that conversions in
    // both directions are covered.
    bool reads_f32;
    std::optional<SampleFormat> offered;  // none: the configuration is refused
  };
  const Row rows[] = {
      {"float mix, 16-bit stream", float_format(2, 48000), false, SampleFormat::F32},
      {"float mix, float stream", float_format(1, 44100), true, SampleFormat::F32},
      {"16-bit mix, float stream", pcm_format(1, 16000, 16), true, SampleFormat::I16},
      {"16-bit mix, 16-bit stream", pcm_format(2, 16000, 16), false, SampleFormat::I16},
      {"24-bit mix", pcm_format(2, 48000, 24), false, SampleFormat::I24},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.what);
    auto audio = std::make_shared<SimAudio>();
    audio->add_endpoint(Flow::capture, "mic", "Microphone");
    audio->set_default(Flow::capture, Role::console, "mic");
    audio->set_mix_format("mic", r.mix);
    // A 500 Hz tone at half amplitude; the expected value at the end of the loop is computed from
    // the same two numbers.
    audio->set_sound("mic", SimSound::tone({{500, 0.5f}}));
    auto inputs = make_audio_input_devices(audio);
    auto mic = inputs->default_input_device();
    ASSERT_TRUE(mic);
    EXPECT_EQ(mic->name().value(), "Microphone");
    auto config = mic->default_input_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->format, r.offered);
    EXPECT_EQ(config->channels, r.mix.channels);
    EXPECT_EQ(config->sample_rate, r.mix.rate);

    std::mutex mutex;
    std::condition_variable more;
    std::vector<float> got;
    std::vector<std::string> errors;
    // Brings both stream types to the range -1 to 1, so one check serves all rows: a 16-bit 16384
    // over 32768 becomes 0.5, while floats are divided by 1.
    const auto took = [&](auto samples, float scale) {
      std::lock_guard<std::mutex> l(mutex);
      for (auto v : samples) got.push_back(float(v) / scale);
      more.notify_all();
    };
    const auto failed = [&](const std::string& text) {
      std::lock_guard<std::mutex> l(mutex);
      errors.push_back(text);
      more.notify_all();
    };
    const StreamConfig shape{r.mix.channels, r.mix.rate};
    auto stream = r.reads_f32
                      ? mic->build_input_stream_f32(shape, [&](std::span<const float> s) { took(s, 1.0f); }, failed)
                      : mic->build_input_stream_i16(shape, [&](std::span<const int16_t> s) { took(s, 32768.0f); }, failed);
    // Reading the configuration and building a stream are separate answers. The 24-bit row passes
    // the first with I24 and is refused at the second, so it has nothing to play.
    if (r.offered != SampleFormat::F32 && r.offered != SampleFormat::I16) {
      ASSERT_FALSE(stream);
      EXPECT_EQ(stream.error(), "The requested stream configuration is not supported by the device.");
      continue;
    }
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(stream.value()->play());
    // A tenth of a second in interleaved samples: 48000 Hz stereo gives 4800 frames, or 9600
    // samples. That reaches past the last frame checked below, at a twentieth of a second.
    const size_t wanted = size_t(r.mix.rate / 10) * r.mix.channels;
    {
      std::unique_lock<std::mutex> l(mutex);
      ASSERT_TRUE(more.wait_for(l, std::chrono::minutes(1), [&] { return got.size() >= wanted; }));
    }
    // The device goes: the stream's next read fails, said once, and nothing is handed over after.
    audio->remove_endpoint("mic");
    {
      std::unique_lock<std::mutex> l(mutex);
      ASSERT_TRUE(more.wait_for(l, std::chrono::minutes(1), [&] { return !errors.empty(); }));
    }
    const size_t kept = got.size();
    stream.value().reset();
    std::lock_guard<std::mutex> l(mutex);
    EXPECT_EQ(errors.size(), 1u);
    // Only the code at the end is compared; the wording before it is free to change.
    EXPECT_TRUE(errors[0].ends_with("(0x88890004)")) << errors[0];
    EXPECT_EQ(got.size(), kept);
    // Frame n is the tone at n / rate, to the 16-bit step.
    for (size_t n : {size_t(1), size_t(7), size_t(r.mix.rate / 20)}) {
      const double expected = 0.5 * std::sin(2 * std::numbers::pi * 500 * double(n) / r.mix.rate);
      // Samples are interleaved, so n times the channel count is the first channel of frame n.
      EXPECT_NEAR(got[n * r.mix.channels], expected, 2.0 / 32768) << "frame " << n;
    }
  }
}

}  // namespace
}  // namespace vesk::platform
