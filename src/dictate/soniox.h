// The Soniox side of the transcription stream: the opening request, the configuration text,
// and how Soniox's messages are read into final text, a preview and a language.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.h"
#include "src/dictate/engine.h"
#include "src/dictate/ticket.h"
#include "src/dictate/ws_client.h"

namespace vesk::dictate {

inline constexpr std::string_view kSonioxPath = "/transcribe-websocket";
inline constexpr std::string_view kSonioxModel = "stt-rt-v5";
inline constexpr std::string_view kSonioxFinalize = R"({"type":"finalize"})";
inline constexpr size_t kSonioxTermCap = 40;        // entries of the context, the two fixed ones included
inline constexpr size_t kSonioxTermLength = 40;     // scalar values of one term

// Every byte a tab, or 0x20 and above but not 0x7F.
bool is_header_value(std::string_view value);

// The opening request, or the stage ("connect" or "key") and text of the refusal.
EngineRequest soniox_request(const Ticket& ticket, const std::string& default_host);

// {"terms": ["Vesk", "веск", then the ticket's terms trimmed, short enough, not repeated]}.
json soniox_context_terms(const std::vector<std::string>& terms);
// {"enable_language_identification": true} for exactly "auto", else {"language_hints": [...]}.
json soniox_language_config(const std::string& language);
// The tag before its first "-", A–Z lowered.
std::string primary_language(std::string_view tag);
// The configuration text frame: compact, keys in byte order, UTF-8 as it stands.
std::string soniox_config(const Ticket& ticket, const std::string& language);

using LanguageTally = std::vector<std::pair<std::string, uint64_t>>;  // in order of first appearance
// The most counted language, a tie going to the one seen first; none for an empty tally.
std::optional<std::string> main_language(const LanguageTally& tally);

// "Soniox {code}: {message}" for a message whose `error_code` is present and not null.
std::optional<std::string> read_soniox_error(const json& message);

// The text store of one Soniox run.
class SonioxReader {
 public:
  EngineOutcome handle(std::string_view text, bool released);
  const std::string& final_text() const { return final_; }
  const LanguageTally& tally() const { return tally_; }

 private:
  std::string final_;
  LanguageTally tally_;
};

// Soniox as the stream's engine: the key in a header, the configuration first, the audio as
// binary frames, "<fin>" after the release as the final answer, and a preview while held.
class SonioxEngine final : public SpeechEngine {
 public:
  explicit SonioxEngine(std::string default_host) : default_host_(std::move(default_host)) {}

  std::string_view name() const override { return "Soniox"; }
  EngineRequest request(const Ticket& ticket, const std::string& language) const override;
  std::optional<EngineFrame> opening_message(const Ticket& ticket, const std::string& language) const override;
  EngineFrame audio_frame(std::vector<uint8_t> bytes) const override { return {false, std::move(bytes)}; }
  EngineFrame release_frame() const override;
  bool closes_with_empty_frame() const override { return true; }
  EngineOutcome handle(std::string_view text, bool released) override { return reader_.handle(text, released); }
  std::optional<std::string> read_error(const json& message) const override { return read_soniox_error(message); }
  std::string final_text() const override { return reader_.final_text(); }
  std::optional<std::string> language() const override { return main_language(reader_.tally()); }
  std::string closed_text() const override { return "Soniox closed the socket before <fin>"; }
  std::string no_final_text() const override { return "no <fin> 5 s after release"; }

 private:
  std::string default_host_;
  SonioxReader reader_;
};

}  // namespace vesk::dictate
