// Opening the dictation microphone: which device opens, what the first word says, and the
// "dictate-mic" thread's life from the first word to the last block.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <functional>
#include <future>
#include <mutex>

#include "common/threads.h"
#include "platform/audio/sim_audio.h"
#include "platform/audio/sim_input_devices.h"
#include "src/dictate/mic.h"

namespace vesk::dictate {
namespace {

using namespace std::chrono_literals;
using platform::InputConfig;
using platform::SampleFormat;
using platform::SimInputDevices;

// Capture endpoints of a SimAudio, scripted as input devices, on a fake clock.
struct Scene {
  // The clock is declared first because members are initialised in declaration order and both
  // simulators below are built from it; `inputs` in turn needs `audio`.
  FakeClock clock;
  std::shared_ptr<platform::SimAudio> audio = std::make_shared<platform::SimAudio>(clock);
  std::shared_ptr<SimInputDevices> inputs = std::make_shared<SimInputDevices>(audio, clock);

  // The endpoint and its script are registered under the same id, which ties what `audio` lists to
  // how `inputs` behaves when that device is opened. An empty script keeps the simulator's
  // defaults.
  void add(const std::string& id, std::optional<std::string> name, SimInputDevices::Script script = {}) {
    audio->add_endpoint(platform::Flow::capture, id, std::move(name));
    inputs->script(id, std::move(script));
  }
  void set_default(const std::string& id) { audio->set_default(platform::Flow::capture, platform::Role::console, id); }
};

// Sets only the configuration; delays and failures stay at the script's defaults until a test
// fills them in.
SimInputDevices::Script config(uint16_t channels, uint32_t rate, SampleFormat format) {
  SimInputDevices::Script s;
  s.config = InputConfig{channels, rate, format};
  return s;
}

// What reached the sink and the error callback, and on which thread.
struct Received {
  // Guards the three vectors below, because the callbacks run on the capture thread and the
  // microphone thread while the test reads from its own.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<size_t> block_sizes;
  std::vector<std::string> errors;
  // Blocks and errors share this list, one entry per callback in order of arrival, so `back()` is
  // the thread of the latest call.
  std::vector<std::string> threads;  // of every call

