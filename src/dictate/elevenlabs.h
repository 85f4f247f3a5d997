// The ElevenLabs side of the transcription stream: the address with its query, the audio chunks
// and the final commit, and how ElevenLabs' messages are read into committed text. ElevenLabs
// gives no preview and no language, and the ticket's terms are not sent.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "src/dictate/engine.h"
#include "src/dictate/ticket.h"

namespace vesk::dictate {

inline constexpr std::string_view kElevenLabsPath = "/v1/speech-to-text/realtime";
inline constexpr std::string_view kElevenLabsModel = "scribe_v2_realtime";

// application/x-www-form-urlencoded: a blank becomes "+"; A–Z, a–z, 0–9 and "*-._" stay; every
// other byte is %XX.
std::string form_urlencoded(std::string_view text);

// The ticket's address (or ElevenLabs' own on `default_host`) with the query pairs after any
// query it has. The service takes the key only in the query, as `token`.
EngineRequest elevenlabs_request(const Ticket& ticket, const std::string& language, const std::string& default_host);

// {"audio_base_64":…,"commit":…,"message_type":"input_audio_chunk","sample_rate":16000}, the
// bytes in padded standard base64.
std::string elevenlabs_audio_message(const std::vector<uint8_t>& bytes, bool commit);

// "ElevenLabs {message_type}: {detail}" for an error message, else none.
std::optional<std::string> read_elevenlabs_error(const json& message);

// The text store of one ElevenLabs run: the committed pieces in arrival order.
class ElevenLabsReader {
 public:
  EngineOutcome handle(std::string_view text, bool released);
  // The pieces joined by one blank.
  std::string joined() const;
  const std::vector<std::string>& pieces() const { return pieces_; }

 private:
  std::vector<std::string> pieces_;
};

class ElevenLabsEngine final : public SpeechEngine {
 public:
  explicit ElevenLabsEngine(std::string default_host) : default_host_(std::move(default_host)) {}

  std::string_view name() const override { return "ElevenLabs"; }
  EngineRequest request(const Ticket& ticket, const std::string& language) const override {
    return elevenlabs_request(ticket, language, default_host_);
  }
  std::optional<EngineFrame> opening_message(const Ticket&, const std::string&) const override { return std::nullopt; }
  EngineFrame audio_frame(std::vector<uint8_t> bytes) const override;
  EngineFrame release_frame() const override;
  bool closes_with_empty_frame() const override { return false; }
  EngineOutcome handle(std::string_view text, bool released) override { return reader_.handle(text, released); }
  std::optional<std::string> read_error(const json& message) const override { return read_elevenlabs_error(message); }
  std::string final_text() const override { return reader_.joined(); }
  std::optional<std::string> language() const override { return std::nullopt; }
  std::string closed_text() const override { return "ElevenLabs closed the socket before the commit"; }
  std::string no_final_text() const override { return "no commit 5 s after release"; }

 private:
  std::string default_host_;
  ElevenLabsReader reader_;
};

}  // namespace vesk::dictate
