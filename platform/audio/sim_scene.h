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
#pragma once

#include <filesystem>
#include <string_view>

#include "common/result.h"
#include "platform/audio/sim_audio.h"

namespace vesk::platform {

// The variable that names the program's scene file.
inline constexpr const char* kSimAudioVariable = "VESK_SIM_AUDIO";

// Builds the scene into `audio`. A failure names the key at fault (never its value) and
// leaves `audio` as it was.
Status load_sim_scene(SimAudio& audio, std::string_view json_text);
// The same from a file; a file that cannot be read fails with the system's description.
Status load_sim_scene_file(SimAudio& audio, const std::filesystem::path& path);

}  // namespace vesk::platform