  // The returned callback keeps a pointer to this object, so `Received` has to outlive the
  // microphone. The tests declare it before the handle, which is therefore destroyed first.
  BlockSink sink() {
    return [this](std::vector<uint8_t> bytes, float) {
      std::lock_guard<std::mutex> l(mutex);
      // Sizes are kept in 16-bit samples, not bytes: a full block of 3200 bytes is recorded as
      // 1600.
      block_sizes.push_back(bytes.size() / 2);
      threads.push_back(current_thread_name());
      changed.notify_all();
    };
  }
  MicError on_error() {
    return [this](const std::string& text) {
      std::lock_guard<std::mutex> l(mutex);
      errors.push_back(text);
      threads.push_back(current_thread_name());
      changed.notify_all();
    };
  }
  // `done` is evaluated with the mutex held, so it may read the vectors directly but must not lock
  // again. The limit is real time, not the fake clock, and running into it returns false.
  bool wait_for(const std::function<bool()>& done) {
    std::unique_lock<std::mutex> l(mutex);
    return changed.wait_for(l, 60s, done);
  }
};

// Blocks until the microphone thread has said its first word, so a scene with an open delay needs
// another thread to advance the clock.
Result<MicHandle> start(Scene& scene, Received& got, std::optional<std::string> wanted) {
  return start_mic_thread(scene.inputs, scene.clock, std::move(wanted), got.sink(), got.on_error());
}

// When `error` is set the test checks the text and stops, so the fields after it matter only to
// rows that open.
struct OpenCase {
  const char* name;
  std::function<void(Scene&)> setup;
  std::optional<std::string> wanted;
  // What the first word says: the opened device's name, rate and fallback, and which endpoint
  // streams; or the failure text.
  std::optional<std::string> error;
  // The device's own name, without the listing's number: asking for "USB Audio (1 of 2)" reports
  // "USB Audio".
  std::string device;
  // The device's configured rate, not the 16 kHz that the blocks are converted to.
  uint32_t rate = 0;
  // True only when a name was asked for and the default opened in its place; opening the default
  // with nothing wanted is not a fallback.
  bool fell_back = false;
  // The endpoint id, which tells apart two devices that report the same name.
  std::string playing;
};

// Two microphones: the built-in one (the default) and a desk microphone.
void two_mics(Scene& s, SimInputDevices::Script desk = config(1, 44100, SampleFormat::I16)) {
  // The two microphones differ in rate, so 48000 in a result means the built-in one and 44100 the
  // desk one.
  s.add("builtin", "Built-in Microphone", config(2, 48000, SampleFormat::F32));
  s.add("desk", "Desk Mic", std::move(desk));
  s.set_default("builtin");
}

// Two devices that report the same name, at different rates so each is known by its rate.
void two_usb(Scene& s, const std::string& default_id) {
  // The order of adding decides the numbers: usb1 is listed as "(1 of 2)" and usb2 as "(2 of 2)",
  // whichever is the default.
  s.add("usb1", "USB Audio", config(1, 48000, SampleFormat::I16));
  s.add("usb2", "USB Audio", config(1, 44100, SampleFormat::I16));
  s.set_default(default_id);
}

// One device, the default, called "Mic" (or nothing).
void one_mic(Scene& s, SimInputDevices::Script script, std::optional<std::string> name = "Mic") {
  s.add("mic", std::move(name), std::move(script));
  s.set_default("mic");
}

// Building and starting the stream are separate steps that can each fail; an empty optional lets
// that step succeed.
SimInputDevices::Script failing(SimInputDevices::Script s, std::optional<std::string> build,
                                std::optional<std::string> start) {
  s.build_failure = std::move(build);
  s.start_failure = std::move(start);
  return s;
}


// The rows show the fallback rule: a wanted device that is missing, fails to build or has an
// unreadable format gives way to the default, while a default that cannot open ends in an error
// with its own text. Designated initialisers must follow the field order of `OpenCase`; fields
// left out keep their defaults.
const OpenCase kOpens[] = {
    {.name = "wanted_present",
     .setup = [](Scene& s) { two_mics(s); },
     .wanted = "Desk Mic",
     .device = "Desk Mic", .rate = 44100, .fell_back = false, .playing = "desk"},
    {.name = "wanted_missing_opens_the_default",
     .setup = [](Scene& s) { two_mics(s); },
     .wanted = "Headset",
     .device = "Built-in Microphone", .rate = 48000, .fell_back = true, .playing = "builtin"},
    {.name = "wanted_build_fails_opens_the_default",
     .setup = [](Scene& s) { two_mics(s, failing(config(1, 44100, SampleFormat::I16), "The device is in use by another program.", {})); },
     .wanted = "Desk Mic",
     .device = "Built-in Microphone", .rate = 48000, .fell_back = true, .playing = "builtin"},
    {.name = "wanted_unreadable_format_opens_the_default",
     .setup = [](Scene& s) { two_mics(s, config(1, 44100, SampleFormat::F64)); },
     .wanted = "Desk Mic",
     .device = "Built-in Microphone", .rate = 48000, .fell_back = true, .playing = "builtin"},
    {.name = "nothing_wanted",
     .setup = [](Scene& s) { two_mics(s); },
     .device = "Built-in Microphone", .rate = 48000, .fell_back = false, .playing = "builtin"},
    {.name = "no_default",
     .setup = [](Scene& s) { s.add("desk", "Desk Mic"); },
     .error = "no microphone"},
    {.name = "no_default_and_wanted_missing",
     .setup = [](Scene& s) { s.add("desk", "Desk Mic"); },
     .wanted = "Headset",
     .error = "no microphone"},
    {.name = "no_devices_at_all", .setup = [](Scene&) {}, .error = "no microphone"},
    {.name = "default_speaks_i24",
     .setup = [](Scene& s) { one_mic(s, config(2, 48000, SampleFormat::I24)); },
     .error = "the microphone speaks I24, which dictation does not read"},
    {.name = "default_start_fails",
     .setup = [](Scene& s) { one_mic(s, failing(config(1, 16000, SampleFormat::I16), {}, "Access is denied.")); },
     .error = "Access is denied."},
    {.name = "default_configuration_fails",
     .setup = [](Scene& s) { one_mic(s, {.config = std::string("The device has no input configuration.")}); },
     .error = "The device has no input configuration."},
    // Without channels or a rate the conversion could make no progress.
    {.name = "default_claims_no_channels",
     .setup = [](Scene& s) { one_mic(s, config(0, 48000, SampleFormat::I16)); },
     .error = "the microphone reports 0 channels at 48000 Hz, which dictation does not read"},
    {.name = "default_claims_no_rate",
     .setup = [](Scene& s) { one_mic(s, config(1, 0, SampleFormat::F32)); },
     .error = "the microphone reports 1 channels at 0 Hz, which dictation does not read"},
    {.name = "duplicate_one_of_two",
     .setup = [](Scene& s) { two_usb(s, "usb2"); },
     .wanted = "USB Audio (1 of 2)",
     .device = "USB Audio", .rate = 48000, .fell_back = false, .playing = "usb1"},
    {.name = "duplicate_two_of_two",
     .setup = [](Scene& s) { two_usb(s, "usb1"); },
     .wanted = "USB Audio (2 of 2)",
     .device = "USB Audio", .rate = 44100, .fell_back = false, .playing = "usb2"},
    {.name = "duplicates_are_not_wanted_by_their_bare_name",
     .setup = [](Scene& s) { two_usb(s, "usb2"); },
     .wanted = "USB Audio",
     .device = "USB Audio", .rate = 44100, .fell_back = true, .playing = "usb2"},
    {.name = "unreadable_name",
     .setup = [](Scene& s) { one_mic(s, config(1, 16000, SampleFormat::I16), std::nullopt); },
     .device = "?", .rate = 16000, .fell_back = false, .playing = "mic"},
    {.name = "wanted_compares_byte_for_byte",
     .setup = [](Scene& s) { two_mics(s); },
     .wanted = "desk mic",
     .device = "Built-in Microphone", .rate = 48000, .fell_back = true, .playing = "builtin"},
};

class Open : public ::testing::TestWithParam<OpenCase> {};

// Runs one row from scene to handle. The streams are counted while the handle is still alive,
// because dropping it stops the microphone.
TEST_P(Open, OpensTheRightDeviceOrSaysWhyNot) {
  const OpenCase& c = GetParam();
  Scene scene;
  c.setup(scene);
  Received got;
  auto handle = start(scene, got, c.wanted);
  if (c.error) {
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), *c.error);
    return;
  }
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ(handle->device, c.device);
  EXPECT_EQ(handle->deviceRate, c.rate);
  EXPECT_EQ(handle->fellBack, c.fell_back);
  EXPECT_EQ(handle->thread.name(), "dictate-mic");
  EXPECT_EQ(scene.inputs->playing_streams(c.playing), 1u);
  size_t playing = 0;
  // The ids cover the endpoints used in the table, so a wanted device left streaming after a
  // fallback would push the sum to 2.
  for (const char* id : {"builtin", "desk", "usb1", "usb2", "mic"}) playing += scene.inputs->playing_streams(id);
  EXPECT_EQ(playing, 1u) << "only the opened device streams";
}

