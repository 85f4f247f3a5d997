// Input devices as dictation reaches them: the list of microphones, the default one, each
// device's name and default configuration, and input streams that hand interleaved samples
// to a callback on the layer's own capture thread. On Windows this sits over WASAPI in shared
// mode; its failures are plain texts, passed on unchanged.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <vector>

#include "common/result.h"

namespace vesk::platform {

// How a device delivers its samples. Dictation reads I16 and F32 only.
enum class SampleFormat { I8, I16, I24, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", … "F64".
const char* sample_format_name(SampleFormat format);

struct InputConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;  // Hz
  SampleFormat format = SampleFormat::F32;
};

// What a stream is built for; the buffer size is left to the device's default.
struct StreamConfig {
  uint16_t channels = 0;
  uint32_t sample_rate = 0;
};

// The data callbacks receive one buffer of interleaved samples each time the device has some.
using I16Data = std::function<void(std::span<const int16_t>)>;
using F32Data = std::function<void(std::span<const float>)>;
// A failure of the running stream, as the layer words it.
using StreamError = std::function<void(const std::string&)>;

// A built input stream. Destroying it stops it and returns only when no callback of it runs
// any more, and none runs afterwards.
class InputStream {
 public:
  virtual ~InputStream() = default;
  virtual Status play() = 0;
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  virtual Result<std::string> name() const = 0;
  virtual Result<InputConfig> default_input_config() const = 0;
  // The callbacks run on the stream's capture thread, one at a time.
  virtual Result<std::unique_ptr<InputStream>> build_input_stream_i16(const StreamConfig& config, I16Data data,
                                                                      StreamError error) = 0;
  virtual Result<std::unique_ptr<InputStream>> build_input_stream_f32(const StreamConfig& config, F32Data data,
                                                                      StreamError error) = 0;
};

class InputHost {
 public:
  virtual ~InputHost() = default;
  // In the platform's order; a failed enumeration gives an empty list.
  virtual std::vector<std::shared_ptr<InputDevice>> input_devices() = 0;
  // Null when the machine has no default input device.
  virtual std::shared_ptr<InputDevice> default_input_device() = 0;
};

}  // namespace vesk::platform
