// Core audio as the capture engine reaches it. One interface per facility, each opened from
// `AudioSystem`: the device enumerator (endpoints, their ids and names, the defaults by
// role). Calls that Windows can refuse answer a `WinResult`, which keeps the HRESULT so that
// callers can tell "no such device" from other failures.
#pragma once

#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"

namespace vesk::platform {

// A Windows failure: the HRESULT and the system's message for it (empty when it has none).
struct WinFailure {
  uint32_t code = 0;
  std::string message;
};

// "{message} (0x88890004)", or the code alone when the system has no message.
std::string win_failure_text(const WinFailure& failure);

// E_NOTFOUND: asked for a default endpoint where there is none, or for a device that is gone.
inline constexpr uint32_t kElementNotFound = 0x80070490;

template <class T>
using WinResult = Result<T, WinFailure>;

enum class Flow { render, capture };
// The default-device roles the program asks about (eConsole, eCommunications).
enum class Role { console, communications };

// One endpoint (IMMDevice). It stays valid after its device vanishes; reads then fail.
class AudioEndpoint {
 public:
  virtual ~AudioEndpoint() = default;
  virtual WinResult<std::string> id() const = 0;
  // PKEY_Device_FriendlyName from the endpoint's property store.
  virtual WinResult<std::string> friendly_name() const = 0;
};

// The device enumerator (IMMDeviceEnumerator).
class DeviceEnumerator {
 public:
  virtual ~DeviceEnumerator() = default;
  // Fails with kElementNotFound when the flow has no device for that role.
  virtual WinResult<std::shared_ptr<AudioEndpoint>> default_endpoint(Flow flow, Role role) = 0;
  // The endpoints in the active state, in the enumerator's order.
  virtual WinResult<std::vector<std::shared_ptr<AudioEndpoint>>> active_endpoints(Flow flow) = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Creates an enumerator for the calling thread (which it enters into the multithreaded
  // apartment first, as every capture thread does).
  virtual WinResult<std::unique_ptr<DeviceEnumerator>> create_enumerator() = 0;
};

}  // namespace vesk::platform
