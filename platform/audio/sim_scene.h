// A sound scene: the devices of a simulated machine and what each one delivers, written as a
// JSON file so that a tool outside the tests can give the program something to record:
//
//   {"endpoints": {"capture": [E…], "render": [E…]},
//    "defaults": {"capture": id, "render": id},
//    "processLoopback": {"tone": {"hz": 440, "level": 0.3}}}
//
// with each E = {"id", "name", "format": {"channels", "rate", "bits", "float"},
// "delivers": {"tone": {"hz", "level"}}}. Every key but an endpoint's "id" may be left out;
// a key the scene does not know is refused with its name.
//
// A scene may also change over time, so that the watchdog's rebuilds can be driven in the
// running program from outside: "events": [V…], each V = {"at": seconds after the scene was
// loaded, and one of
//   "unplug": id                    the endpoint leaves the machine (its streams fail),
//   "plug": id                      it comes back as the scene describes it (and is the
//                                   default again when the scene's defaults name it),
//   "silent": id, "for": seconds    it delivers exact zeros for a while,
//   "stall": id, "for": seconds     it delivers nothing at all for a while,
//   "defaultOutput": id             that render endpoint becomes the default output}.
// The ids must name endpoints of the scene.
#pragma once

#include <atomic>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/clock.h"
#include "common/result.h"
#include "common/threads.h"
#include "platform/audio/sim_audio.h"

namespace vesk::platform {

// One change of the machine at a time after the scene was loaded.
struct SimSceneChange {
  enum class Kind { unplug, plug, sound, default_output };
  Nanos at{0};
  Kind kind = Kind::unplug;
  std::string id;
  // For plug: how the endpoint comes back. For sound: what it delivers from `at` on.
  Flow flow = Flow::capture;
  std::optional<std::string> name;
  WaveFormat format = float_format(2, 48000);
  std::optional<SimSound> sound;
  bool is_default = false;
};
using SimSceneChanges = std::vector<SimSceneChange>;

// Plays a scene's changes on their thread, "vesk-sim-scene", each at its time on the clock;
// the player owns the thread and stops and joins it when it goes.
class SimScenePlayer {
 public:
  SimScenePlayer(std::shared_ptr<SimAudio> audio, Clock& clock, SimSceneChanges changes);
  SimScenePlayer(const SimScenePlayer&) = delete;
  SimScenePlayer& operator=(const SimScenePlayer&) = delete;
  ~SimScenePlayer();

 private:
  std::shared_ptr<std::atomic<bool>> stopping_ = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<Parker> parker_;
  NamedThread thread_;
};

// Applies one change now.
void apply_sim_scene_change(SimAudio& audio, const SimSceneChange& change);

// The variable that names the program's scene file.
inline constexpr const char* kSimAudioVariable = "VESK_SIM_AUDIO";

// Builds the scene into `audio`. A failure names the key at fault (never its value) and
// leaves `audio` as it was.
// Its timed changes go into `changes`, in time order; a scene with events refuses to load
// when the caller plays none.
Status load_sim_scene(SimAudio& audio, std::string_view json_text, SimSceneChanges* changes = nullptr);
// The same from a file; a file that cannot be read fails with the system's description.
Status load_sim_scene_file(SimAudio& audio, const std::filesystem::path& path, SimSceneChanges* changes = nullptr);

}  // namespace vesk::platform
