// The input-device layer over core audio: the capture endpoints are the input devices, a
// device's name is its endpoint's friendly name, and the default is the capture endpoint of the
// console role. A stream is a shared-mode, event-driven capture of the endpoint's mix format
// (shared mode offers no other), read on the stream's own capture thread ("audio-capture"),
// which converts the device's 32-bit float or 16-bit samples to the type the stream was built
// for. Failures are the core-audio failure texts, passed on unchanged.
//
// Windows runs it over its core audio; here it runs over any AudioSystem, the simulation too.
#pragma once

#include <memory>

#include "platform/audio/audio.h"
#include "platform/audio/input_devices.h"

namespace vesk::platform {

std::shared_ptr<InputHost> make_audio_input_devices(std::shared_ptr<AudioSystem> audio);

// The name of every stream's capture thread.
inline constexpr const char* kInputCaptureThread = "audio-capture";

}  // namespace vesk::platform
