// The audio port's contract table: the same rows against the simulation here and against the
// core-audio adapter on Windows (under Wine, on the ALSA devices its prefix is given). Rows a
// system cannot run say so: Wine's devices have no clock and never vanish, and where Wine has
// no process loopback or session list the refusal it answers is what the row checks.
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>

#include "common/threads.h"
#include "platform/audio/audio_input_devices.h"
#include "tests/platform/audio_rigs.h"

namespace vesk::platform {
namespace {

using namespace std::chrono_literals;
using Steady = std::chrono::steady_clock;

// A bound that only catches a device that never delivers.
constexpr auto kHang = 60s;

std::string failure_said(const WinFailure& f) { return win_failure_text(f); }

// The text of a core-audio failure: the system's message and the code, or the code alone.
std::string code_text(uint32_t code) { return fmt::format("0x{:08X}", code); }

// Runs for both flows on every rig. The ids of one flow are kept apart from those of both, so a
// duplicate in a list and an endpoint shared by capture and render fail with different messages.
TEST(AudioContract, TheDevicesAndTheirDefaultsByRole) {
  for (auto& rig : rigs::make_audio_rigs()) {
    SCOPED_TRACE(rig->name());
    auto en = rig->audio()->create_enumerator();
    ASSERT_TRUE(en) << failure_said(en.failure());
    std::set<std::string> seen;
    for (Flow flow : {Flow::capture, Flow::render}) {
      auto list = en.value()->active_endpoints(flow);
      ASSERT_TRUE(list) << failure_said(list.failure());
      // The count is checked only where the rig knows how many endpoints there should be.
      if (auto planted = rig->planted_endpoints(flow)) {
        EXPECT_EQ(list->size(), *planted);
      }
      std::set<std::string> ids;
      for (auto& e : list.value()) {
        auto id = e->id();
        ASSERT_TRUE(id) << failure_said(id.failure());
        EXPECT_TRUE(ids.insert(*id).second) << "an id listed twice: " << *id;
        EXPECT_TRUE(seen.insert(*id).second) << "an id of both flows: " << *id;
      }
      // Both roles may name the same endpoint; each only has to be in the list just read.
      for (Role role : {Role::console, Role::communications}) {
        auto d = en.value()->default_endpoint(flow, role);
        ASSERT_TRUE(d) << failure_said(d.failure());
        ASSERT_TRUE(d.value());
        EXPECT_TRUE(ids.count(d.value()->id().value())) << "the default is one of the listed endpoints";
        auto name = d.value()->friendly_name();
        ASSERT_TRUE(name) << failure_said(name.failure());
        EXPECT_FALSE(name->empty());
        auto muted = d.value()->muted();
        ASSERT_TRUE(muted) << failure_said(muted.failure());
        EXPECT_FALSE(*muted);
        // A shared-mode mix format holds together: its sizes follow from its shape.
        auto client = d.value()->activate_client();
        ASSERT_TRUE(client && client.value()) << (client ? "no client" : failure_said(client.failure()));
        auto f = client.value()->mix_format();
        ASSERT_TRUE(f) << failure_said(f.failure());
        EXPECT_GE(f->channels, 1);
        // Two channels of 32 bits make a block of 2 * 32 / 8 = 8 bytes, and at 48000 Hz that is
        // 384000 bytes a second.
        EXPECT_EQ(f->block_align, f->channels * f->bits / 8);
        EXPECT_EQ(f->bytes_per_second, f->rate * f->block_align);
      }
    }
  }
}

// A started capture of the default microphone, opened as the microphone half opens it.
struct Capturing {
  // The service is set last but for the start, so a null one tells the caller that opening stopped
  // early.
  std::shared_ptr<AudioClient> client;
  std::unique_ptr<CaptureService> service;
  std::shared_ptr<AudioEvent> event;
  WaveFormat format;
};

// Uses EXPECT and early returns because gtest's ASSERT needs a function returning void. The
// callers therefore assert on `service` before they read from it. The steps keep the audio
// client's order: initialize with the mix format, give it the event, get the service, start.
Capturing open_microphone(AudioSystem& audio) {
  Capturing c;
  auto en = audio.create_enumerator();
  EXPECT_TRUE(en);
  if (!en) return c;
  auto mic = en.value()->default_endpoint(Flow::capture, Role::console);
  EXPECT_TRUE(mic);
  if (!mic) return c;
  c.client = mic.value()->activate_client().value();
  c.format = c.client->mix_format().value();
  auto init = c.client->initialize(ShareMode::shared, kStreamEventCallback, kOneSecond100ns, 0, c.format);
  EXPECT_TRUE(init) << failure_said(init.failure());
  c.event = audio.create_event().value();
  // The event must be set before the start: a client initialized for event callbacks is refused
  // without one, as the output's row below checks.
  EXPECT_TRUE(c.client->set_event_handle(c.event));
  c.service = c.client->capture_service().value();
  auto started = c.client->start();
  EXPECT_TRUE(started) << failure_said(started.failure());
  return c;
}

// The frequency of one channel by its rising zero crossings, and its peak.
struct Heard {
  // `hz` stays 0 when fewer than two rising crossings are found, so silence fails a frequency
  // check instead of dividing by zero.
  double hz = 0, peak = 0;
};
// Samples are interleaved, so a channel is read at every `channels`-th place. The frequency is the
// number of whole periods between the first and last rising crossing over the time between them.
// At 48000 Hz, crossings at frames 48, 96 and 144 are two periods in 96 frames: 2 * 48000 / 96 =
// 1000 Hz. Measuring between crossings leaves out the partial periods at both ends.
Heard hear(const std::vector<float>& samples, size_t channels, size_t channel, uint32_t rate) {
  Heard h;
  size_t rising = 0, first = 0, last = 0;
  const size_t frames = samples.size() / channels;
  for (size_t n = 1; n < frames; ++n) {
    const float a = samples[(n - 1) * channels + channel], b = samples[n * channels + channel];
    h.peak = std::max(h.peak, double(std::fabs(b)));
    // Zero counts with the positive side, so a wave that lands exactly on it, as in -0.1, 0, 0.1,
    // is counted once.
    if (a < 0 && b >= 0) {
      if (rising++ == 0) first = n;
      last = n;
    }
  }
  if (rising > 1) h.hz = double(rising - 1) * rate / double(last - first);
  return h;
}

// Gathers a second of sound, then checks the tone on each channel and that the packets follow one
// another without a gap.
TEST(AudioContract, AStartedMicrophoneDeliversItsToneOnEveryChannel) {
  for (auto& rig : rigs::make_audio_rigs()) {
    SCOPED_TRACE(rig->name());
    auto c = open_microphone(*rig->audio());
    ASSERT_TRUE(c.service);
    ASSERT_EQ(c.format.sub_format, SubFormat::ieee_float) << "the shared mix is 32-bit float";
    const size_t channels = c.format.channels;
    std::vector<float> samples;
    std::vector<CapturePacket> packets;
    const auto deadline = Steady::now() + kHang;
    // The target is in samples, not frames: 48000 Hz in stereo needs 96000. The deadline ends the
    // loop when packets stay away.
    while (samples.size() < size_t(c.format.rate) * channels && Steady::now() < deadline) {
      // A wait that times out is still a success here; only a failed wait ends the test. The queue
      // is read either way.
      auto w = c.event->wait(2000ms);
      ASSERT_TRUE(w) << failure_said(w.failure());
      // One signal may stand for several packets, so the queue is emptied before the next wait. An
      // empty packet marks its end and is not released.
      for (;;) {
        auto p = c.service->get_buffer();
        ASSERT_TRUE(p) << failure_said(p.failure());
        if (p->frames == 0) break;
        packets.push_back(*p);
        const size_t n = size_t(p->frames) * channels;
        const size_t at = samples.size();
        samples.resize(at + n, 0.0f);
        // The new samples are already zero, so a silent packet keeps its length in the recording
        // without its data being read. The copy comes before the release, after which the buffer
        // is no longer ours to read.
        if (p->data && !(p->flags & kPacketSilent)) std::memcpy(samples.data() + at, p->data, n * sizeof(float));
        ASSERT_TRUE(c.service->release_buffer(p->frames));
      }
    }
    ASSERT_GE(samples.size(), size_t(c.format.rate) * channels) << "a second of sound within a minute";
    for (size_t ch = 0; ch < channels; ++ch) {
      const Heard h = hear(samples, channels, ch, c.format.rate);
      EXPECT_NEAR(h.hz, rigs::kRigToneHz, rigs::kRigToneHz * 0.01) << "channel " << ch;
      EXPECT_NEAR(h.peak, rigs::kRigToneLevel, 0.01) << "channel " << ch;
    }
    // Positions count every frame; on a clock the packets are the 10 ms period and stamped.
    uint64_t position = packets.front().device_position;
    // Counting starts at the first packet's own position, which need not be 0. From 0 with packets
    // of 480 frames, the next must stand at 480 and 960; a lost or repeated packet breaks the sum.
    for (const auto& p : packets) {
      EXPECT_EQ(p.device_position, position);
      position += p.frames;
      if (rig->clocked()) {
        // A hundredth of a second: 480 frames at 48000 Hz, 441 at 44100 Hz.
        EXPECT_EQ(p.frames, c.format.rate / 100);
        EXPECT_NE(p.qpc_position, 0u);
      }
    }
    EXPECT_TRUE(c.client->stop());
  }
}

// Checks the layer that the application's input code uses: the list and default device, a refused
// shape, then a second of tone delivered through the callback and a stream that is dropped at the
// end.
TEST(AudioContract, TheInputLayerOverCoreAudioHandsTheToneToTheCallbackAsSixteenBitSamples) {
  for (auto& rig : rigs::make_audio_rigs()) {
    SCOPED_TRACE(rig->name());
    auto inputs = make_audio_input_devices(rig->audio());
    // Where the rig gives no count, the list's size is compared with itself and the check passes.
    ASSERT_EQ(inputs->input_devices().size(), rig->planted_endpoints(Flow::capture).value_or(inputs->input_devices().size()));
    auto mic = inputs->default_input_device();
    ASSERT_TRUE(mic);
    auto config = mic->default_input_config();
    ASSERT_TRUE(config) << config.error();
    EXPECT_EQ(config->format, SampleFormat::F32);
    // Only the mix's own shape is offered.
    auto other = mic->build_input_stream_i16({uint16_t(config->channels + 1), config->sample_rate},
                                             [](std::span<const int16_t>) {}, [](const std::string&) {});
    EXPECT_FALSE(other);

    // Declared before the stream, so that they outlive it even when a failed ASSERT leaves the
    // test early: the callbacks write to them until the stream is gone.
    std::mutex mutex;
    std::condition_variable more;
    std::vector<float> heard;
    std::vector<std::string> threads, errors;
    const size_t wanted = size_t(config->sample_rate) * config->channels;
    auto stream = mic->build_input_stream_i16(
        {config->channels, config->sample_rate},
        [&](std::span<const int16_t> samples) {
          std::lock_guard<std::mutex> l(mutex);
          // Brings the samples back to the scale `hear` is compared on: -32768 becomes -1 and
          // 16384 becomes 0.5.
          for (int16_t s : samples) heard.push_back(float(s) / 32768.0f);
          // A name is added only when it differs from the last one, so calls from a single thread
          // leave one entry however many there are.
          if (threads.empty() || threads.back() != current_thread_name()) threads.push_back(current_thread_name());
          more.notify_all();
        },
        [&](const std::string& text) {
          std::lock_guard<std::mutex> l(mutex);
          errors.push_back(text);
          more.notify_all();
        });
    ASSERT_TRUE(stream) << stream.error();
    ASSERT_TRUE(stream.value()->play());
    {
      std::unique_lock<std::mutex> l(mutex);
      // An error ends the wait too, so a failing stream shows its own text at once instead of
      // running into the time limit.
      more.wait_for(l, kHang, [&] { return heard.size() >= wanted || !errors.empty(); });
      ASSERT_GE(heard.size(), wanted) << (errors.empty() ? "" : errors.front());
    }
    // The lock above has been released by now. A callback that is waiting for the mutex can then
    // finish while the stream is torn down.
    stream.value().reset();
    // Dropped: no callback runs any more.
    std::lock_guard<std::mutex> l(mutex);
    const size_t kept = heard.size();
    for (size_t ch = 0; ch < config->channels; ++ch) {
      const Heard h = hear(heard, config->channels, ch, config->sample_rate);
      EXPECT_NEAR(h.hz, rigs::kRigToneHz, rigs::kRigToneHz * 0.01) << "channel " << ch;
      EXPECT_NEAR(h.peak, rigs::kRigToneLevel, 0.01) << "channel " << ch;
    }
    EXPECT_EQ(threads, std::vector<std::string>{kInputCaptureThread});
    // The streamed message is evaluated only when the check fails, so `front()` is not called on
    // an empty list.
    EXPECT_TRUE(errors.empty()) << errors.front();
    EXPECT_EQ(heard.size(), kept);
  }
}

// The stream and a second handle to the same microphone are both taken before it is unplugged, so
// the row covers what holders of old objects see as well as what a fresh query answers.
TEST(AudioContract, AMicrophoneThatVanishesFailsItsStreamAndLeavesTheLists) {
  size_t ran = 0;
  for (auto& rig : rigs::make_audio_rigs()) {
    SCOPED_TRACE(rig->name());
    auto c = open_microphone(*rig->audio());
    ASSERT_TRUE(c.service);
    auto en = rig->audio()->create_enumerator();
    auto mic = en.value()->default_endpoint(Flow::capture, Role::console).value();
    if (!rig->unplug_microphone()) {
      std::printf("%s: not run on %s, whose devices cannot be unplugged by a test\n",
                  ::testing::UnitTest::GetInstance()->current_test_info()->name(), rig->name().c_str());
      // A rig that cannot unplug is passed over with a printed note, and the row is skipped as a
      // whole only when `ran` is still 0 at the end.
      continue;
    }
    ++ran;
    // The stream's next read, whatever was still queued.
    WinResult<CapturePacket> read = CapturePacket{};
    // Empty packets are read past, up to 1000 of them, so the failure need not come with the first
    // call.
    for (int i = 0; i < 1000 && read && read->frames == 0; ++i) read = c.service->get_buffer();
    ASSERT_FALSE(read);
    EXPECT_EQ(read.failure().code, kDeviceInvalidated);
    // The old handle and a new query for the default both answer "not found", while the stream
    // reports its device as invalidated.
    EXPECT_EQ(mic->friendly_name().failure().code, kElementNotFound);
    EXPECT_EQ(en.value()->default_endpoint(Flow::capture, Role::console).failure().code, kElementNotFound);
    // Having no microphone is an empty list and not a failure.
    EXPECT_TRUE(en.value()->active_endpoints(Flow::capture).value().empty());
  }
  if (ran == 0) GTEST_SKIP() << "no rig of this system can unplug a device";
}

// Activation is asynchronous: the call returns an object, the event signals its completion, and
// only then is the result read. A refusal can come from the call itself or inside the result, and
// both end up in `refused`.
TEST(AudioContract, ProcessLoopbackActivatesOrIsRefusedWithTheSystemsCode) {
  for (auto& rig : rigs::make_audio_rigs()) {
    SCOPED_TRACE(rig->name());
    auto& audio = *rig->audio();
    // Every process but this one's tree ("everyone").
    const uint32_t pid = audio.current_process_id();
    // Three 32-bit fields with the lowest byte first, the process id in the middle: id 4660, which
    // is 0x1234, gives 0x34, 0x12, 0, 0.
    const std::vector<uint8_t> params = {1, 0, 0, 0, uint8_t(pid), uint8_t(pid >> 8), uint8_t(pid >> 16),
                                         uint8_t(pid >> 24), 1, 0, 0, 0};
    auto done = audio.create_event();
    ASSERT_TRUE(done);
    auto activation = audio.activate_audio_interface(kProcessLoopbackPath, params, done.value());
    std::optional<WinFailure> refused;
    std::shared_ptr<AudioClient> client;
    if (!activation) {
      refused = activation.failure();
    } else {
      auto w = done.value()->wait(kHang);
      ASSERT_TRUE(w && *w == WaitOutcome::signalled) << "the activation completes";
      auto r = activation.value()->result();
      // Reading the result can fail on its own, which is an error on every rig; the activation's
      // own outcome is a separate field.
      ASSERT_TRUE(r) << failure_said(r.failure());
      refused = r->activate_failure;
      client = r->client;
    }
    if (auto code = rig->process_loopback_refusal()) {
      ASSERT_TRUE(refused) << "a system without process loopback refuses it";
      EXPECT_EQ(refused->code, *code);
      const std::string said = failure_said(*refused);
      // The text is the bare code when the system has no message for it, or a message that ends
      // with the code in brackets, such as " (0x80004001)".
      EXPECT_TRUE(said == code_text(*code) || said.ends_with(" (" + code_text(*code) + ")")) << said;
      EXPECT_FALSE(client);
      continue;
    }
    ASSERT_FALSE(refused) << failure_said(*refused);
    ASSERT_TRUE(client);
    // The virtual device mixes nothing: the caller names the format.
    EXPECT_FALSE(client->mix_format());
    // With no mix format to ask for, the row picks two channels of float at 48000 Hz.
    auto init = client->initialize(ShareMode::shared, kStreamLoopback | kStreamEventCallback, kOneSecond100ns, 0,
                                   float_format(2, 48000));
    ASSERT_TRUE(init) << failure_said(init.failure());
    auto event = audio.create_event().value();
    EXPECT_TRUE(client->set_event_handle(event));
    EXPECT_TRUE(client->capture_service());
    // Started and stopped at once: the row checks that the calls are accepted and reads no sound.
    EXPECT_TRUE(client->start());
    EXPECT_TRUE(client->stop());
  }
}

// Three clients of one output are opened in turn: a playing one, one that loops the output back,
// and one left without its event. The playing one runs until the loopback has been tried.
TEST(AudioContract, TheOutputPlaysSilenceAndLoopsItselfBack) {
  for (auto& rig : rigs::make_audio_rigs()) {
    SCOPED_TRACE(rig->name());
    auto& audio = *rig->audio();
    auto en = audio.create_enumerator().value();
    auto out = en->default_endpoint(Flow::render, Role::console).value();

    // The silent playback stream: timer-driven, its whole buffer queued as silence.
    auto render = out->activate_client().value();
    auto format = render->mix_format().value();
    ASSERT_TRUE(render->initialize(ShareMode::shared, 0, kOneSecond100ns, 0, format));
    const uint32_t frames = render->buffer_size().value();
    // A second was asked for and at least half of one is required: 24000 frames at 48000 Hz.
    EXPECT_GE(frames, format.rate / 2);
    auto service = render->render_service().value();
    ASSERT_TRUE(service->get_buffer(frames));
    // The silent flag stands in for writing zeros, so the buffer just taken is never filled.
    ASSERT_TRUE(service->release_buffer(frames, kPacketSilent));
    // Exact only because the stream has not started: nothing has been played from the buffer yet.
    EXPECT_EQ(render->current_padding().value(), frames);
    auto over = service->get_buffer(1);
    ASSERT_FALSE(over) << "a full buffer has no room";
    EXPECT_EQ(failure_said(over.failure()), code_text(0x88890006)) << "AUDCLNT_E_BUFFER_TOO_LARGE has no message";
    EXPECT_TRUE(render->start());

    // The output's loopback, opened as the meeting's sound falls back to it: every step, or the
    // first refusal.
    auto loop = out->activate_client().value();
    auto event = audio.create_event().value();
    // Each step runs only if those before it succeeded, and the first failure is the answer. Which
    // step refused is not told apart, since systems may refuse at different ones.
    const std::optional<WinFailure> refused = [&]() -> std::optional<WinFailure> {
      auto init = loop->initialize(ShareMode::shared, kStreamLoopback | kStreamEventCallback, kOneSecond100ns, 0,
                                   loop->mix_format().value());
      if (!init) return init.failure();
      if (auto set = loop->set_event_handle(event); !set) return set.failure();
      if (auto service = loop->capture_service(); !service) return service.failure();
      if (auto started = loop->start(); !started) return started.failure();
      if (auto stopped = loop->stop(); !stopped) return stopped.failure();
      return std::nullopt;
    }();
    if (auto code = rig->endpoint_loopback_refusal()) {
      ASSERT_TRUE(refused) << "a system without an output's loopback refuses it";
      EXPECT_EQ(failure_said(*refused), code_text(*code)) << "the audio client's codes have no message";
    } else {
      // `refused` is dereferenced only when the check fails, which is when it holds a failure.
      EXPECT_FALSE(refused) << failure_said(*refused);
    }
    EXPECT_TRUE(render->stop());

    // An event-driven client started without its event is refused with the audio client's code.
    auto bare = out->activate_client().value();
    ASSERT_TRUE(bare->initialize(ShareMode::shared, kStreamEventCallback, kOneSecond100ns, 0, format));
    auto started = bare->start();
    ASSERT_FALSE(started);
    EXPECT_EQ(failure_said(started.failure()), code_text(0x88890014));
  }
}

// The event stays signalled until one wait takes it, and that wait resets it.
TEST(AudioContract, AnAutoResetEventIsTakenByTheWaitThatSeesIt) {
  for (auto& rig : rigs::make_audio_rigs()) {
    SCOPED_TRACE(rig->name());
    auto e = rig->audio()->create_event();
    ASSERT_TRUE(e);
    // A wait of zero only polls, so the three states can be told apart without delay.
    const auto outcome = [&] {
      auto w = e.value()->wait(0ms);
      return w ? (*w == WaitOutcome::signalled ? "signalled" : "timed out") : "failed";
    };
    EXPECT_STREQ(outcome(), "timed out");
    ASSERT_TRUE(e.value()->set());
    EXPECT_STREQ(outcome(), "signalled");
    // Nothing set the event again, so a second success here would mean the wait before did not
    // reset it.
    EXPECT_STREQ(outcome(), "timed out");
  }
}

// Where listing is refused the code is the whole check. Otherwise every session up to the count
// must open and tell its state.
TEST(AudioContract, TheOutputsSessionsAreListedOrRefused) {
  for (auto& rig : rigs::make_audio_rigs()) {
    SCOPED_TRACE(rig->name());
    auto en = rig->audio()->create_enumerator().value();
    auto out = en->default_endpoint(Flow::render, Role::console).value();
    auto sessions = out->sessions();
    if (auto code = rig->session_list_refusal()) {
      ASSERT_FALSE(sessions);
      EXPECT_EQ(sessions.failure().code, *code);
      continue;
    }
    ASSERT_TRUE(sessions) << failure_said(sessions.failure());
    auto count = sessions.value()->count();
    ASSERT_TRUE(count) << failure_said(count.failure());
    // No sessions at all is a valid answer: the loop then does nothing and the row passes.
    for (int32_t i = 0; i < *count; ++i) {
      auto s = sessions.value()->session(i);
      ASSERT_TRUE(s) << failure_said(s.failure());
      EXPECT_TRUE(s.value()->state());
    }
  }
}

}  // namespace
}  // namespace vesk::platform
