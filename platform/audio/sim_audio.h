// Core audio that a test scripts: endpoints appear and vanish, defaults move, calls fail
// with chosen HRESULTs or hang on the given clock, and started streams deliver packets as the
// clock passes.
//
// Streams have no thread of their own. A started capture stream makes its 10 ms packets
// from the clock when they are asked for, each stamped with the performance counter at its
// first frame; its event counts as set once a packet is complete, so a wait returns at that
// packet's time on a FakeClock as on the system clock.
//
// The enumerators, endpoints and clients it hands out share its state, so a thread still
// inside a hanging call stays safe after the SimAudio is gone; the clock must outlive such a
// thread.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "common/clock.h"
#include "platform/audio/audio.h"

namespace vesk::platform {

// One channel's tone: a sine of `frequency` Hz at peak `level`.
struct SimTone {
  double frequency = 440;
  float level = 0.1f;
};

// A packet written out by the test; every field it leaves empty is made as for a tone.
struct SimPacket {
  std::optional<std::vector<uint8_t>> bytes;  // none: the packet has no data buffer
  uint32_t frames = 0;                        // 0: one 10 ms packet's worth
  uint32_t flags = 0;
  std::optional<uint64_t> position;
  std::optional<uint64_t> stamp;  // 0 is a packet without a stamp
};

// The bytes of interleaved 32-bit floats.
std::vector<uint8_t> float_bytes(std::span<const float> samples);

// What a stream delivers during one stretch of its time.
struct SimSound {
  enum class Kind {
    tone,     // `tones` per channel (the last one repeats for further channels)
    zeros,    // packets of exact zeros, unflagged
    silent,   // packets flagged silent; their bytes still hold `tones`, which a reader must ignore
    nothing,  // no packets at all (the device clock still runs, so positions jump after it)
    script,   // `script`, one packet after the other, then nothing
  };
  Kind kind = Kind::tone;
  std::vector<SimTone> tones;
  std::vector<SimPacket> script;

  static SimSound tone(std::vector<SimTone> tones) { return {Kind::tone, std::move(tones), {}}; }
  static SimSound zeros() { return {Kind::zeros, {}, {}}; }
  static SimSound silent(std::vector<SimTone> tones = {}) { return {Kind::silent, std::move(tones), {}}; }
  static SimSound nothing() { return {Kind::nothing, {}, {}}; }
  static SimSound scripted(std::vector<SimPacket> packets) { return {Kind::script, {}, std::move(packets)}; }
};

// A stream's sound over time: each stretch holds from `from` after the stream started until
// the next one begins.
struct SimStretch {
  Nanos from{0};
  SimSound sound;
};
using SimTimeline = std::vector<SimStretch>;

// One audio session on an endpoint; each read can be made to fail.
struct SimSession {
  uint32_t pid = 0;
  SessionState state = SessionState::inactive;
  bool process_interface = true;  // false: the session offers no IAudioSessionControl2
  std::optional<WinFailure> get_failure, pid_failure, state_failure;
};

// An endpoint's sessions, in the order Windows lists them, and the failures of listing them.
struct SimSessions {
  std::vector<SimSession> sessions;
  std::optional<WinFailure> manager_failure;  // activating the session manager or its enumerator fails
  std::optional<WinFailure> count_failure;
};

// The calls a fault can be put on.
enum class SimCall {
  endpoint_id,
  activate,
  muted,
  mix_format,
  initialize,
  set_event_handle,
  buffer_size,
  padding,
  capture_service,
  render_service,
  start,
  stop,
  capture_get,
  capture_release,
  render_get,
  render_release,
  create_event,
  event_wait,
  activate_interface,
  activation_result,
};

// How the process-loopback activation goes.
struct SimLoopback {
  enum class Completion {
    at_once,      // completes inside the call
    late,         // completes `delay` after the call
    never,        // never completes
    refused,      // the call itself fails with `failure`
    failing,      // completes; its result carries `failure`
    no_client,    // completes without an interface
    result_fails  // completes, but asking for the result fails with `failure`
  };
  Completion completion = Completion::at_once;
  Nanos delay{0};
  WinFailure failure{0x80070005, "Access is denied."};
  SimTimeline sound;  // default: nothing plays
  double rate_factor = 1.0;
};

struct SimInitialize {
  std::string scope;  // the endpoint id, or kProcessLoopbackPath
  ShareMode mode = ShareMode::shared;
  uint32_t flags = 0;
  int64_t buffer_100ns = 0;
  int64_t periodicity_100ns = 0;
  WaveFormat format;
};

struct SimActivation {
  std::string path;
  std::vector<uint8_t> params;
};

// One event wait in progress: when it will wake unless the event is set first.
struct SimWaiting {
  uint64_t event = 0;  // the event's serial number, in creation order
  Nanos wakes_at{0};
};

// What was asked of the simulation.
struct SimRecord {
  // Every call but packet traffic, by name and scope ("initialize mic"), in order.
  std::vector<std::string> calls;
  std::vector<SimInitialize> initializes;
  std::vector<SimActivation> activations;
  std::vector<uint32_t> render_gets;                          // frames asked
  std::vector<std::pair<uint32_t, uint32_t>> render_releases;  // frames, flags
  uint64_t capture_gets = 0, capture_releases = 0;
  uint32_t starts = 0, stops = 0;
  uint32_t clients_alive = 0;  // audio clients handed out and not yet released
};

class SimAudio final : public AudioSystem {
 public:
  explicit SimAudio(Clock& clock = system_clock());

