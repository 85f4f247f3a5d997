// What the transcription stream asks of the service it speaks to. The stream owns the
// connection, the loop and every bound; an engine builds what goes out (the opening request,
// an opening message, the audio and release frames), reads what comes back into text, and
// names itself in the failure texts. One engine serves one run.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "src/dictate/ticket.h"
#include "src/dictate/ws_client.h"

namespace vesk::dictate {

// The opening request, or the stage ("connect" or "key") and text of the refusal.
struct EngineRequest {
  std::optional<WsRequest> request;
  std::string stage;
  std::string failure;
};

// What one text message from the service amounts to.
struct EngineOutcome {
  enum class Kind { keep_going, failure, final_answer };
  Kind kind = Kind::keep_going;
  std::string stage;    // failure: "receive" or "engine"
  std::string message;  // failure
  std::optional<std::string> nonfinal;  // the message's non-final text, when a preview may follow
};

// One frame for the service.
struct EngineFrame {
  bool text = false;
  std::vector<uint8_t> bytes;
};

class SpeechEngine {
 public:
  virtual ~SpeechEngine() = default;

  // The service's name in texts: "Soniox", "ElevenLabs".
  virtual std::string_view name() const = 0;
  virtual EngineRequest request(const Ticket& ticket, const std::string& language) const = 0;
  // Sent once the connection opens, before the audio; none when the service wants nothing.
  virtual std::optional<EngineFrame> opening_message(const Ticket& ticket, const std::string& language) const = 0;
  // One block of audio; its bytes are moved in, not copied.
  virtual EngineFrame audio_frame(std::vector<uint8_t> bytes) const = 0;
  // The release, told to the service.
  virtual EngineFrame release_frame() const = 0;
  // Whether an empty binary frame goes out before the close once the final answer came.
  virtual bool closes_with_empty_frame() const = 0;

  // One text message; `released` once the release frame went out.
  virtual EngineOutcome handle(std::string_view text, bool released) = 0;
  // The service's error text in a message, or none (also the reader of a failed send's reason).
  virtual std::optional<std::string> read_error(const json& message) const = 0;

  // The text gathered so far (untrimmed) and the language the service reported.
  virtual std::string final_text() const = 0;
  virtual std::optional<std::string> language() const = 0;

  // The read half ended before the final answer; no final answer within the bound.
  virtual std::string closed_text() const = 0;
  virtual std::string no_final_text() const = 0;
};

// A text the JSON reader takes, nesting bounded; the failure is the reader's description.
Result<json> read_message_json(std::string_view text);

}  // namespace vesk::dictate
