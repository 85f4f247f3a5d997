// Unicode properties of text, over ICU. Texts are UTF-8; a byte sequence that is not UTF-8
// has none of the properties asked for here.
#pragma once

#include <string_view>

namespace vesk {

// The code point has the White_Space property (spaces, tabs, line ends, no-break and
// ideographic spaces).
bool is_white_space(char32_t c);

// Nothing is left once White_Space is taken off both ends (the empty text included).
bool is_blank(std::string_view utf8);

}  // namespace vesk
