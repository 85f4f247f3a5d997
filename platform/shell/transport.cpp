#include "platform/shell/transport.h"

#include <exception>
#include <optional>

#include "common/diag.h"
#include "common/random.h"

namespace vesk::shell {
namespace {

constexpr const char* kReplacement = "\xEF\xBF\xBD";

// The length of the UTF-8 sequence at `i`, or 0 when the bytes there are not one.
size_t sequence_at(std::string_view s, size_t i) {
  auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = byte(i);
  if (c < 0x80) return 1;
  size_t len;
  uint32_t lowest;
  if (c >= 0xC2 && c <= 0xDF) {
    len = 2;
    lowest = 0x80;
  } else if (c >= 0xE0 && c <= 0xEF) {
    len = 3;
    lowest = 0x800;
  } else if (c >= 0xF0 && c <= 0xF4) {
    len = 4;
    lowest = 0x10000;
  } else {
    return 0;
  }
  if (i + len > s.size()) return 0;
  uint32_t cp = c & (0x7F >> len);
  for (size_t k = 1; k < len; ++k) {
    if ((byte(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (byte(i + k) & 0x3F);
  }
  if (cp < lowest || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return len;
}

std::optional<uint32_t> hex4(std::string_view s, size_t i) {
  if (i + 4 > s.size()) return std::nullopt;
  uint32_t v = 0;
  for (size_t k = 0; k < 4; ++k) {
    char c = s[i + k];
    v <<= 4;
    if (c >= '0' && c <= '9')
      v |= uint32_t(c - '0');
    else if (c >= 'a' && c <= 'f')
      v |= uint32_t(c - 'a' + 10);
    else if (c >= 'A' && c <= 'F')
      v |= uint32_t(c - 'A' + 10);
    else
      return std::nullopt;
  }
  return v;
}

// What a quick look at a message finds without reading it as JSON: how deeply it nests, and
// the id at its top level, so that a message too broken to read can still be answered.
struct Glance {
  size_t depth = 0;
  std::optional<json> id;
};

Glance glance(std::string_view s) {
  Glance g;
  size_t depth = 0;
  bool in_string = false;
  size_t string_start = 0;
  std::string_view last_key;  // the last string closed at depth 1
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\') {
        ++i;
      } else if (c == '"') {
        in_string = false;
        if (depth == 1) last_key = s.substr(string_start, i - string_start);
      }
      continue;
    }
    switch (c) {
      case '"':
        in_string = true;
        string_start = i + 1;
        break;
      case '{':
      case '[':
        g.depth = std::max(g.depth, ++depth);
        break;
      case '}':
      case ']':
        if (depth) --depth;
        break;
      case ':':
        if (depth == 1 && last_key == "id" && !g.id) {
          size_t k = i + 1;
          while (k < s.size() && (s[k] == ' ' || s[k] == '\t' || s[k] == '\n' || s[k] == '\r')) ++k;
          size_t digits = k;
          while (digits < s.size() && digits - k < 19 && s[digits] >= '0' && s[digits] <= '9') ++digits;
          if (digits > k) g.id = json(std::stoull(std::string(s.substr(k, digits - k))));
        }
        last_key = {};
        break;
      case ',':
        last_key = {};
        break;
      default:
        break;
    }
  }
  return g;
}

// An id the page can match its promise by: a whole number.
std::optional<json> usable_id(const ordered_json& m) {
  auto it = m.find("id");
  if (it == m.end() || !(it->is_number_unsigned() || it->is_number_integer())) return std::nullopt;
  return it->is_number_unsigned() ? json(it->get<uint64_t>()) : json(it->get<int64_t>());
}

std::string dumped(const ordered_json& j) { return j.dump(-1, ' ', false, ordered_json::error_handler_t::replace); }

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

size_t skip_space(std::string_view s, size_t i) {
  while (i < s.size() && json_space(s[i])) ++i;
  return i;
}

// Where the string that opens at `i` ends (one past its closing quote).
size_t after_string(std::string_view s, size_t i) {
  for (++i; i < s.size(); ++i) {
    if (s[i] == '\\')
      ++i;
    else if (s[i] == '"')
      return i + 1;
  }
  return s.size();
}

// Where the value that begins at `i` ends, in a text already read as JSON.
size_t after_value(std::string_view s, size_t i) {
  if (i >= s.size()) return i;
  if (s[i] == '"') return after_string(s, i);
  if (s[i] == '{' || s[i] == '[') {
    size_t depth = 0;
    while (i < s.size()) {
      const char c = s[i];
      if (c == '"') {
        i = after_string(s, i);
        continue;
      }
      if (c == '{' || c == '[') {
        ++depth;
      } else if ((c == '}' || c == ']') && --depth == 0) {
        return i + 1;
      }
      ++i;
    }
    return i;
  }
  while (i < s.size() && s[i] != ',' && s[i] != '}' && s[i] != ']' && !json_space(s[i])) ++i;
  return i;
}

// The text of the member `key` of the JSON object `s` (already read as JSON) exactly as it
// stands, of its last copy, as the reader keeps the last; none without such a member.
std::optional<std::string_view> member_text(std::string_view s, std::string_view key) {
  std::optional<std::string_view> found;
  size_t i = skip_space(s, 0);
  if (i >= s.size() || s[i] != '{') return found;
  i = skip_space(s, i + 1);
  while (i < s.size() && s[i] == '"') {
    const size_t key_end = after_string(s, i);
    std::string_view written = s.substr(i + 1, key_end - i - 2);
    std::string decoded;
    if (written.find('\\') != std::string_view::npos) {
      auto k = json::parse(s.substr(i, key_end - i), nullptr, false);
      if (k.is_string()) decoded = k.get<std::string>();
      written = decoded;
    }
    i = skip_space(s, key_end);
    if (i >= s.size() || s[i] != ':') return found;
    const size_t value = skip_space(s, i + 1);
    i = after_value(s, value);
    if (written == key) found = s.substr(value, i - value);
    i = skip_space(s, i);
    if (i >= s.size() || s[i] != ',') break;
    i = skip_space(s, i + 1);
  }
  return found;
}

}  // namespace

std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    // Runs of ASCII go across at once.
    size_t run = i;
    while (run < text.size() && static_cast<unsigned char>(text[run]) < 0x80) ++run;
    if (run > i) {
      out.append(text.substr(i, run - i));
      i = run;
      continue;
    }
    size_t len = sequence_at(text, i);
    if (len == 0) {
      out += kReplacement;
      ++i;
    } else {
      out.append(text.substr(i, len));
      i += len;
    }
  }
  return out;
}

