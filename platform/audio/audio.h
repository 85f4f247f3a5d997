// Core audio as the capture engine reaches it. One interface per facility, each opened from
// `AudioSystem`: the device enumerator (endpoints, their ids and names, the defaults by
// role), an endpoint's audio client and mute state, the client's capture and render
// services, the auto-reset event a client signals, and the asynchronous activation of the
// process-loopback device. Calls that Windows can refuse answer a `WinResult`, which keeps
// the HRESULT so that callers can tell "no such device" from other failures.
#pragma once

#include <cassert>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/result.h"
#include "platform/win_failure.h"

namespace vesk::platform {

// E_NOTFOUND: asked for a default endpoint where there is none, or for a device that is gone.
inline constexpr uint32_t kElementNotFound = 0x80070490;
// AUDCLNT_E_DEVICE_INVALIDATED: the endpoint of a running stream went away.
inline constexpr uint32_t kDeviceInvalidated = 0x88890004;

enum class Flow { render, capture };
// The default-device roles the program asks about (eConsole, eCommunications).
enum class Role { console, communications };

// A stream format (WAVEFORMATEXTENSIBLE, or the plain WAVEFORMATEX part when `extra_size` is 0).
inline constexpr uint16_t kFormatPcm = 1;
inline constexpr uint16_t kFormatIeeeFloat = 3;
inline constexpr uint16_t kFormatExtensible = 0xFFFE;
enum class SubFormat { none, pcm, ieee_float };

struct WaveFormat {
  uint16_t tag = kFormatExtensible;
  uint16_t channels = 2;
  uint32_t rate = 48000;
  uint32_t bytes_per_second = 384000;
  uint16_t block_align = 8;  // bytes of one frame
  uint16_t bits = 32;
  uint16_t extra_size = 22;
  uint16_t valid_bits = 32;
  uint32_t channel_mask = 3;
  SubFormat sub_format = SubFormat::ieee_float;

