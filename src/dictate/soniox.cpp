/*
 * Builds what goes out to Soniox and folds what comes back into text and a language count. The
 * engine's methods lean on the free functions for the request and the configuration, and on the
 * reader for incoming messages. Final text and the tally grow from message to message, while the
 * preview is rebuilt from each one.
 */
#include "src/dictate/soniox.h"

#include <algorithm>

#include "common/unicode.h"

namespace vesk::dictate {

bool is_header_value(std::string_view value) {
  return std::all_of(value.begin(), value.end(), [](char ch) {
    // Where char is signed, UTF-8 bytes from 0x80 up would be negative and fail the 0x20 test
    // without this cast. Carriage return and line feed are refused, so a value cannot break out of
    // its header line.
    const auto b = static_cast<unsigned char>(ch);
    return b == '\t' || (b >= 0x20 && b != 0x7F);
  });
}

EngineRequest soniox_request(const Ticket& ticket, const std::string& default_host) {
  // A ticket's own url replaces the whole address, path included.
  const std::string url = ticket.url ? *ticket.url : "wss://" + default_host + std::string(kSonioxPath);
  auto address = parse_ws_address(url);
  if (!address) return {std::nullopt, "connect", address.error()};
  const std::string authorization = "Bearer " + ticket.key;
  if (!is_header_value(authorization)) return {std::nullopt, "key", "failed to parse header value"};
  WsRequest request{std::move(address).value(), {{"authorization", authorization}}};
  return {std::move(request), {}, {}};
}

json soniox_context_terms(const std::vector<std::string>& terms) {
  // The fixed entries seed the list, so they use up two places of the cap, leaving 38 for the
  // ticket, and a ticket term equal to one of them is dropped as a repeat.
  std::vector<std::string> list{"Vesk", "\xD0\xB2\xD0\xB5\xD1\x81\xD0\xBA"};
  for (const std::string& term : terms) {
    if (list.size() >= kSonioxTermCap) break;
    const std::string_view trimmed = trim_white_space(term);
    // Length is counted in scalar values, not bytes: 40 Cyrillic letters take 80 bytes and still
    // pass. A longer term is skipped whole, not cut, and takes no place.
    if (trimmed.empty() || scalar_count(trimmed) > kSonioxTermLength) continue;
    if (std::find(list.begin(), list.end(), trimmed) != list.end()) continue;
    list.emplace_back(trimmed);
  }
  return json{{"terms", list}};
}

std::string primary_language(std::string_view tag) {
  // Without a "-" the search gives npos and the whole tag is kept: "en-GB" becomes "en", "PL"
  // becomes "pl".
  std::string primary(tag.substr(0, tag.find('-')));
  for (char& c : primary)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return primary;
}

json soniox_language_config(const std::string& language) {
  if (language == "auto") return json{{"enable_language_identification", true}};
  return json{{"language_hints", json::array({primary_language(language)})}};
}

std::string soniox_config(const Ticket& ticket, const std::string& language) {
  json config = {
      {"audio_format", "pcm_s16le"},
      {"context", soniox_context_terms(ticket.terms)},
      {"model", ticket.model ? *ticket.model : std::string(kSonioxModel)},
      {"num_channels", 1},
      {"sample_rate", 16000},
  };
  config.update(soniox_language_config(language));
  // A term or model that is not UTF-8 goes out with replacement characters rather than fail.
  return config.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<std::string> main_language(const LanguageTally& tally) {
  const std::pair<std::string, uint64_t>* best = nullptr;
  // The strict comparison keeps the earlier entry on a tie: en 2, de 2 gives en.
  for (const auto& entry : tally)
    if (!best || entry.second > best->second) best = &entry;
  if (!best) return std::nullopt;
  return best->first;
}

std::optional<std::string> read_soniox_error(const json& message) {
  if (!message.is_object()) return std::nullopt;
  const auto code = message.find("error_code");
  if (code == message.end() || code->is_null()) return std::nullopt;
  // The code is written as JSON, so a number reads "Soniox 401: " while a text code keeps its
  // quotes.
  std::string text = "Soniox " + code->dump(-1, ' ', false, json::error_handler_t::replace) + ": ";
  const auto said = message.find("error_message");
  if (said != message.end() && said->is_string()) text += said->get<std::string>();
  return text;
}

EngineOutcome SonioxReader::handle(std::string_view text, bool released) {
  auto message = read_message_json(text);
  if (!message) return {EngineOutcome::Kind::failure, "receive", message.error(), std::nullopt};
  if (auto error = read_soniox_error(*message)) return {EngineOutcome::Kind::failure, "engine", *error, std::nullopt};

  std::string nonfinal;
  bool fin = false;
  if (message->is_object()) {
    const auto tokens = message->find("tokens");
    if (tokens != message->end() && tokens->is_array()) {
      for (const json& token : *tokens) {
        std::string piece;
        bool is_final = false;
        const json* language = nullptr;
        // A field that is missing or of the wrong type keeps its default: empty text, not final,
        // no language.
        if (token.is_object()) {
          if (auto t = token.find("text"); t != token.end() && t->is_string()) piece = t->get<std::string>();
          if (auto f = token.find("is_final"); f != token.end() && f->is_boolean()) is_final = f->get<bool>();
          if (auto l = token.find("language"); l != token.end() && l->is_string()) language = &*l;
        }
        // The marker never enters the text, and tokens after it in the same message are still
        // read.
        if (piece == "<fin>") {
          fin = true;
          continue;
        }
        if (!is_final) {
          nonfinal += piece;
          continue;
        }
        // Text is stored and its language counted once the token is final, so previews that get
        // revised are not counted again. The tally counts tokens, not characters.
        final_ += piece;
        if (language) {
          const std::string& name = language->get_ref<const std::string&>();
          auto seen = std::find_if(tally_.begin(), tally_.end(), [&](const auto& e) { return e.first == name; });
          if (seen == tally_.end())
            tally_.emplace_back(name, 1);
          else
            ++seen->second;
        }
      }
    }
  }
  // A marker that comes before the release does not end the run; the message then counts as an
  // ordinary update.
  if (fin && released) return {EngineOutcome::Kind::final_answer, {}, {}, std::nullopt};
  EngineOutcome outcome;
  if (!released) outcome.nonfinal = std::move(nonfinal);
  return outcome;
}

EngineRequest SonioxEngine::request(const Ticket& ticket, const std::string&) const {
  return soniox_request(ticket, default_host_);
}

std::optional<EngineFrame> SonioxEngine::opening_message(const Ticket& ticket, const std::string& language) const {
  const std::string config = soniox_config(ticket, language);
  return EngineFrame{true, {config.begin(), config.end()}};
}

EngineFrame SonioxEngine::release_frame() const { return {true, {kSonioxFinalize.begin(), kSonioxFinalize.end()}}; }

}  // namespace vesk::dictate