std::string repaired_json_text(std::string_view raw) {
  const std::string text = valid_utf8(raw);
  std::string_view s = text;
  std::string out;
  out.reserve(s.size());
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    // Only quotes and backslashes matter: everything between them goes across at once.
    size_t next = s.find_first_of(in_string ? "\"\\" : "\"", i);
    if (next == std::string_view::npos) next = s.size();
    out.append(s.substr(i, next - i));
    i = next;
    if (i >= s.size()) break;
    char c = s[i];
    if (c == '"') {
      in_string = !in_string;
      out.push_back(c);
      continue;
    }
    if (i + 1 >= s.size()) {
      out.push_back(c);
      continue;
    }
    if (s[i + 1] != 'u') {
      out.append(s.substr(i, 2));
      ++i;
      continue;
    }
    auto unit = hex4(s, i + 2);
    if (!unit || *unit < 0xD800 || *unit > 0xDFFF) {
      out.append(s.substr(i, 2));
      ++i;
      continue;
    }
    // A high surrogate followed by a low one is one character; anything else is alone.
    if (*unit <= 0xDBFF && i + 7 < s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') {
      auto low = hex4(s, i + 8);
      if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
        out.append(s.substr(i, 12));
        i += 11;
        continue;
      }
    }
    out += "\\ufffd";
    i += 5;
  }
  return out;
}

std::string answer_message(const json& id, const Answer& answer) {
  ordered_json m = {{"kind", "answer"}, {"id", id}};
  switch (answer.kind) {
    case Answer::Kind::Json: {
      auto value = ordered_json::parse(repaired_json_text(answer.text), nullptr, false);
      if (value.is_discarded()) {
        m["ok"] = false;
        m["error"] = "the back end's answer is not JSON";
      } else {
        m["ok"] = true;
        m["value"] = std::move(value);
      }
      break;
    }
    case Answer::Kind::Error:
      m["ok"] = false;
      m["error"] = answer.text;
      break;
    case Answer::Kind::Bytes:
      m["ok"] = true;
      m["value"] = answer.bytes;
      break;
  }
  return dumped(m);
}

std::string callback_message(const std::string& delivery) {
  // The core writes its deliveries as {"callback":…,"payload":…}: the kind goes in front and
  // the rest passes unchanged, so the payload's key order and numbers stay as emitted.
  static constexpr std::string_view kCoreForm = "{\"callback\":";
  if (std::string_view(delivery).substr(0, kCoreForm.size()) == kCoreForm)
    return "{\"kind\":\"callback\"," + delivery.substr(1);
  auto d = ordered_json::parse(repaired_json_text(delivery), nullptr, false);
  ordered_json m = ordered_json::object();
  m["kind"] = "callback";
  if (d.is_object()) {
    m["callback"] = d.contains("callback") ? d["callback"] : ordered_json();
    m["payload"] = d.contains("payload") ? d["payload"] : ordered_json();
  }
  return dumped(m);
}

