// Input devices that a test scripts, over a SimAudio: its capture endpoints are the input
// devices (one microphone serves the meeting capture and dictation alike), their names are the
// endpoints' names, and the default is the capture endpoint of the console role. Per device a
// test sets the default configuration or its failure, build and start failures and how long
// opening takes on the clock; it feeds buffers to the running streams, split as it likes, and
// fails a running stream.
//
// Every started stream has a capture thread of its own ("audio-capture"), which delivers the
// fed buffers and failures in order; destroying the stream joins it. Buffers fed to a stream
// that is being destroyed are dropped.
#pragma once

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "common/clock.h"
#include "platform/audio/audio.h"
#include "platform/audio/input_devices.h"

namespace vesk::platform {

class SimInputDevices final : public InputHost {
 public:
  explicit SimInputDevices(std::shared_ptr<AudioSystem> audio, Clock& clock = system_clock());

  struct Script {
    // The device's default input configuration, or the text its read fails with.
    std::variant<InputConfig, std::string> config = InputConfig{2, 48000, SampleFormat::F32};
    std::optional<std::string> build_failure;
    std::optional<std::string> start_failure;
    // Building a stream takes this long on the clock.
    Nanos open_delay{0};
  };
  // By endpoint id; a device without a script has the default one.
  void script(const std::string& endpoint_id, Script script);

  // Hands one buffer to every playing stream of the device that reads samples of that type;
  // answers whether one took it.
  bool feed(const std::string& endpoint_id, std::vector<int16_t> samples);
  bool feed(const std::string& endpoint_id, std::vector<float> samples);
  // The device's playing streams report this failure to their error callbacks.
  bool fail_stream(const std::string& endpoint_id, std::string text);
  // Blocks (for real, at most `limit`) until the device's playing streams have delivered all
  // they were fed; answers whether they did.
  bool wait_delivered(const std::string& endpoint_id, std::chrono::milliseconds limit = std::chrono::seconds(10));
  size_t playing_streams(const std::string& endpoint_id) const;
  // Enumeration throws this (a layer that breaks inside the caller's job), until cleared.
  void throw_from_enumeration(std::optional<std::string> what);

  std::vector<std::shared_ptr<InputDevice>> input_devices() override;
  std::shared_ptr<InputDevice> default_input_device() override;

  // The name of every stream's capture thread.
  static constexpr const char* kCaptureThread = "audio-capture";

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vesk::platform
