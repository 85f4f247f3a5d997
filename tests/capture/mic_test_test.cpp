// The microphone test against a simulated microphone: what it finds, what it hears, and that a
// refusing privacy switch keeps it away from the device.
#include "capture/mic_test.h"

#include <gtest/gtest.h>

#include <functional>

#include "platform/audio/sim_audio.h"
#include "platform/system/sim_registry.h"

namespace vesk::capture {
namespace {

using namespace platform;

// The key whose "Value" the first row sets to "Deny" under the current user.
const std::string kConsent =
    "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\CapabilityAccessManager\\ConsentStore\\microphone";

// One 10 ms stereo float packet holding these samples first, zeros after.
SimPacket floats(std::vector<float> first, uint32_t flags = 0) {
  // 960 values are 480 frames of two channels. The resize also sets the length, so a list longer
  // than that would be cut.
  first.resize(960, 0.0f);
  return {float_bytes(first), 480, flags, std::nullopt, std::nullopt};
}

// A simulated machine with one microphone as the console default. The clock is declared first
// because the audio is built from it, and members are initialized in the order they are declared.
struct Scene {
  FakeClock clock;
  std::shared_ptr<SimAudio> audio = std::make_shared<SimAudio>(clock);
  std::shared_ptr<SimRegistry> registry = std::make_shared<SimRegistry>();
  Scene() {
    // Sleeps then move the fake time on by themselves; otherwise the polling loop, which runs on
    // the test's own thread, would wait for someone to advance the clock.
    clock.set_auto_advance(true);
    audio->add_endpoint(Flow::capture, "mic", "Microphone");
    audio->set_default(Flow::capture, Role::console, "mic");
  }
  // Hands out a plain pointer to the scene's clock, so the scene must outlive the ports.
  CapturePorts ports() { return {audio, registry, &clock, "vesk"}; }
};

// Turns the result into one line, with a word for each flag that is set, so a row can state the
// whole outcome and a failure shows it at once. The consent follows as a number: 1 in the row with
// the user's refusal, 255 in those without one.
std::string said(const MicTest& t) {
  return std::string(t.found ? "found" : "-") + (t.muted ? " muted" : "") + (t.opened ? " opened" : "") +
         (t.heard ? " heard" : "") + " consent " + std::to_string(t.consent);
}

TEST(ListenToMicrophone, FindsOpensAndHearsAsTheDeviceDoes) {
  struct Row {
    const char* what;
    std::function<void(Scene&)> scene;
    uint32_t ms;
    const char* expected;
    size_t polls;
  };
  // The microphone is polled every 20 ms until something is heard or the time is up: 1000 ms of
  // silence make 50 polls, 200 ms make 10 and 100 ms make 5, while sound at once ends it after 1.
  // In the 1e-30 row the sound sits in the second packet and is still found at the first poll, so
  // one poll has to read on past a silent packet.
  const Row rows[] = {
      {"consent refused by the user's switch",
       [](Scene& s) { s.registry->set_text(RegistryRoot::current_user, kConsent, "Value", "Deny"); }, 1000,
       "- consent 1", 0},
      {"no capture endpoint", [](Scene& s) { s.audio->set_default(Flow::capture, Role::console, std::nullopt); },
       1000, "- consent 255", 0},
      {"ms 0: opened, no poll", [](Scene&) {}, 0, "found opened consent 255", 0},
      {"heard at the first poll", [](Scene&) {}, 1000, "found opened heard consent 255", 1},
      {"+0.0 and -0.0 are silence",
       [](Scene& s) { s.audio->set_sound("mic", SimSound::scripted({floats({0.0f, -0.0f, -0.0f}), floats({})})); },
       1000, "found opened consent 255", 50},
      {"one sample of 1e-30 is sound",
       [](Scene& s) { s.audio->set_sound("mic", SimSound::scripted({floats({}), floats({0.0f, 0.0f, 1e-30f})})); },
       1000, "found opened heard consent 255", 1},
      {"a 16-bit format with one non-zero byte",
       [](Scene& s) {
         // 16-bit mono at 16 kHz: 10 ms are 160 frames or 320 bytes. Byte 201 is the high byte of
         // sample 100, which becomes 0x8000. That is the lowest 16-bit value and so sound, unlike
         // the same top bit alone in a 32-bit float, which is -0.0.
         s.audio->set_mix_format("mic", pcm_format(1, 16000, 16));
         std::vector<uint8_t> bytes(320, 0);
         bytes[201] = 0x80;
         s.audio->set_sound("mic", SimSound::scripted({{bytes, 160, 0, std::nullopt, std::nullopt}}));
       },
       1000, "found opened heard consent 255", 1},
      {"silent-flagged packets, their bytes ignored",
       [](Scene& s) { s.audio->set_sound("mic", SimSound::silent({{440, 0.5f}})); }, 1000,
       "found opened consent 255", 50},
      {"packets without data",
       [](Scene& s) { s.audio->set_sound("mic", SimSound::scripted({{std::nullopt, 480, 0, {}, {}}})); }, 1000,
       "found opened consent 255", 50},
      {"muted, still sending silence",
       [](Scene& s) {
         // Muted while the stream goes on, to show that the mute flag is reported and the
         // listening still runs its full 10 polls.
         s.audio->set_muted("mic", true);
         s.audio->set_sound("mic", SimSound::silent());
       },
       200, "found muted opened consent 255", 10},
      {"a failing mute read leaves muted false",
       [](Scene& s) { s.audio->fail(SimCall::muted, WinFailure{0x80004005, ""}); }, 1000,
       "found opened heard consent 255", 1},
      {"initialize fails: found, not opened",
       [](Scene& s) { s.audio->fail(SimCall::initialize, WinFailure{0x88890008, ""}); }, 1000,
       "found consent 255", 0},
      {"start fails: found, not opened",
       [](Scene& s) { s.audio->fail(SimCall::start, WinFailure{0x88890004, ""}); }, 1000, "found consent 255", 0},
      {"a failing read counts as nothing heard",
       [](Scene& s) { s.audio->fail(SimCall::capture_get, WinFailure{0x88890004, ""}); }, 100,
       "found opened consent 255", 5},
  };
  for (const Row& row : rows) {
    Scene s;
    row.scene(s);
    MicTest t = listen_to_microphone(s.ports(), "C:\\Vesk\\vesk.exe", row.ms);
    EXPECT_EQ(said(t), row.expected) << row.what;
    // Compares the list of sleeps itself, which checks both how many polls there were and that
    // each waited 20 ms.
    EXPECT_EQ(s.clock.sleeps(), std::vector<Nanos>(row.polls, milliseconds(20))) << row.what;
    const SimRecord r = s.audio->record();
    // A refusal must be found before the audio system is touched, so not one call may be on
    // record.
    if (t.consent != kConsentNoneOff) {
      EXPECT_TRUE(r.calls.empty()) << row.what;
    }
    // The buffer is given in units of 100 ns, so 10,000,000 is one second, far more than the 20 ms
    // between polls. An opened stream must also be stopped exactly once, including when its reads
    // fail.
    if (t.opened) {
      ASSERT_EQ(r.initializes.size(), 1u) << row.what;
      EXPECT_EQ(r.initializes[0].flags, 0u) << row.what;  // polled, no event
      EXPECT_EQ(r.initializes[0].buffer_100ns, 10'000'000) << row.what;
      EXPECT_EQ(r.initializes[0].periodicity_100ns, 0) << row.what;
      EXPECT_EQ(r.stops, 1u) << row.what;
    }
    // Holds for the failing rows too: a client whose initialize or start failed must still be
    // released.
    EXPECT_EQ(r.clients_alive, 0u) << row.what;
  }
}

// The arguments after the bytes are the frames, the bytes per frame and the bits per sample. At 32
// bits the top bit of a word is left out, which makes -0.0 silent; at 16 bits it counts. Frames
// times bytes per frame bounds the read, so the ninth byte of `tail` is not looked at, and a lone
// lowest bit is enough to be heard.
TEST(PacketHeard, WordsByTheirLowBitsOtherWidthsByAnyByte) {
  const uint8_t minus_zero[8] = {0, 0, 0, 0x80, 0, 0, 0, 0x80};
  EXPECT_FALSE(packet_heard(minus_zero, 1, 8, 32));
  const uint8_t tail[9] = {0, 0, 0, 0, 0, 0, 0, 0, 1};  // a byte past the frames is not looked at
  EXPECT_FALSE(packet_heard(tail, 1, 8, 32));
  const uint8_t top_of_16[2] = {0, 0x80};
  EXPECT_TRUE(packet_heard(top_of_16, 1, 2, 16));
  const uint8_t low[4] = {1, 0, 0, 0};
  EXPECT_TRUE(packet_heard(low, 1, 4, 32));
}

}  // namespace
}  // namespace vesk::capture
