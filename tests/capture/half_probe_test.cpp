// Asking whether a down half could open again: the consent comes first, the client is
// initialised as a half would initialise it and never started, and the probe thread leaves
// its verdict, its running flag and a wake for the watchdog.
#include "capture/half_probe.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "capture/watchdog_cell.h"
#include "common/threads.h"
#include "tests/capture/half_scene.h"

namespace vesk::capture {
namespace {

using namespace platform;
using testing::HalfScene;
using testing::kMicConsent;

// The failure that rows script into the simulated audio. The scope beside it ("mic" or "spk")
// limits it to one device, so the other half can still open in the same scene.
const WinFailure kUnspecified{0x80004005, "Unspecified error"};

// The ports share the scene's simulated audio and registry and point at its clock, so the scene
// has to outlive them, and whatever a row arranged is what the probe meets.
CapturePorts ports_of(HalfScene& s) { return s.inputs().ports; }

TEST(ProbeHalf, OpensWithoutRecording) {
  struct Row {
    const char* name;
    bool capture;
    std::function<void(HalfScene&)> arrange;
    bool can_open;
    size_t calls;  // device calls made
  };
  const std::vector<Row> rows = {
      {"microphone", true, [](HalfScene&) {}, true, 0},
      {"microphone refused", true,
       [](HalfScene& s) { s.registry->set_text(RegistryRoot::current_user, kMicConsent, "Value", "Deny"); }, false, 0},
      {"microphone initialize fails", true, [](HalfScene& s) { s.audio->fail(SimCall::initialize, kUnspecified, "mic"); },
       false, 0},
      {"no microphone", true, [](HalfScene& s) { s.audio->set_default(Flow::capture, Role::console, std::nullopt); },
       false, 0},
      {"output", false, [](HalfScene&) {}, true, 0},
      {"output initialize fails", false, [](HalfScene& s) { s.audio->fail(SimCall::initialize, kUnspecified, "spk"); },
       false, 0},
      {"output mix format fails", false, [](HalfScene& s) { s.audio->fail(SimCall::mix_format, kUnspecified, "spk"); },
       false, 0},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HalfScene s;
    row.arrange(s);
    EXPECT_EQ(probe_half(ports_of(s), s.inputs().program_path, row.capture), row.can_open);
    const SimRecord r = s.audio->record();
    // A refusal must be found before any device call, so this row demands an empty call record. It
    // is picked out by its name.
    if (std::string(row.name) == "microphone refused") {
      EXPECT_TRUE(r.calls.empty());
      continue;
    }
    // Checked for failed rows too: a probe that breaks off half way must still release the client
    // it made.
    EXPECT_EQ(r.starts, 0u);
    EXPECT_EQ(r.clients_alive, 0u);
    if (!row.can_open) continue;
    const char* id = row.capture ? "mic" : "spk";
    ASSERT_EQ(r.initializes.size(), 1u);
    EXPECT_EQ(r.initializes[0].scope, id);
    EXPECT_EQ(r.initializes[0].mode, ShareMode::shared);
    // The conditional binds more loosely than the bar, so the microphone expects the event flag
    // alone and the output expects loopback and event together.
    EXPECT_EQ(r.initializes[0].flags, row.capture ? kStreamEventCallback : kStreamLoopback | kStreamEventCallback);
    // Counted in units of 100 ns: 10,000,000 of them make a buffer of one second.
    EXPECT_EQ(r.initializes[0].buffer_100ns, 10'000'000);
    EXPECT_EQ(r.initializes[0].periodicity_100ns, 0);
    EXPECT_NE(std::find(r.calls.begin(), r.calls.end(), std::string("set_event_handle ") + id), r.calls.end());
    EXPECT_EQ(std::count_if(r.calls.begin(), r.calls.end(), [](const std::string& c) { return c.starts_with("start"); }), 0);
  }
}

// A watchdog's parker of the test's own, and the ports' wake handle that reaches it.
std::shared_ptr<Parker> watchdog_parker(CapturePorts& ports) {
  // The parker goes into the wake handle before the ports reach the probe thread. The caller keeps
  // the returned pointer to ask afterwards whether a wake arrived.
  auto parker = std::make_shared<Parker>();
  ports.wake = std::make_shared<WatchdogWake>();
  ports.wake->set(parker);
  return parker;
}

TEST(CaptureProbeThread, VerdictFlagAndWake) {
  struct Row {
    const char* name;
    ProbeRequest request;
    std::function<void(HalfScene&)> arrange;
    bool ok;
    // True only when the request asks for a wake and a half could open: the last row asks for one,
    // but its probe fails and the watchdog is left asleep.
    bool woken;
  };
  const std::vector<Row> rows = {
      {"microphone can open", {7, true, true, true}, [](HalfScene&) {}, true, true},
      {"microphone can open, no wake asked", {7, true, false, false}, [](HalfScene&) {}, true, false},
      {"microphone fails, sound can open", {8, true, true, true},
       [](HalfScene& s) { s.audio->fail(SimCall::initialize, kUnspecified, "mic"); }, true, true},
      {"only the sound asked, and it fails", {9, false, true, true},
       [](HalfScene& s) { s.audio->fail(SimCall::initialize, kUnspecified, "spk"); }, false, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    HalfScene s;
    row.arrange(s);
    auto slot = std::make_shared<ProbeSlot>();
    // Starts true, as while a probe is under way, so reading false after the join proves that the
    // thread cleared it.
    auto running = std::make_shared<std::atomic<bool>>(true);
    CapturePorts ports = ports_of(s);
    auto parker = watchdog_parker(ports);
    const auto path = s.inputs().program_path;
    auto t = spawn_named("vesk-capture-probe",
                         [&, slot, running] { capture_probe_thread(ports, path, row.request, slot, running); });
    ASSERT_TRUE(t);
    // Once joined, the verdict, the flag and the wake are final and can be read without waiting.
    t->join();
    auto verdict = slot->lock();
    ASSERT_TRUE(verdict && **verdict);
    EXPECT_EQ((**verdict)->ok, row.ok);
    EXPECT_EQ((**verdict)->serial, row.request.serial);
    EXPECT_FALSE(running->load());
    // Parking for zero time only takes a wake that is already pending and reports whether there
    // was one.
    EXPECT_EQ(parker->park_for(Nanos(0)), row.woken);
    // The microphone is probed first; the output only when the microphone cannot open.
    const auto inits = s.audio->record().initializes;
    std::vector<std::string> scopes;
    for (const auto& i : inits) scopes.push_back(i.scope);
    const bool mic_first = row.request.microphone;
    // The expectation leans on the row's name: "microphone can" at its start means the output is
    // not tried. "microphone fails, sound can open" lacks that start, so mic then spk is expected;
    // the last row asks for no microphone and expects spk alone.
    const bool sound_probed = row.request.meeting_sound && !(mic_first && std::string(row.name).starts_with("microphone can"));
    std::vector<std::string> expected;
    if (mic_first) expected.push_back("mic");
    if (sound_probed) expected.push_back("spk");
    EXPECT_EQ(scopes, expected);
  }
}

TEST(CaptureProbeThread, APoisonedSlotIsLeftAlone) {
  HalfScene s;
  auto slot = std::make_shared<ProbeSlot>();
  // The exception unwinds through the held lock, which is what poisons the slot.
  try {
    auto l = slot->lock();
    throw std::runtime_error("poison");
  } catch (const std::runtime_error&) {
  }
  ASSERT_TRUE(slot->is_poisoned());
  auto running = std::make_shared<std::atomic<bool>>(true);
  capture_probe_thread(ports_of(s), std::nullopt, {3, true, false, false}, slot, running);
  // The flag is cleared even though no verdict could be stored; left true, it would look like a
  // probe that is still running.
  EXPECT_FALSE(running->load());
  EXPECT_FALSE(*slot->lock_ignoring_poison());
}

}  // namespace
}  // namespace vesk::capture
