// The host side of the page transport, the same on every host: reading what a page posts,
// and the texts a page receives (web/core/transport.ts holds the page side and the format).
//
// Whatever a page posts, a message that carries an id gets exactly one answer, and nothing in
// it can end the program: texts that are not valid UTF-8 (a lone surrogate among them) are
// repaired, never a reason to drop, and a failure inside a command becomes an error answer.
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/result.h"
#include "platform/shell/shell.h"

namespace vesk::shell {

// The text with every byte sequence that is not UTF-8 replaced by U+FFFD.
std::string valid_utf8(std::string_view text);

// A JSON text made readable: invalid UTF-8 replaced, and every \u escape of a lone surrogate
// (which JSON.stringify writes and strict readers refuse) turned into \ufffd.
std::string repaired_json_text(std::string_view text);

// Messages nested deeper than this are refused: no page sends them, and writing one out
// again would recurse once per level.
inline constexpr size_t kMessageDepth = 512;
// Messages larger than this are refused unread; the largest texts the pages send (a
// transcript to save, a dictation to paste) are far smaller.
inline constexpr size_t kMessageBytes = 4u << 20;

// Reads one message posted by the page in `window` and invokes it. `send` takes each text for
// that page (its one answer); it may be called later, from any thread. A message without a
// usable id cannot be answered: it is dropped with a diagnostic line.
void receive_page_message(App& app, const std::string& window, std::string_view text,
                          std::function<void(std::string)> send);

// The page side of the transport is one script for every host (transport.js). It installs
// itself only in documents of the pages' own origin, and every text it posts begins with the
// run's key, which it keeps where no page script can read it; the native side drops a text
// without the key before reading anything in it.
extern const char* const kTransportScript;
// Characters of a key: 32 random bytes in lower-case hex.
inline constexpr size_t kBridgeKeyChars = 64;
// A new key from the system's random source, once per run.
Result<std::string> make_bridge_key();
// The script a host injects before every document: the transport, installed for `origin`
// (a page's location.origin: "http://127.0.0.1:53177") with `key`. `post` is a script
// expression for the host's function(channel, text) that hands one text to the native side.
std::string transport_script(std::string_view origin, std::string_view key, std::string_view post);
// The message inside a text the transport posted: what follows the key, or nothing when the
// text does not begin with it (a document without the transport, or a script's own text).
std::optional<std::string_view> keyed_message(std::string_view posted, std::string_view key);
// Reads a text a page's transport posted in `window`: one without the key is dropped with a
// diagnostic line, never read, dispatched or answered; else as receive_page_message. Answers
// whether it was taken.
bool receive_keyed_page_message(App& app, const std::string& window, std::string_view key, std::string_view posted,
                                std::function<void(std::string)> send);

// The script that hands one text to the page's transport.
std::string take_script(const std::string& text);

// The page text answering invoke `id`.
std::string answer_message(const json& id, const Answer& answer);
inline std::string answer_message(uint64_t id, const Answer& answer) { return answer_message(json(id), answer); }
// The page text for one of the core's deliveries {"callback":id,"payload":…}; the payload's
// bytes go through as the core wrote them.
std::string callback_message(const std::string& delivery);

}  // namespace vesk::shell