namespace {

void receive_unguarded(App& app, const std::string& window, std::string_view text,
                       const std::function<void(std::string)>& send) {
  auto refuse = [&](const std::optional<json>& id, const char* why) {
    if (!id) {
      diag("bridge: a message from window " + window + " " + why + "; without an id it cannot be answered: dropped");
      return;
    }
    send(answer_message(*id, Answer::error(std::string("the message ") + why)));
  };
  if (text.size() > kMessageBytes) return refuse(glance(text.substr(0, 4096)).id, "is larger than 4 MiB");
  const Glance look = glance(text);
  if (look.depth > kMessageDepth) return refuse(look.id, "is nested too deeply");
  const std::string repaired = repaired_json_text(text);
  auto m = ordered_json::parse(repaired, nullptr, false);
  if (m.is_discarded()) return refuse(look.id, "is not JSON");
  if (!m.is_object()) return refuse(std::nullopt, "is not a JSON object");
  const std::optional<json> id = usable_id(m);
  auto kind = m.find("kind");
  if (kind == m.end() || !kind->is_string() || kind->get<std::string>() != "invoke")
    return refuse(id, "is not an invoke");
  if (!id) return refuse(std::nullopt, "has no whole-number id");
  auto cmd = m.find("cmd");
  if (cmd == m.end() || !cmd->is_string()) {
    send(answer_message(*id, Answer::error("the message's command name is not a text")));
    return;
  }
  // The arguments go on as the page wrote them: a reader that must refuse a key written twice
  // sees both copies, and one that reads them as a map keeps the last. Arguments that are not
  // an object reach the command as they are: it refuses them at its first JSON argument, and
  // a command that reads none still runs.
  std::string args = "{}";
  if (auto a = m.find("args"); a != m.end()) {
    auto written = member_text(repaired, "args");
    args = written ? std::string(*written) : dumped(*a);
  }
  Responder respond([send, id = *id](Answer a) { send(answer_message(id, a)); });
  try {
    app.invoke(window, cmd->get<std::string>(), args, respond);
  } catch (const std::exception&) {
    // The last guard: a fault in a command answers the page instead of ending the program.
    diag("bridge: a command from window " + window + " failed inside the back end");
    respond(Answer::error("the command failed inside the back end"));
  }
}

}  // namespace

void receive_page_message(App& app, const std::string& window, std::string_view text,
                          std::function<void(std::string)> send) {
  try {
    receive_unguarded(app, window, text, send);
  } catch (const std::exception&) {
    diag("bridge: a message from window " + window + " could not be read; dropped");
  }
}

std::string take_script(const std::string& text) {
  // The text goes as one JSON string with every non-ASCII character escaped, so nothing in it
  // can end the script early.
  return "window.__VESK_IPC__&&window.__VESK_IPC__.__take(" + json(text).dump(-1, ' ', true) + ")";
}

Result<std::string> make_bridge_key() {
  uint8_t bytes[kBridgeKeyChars / 2];
  if (!random_bytes(bytes)) return fail("the system's random source gave no key for the page bridge");
  static constexpr char kHex[] = "0123456789abcdef";
  std::string key;
  key.reserve(kBridgeKeyChars);
  for (uint8_t b : bytes) {
    key.push_back(kHex[b >> 4]);
    key.push_back(kHex[b & 15]);
  }
  return key;
}

std::string transport_script(std::string_view origin, std::string_view key, std::string_view post) {
  // Both texts go as JSON strings with every non-ASCII character escaped: nothing in them can
  // end the script early.
  return std::string(kTransportScript) + "(" + json(std::string(origin)).dump(-1, ' ', true) + ", " +
         json(std::string(key)).dump(-1, ' ', true) + ", " + std::string(post) + ");";
}

std::optional<std::string_view> keyed_message(std::string_view posted, std::string_view key) {
  if (key.size() != kBridgeKeyChars || posted.size() < key.size()) return std::nullopt;
  // Every character is looked at, whatever the first difference: how long the check takes
  // says nothing of how much of a guess was right.
  unsigned difference = 0;
  for (size_t i = 0; i < key.size(); ++i)
    difference |= static_cast<unsigned char>(posted[i]) ^ static_cast<unsigned char>(key[i]);
  if (difference != 0) return std::nullopt;
  return posted.substr(key.size());
}

bool receive_keyed_page_message(App& app, const std::string& window, std::string_view key, std::string_view posted,
                                std::function<void(std::string)> send) {
  auto message = keyed_message(posted, key);
  if (!message) {
    diag("bridge: a message without the page transport's key in window " + window + "; dropped");
    return false;
  }
  receive_page_message(app, window, *message, std::move(send));
  return true;
}

}  // namespace vesk::shell
