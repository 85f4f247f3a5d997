// Silent playback on a simulated render endpoint: how it opens, how much silence a top-up
// asks for, and what a failure logs and releases.
#include "capture/silent_playback.h"

#include <gtest/gtest.h>

#include "common/diag.h"
#include "platform/audio/sim_audio.h"

namespace vesk::capture {
namespace {

using namespace platform;

// Opens silent playback on a simulated speaker endpoint and judges it by the calls the simulation
// recorded: buffer requests, releases, starts, stops and clients still alive. The fixture makes
// one default output and fetches its endpoint before a test begins. The fake clock stands for
// playing time, so moving it on frees room in the buffer for the next top-up. Tests that need
// another buffer size or an early failure build their own SimAudio on the same clock, which hides
// the fixture's.
struct Speakers : ::testing::Test {
  FakeClock clock;
  SimAudio audio{clock};
  std::shared_ptr<AudioEndpoint> endpoint;
  void SetUp() override {
    audio.add_endpoint(Flow::render, "spk", "Speakers");
    audio.set_default(Flow::render, Role::console, "spk");
    endpoint = audio.create_enumerator().value()->default_endpoint(Flow::render, Role::console).value();
  }
};

constexpr const char* kLine = "[vesk] no silent playback stream, the meeting's half idles with the speakers: ";

TEST_F(Speakers, OpensTimerDrivenTopsUpOnceAndStarts) {
  auto s = silent_playback(audio, *endpoint, clock);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->device_id, "spk");
  EXPECT_EQ(s->buffer_frames, 48000u);
  EXPECT_EQ(s->last_default_check, clock.instant());
  ASSERT_TRUE(s->enumerator);
  // A copy taken before the later top-up, which is why the checks further down ask for the record
  // again.
  auto r = audio.record();
  ASSERT_EQ(r.initializes.size(), 1u);
  // No flags means no event callback: the stream is topped up by calls on a timer.
  EXPECT_EQ(r.initializes[0].flags, 0u);
  // Counted in units of 100 ns, so this is one second, which matches the 48000 frames above.
  EXPECT_EQ(r.initializes[0].buffer_100ns, 10'000'000);
  EXPECT_EQ(r.initializes[0].periodicity_100ns, 0);
  EXPECT_EQ(r.initializes[0].format, float_format(2, 48000));
  EXPECT_EQ(r.render_gets, std::vector<uint32_t>{48000});
  EXPECT_EQ(r.starts, 1u);
  // 100 ms played: that much room again.
  clock.advance(milliseconds(100));
  // 0.1 s at 48000 frames a second frees 4800 frames, the second release below.
  top_up_silence(*s);
  EXPECT_EQ(audio.record().render_releases,
            (std::vector<std::pair<uint32_t, uint32_t>>{{48000, kPacketSilent}, {4800, kPacketSilent}}));
  stop_silent_playback(*s);
  EXPECT_EQ(audio.record().stops, 1u);
  EXPECT_EQ(audio.record().clients_alive, 0u);
}

TEST_F(Speakers, ATopUpAsksForExactlyTheFreeRoom) {
  struct Row {
    uint32_t padding;
    std::vector<uint32_t> gets;
  };
  // Padding is what is still queued, so the request is 480 minus padding: 380 for 100, and 1 for
  // 479. A full buffer makes no request at all, not one for zero frames.
  const Row rows[] = {{480, {}}, {100, {380}}, {0, {480}}, {479, {1}}};
  for (const Row& row : rows) {
    SimAudio audio(clock);
    audio.add_endpoint(Flow::render, "spk", "Speakers");
    audio.set_buffer_frames("spk", 480);
    // Set before opening, because the top-up measured here is the one done while opening.
    audio.set_padding("spk", row.padding);
    auto ep = audio.create_enumerator().value()->active_endpoints(Flow::render).value()[0];
    auto s = silent_playback(audio, *ep, clock);
    ASSERT_TRUE(s);
    auto r = audio.record();
    EXPECT_EQ(r.render_gets, row.gets) << row.padding;
    std::vector<std::pair<uint32_t, uint32_t>> releases;
    for (uint32_t g : row.gets) releases.push_back({g, kPacketSilent});
    EXPECT_EQ(r.render_releases, releases) << row.padding;
  }
}

TEST_F(Speakers, TopUpFailuresAreIgnored) {
  auto s = silent_playback(audio, *endpoint, clock);
  ASSERT_TRUE(s);
  // Frees 480 frames, so a top-up that ignored its failed call would have something to ask for.
  clock.advance(milliseconds(10));
  audio.fail(SimCall::padding, WinFailure{kDeviceInvalidated, ""});
  top_up_silence(*s);
  // Cleared so that the next top-up gets past the padding and reaches the failing buffer request.
  audio.fail(SimCall::padding, std::nullopt);
  audio.fail(SimCall::render_get, WinFailure{kDeviceInvalidated, ""});
  top_up_silence(*s);
  // The one release is from opening; neither failed top-up added another.
  EXPECT_EQ(audio.record().render_releases.size(), 1u);
}

TEST_F(Speakers, AFailureLogsItsTextAndReleasesWhatWasMade) {
  struct Row {
    SimCall call;
    uint32_t stops;
  };
  // A stop is expected when starting itself fails; a failure before that leaves nothing to stop.
  // The client has to be released in every row.
  const Row rows[] = {{SimCall::activate, 0},      {SimCall::mix_format, 0},    {SimCall::initialize, 0},
                      {SimCall::buffer_size, 0},   {SimCall::render_service, 0}, {SimCall::start, 1}};
  for (const Row& row : rows) {
    SimAudio audio(clock);
    audio.add_endpoint(Flow::render, "spk", "Speakers");
    auto ep = audio.create_enumerator().value()->active_endpoints(Flow::render).value()[0];
    audio.fail(row.call, WinFailure{0x80070005, "Access is denied."});
    // Made just before opening, so the lines compared below are those of this one attempt, exactly
    // one.
    DiagCapture said;
    EXPECT_FALSE(silent_playback(audio, *ep, clock)) << int(row.call);
    EXPECT_EQ(said.lines(), std::vector<std::string>{std::string(kLine) + "Access is denied. (0x80070005)"});
    EXPECT_EQ(audio.record().stops, row.stops) << int(row.call);
    EXPECT_EQ(audio.record().clients_alive, 0u) << int(row.call);
  }
}

TEST_F(Speakers, AnUnreadableIdLeavesItEmptyAndPlaysOn) {
  // Set after the fixture fetched the endpoint, so it hits the id read while opening. The id is
  // not needed to play, and the stream comes back with an empty one.
  audio.fail(SimCall::endpoint_id, WinFailure{kElementNotFound, "Element not found."}, "spk");
  auto s = silent_playback(audio, *endpoint, clock);
  ASSERT_TRUE(s);
  EXPECT_EQ(s->device_id, "");
}

}  // namespace
}  // namespace vesk::capture