  bool operator==(const WaveFormat&) const = default;
};

// The shared-mode float format of `channels` at `rate`, as most endpoints mix.
WaveFormat float_format(uint16_t channels, uint32_t rate);
// Plain integer PCM of `bits` per sample.
WaveFormat pcm_format(uint16_t channels, uint32_t rate, uint16_t bits);

enum class ShareMode { shared, exclusive };

// Buffer durations and periodicities are in 100 ns units: this is one second.
inline constexpr int64_t kOneSecond100ns = 10'000'000;

// Stream flags of `initialize` (AUDCLNT_STREAMFLAGS_*).
inline constexpr uint32_t kStreamLoopback = 0x20000;
inline constexpr uint32_t kStreamEventCallback = 0x40000;

// Packet flags (AUDCLNT_BUFFERFLAGS_*).
inline constexpr uint32_t kPacketDiscontinuity = 1;
inline constexpr uint32_t kPacketSilent = 2;
inline constexpr uint32_t kPacketTimestampError = 4;

// An auto-reset event: a wait that sees it set also clears it.
enum class WaitOutcome { signalled, timed_out };
class AudioEvent {
 public:
  virtual ~AudioEvent() = default;
  virtual WinStatus set() = 0;
  // WaitForSingleObject: signalled, timed out, or failed with the system's error.
  virtual WinResult<WaitOutcome> wait(std::chrono::milliseconds timeout) = 0;
};

// One captured packet (IAudioCaptureClient::GetBuffer). `data` (frames × block size bytes)
// is valid until the packet is released; it is null when the device gave no buffer.
struct CapturePacket {
  const uint8_t* data = nullptr;
  uint32_t frames = 0;  // 0: nothing more is queued
  uint32_t flags = 0;
  uint64_t device_position = 0;
  uint64_t qpc_position = 0;  // performance-counter stamp of the first frame, 100 ns; 0 when none
};

class CaptureService {
 public:
  virtual ~CaptureService() = default;
  virtual WinResult<CapturePacket> get_buffer() = 0;
  virtual WinStatus release_buffer(uint32_t frames) = 0;
};

class RenderService {
 public:
  virtual ~RenderService() = default;
  // Room for `frames` frames; fails when they do not fit beside what is queued.
  virtual WinResult<uint8_t*> get_buffer(uint32_t frames) = 0;
  virtual WinStatus release_buffer(uint32_t frames, uint32_t flags) = 0;
};

// An audio client (IAudioClient) on one endpoint or on the process-loopback device.
class AudioClient {
 public:
  virtual ~AudioClient() = default;
  virtual WinResult<WaveFormat> mix_format() = 0;
  // Buffer duration and periodicity in 100 ns units.
  virtual WinStatus initialize(ShareMode mode, uint32_t flags, int64_t buffer_100ns, int64_t periodicity_100ns,
                               const WaveFormat& format) = 0;
  virtual WinStatus set_event_handle(std::shared_ptr<AudioEvent> event) = 0;
  virtual WinResult<uint32_t> buffer_size() = 0;  // frames
  virtual WinResult<uint32_t> current_padding() = 0;  // frames queued
  virtual WinResult<std::unique_ptr<CaptureService>> capture_service() = 0;
  virtual WinResult<std::unique_ptr<RenderService>> render_service() = 0;
  virtual WinStatus start() = 0;
  virtual WinStatus stop() = 0;
};

// E_NOINTERFACE: an object that does not offer the interface asked for.
inline constexpr uint32_t kNoInterface = 0x80004002;

// An audio session's state (AudioSessionState).
enum class SessionState { inactive, active, expired };

// One audio session on an endpoint (IAudioSessionControl and, through it, IAudioSessionControl2).
class AudioSession {
 public:
  virtual ~AudioSession() = default;
  // IAudioSessionControl::GetState.
  virtual WinResult<SessionState> state() = 0;
  // IAudioSessionControl2::GetProcessId; fails with kNoInterface when the session does not
  // offer IAudioSessionControl2.
  virtual WinResult<uint32_t> process_id() = 0;
};

// The sessions of one endpoint as they stood when listed (IAudioSessionEnumerator).
class AudioSessionEnumerator {
 public:
  virtual ~AudioSessionEnumerator() = default;
  virtual WinResult<int32_t> count() = 0;
  virtual WinResult<std::shared_ptr<AudioSession>> session(int32_t index) = 0;
};

// One endpoint (IMMDevice). It stays valid after its device vanishes; reads then fail.
class AudioEndpoint {
 public:
  virtual ~AudioEndpoint() = default;
  virtual WinResult<std::string> id() const = 0;
  // PKEY_Device_FriendlyName from the endpoint's property store.
  virtual WinResult<std::string> friendly_name() const = 0;
  // Activates an audio client on the endpoint (all class contexts); a success without an
  // object answers null. An endpoint that offers none answers kNotImplemented.
  virtual WinResult<std::shared_ptr<AudioClient>> activate_client();
  // IAudioEndpointVolume::GetMute.
  virtual WinResult<bool> muted();
  // Activates IAudioSessionManager2 on the endpoint (all class contexts) and lists its
  // sessions. An endpoint that offers none answers kNotImplemented.
  virtual WinResult<std::unique_ptr<AudioSessionEnumerator>> sessions();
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

// The device path of process loopback and the size of its activation parameters
// (AUDIOCLIENT_ACTIVATION_PARAMS: type, target process id, loopback mode, little-endian).
inline constexpr const char* kProcessLoopbackPath = "VAD\\Process_Loopback";
inline constexpr size_t kActivationParamsBytes = 12;

// What a completed activation hands back (IActivateAudioInterfaceAsyncOperation).
struct ActivationResult {
  std::optional<WinFailure> activate_failure;  // the activation's own HRESULT, when it failed
  std::shared_ptr<AudioClient> client;          // null: no interface came back
};

class AudioActivation {
 public:
  virtual ~AudioActivation() = default;
  // GetActivateResult; the call itself can fail (for instance before completion).
  virtual WinResult<ActivationResult> result() = 0;
};

class AudioSystem {
 public:
  virtual ~AudioSystem() = default;
  // Creates an enumerator for the calling thread (which it enters into the multithreaded
  // apartment first, as every capture thread does).
  virtual WinResult<std::unique_ptr<DeviceEnumerator>> create_enumerator() = 0;
  // CreateEvent: auto-reset, unsignalled.
  virtual WinResult<std::shared_ptr<AudioEvent>> create_event();
  // ActivateAudioInterfaceAsync for an IAudioClient on `device_path` with the parameter
  // blob; `completed` is set once the activation completes (the completion handler's job).
  virtual WinResult<std::shared_ptr<AudioActivation>> activate_audio_interface(
      const std::string& device_path, std::span<const uint8_t> params, std::shared_ptr<AudioEvent> completed);
  // The calling program's process id (GetCurrentProcessId).
  virtual uint32_t current_process_id() const;
};

}  // namespace vesk::platform
