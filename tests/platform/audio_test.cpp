/*
 * Checks the simulated audio system through the calls a real client makes: an enumerator lists
 * endpoints, an endpoint activates a client, and the client hands out a capture or render service.
 * Endpoints, sounds, failures and hangs are scripted on the simulation object first, and its
 * record of calls is read back at the end of some tests. Packets fall due as the clock moves, so
 * most stream tests drive a fake clock and compare exact counts, positions and stamps. Where a
 * call has to block, it runs on a second thread, and the test waits until that thread sleeps on
 * the clock before moving the time. One test uses the system clock to show that the waits also
 * work in real time.
 */
#include "platform/audio/sim_audio.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>

#include "common/threads.h"

namespace vesk::platform {
namespace {

// Keeps the listing's own order, so one comparison checks both which endpoints are there and how
// they are ordered. A failed listing becomes the single entry "failed", which cannot be mistaken
// for an empty list.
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
  // Without a name this endpoint still has to be listed. It was added second among the render
  // endpoints, which is why the name read below looks at index 1.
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

  // One removal has to show in three places: the listing, the console default that still names
  // spk, and the endpoint object held since before.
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
  // An empty optional takes the scripted failure away again, so the same object can go on to a
  // working enumerator.
  audio.fail_create(std::nullopt);
  auto devices = audio.create_enumerator();
  ASSERT_TRUE(devices);
  // With no text to show, the failure reads as the bare code, without the brackets that follow a
  // message.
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
  // 99 is neither the 0 stored for a failed listing nor the expected 1, so reading it proves that
  // the thread has not stored yet.
  std::atomic<size_t> found{99};
  auto t = spawn_named("hang-probe", [&] {
    auto list = devices.value()->active_endpoints(Flow::render);
    found.store(list ? list.value().size() : 0, std::memory_order_seq_cst);
  });
  ASSERT_TRUE(t);
  // The thread has to be asleep before the time moves. If the clock went first, the two seconds
  // would begin after the jump and the join below would never return.
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // 1999 ms leaves the hang one millisecond short of its 2000, and the next step lands exactly on
  // its end, so both sides of the limit are checked.
  clock.advance(milliseconds(1999));
  EXPECT_EQ(found.load(std::memory_order_seq_cst), 99u);
  clock.advance(milliseconds(1));
  t->join();
  EXPECT_EQ(found.load(std::memory_order_seq_cst), 1u);
}


// Holds for the ids these tests use: spk is the render endpoint and any other id is looked up
// among the capture endpoints.
Flow audio_flow_of(const std::string& id) { return id == "spk" ? Flow::render : Flow::capture; }

// A started capture stream on one endpoint, as a half opens it.
struct Opened {
  // Declared first and so destroyed last, after the event and the capture service that was
  // obtained from it.
  std::shared_ptr<AudioClient> client;
  std::unique_ptr<CaptureService> capture;
  std::shared_ptr<AudioEvent> event;
};

// Goes through the steps in the order the client needs: initialize, event handle, service, start.
// With the event flag set, a start before the event handle is refused. The id must name an active
// endpoint, because the client is used right after the search. The buffer of 10'000'000 units of
// 100 ns is one second.
Opened open_capture(SimAudio& audio, const std::string& id, uint32_t flags = kStreamEventCallback) {
  Opened o;
  auto devices = audio.create_enumerator();
  auto endpoint = devices.value()->active_endpoints(audio_flow_of(id)).value();
  for (auto& e : endpoint)
    if (e->id().value() == id) o.client = e->activate_client().value();
  auto format = o.client->mix_format().value();
  // EXPECT and not ASSERT, here and below, since gtest's ASSERT macros return without a value and
  // do not compile in a function that returns one.
  EXPECT_TRUE(o.client->initialize(ShareMode::shared, flags, 10'000'000, 0, format));
  o.event = audio.create_event().value();
  EXPECT_TRUE(o.client->set_event_handle(o.event));
  o.capture = o.client->capture_service().value();
  EXPECT_TRUE(o.client->start());
  return o;
}

// Takes and releases packets until one has no frames or a read fails. Both ends look the same to
// the caller, so a test that is after the failure itself calls get_buffer directly. Block is the
// size of a frame in bytes; 8 stands for two float channels.
std::vector<CapturePacket> drain(CaptureService& capture, std::vector<std::vector<float>>* data = nullptr,
                                 size_t block = 8) {
  std::vector<CapturePacket> out;
  for (;;) {
    auto p = capture.get_buffer();
    if (!p || p->frames == 0) break;
    out.push_back(*p);
    if (data) {
      // 480 frames of 8 bytes make 960 floats. A packet without data still adds an empty vector,
      // so that data and the returned packets keep the same indices.
      std::vector<float> f(p->data ? p->frames * block / 4 : 0);
      // The bytes are copied before the release, after which the buffer is no longer the reader's.
      // The data pointers in the returned packets are therefore good for a null check and nothing
      // more.
      if (p->data) std::memcpy(f.data(), p->data, f.size() * 4);
      data->push_back(std::move(f));
    }
    EXPECT_TRUE(capture.release_buffer(p->frames));
  }
  return out;
}

struct SimStreams : ::testing::Test {
  // Comes before audio, which is built on it and must be destroyed first.
  FakeClock clock;
  SimAudio audio{clock};
  void SetUp() override {
    audio.add_endpoint(Flow::capture, "mic", "Microphone");
    audio.add_endpoint(Flow::render, "spk", "Speakers");
    audio.set_default(Flow::capture, Role::console, "mic");
    audio.set_default(Flow::render, Role::console, "spk");
  }
};

TEST_F(SimStreams, AToneArrivesInTenMillisecondPacketsStampedAtTheirFirstFrame) {
  // At 44100 Hz a 10 ms packet has 441 frames and not the 480 of the other tests, so a packet size
  // that ignores the rate would show.
  audio.set_mix_format("mic", float_format(2, 44100));
  audio.set_sound("mic", SimSound::tone({{1000, 0.5f}, {440, 0.25f}}));
  // The fake clock stands still until it is advanced, so this is also the moment the stream
  // starts.
  const Nanos t0 = clock.instant();
  auto s = open_capture(audio, "mic");
  EXPECT_TRUE(drain(*s.capture).empty());  // nothing is complete at the start
  clock.advance(seconds(1));
  std::vector<std::vector<float>> data;
  auto packets = drain(*s.capture, &data);
  ASSERT_EQ(packets.size(), 100u);
  uint64_t frames = 0;
  for (size_t k = 0; k < packets.size(); ++k) {
    EXPECT_EQ(packets[k].frames, 441u);
    EXPECT_EQ(packets[k].device_position, 441 * k);
    // Stamps count units of 100 ns, hence the division of nanoseconds by 100. Packet 3 begins 30
    // ms after the start, which is 300'000 units.
    EXPECT_EQ(packets[k].qpc_position, uint64_t((t0 + milliseconds(10 * k)).count() / 100)) << k;
    EXPECT_EQ(packets[k].flags, 0u);
    frames += packets[k].frames;
  }
  EXPECT_EQ(frames, 44100u);
  // Frame n of each channel is its tone at n / 44100 s.
  for (size_t n : {0, 1, 7, 440}) {
    // data[1] is the second packet, so its frame n is frame 441 + n of the stream, and the match
    // proves that the phase runs on across packets. Samples are interleaved: 2n is the first
    // channel and 2n + 1 the second. Frame 440 is the last of the packet.
    EXPECT_NEAR(data[1][2 * n], 0.5 * std::sin(2 * std::numbers::pi * 1000 * double(441 + n) / 44100), 1e-6);
    EXPECT_NEAR(data[1][2 * n + 1], 0.25 * std::sin(2 * std::numbers::pi * 440 * double(441 + n) / 44100), 1e-6);
  }
  EXPECT_EQ(audio.record().capture_gets, 102u);  // the empty look, 100 packets, the empty answer
}

TEST_F(SimStreams, TheEventWaitReturnsAtTheNextPacketsTime) {
  auto s = open_capture(audio, "mic");
  const Nanos t0 = clock.instant();
  std::atomic<int> outcome{-1};
  std::atomic<int64_t> at{0};
  auto waiter = spawn_named("event-wait", [&] {
    auto w = s.event->wait(milliseconds(200));
    at.store(clock.instant().count(), std::memory_order_seq_cst);
    // The outcome starts at -1 for a wait still running, and 2 marks a wait that failed, so a
    // failure cannot pass for a signal.
    outcome.store(w ? int(*w) : 2, std::memory_order_seq_cst);
  });
  ASSERT_TRUE(waiter);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  // The first packet is complete at 10 ms; at 9 ms the waiter must still be asleep.
  clock.advance(milliseconds(9));
  EXPECT_EQ(outcome.load(std::memory_order_seq_cst), -1);
  clock.advance(milliseconds(1));
  waiter->join();
  EXPECT_EQ(outcome.load(), int(WaitOutcome::signalled));
  EXPECT_EQ(Nanos(at.load()), t0 + milliseconds(10));

  // The set was taken by that wait: with the packet still queued, the next wait sleeps until
  // the packet after it.
  auto second = spawn_named("event-wait", [&] {
    auto w = s.event->wait(milliseconds(200));
    outcome.store(w ? int(*w) : 2, std::memory_order_seq_cst);
  });
  ASSERT_TRUE(second);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(milliseconds(10));
  second->join();
  EXPECT_EQ(outcome.load(), int(WaitOutcome::signalled));
  // Waiting takes the event's signal but no packets, so both the 10 ms and the 20 ms packet are
  // still queued.
  EXPECT_EQ(drain(*s.capture).size(), 2u);
}

TEST_F(SimStreams, AWaitWithoutPacketsTimesOutAndAFailureIsItsOwnAnswer) {
  // The stream runs but yields no packets, so nothing sets the event and the wait uses up its
  // whole 200 ms.
  audio.set_sound("mic", SimSound::nothing());
  auto s = open_capture(audio, "mic");
  std::atomic<int> outcome{-1};
  auto waiter = spawn_named("event-wait", [&] {
    auto w = s.event->wait(milliseconds(200));
    outcome.store(w ? int(*w) : 2, std::memory_order_seq_cst);
  });
  ASSERT_TRUE(waiter);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  clock.advance(milliseconds(200));
  waiter->join();
  EXPECT_EQ(outcome.load(), int(WaitOutcome::timed_out));
  audio.fail(SimCall::event_wait, WinFailure{6, "The handle is invalid."});
  // Called on the test's own thread, with nobody left to move the clock: the scripted failure has
  // to come back at once instead of sleeping.
  auto failed = s.event->wait(milliseconds(200));
  ASSERT_FALSE(failed);
  EXPECT_EQ(win_failure_text(failed.failure()), "The handle is invalid. (0x00000006)");
}

// Without a fake clock the packets arrive in real time, so the wait can run on the test's own
// thread. The limit of 2000 ms is far above the 10 ms of a packet, which leaves room for a slow
// machine.
TEST(SimStreamsOnTheSystemClock, AWaitReturnsWithAPacketBeforeItsTimeOut) {
  SimAudio audio;
  audio.add_endpoint(Flow::capture, "mic", "Microphone");
  auto s = open_capture(audio, "mic");
  auto w = s.event->wait(milliseconds(2000));
  ASSERT_TRUE(w);
  EXPECT_EQ(*w, WaitOutcome::signalled);
  EXPECT_FALSE(drain(*s.capture).empty());
}

TEST_F(SimStreams, AFastDeviceDeliversItsExtraFrames) {
  // Ten seconds at 48000 Hz times 1.005 are 482'400 frames, or 1005 packets of 480. The extra
  // frames come as five more packets, while the packet size stays the same.
  audio.set_rate_factor("mic", 1.005);
  auto s = open_capture(audio, "mic");
  clock.advance(seconds(10));
  auto packets = drain(*s.capture);
  ASSERT_EQ(packets.size(), 1005u);
  EXPECT_EQ(packets.back().device_position, 1004u * 480);
}

TEST_F(SimStreams, AScriptComesOutAsWritten) {
  const std::vector<float> one(480 * 2, 0.25f);
  // Each row gives the bytes, frames, flags, device position and time stamp. An empty position or
  // stamp is filled in from the device's own running count and the packet's due time.
  audio.set_sound("mic", SimSound::scripted({
                             {float_bytes(one), 480, 0, 0, 5000},
                             {float_bytes(one), 480, kPacketDiscontinuity, 960, std::nullopt},
                             {float_bytes(one), 480, kPacketTimestampError, 480, 0},  // backwards
                             {std::nullopt, 240, kPacketSilent, std::nullopt, std::nullopt},
                         }));
  const Nanos t0 = clock.instant();
  auto s = open_capture(audio, "mic");
  // A second has room for 100 packets, but the script ends after four and nothing follows it.
  clock.advance(seconds(1));
  std::vector<std::vector<float>> data;
  auto p = drain(*s.capture, &data);
  ASSERT_EQ(p.size(), 4u);
  EXPECT_EQ(p[0].qpc_position, 5000u);
  EXPECT_EQ(p[1].device_position, 960u);
  EXPECT_EQ(p[1].flags, kPacketDiscontinuity);
  EXPECT_EQ(p[1].qpc_position, uint64_t((t0 + milliseconds(10)).count() / 100));
  EXPECT_EQ(p[2].device_position, 480u);
  EXPECT_EQ(p[2].flags, kPacketTimestampError);
  EXPECT_EQ(p[2].qpc_position, 0u);
  EXPECT_EQ(data[2][5], 0.25f);
  EXPECT_EQ(p[3].data, nullptr);
  EXPECT_EQ(p[3].frames, 240u);
  // Three packets of 480 frames came before, which makes 1440, whatever positions the script gave
  // them.
  EXPECT_EQ(p[3].device_position, 1440u);  // the device's own count runs on under the script
}

TEST_F(SimStreams, TheSoundChangesAtItsScriptedTimes) {
  audio.set_sound("mic", SimTimeline{{seconds(0), SimSound::tone({{440, 0.5f}})},
                                     {seconds(5), SimSound::nothing()},
                                     {seconds(6), SimSound::zeros()},
                                     {seconds(7), SimSound::silent({{440, 0.5f}})}});
  auto s = open_capture(audio, "mic");
  clock.advance(seconds(8));
  std::vector<std::vector<float>> data;
  auto p = drain(*s.capture, &data);
  // Five seconds of tone give 500 packets, the second of nothing gives none, and the zeros and the
  // silent second give 100 each. Index 500 is therefore the first packet of zeros, at 6 s, and 650
  // lies in the middle of the silent second.
  ASSERT_EQ(p.size(), 700u);
  EXPECT_EQ(p[499].device_position, 499u * 480);
  EXPECT_EQ(p[500].device_position, 600u * 480);  // a second without packets, its frames counted
  EXPECT_NE(data[499][2], 0.0f);
  EXPECT_EQ(data[500], std::vector<float>(960, 0.0f));
  // Zeros are ordinary data without a flag. A caller that looks at the silent flag alone would
  // take them for sound.
  EXPECT_EQ(p[500].flags, 0u);
  EXPECT_EQ(p[650].flags, kPacketSilent);
  // Index 2 is the first channel of frame 1. Half a second into this sound a 440 Hz tone has run
  // 220 whole periods, so frame 0 would be about zero.
  EXPECT_NE(data[650][2], 0.0f);  // a silent packet's bytes mean nothing
}

TEST_F(SimStreams, AVanishedEndpointFailsItsRunningStreamsNextRead) {
  auto s = open_capture(audio, "mic");
  clock.advance(milliseconds(30));
  audio.remove_endpoint("mic");
  // 30 ms of packets were due before the removal, yet the read reports the lost device instead of
  // handing them out.
  auto p = s.capture->get_buffer();
  ASSERT_FALSE(p);
  EXPECT_EQ(p.failure().code, kDeviceInvalidated);
}

TEST_F(SimStreams, ARenderEndpointsLoopbackCarriesWhatItPlays) {
  auto loop = open_capture(audio, "spk", kStreamLoopback | kStreamEventCallback);
  clock.advance(milliseconds(100));
  EXPECT_TRUE(drain(*loop.capture).empty());  // idle: nothing at all

  // Our own render stream plays: silence comes back.
  auto devices = audio.create_enumerator();
  auto spk = devices.value()->default_endpoint(Flow::render, Role::console).value();
  auto render = spk->activate_client().value();
  ASSERT_TRUE(render->initialize(ShareMode::shared, 0, 10'000'000, 0, render->mix_format().value()));
  EXPECT_EQ(render->buffer_size().value(), 48000u);
  auto service = render->render_service().value();
  // The whole buffer is filled before the start, so the padding begins at 48000 and falls only as
  // the device plays.
  ASSERT_TRUE(service->get_buffer(48000));
  ASSERT_TRUE(service->release_buffer(48000, kPacketSilent));
  EXPECT_EQ(render->current_padding().value(), 48000u);
  ASSERT_TRUE(render->start());
  clock.advance(milliseconds(100));
  EXPECT_EQ(render->current_padding().value(), 48000u - 4800);
  // 100 ms played 4800 frames and so freed room for exactly 4800. One frame more is refused, and
  // the refused request leaves no entry among the releases checked at the end.
  EXPECT_FALSE(service->get_buffer(4801));  // more than there is room for
  auto silent = drain(*loop.capture);
  ASSERT_EQ(silent.size(), 10u);
  EXPECT_EQ(silent[0].flags, kPacketSilent);

  // The render stream above is still playing its silence. This sound stands for something else
  // audible on the endpoint, and it clears the silent flag.
  audio.set_sound("spk", SimSound::tone({{440, 0.5f}}));
  clock.advance(milliseconds(10));
  std::vector<std::vector<float>> data;
  auto playing = drain(*loop.capture, &data);
  ASSERT_EQ(playing.size(), 1u);
  EXPECT_EQ(playing[0].flags, 0u);
  EXPECT_NE(data[0][3], 0.0f);
  EXPECT_EQ(audio.record().render_releases, (std::vector<std::pair<uint32_t, uint32_t>>{{48000, kPacketSilent}}));
}

TEST_F(SimStreams, ProcessLoopbackCompletesAsScripted) {
  const std::vector<uint8_t> params = {1, 0, 0, 0, 0xd2, 4, 0, 0, 0, 0, 0, 0};
  using C = SimLoopback::Completion;
  struct Row {
    C completion;
    // Used as the scripted delay of the completion. The clock itself moves 5000 ms in every row
    // that gets as far as waiting.
    Nanos advance;
    const char* expected;  // after the 5000 ms wait
  };
  const Row rows[] = {
      {C::at_once, Nanos(0), "signalled client"},
      {C::late, milliseconds(300), "signalled client"},
      {C::late, milliseconds(6000), "timed out"},
      {C::never, Nanos(0), "timed out"},
      {C::refused, Nanos(0), "refused 0x80070005"},
      {C::failing, Nanos(0), "signalled failed 0x80070005"},
      {C::no_client, Nanos(0), "signalled no client"},
      {C::result_fails, Nanos(0), "signalled result 0x80070005"},
  };
  for (const Row& row : rows) {
    // These hide the fixture's clock and simulation, so that each row starts with an empty record
    // and can expect exactly one activation.
    FakeClock clock;
    SimAudio audio(clock);
    audio.set_process_loopback({.completion = row.completion, .delay = row.advance});
    auto done = audio.create_event().value();
    auto activation = audio.activate_audio_interface(kProcessLoopbackPath, params, done);
    std::string said;
    if (!activation) {
      said = fmt::format("refused 0x{:08X}", activation.failure().code);
    } else {
      std::atomic<int> outcome{-1};
      auto waiter = spawn_named("activation-wait", [&] {
        auto w = done->wait(milliseconds(5000));
        outcome.store(w ? int(*w) : 2, std::memory_order_seq_cst);
      });
      ASSERT_TRUE(waiter);
      // An event set already answers at once; otherwise the wait sleeps on the clock.
      while (outcome.load(std::memory_order_seq_cst) < 0 && !clock.wait_for_sleepers(1, milliseconds(5))) {
      }
      // One jump settles both cases: a completion due at 300 ms comes before the limit of 5000 and
      // signals, one due at 6000 ms does not.
      clock.advance(milliseconds(5000));
      waiter->join();
      if (outcome.load() != int(WaitOutcome::signalled)) {
        said = "timed out";
      } else {
        // A signal says that the activation is over, not that it worked. The result call may fail,
        // the activation it reports may have failed, or it may have succeeded without a client,
        // and each gets its own text.
        auto r = activation.value()->result();
        if (!r)
          said = fmt::format("signalled result 0x{:08X}", r.failure().code);
        else if (r->activate_failure)
          said = fmt::format("signalled failed 0x{:08X}", r->activate_failure->code);
        else
          said = r->client ? "signalled client" : "signalled no client";
      }
    }
    EXPECT_EQ(said, row.expected) << int(row.completion) << " " << row.advance.count();
    ASSERT_EQ(audio.record().activations.size(), 1u);
    EXPECT_EQ(audio.record().activations[0].path, kProcessLoopbackPath);
    EXPECT_EQ(audio.record().activations[0].params, params);
  }
}

TEST_F(SimStreams, ProcessLoopbackHasNoMixFormatAndCarriesItsSound) {
  audio.set_process_loopback({.sound = {{seconds(0), SimSound::tone({{440, 0.5f}})}}});
  auto done = audio.create_event().value();
  auto activation = audio.activate_audio_interface(kProcessLoopbackPath, std::vector<uint8_t>(12), done);
  // The result is read without waiting for the event, which relies on the default completion being
  // immediate.
  auto client = activation.value()->result().value().client;
  ASSERT_TRUE(client);
  EXPECT_EQ(client->mix_format().failure().code, kNotImplemented);
  // With no mix format to ask for, the caller picks the format itself.
  ASSERT_TRUE(client->initialize(ShareMode::shared, kStreamLoopback | kStreamEventCallback, 10'000'000, 0,
                                 float_format(2, 48000)));
  auto event = audio.create_event().value();
  ASSERT_TRUE(client->set_event_handle(event));
  auto capture = client->capture_service().value();
  ASSERT_TRUE(client->start());
  clock.advance(milliseconds(50));
  EXPECT_EQ(drain(*capture).size(), 5u);
}

TEST_F(SimStreams, CallsFailOrHangAsScriptedAndAreRecorded) {
  audio.fail(SimCall::initialize, WinFailure{0x80070005, "Access is denied."}, "mic");
  audio.set_muted("mic", true);
  auto devices = audio.create_enumerator();
  auto mic = devices.value()->default_endpoint(Flow::capture, Role::console).value();
  EXPECT_TRUE(mic->muted().value());
  auto client = mic->activate_client().value();
  auto init = client->initialize(ShareMode::shared, kStreamEventCallback, 10'000'000, 0, float_format(2, 48000));
  ASSERT_FALSE(init);
  EXPECT_EQ(win_failure_text(init.failure()), "Access is denied. (0x80070005)");
  // Clears the failure for this endpoint, and the same client can then be initialized after its
  // refused attempt.
  audio.fail(SimCall::initialize, std::nullopt, "mic");
  ASSERT_TRUE(client->initialize(ShareMode::shared, kStreamEventCallback, 10'000'000, 0, float_format(2, 48000)));
  // Started before it has an event: Windows refuses.
  EXPECT_EQ(client->start().failure().code, 0x88890014u);
  audio.fail(SimCall::muted, WinFailure{0x80004005, ""});
  EXPECT_FALSE(mic->muted());

  audio.hang(SimCall::stop, seconds(2), "mic");
  std::atomic<bool> stopped{false};
  auto t = spawn_named("hang-stop", [&] {
    (void)client->stop();
    stopped.store(true, std::memory_order_seq_cst);
  });
  ASSERT_TRUE(t);
  ASSERT_TRUE(clock.wait_for_sleepers(1));
  EXPECT_FALSE(stopped.load());
  clock.advance(seconds(2));
  t->join();
  auto r = audio.record();
  // Refused calls are listed as well: both initialize attempts, the start without an event and the
  // muted read that failed.
  EXPECT_EQ(r.calls, (std::vector<std::string>{"create_enumerator", "default_endpoint capture", "muted mic",
                                                "activate mic", "initialize mic", "initialize mic", "start mic",
                                                "muted mic", "stop mic"}));
  ASSERT_EQ(r.initializes.size(), 2u);
  EXPECT_EQ(r.initializes[1].flags, kStreamEventCallback);
  EXPECT_EQ(r.initializes[1].buffer_100ns, 10'000'000);
  // The one start was refused and still counts, so this is the number of calls and not of running
  // streams.
  EXPECT_EQ(r.starts, 1u);
  EXPECT_EQ(r.stops, 1u);
  EXPECT_EQ(r.clients_alive, 1u);
  // r is a copy taken while the client was alive, so the count has to be read from a new record.
  client.reset();
  EXPECT_EQ(audio.record().clients_alive, 0u);
}

}  // namespace
}  // namespace vesk::platform
