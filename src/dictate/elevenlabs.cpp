/*
 * Builds what goes out to ElevenLabs and gathers the text that comes back. The request carries all
 * settings and the key in its query, so no opening message is needed. Audio then goes out as JSON
 * text frames with commit false, and the release is an empty chunk with commit true. The reader
 * collects each committed transcript, and the first one handled after the release ends the run;
 * the final text is the collected pieces joined.
 */
#include "src/dictate/elevenlabs.h"

#include <openssl/evp.h>

#include <algorithm>
#include <array>

#include "src/dictate/soniox.h"

namespace vesk::dictate {
namespace {

// The message types that are errors without saying so in their name.
constexpr std::array<std::string_view, 8> kErrorTypes = {
    "rate_limited",       "quota_exceeded",      "queue_overflow",      "unaccepted_terms",
    "commit_throttled",   "resource_exhausted",  "chunk_size_exceeded", "session_time_limit_exceeded",
};

// Gives an empty string when the message is no object or its type is missing or not a string. An
// empty type matches neither an error nor a transcript, so such a message is passed over.
std::string message_type(const json& message) {
  if (!message.is_object()) return {};
  const auto type = message.find("message_type");
  if (type == message.end() || !type->is_string()) return {};
  return type->get<std::string>();
}

// Invalid UTF-8 is replaced on writing; the default handler would throw instead.
std::string compact(const json& value) { return value.dump(-1, ' ', false, json::error_handler_t::replace); }

// The chunk message, the audio encoded straight into the frame's bytes.
std::vector<uint8_t> audio_chunk(const std::vector<uint8_t>& bytes, bool commit) {
  static constexpr std::string_view kHead = R"({"audio_base_64":")";
  const std::string_view tail = commit ? R"(","commit":true,"message_type":"input_audio_chunk","sample_rate":16000})"
                                       : R"(","commit":false,"message_type":"input_audio_chunk","sample_rate":16000})";
  // Base64 writes 4 characters for every 3 bytes begun: 3200 bytes make 1067 groups and so 4268
  // characters, and no bytes make none.
  const size_t encoded = 4 * ((bytes.size() + 2) / 3);
  std::vector<uint8_t> out(kHead.size() + encoded + 1);  // EVP_EncodeBlock ends with a NUL
  std::copy(kHead.begin(), kHead.end(), out.begin());
  const int written = EVP_EncodeBlock(out.data() + kHead.size(), bytes.data(), static_cast<int>(bytes.size()));
  // Cuts off the ending NUL, which would otherwise stand inside the JSON before the tail.
  out.resize(kHead.size() + static_cast<size_t>(written));
  out.insert(out.end(), tail.begin(), tail.end());
  return out;
}

}  // namespace

std::string form_urlencoded(std::string_view text) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (char ch : text) {
    // A plain char may be signed, and a byte such as 0xC3 would then give a negative index into
    // kHex. As unsigned it becomes %C3.
    const auto b = static_cast<unsigned char>(ch);
    if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '*' || b == '-' ||
        b == '.' || b == '_') {
      out += ch;
    } else if (b == ' ') {
      out += '+';
    } else {
      out += '%';
      out += kHex[b >> 4];
      out += kHex[b & 15];
    }
  }
  return out;
}

EngineRequest elevenlabs_request(const Ticket& ticket, const std::string& language, const std::string& default_host) {
  const std::string url = ticket.url ? *ticket.url : "wss://" + default_host + std::string(kElevenLabsPath);
  auto address = parse_ws_address(url);
  if (!address) return {std::nullopt, "connect", address.error()};
  std::string pairs = "model_id=" + form_urlencoded(ticket.model ? *ticket.model : std::string(kElevenLabsModel));
  pairs += "&audio_format=pcm_16000&commit_strategy=manual";
  // For "auto" the parameter is left out altogether.
  if (language != "auto") pairs += "&language_code=" + form_urlencoded(primary_language(language));
  pairs += "&token=" + form_urlencoded(ticket.key);
  std::string& target = address->target;
  // Joins the pairs to whatever query the address has: "/p" and "/p?" both become "/p?model_id=…",
  // while "/p?a=1" becomes "/p?a=1&model_id=…".
  const auto query = target.find('?');
  if (query == std::string::npos)
    target += '?';
  else if (query + 1 < target.size())
    target += '&';
  target += pairs;
  return {WsRequest{std::move(address).value(), {}}, {}, {}};
}

std::string elevenlabs_audio_message(const std::vector<uint8_t>& bytes, bool commit) {
  const std::vector<uint8_t> chunk = audio_chunk(bytes, commit);
  return {chunk.begin(), chunk.end()};
}

std::optional<std::string> read_elevenlabs_error(const json& message) {
  const std::string type = message_type(message);
  const bool error = type.find("error") != std::string::npos ||
                     std::find(kErrorTypes.begin(), kErrorTypes.end(), type) != kErrorTypes.end();
  if (!error) return std::nullopt;
  // The detail is the "error" member if there is one, else "message", else the whole message. It
  // is written as JSON, so a string keeps its quotes: type "auth_error" with error "bad key"
  // reads: ElevenLabs auth_error: "bad key".
  const json* detail = &message;
  if (auto e = message.find("error"); e != message.end())
    detail = &*e;
  else if (auto m = message.find("message"); m != message.end())
    detail = &*m;
  return "ElevenLabs " + type + ": " + compact(*detail);
}

EngineOutcome ElevenLabsReader::handle(std::string_view text, bool released) {
  auto message = read_message_json(text);
  if (!message) return {EngineOutcome::Kind::failure, "receive", message.error(), std::nullopt};
  if (auto error = read_elevenlabs_error(*message)) return {EngineOutcome::Kind::failure, "engine", *error, std::nullopt};
  if (message_type(*message) != "committed_transcript") return {};
  // Empty text adds no piece, but the message still counts as the final answer below once
  // released, so a silent recording can end.
  if (auto t = message->find("text"); t != message->end() && t->is_string() && !t->get_ref<const std::string&>().empty())
    pieces_.push_back(t->get<std::string>());
  if (released) return {EngineOutcome::Kind::final_answer, {}, {}, std::nullopt};
  return {};
}

std::string ElevenLabsReader::joined() const {
  std::string out;
  for (const std::string& piece : pieces_) {
    // Stored pieces are never empty, so this is false only before the first piece and no blank
    // leads the text.
    if (!out.empty()) out += ' ';
    out += piece;
  }
  return out;
}

EngineFrame ElevenLabsEngine::audio_frame(std::vector<uint8_t> bytes) const { return {true, audio_chunk(bytes, false)}; }

EngineFrame ElevenLabsEngine::release_frame() const { return {true, audio_chunk({}, true)}; }

}  // namespace vesk::dictate
