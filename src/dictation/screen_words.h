// The distinctive words of a window's texts (names, brands, mixed-case terms) that the page
// hands the speech service as vocabulary: capitalised words that are not merely at a
// sentence's start and never appear in lower case, and words with capitals inside them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace vesk::dictation {

// The ranked screen words of the texts, most often seen first (ties in the order first met),
// at most 40.
std::vector<std::string> screen_words(const std::vector<std::string>& texts);

// Whether one candidate may be a screen word: 2 to 40 characters, a letter among them, no
// digit or other numeric character, none of / : @ \, at most three capitals, and not one of
// the greetings, titles and day names every window shows.
bool is_screen_word(std::string_view word);

}  // namespace vesk::dictation
