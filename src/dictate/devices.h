// What dictation reaches of the machine's sound: the input devices for the microphone and the
// player of its chimes. The start registers the program's; tests register their own.
#pragma once

#include <memory>

#include "common/clock.h"
#include "platform/audio/input_devices.h"
#include "platform/audio/sim_audio.h"
#include "platform/shell/shell.h"
#include "platform/system/sound.h"

namespace vesk::dictate {

struct DictationDevices {
  static constexpr const char* kStateName = "DictationDevices";
  std::shared_ptr<platform::InputHost> inputs;
  std::shared_ptr<platform::SoundPlayer> sound;
};

// This machine's: the input devices over the one audio system the capture engine also records
// from (one microphone serves both): the simulated ones while it records from the simulation
// (which has no microphone until a scene gives it one), else the layer over the system's core
// audio; and the system's sound player.
DictationDevices devices_of_this_machine(std::shared_ptr<platform::SimAudio> simulated,
                                         std::shared_ptr<platform::AudioSystem> recorded_from, Clock& clock);

// The registered input devices; a host that registered none has no microphone.
std::shared_ptr<platform::InputHost> input_host(shell::App& app);

}  // namespace vesk::dictate