INSTANTIATE_TEST_SUITE_P(DictationMic, Open, ::testing::ValuesIn(kOpens),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(DictationMic, EveryOtherSampleFormatIsRefusedByName) {
  // I16 and F32 are missing from this list because they are the formats the other tests open with.
  for (SampleFormat f : {SampleFormat::I8, SampleFormat::I24, SampleFormat::I32, SampleFormat::I64, SampleFormat::U8,
                         SampleFormat::U16, SampleFormat::U32, SampleFormat::U64, SampleFormat::F64}) {
    Scene scene;
    // The device is the default and nothing is wanted, so there is nothing to fall back to and the
    // refusal itself comes back as the error.
    one_mic(scene, config(1, 16000, f));
    Received got;
    auto handle = start(scene, got, std::nullopt);
    ASSERT_FALSE(handle);
    EXPECT_EQ(handle.error(), std::string("the microphone speaks ") + platform::sample_format_name(f) +
                                  ", which dictation does not read");
  }
}

TEST(DictationMic, OpeningTimeIsMeasuredOnTheClockToTheFirstWord) {
  Scene scene;
  auto script = config(1, 16000, SampleFormat::I16);
  // The extra 999 µs sit just below the next millisecond: 250.999 ms must be reported as 250, so
  // rounding to nearest would give 251 and fail.
  script.open_delay = 250ms + 999us;
  one_mic(scene, script);
  Received got;
  // `start` does not return until the device has opened, and the device sleeps on the fake clock,
  // so the call runs on another thread while this one moves the time.
  auto opening = std::async(std::launch::async, [&] { return start(scene, got, std::nullopt); });
  // The clock may move only once the opening thread is asleep. Advancing earlier would let the
  // time pass before the delay began, and the sleeper would then wait for an advance that never
  // comes.
  ASSERT_TRUE(scene.clock.wait_for_sleepers(1));
  scene.clock.advance(250ms + 999us);
  auto handle = opening.get();
  ASSERT_TRUE(handle) << handle.error();
  EXPECT_EQ(handle->micOpenMs, 250u) << "whole milliseconds, rounded down";
}

TEST(DictationMic, BlocksFlowUntilTheStopAndTheRemainderFollowsIt) {
  Scene scene;
  one_mic(scene, config(1, 16000, SampleFormat::I16));
  Received got;
  auto handle = start(scene, got, std::nullopt);
  ASSERT_TRUE(handle) << handle.error();
  // 3999 frames, split as the device likes, and the leading 0: two blocks and a half.
  size_t fed = 0;
  // The cuts ignore block boundaries on purpose. After 480, 1000 and 7 frames the count is 1488
  // with the leading 0; the 2112 that follow bring it to 3600, so that one buffer completes both
  // the first block at 1600 and the second at 3200.
  for (size_t n : {480, 1000, 7, 2112, 400}) {
    ASSERT_TRUE(scene.inputs->feed("mic", std::vector<int16_t>(n, 1000)));
    fed += n;
  }
  ASSERT_EQ(fed, 3999u);
  // Feeding only hands the buffers over; the capture thread delivers them later. Without this wait
  // the block count below would be a race.
  ASSERT_TRUE(scene.inputs->wait_delivered("mic"));
  {
    // This lock lives in its own scope because the final flush calls the sink on the microphone
    // thread. Holding the mutex across the join would deadlock.
    std::lock_guard<std::mutex> l(got.mutex);
    EXPECT_EQ(got.block_sizes, (std::vector<size_t>{1600, 1600}));
    for (const auto& t : got.threads) EXPECT_EQ(t, SimInputDevices::kCaptureThread);
  }
  // The stop only asks the thread to end; the join is what guarantees that the 800-sample
  // remainder has arrived before it is checked.
  handle->stop.send();
  handle->thread.join();
  std::lock_guard<std::mutex> l(got.mutex);
  EXPECT_EQ(got.block_sizes, (std::vector<size_t>{1600, 1600, 800}));
  EXPECT_EQ(got.threads.back(), "dictate-mic") << "the last block is flushed by the microphone thread";
  EXPECT_EQ(scene.inputs->playing_streams("mic"), 0u);
}

TEST(DictationMic, ARecordingThatEndsOnABlockBoundaryFlushesNothing) {
  Scene scene;
  one_mic(scene, config(1, 16000, SampleFormat::I16));
  Received got;
  {
    auto handle = start(scene, got, std::nullopt);
    ASSERT_TRUE(handle) << handle.error();
    // 3199 frames and the leading 0 make 3200 samples, exactly two blocks, so the flush at the
    // stop has nothing to send.
    ASSERT_TRUE(scene.inputs->feed("mic", std::vector<int16_t>(3199, -5)));
    ASSERT_TRUE(scene.inputs->wait_delivered("mic"));
  }  // dropping the handle is the stop
  // Read without the lock, which relies on dropping the handle having ended the callbacks. An
  // empty third block would show up here as a size of 0.
  EXPECT_EQ(got.block_sizes, (std::vector<size_t>{1600, 1600}));
}

TEST(DictationMic, NoBlockReachesTheSinkAfterTheHandleIsDropped) {
  Scene scene;
  one_mic(scene, config(2, 48000, SampleFormat::F32));
  std::atomic<bool> dropped{false};
  std::atomic<size_t> late{0};
  Received got;
  // The recording sink is wrapped so that each call is first checked against `dropped` and then
  // stored as usual.
  BlockSink count = got.sink();
  BlockSink sink = [&](std::vector<uint8_t> bytes, float rms) {
    // Counts a call that starts after the handle is gone; blocks sent while it is being dropped,
    // such as the flushed remainder, are allowed.
    if (dropped.load(std::memory_order_seq_cst)) late.fetch_add(1, std::memory_order_seq_cst);
    count(std::move(bytes), rms);
  };
  auto handle = start_mic_thread(scene.inputs, scene.clock, std::nullopt, sink, got.on_error());
  ASSERT_TRUE(handle) << handle.error();
  // A device that keeps delivering 10 ms buffers while the dictation ends.
  std::atomic<bool> feeding{true};
  auto device = spawn_named("test-device", [&] {
    while (feeding.load(std::memory_order_seq_cst)) {
      // 960 floats are 480 stereo frames, 10 ms at 48 kHz, and become 160 samples, so a block
      // fills about every ten buffers. The result is ignored because feeding is refused once the
      // stream is gone.
      scene.inputs->feed("mic", std::vector<float>(960, 0.25f));
      scene.inputs->wait_delivered("mic");
    }
  });
  ASSERT_TRUE(device);
  // Three full blocks prove that the stream is running and being fed, so the drop below happens in
  // the middle of delivery.
  ASSERT_TRUE(got.wait_for([&] { return got.block_sizes.size() >= 3; }));
  { MicHandle gone = std::move(handle).value(); }
  // Raised only after the handle's destructor has returned; raising it earlier would count the
  // legitimate last block as late.
  dropped.store(true, std::memory_order_seq_cst);
  size_t at_drop = 0;
  {
    std::lock_guard<std::mutex> l(got.mutex);
    // Taken after the drop, so the remainder flushed by the stop is already included.
    at_drop = got.block_sizes.size();
  }
  // A refused feed shows that no stream is left to take the buffer. The device thread is still
  // feeding at the same time, which keeps up the pressure after the drop.
  for (int i = 0; i < 20; ++i) EXPECT_FALSE(scene.inputs->feed("mic", std::vector<float>(960, 0.25f)));
  // The feeder has to be told to stop before the join, since its loop has no other end.
  feeding.store(false, std::memory_order_seq_cst);
  device->join();
  EXPECT_EQ(late.load(std::memory_order_seq_cst), 0u);
  std::lock_guard<std::mutex> l(got.mutex);
  // Complements the `late` counter: it also catches a block recorded between the snapshot and
  // here, whatever the flag said when its call began.
  EXPECT_EQ(got.block_sizes.size(), at_drop);
}

TEST(DictationMic, AStreamFailureReachesTheErrorCallbackOnTheCaptureThread) {
  Scene scene;
  one_mic(scene, config(1, 16000, SampleFormat::I16));
  Received got;
  auto handle = start(scene, got, std::nullopt);
  ASSERT_TRUE(handle) << handle.error();
  ASSERT_TRUE(scene.inputs->fail_stream("mic", "The audio device was unplugged."));
  // The failure is reported from the capture thread, so the test waits for it instead of reading
  // at once.
  ASSERT_TRUE(got.wait_for([&] { return !got.errors.empty(); }));
  // Declared after the handle, this lock is released before the handle is destroyed, so stopping
  // the thread cannot block on a callback that needs the mutex.
  std::lock_guard<std::mutex> l(got.mutex);
  EXPECT_EQ(got.errors, (std::vector<std::string>{"The audio device was unplugged."}));
  EXPECT_EQ(got.threads, (std::vector<std::string>{SimInputDevices::kCaptureThread}));
  // A stream failure is only reported; it does not end the thread, and the owner still has to stop
  // it.
  EXPECT_TRUE(handle->thread.joinable()) << "the thread keeps waiting for the stop";
}

TEST(DictationMic, AThreadThatEndsWithoutAWordIsReported) {
  Scene scene;
  one_mic(scene, {});
  // The exception leaves the thread before it can report success or failure. The caller gets a
  // fixed text instead of the exception's own, and must not be left waiting for the first word.
  scene.inputs->throw_from_enumeration("the enumerator broke");
  Received got;
  auto handle = start(scene, got, "Mic");
  ASSERT_FALSE(handle);
  EXPECT_EQ(handle.error(), "the microphone thread ended before it said anything");
}

TEST(DictationMic, DuplicateAndUnreadableNamesAreListedApart) {
  Scene scene;
  // The three equal names are spread among others, so the total of 3 has to be known before the
  // first of them can be labelled, while the list keeps the order of enumeration.
  scene.add("a", "USB Audio");
  scene.add("b", std::nullopt);
  scene.add("c", "Desk Mic");
  scene.add("d", "USB Audio");
  scene.add("e", "USB Audio");
  std::vector<std::string> names;
  // The second half of each pair is the listed name, the text a wanted name is matched against,
  // not the bare name the device reports.
  for (auto& [device, listed] : list_input_devices(*scene.inputs)) names.push_back(listed);
  EXPECT_EQ(names, (std::vector<std::string>{"USB Audio (1 of 3)", "?", "Desk Mic", "USB Audio (2 of 3)",
                                             "USB Audio (3 of 3)"}));
}

}  // namespace
}  // namespace vesk::dictate
