// The audio rigs here: the simulation on the system clock, with a microphone and speakers
// planted as a PC has them, once with every facility and once refusing what Wine refuses.
#include "platform/audio/sim_audio.h"
#include "tests/platform/audio_rigs.h"

namespace vesk::platform::rigs {
namespace {

// Supplies the audio contract tests with two simulated machines that differ only in what they
// refuse. The shared constructor plants one microphone and one pair of speakers as defaults for
// two roles, then either gives process loopback a tone or makes loopback and session listing fail.
// The refusal methods tell the tests which codes to expect, so they must stay in step with the
// failures planted in the constructor. `make_audio_rigs` returns the full machine first and the
// Wine-like one second.
constexpr const char* kMic = "{0.0.1.00000000}.{rig-microphone}";
constexpr const char* kSpeakers = "{0.0.0.00000000}.{rig-speakers}";
// AUDCLNT_E_WRONG_ENDPOINT_TYPE.
constexpr uint32_t kWrongEndpointType = 0x88890003;

class SimAudioRig final : public AudioRig {
 public:
  explicit SimAudioRig(bool like_wine) : like_wine_(like_wine), audio_(std::make_shared<SimAudio>()) {
    audio_->add_endpoint(Flow::capture, kMic, "Microphone");
    audio_->add_endpoint(Flow::render, kSpeakers, "Speakers");
    for (Role role : {Role::console, Role::communications}) {
      audio_->set_default(Flow::capture, role, kMic);
      audio_->set_default(Flow::render, role, kSpeakers);
    }
    const SimTone tone{kRigToneHz, float(kRigToneLevel)};
    audio_->set_sound(kMic, SimSound::tone({tone, tone}));
    SimSessions sessions;
    // The one session on the speakers belongs to the simulated machine's own process and is
    // active.
    sessions.sessions = {{audio_->current_process_id(), SessionState::active}};
    if (like_wine_) {
      // The same code as in `process_loopback_refusal`; change both together.
      audio_->set_process_loopback({.completion = SimLoopback::Completion::refused,
                                    .failure = {0x80070002, "The system cannot find the file specified."}});
      sessions.manager_failure = WinFailure{kNotImplemented, "Not implemented"};
      // An output's loopback initialises, but it has no capture service.
      audio_->fail(SimCall::capture_service, WinFailure{kWrongEndpointType, ""}, kSpeakers);
    } else {
      audio_->set_process_loopback({.sound = {{Nanos(0), SimSound::tone({tone})}}});
    }
    // Set after the branch, because the Wine case first adds its manager failure to `sessions`.
    audio_->set_sessions(kSpeakers, sessions);
  }

  std::string name() const override { return like_wine_ ? "a simulated machine as Wine has it" : "a simulated PC"; }
  std::shared_ptr<AudioSystem> audio() override { return audio_; }
  bool clocked() const override { return true; }
  std::optional<size_t> planted_endpoints(Flow) const override { return 1; }
  bool unplug_microphone() override {
    audio_->remove_endpoint(kMic);
    return true;
  }
  // No value means the call is expected to work; a value is the exact code it must fail with.
  std::optional<uint32_t> process_loopback_refusal() const override {
    return like_wine_ ? std::optional<uint32_t>(0x80070002) : std::nullopt;
  }
  std::optional<uint32_t> endpoint_loopback_refusal() const override {
    return like_wine_ ? std::optional<uint32_t>(kWrongEndpointType) : std::nullopt;
  }
  std::optional<uint32_t> session_list_refusal() const override {
    return like_wine_ ? std::optional<uint32_t>(kNotImplemented) : std::nullopt;
  }

 private:
  bool like_wine_;
  std::shared_ptr<SimAudio> audio_;
};

}  // namespace

std::vector<std::unique_ptr<AudioRig>> make_audio_rigs() {
  std::vector<std::unique_ptr<AudioRig>> rigs;
  rigs.push_back(std::make_unique<SimAudioRig>(false));
  rigs.push_back(std::make_unique<SimAudioRig>(true));
  return rigs;
}

}  // namespace vesk::platform::rigs
