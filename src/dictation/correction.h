// Finding what the user corrected in a dictation they were given: the field's text as it was
// right after the paste is compared, word by word, with a later reading of the same field, and
// each small change that looks like a term the speech service got wrong becomes a pair of what
// was heard and what the user wrote.
//
// Texts here are code points; every index and count is in characters.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace vesk::dictation {

// A word character: a letter, a digit (ASCII or any Unicode numeric character) or one of
// "# $ / @ _ ~".
bool is_word_char(char32_t c);
// The words of a text: maximal runs of what is not White_Space.
std::vector<std::u32string> split_words(std::u32string_view text);
// The word without the characters that are not word characters at either end.
std::u32string word_core(std::u32string_view word);
// The text without white space, fully lower-cased (one character may give several).
std::u32string squeezed_form(std::string_view utf8);
// The letters lower-cased, everything else dropped; the ASCII digits, everything else dropped.
std::u32string letter_form(std::string_view utf8);
std::string digit_form(std::string_view utf8);

struct LearnedPair {
  std::string heard;    // the pasted words' cores, joined by single spaces
  std::string written;  // the core of the word the user put in their place
  bool operator==(const LearnedPair&) const = default;
};

// The outcome of one comparison; `pairs` holds one to three pairs when learned.
struct CorrectionVerdict {
  enum class Kind { unchanged, learned, not_a_word, rewritten, lost };
  Kind kind = Kind::unchanged;
  std::vector<LearnedPair> pairs;
  bool operator==(const CorrectionVerdict&) const = default;
};

// One run of differences: the pasted words taken out, the words now in their place, and the
// index among the pasted words where the run begins.
struct CorrectionHunk {
  std::vector<std::u32string> removed;
  std::vector<std::u32string> added;
  size_t position = 0;
};

// Compares `t1` with `t0`, whose characters [s, e) are the pasted text.
CorrectionVerdict learn_from_correction(std::u32string_view t0, size_t s, size_t e, std::u32string_view t1);

// The tests a pair passes (UTF-8 texts).
bool usable_pair_text(std::string_view x);
bool only_digits_differ(std::string_view a, std::string_view b);
bool prefix_related(std::string_view a, std::string_view b);
bool hyphen_joined(std::string_view a, std::string_view b);
bool similar_forms(std::string_view a, std::string_view b);
bool looks_like_term(std::string_view heard, std::string_view written, bool sentence_start);
bool is_duplicate_pair(const std::vector<LearnedPair>& collected, std::string_view heard, std::string_view written);

// The caret's place in characters, from its offset in UTF-16 units; nothing when the offset
// falls inside a character or beyond the end.
std::optional<size_t> caret_char_index(std::u32string_view text, size_t units);

// Where the pasted text lies in the field: just before the caret, or else its one occurrence.
// Nothing when it is empty, longer than the field, absent or there more than once.
struct Span {
  size_t start = 0;
  size_t end = 0;
  bool operator==(const Span&) const = default;
};
std::optional<Span> locate_paste(std::u32string_view field, std::u32string_view pasted, std::optional<size_t> caret);

}  // namespace vesk::dictation
