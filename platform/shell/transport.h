// The host side of the page transport, the same on every host: reading what a page posts,
// and the texts a page receives (web/core/transport.ts holds the page side and the format).
//
// Whatever a page posts, a message that carries an id gets exactly one answer, and nothing in
// it can end the program: texts that are not valid UTF-8 (a lone surrogate among them) are
// repaired, never a reason to drop, and a failure inside a command becomes an error answer.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "common/json.h"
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

// The page text answering invoke `id`.
std::string answer_message(const json& id, const Answer& answer);
inline std::string answer_message(uint64_t id, const Answer& answer) { return answer_message(json(id), answer); }
// The page text for one of the core's deliveries {"callback":id,"payload":…}; the payload's
// bytes go through as the core wrote them.
std::string callback_message(const std::string& delivery);

}  // namespace vesk::shell