  // Adds an active endpoint at the end of the enumeration order; without a name its
  // property store has none.
  void add_endpoint(Flow flow, std::string id, std::optional<std::string> name);
  // The device is unplugged: it leaves the lists and the defaults, reads on endpoints
  // already handed out fail with kElementNotFound, and its running streams fail their next
  // read with kDeviceInvalidated.
  void remove_endpoint(const std::string& id);
  // Which endpoint answers for a role (none: the role has no device).
  void set_default(Flow flow, Role role, std::optional<std::string> id);

  // Scripted failures, until cleared with nullopt.
  void fail_create(std::optional<WinFailure> failure);
  void fail_enumeration(std::optional<WinFailure> failure);
  // Every enumeration sleeps this long on the clock before it answers (0: no hang).
  void hang_enumeration(Nanos how_long);

  // An endpoint's shared-mode mix format (default: stereo 48 kHz float) and mute state.
  void set_mix_format(const std::string& id, WaveFormat format);
  void set_muted(const std::string& id, bool muted);
  // What a capture endpoint hears (default: a quiet 440 Hz tone), or what a render endpoint
  // plays (default: nothing; its loopback then carries silence only while one of our render
  // streams runs on it). Streams started afterwards follow it; running ones at their next packet.
  void set_sound(const std::string& id, SimTimeline timeline);
  void set_sound(const std::string& id, SimSound sound) { set_sound(id, SimTimeline{{Nanos(0), std::move(sound)}}); }
  // The device's crystal against the machine's: 1.005 delivers 0.5 % more frames per second.
  void set_rate_factor(const std::string& id, double factor);
  // A render endpoint's padding reads this (none: what is queued and not yet played) and its
  // buffer holds this many frames (none: the buffer duration at the format's rate).
  void set_padding(const std::string& id, std::optional<uint32_t> frames);
  void set_buffer_frames(const std::string& id, std::optional<uint32_t> frames);
  void set_process_loopback(SimLoopback loopback);
  void set_process_id(uint32_t pid);
  // The sessions an endpoint lists from now on (every endpoint lists none until told).
  void set_sessions(const std::string& id, SimSessions sessions);
  // Every default-endpoint query fails with this (nullopt clears it).
  void fail_default_endpoint(std::optional<WinFailure> failure);

  // A call fails with `failure` (nullopt clears it), or first sleeps `how_long` on the clock,
  // for one scope (an endpoint id or kProcessLoopbackPath; "" for every scope).
  void fail(SimCall call, std::optional<WinFailure> failure, const std::string& scope = "");
  void hang(SimCall call, Nanos how_long, const std::string& scope = "");
  // A call throws (after its hang, if any), as a fault inside the driver that ends the
  // calling thread would.
  void crash(SimCall call, bool on, const std::string& scope = "");

  SimRecord record() const;
  void clear_record();
  // The event waits in progress, for tests that move a FakeClock from one wake to the next.
  std::vector<SimWaiting> waiting() const;
  // Has every waiting event look at the clock again now (a FakeClock moves without telling them).
  void nudge_waiters();

  WinResult<std::unique_ptr<DeviceEnumerator>> create_enumerator() override;
  WinResult<std::shared_ptr<AudioEvent>> create_event() override;
  WinResult<std::shared_ptr<AudioActivation>> activate_audio_interface(const std::string& device_path,
                                                                       std::span<const uint8_t> params,
                                                                       std::shared_ptr<AudioEvent> completed) override;
  uint32_t current_process_id() const override;

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace vesk::platform
