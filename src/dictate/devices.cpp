/*
 * Chooses the microphone devices and chime player for dictation, and supplies a simulated set of
 * devices when the app has none registered.
 */
#include "src/dictate/devices.h"

#include "platform/audio/audio_input_devices.h"
#include "platform/audio/sim_audio.h"
#include "platform/audio/sim_input_devices.h"
#include "platform/system/sound.h"

namespace vesk::dictate {

DictationDevices devices_of_this_machine(std::shared_ptr<platform::SimAudio> simulated,
                                         std::shared_ptr<platform::AudioSystem> recorded_from, Clock& clock) {
  std::shared_ptr<platform::InputHost> inputs;
  // Compares the pointers, not the contents: simulated devices are used when there is no recording
  // system or when it is the very same simulation object.
  if (!recorded_from || recorded_from == simulated)
    inputs = std::make_shared<platform::SimInputDevices>(simulated, clock);
  else
    inputs = platform::make_audio_input_devices(std::move(recorded_from));
  return {std::move(inputs), platform::make_system_sound_player(clock)};
}

std::shared_ptr<platform::InputHost> input_host(shell::App& app) {
  if (app.has_state<DictationDevices>())
    if (auto inputs = app.state<DictationDevices>().inputs) return inputs;
  // Also reached when the state is registered with null inputs. Built on first need, then shared
  // by every later caller.
  static const auto none =
      std::make_shared<platform::SimInputDevices>(std::make_shared<platform::SimAudio>());
  return none;
}

}  // namespace vesk::dictate
