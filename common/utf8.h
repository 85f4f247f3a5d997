// UTF-8 as the back end meets it in outside bytes (file names, server answers): replacing what
// is not UTF-8, testing it, and cutting a text to a byte bound without splitting a character.
#pragma once

#include <string>
#include <string_view>

namespace vesk {

// The bytes as UTF-8, every malformed sequence replaced by U+FFFD.
std::string lossy_utf8(std::string_view bytes);
bool is_valid_utf8(std::string_view bytes);

// The longest beginning of the UTF-8 text that has at most `limit` bytes and ends on a
// character boundary (the whole text when it fits).
std::string_view utf8_prefix(std::string_view text, size_t limit);

// The text whole when it has at most `limit` bytes; otherwise its longest beginning of at most
// `limit` bytes that ends on a character boundary, followed by "…".
std::string cut_utf8(std::string_view text, size_t limit);

}  // namespace vesk
