// One dictation's realtime transcription: one WebSocket connection to the service its ticket
// names, the dictation's audio streamed while the trigger is held, the release told to the
// service, and its final answer awaited. While the trigger is held, a short running preview
// goes to the pages as `dictate-early`.
//
// The run is one task on the run time; it and its connection's operations share one strand,
// and it takes no lock. Every bound (5 s to connect, 4 s per frame, 5 s after the release,
// 500 ms for each closing step and for hearing why a send failed) waits on the clock.
#pragma once

#include <cstdint>
#include <functional>
#include <ostream>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "common/clock.h"
#include "common/runtime.h"
#include "platform/shell/shell.h"
#include "src/dictate/input.h"
#include "src/dictate/ticket.h"
#include "src/dictate/ws_client.h"

namespace vesk::dictate {

inline constexpr Nanos kConnectBound = std::chrono::seconds(5);
inline constexpr Nanos kSendBound = std::chrono::seconds(4);
inline constexpr Nanos kFinalBound = std::chrono::seconds(5);
inline constexpr Nanos kClosingBound = std::chrono::milliseconds(500);
inline constexpr size_t kPreviewLength = 40;  // scalar values

struct Transcript {
  std::string text;  // White_Space trimmed at both ends
  std::optional<std::string> language;
  uint64_t connectMs = 0;
  uint64_t transcribeMs = 0;
  uint64_t heldMs = 0;
  uint64_t releasedAt = 0;
  bool silent = false;
};

// stage: "engine", "connect", "key", "send", "receive", "finish" or "mic".
struct SttError {
  std::string stage;
  std::string message;
  bool operator==(const SttError&) const = default;
};
inline std::ostream& operator<<(std::ostream& out, const SttError& e) { return out << e.stage << ": " << e.message; }

// The dictation was dropped: no text and no failure.
struct StreamDropped {};

using StreamResult = std::variant<Transcript, SttError, StreamDropped>;

// What a run reaches outside itself.
struct StreamPorts {
  const Clock* clock = nullptr;
  std::function<void(const std::string& payload)> emit_early;  // `dictate-early` to every window
  std::string soniox_host;      // of each service's own address, when the ticket names none
  std::string elevenlabs_host;
  WsSettings ws;
};

// Certificates the application trusts for the speech services beside the system's roots; a
// host that registers none trusts the system's alone (tests register their fake's).
struct SpeechTrust {
  static constexpr const char* kStateName = "SpeechTrust";
  std::string extra_anchor_pem;
};

// The ports of the application: its clock, its shell, the services' built-in hosts and the
// trust it registered.
StreamPorts stream_ports(shell::App& app);

// Runs once per ticket; never retries. `started` is when the dictation started (monotonic).
// The input's receiving end is closed on every end.
Task<StreamResult> transcribe_stream(StreamPorts ports, uint64_t id, Ticket ticket, std::string language,
                                     Nanos started, InputReceiver input);

// The text with the credential taken out: as it stands, JSON-escaped, percent-encoded and
// form-encoded.
std::string scrub_key(std::string text, std::string_view key);

// Whole milliseconds of a span; 0 for a span below zero.
uint64_t whole_ms(Nanos span);

}  // namespace vesk::dictate
