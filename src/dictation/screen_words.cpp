#include "src/dictation/screen_words.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <string_view>
#include <unordered_map>
#include <unordered_set>

#include "common/unicode.h"

namespace vesk::dictation {
namespace {

constexpr size_t kMostWords = 40;
constexpr size_t kShortestWord = 2;
constexpr size_t kLongestWord = 40;
constexpr size_t kMostCapitals = 3;

// Words every window shows that say nothing about this one, matched exactly.
constexpr std::array<std::string_view, 25> kStopWords = {
    "OK",     "Ok",      "Re",       "Mr",       "Ms",      "Dr",     "Hi",       "I'm",      "I'd",
    "Fwd",    "Mrs",     "I'll",     "I've",     "Dear",    "Hello",  "Today",    "Monday",   "Friday",
    "Sunday", "Tuesday", "Thursday", "Saturday", "Tomorrow", "Wednesday", "Yesterday"};

bool is_alphanumeric(char32_t c) { return is_alphabetic(c) || is_numeric(c); }

// A token's characters that end a sentence when they end the token.
bool ends_sentence(char32_t c) {
  return c == U'.' || c == U'!' || c == U'?' || c == U':' || c == U';' || c == U'\u2026' || c == U'\u2014';
}

// The token without the characters that are neither letters nor numbers at either end.
std::u32string_view trimmed(std::u32string_view token) {
  size_t first = 0;
  size_t end = token.size();
  while (first < end && !is_alphanumeric(token[first])) ++first;
  while (end > first && !is_alphanumeric(token[end - 1])) --end;
  return token.substr(first, end - first);
}

// The text split at runs of white space.
std::vector<std::u32string> tokens_of(const std::string& text) {
  std::vector<std::u32string> out;
  std::u32string current;
  for (char32_t c : code_points(text)) {
    if (is_white_space(c)) {
      if (!current.empty()) out.push_back(std::move(current));
      current.clear();
    } else {
      current.push_back(c);
    }
  }
  if (!current.empty()) out.push_back(std::move(current));
  return out;
}

// The case facts of a trimmed token.
struct Shape {
  bool lowercase = false;            // it has a lowercase letter
  bool uppercase = false;            // it has an uppercase letter
  bool first_uppercase = false;      // its first character is uppercase
  bool uppercase_after_first = false;

  // A capital inside a word that also has lowercase letters (iPhone, McDonald's).
  bool mixed() const { return lowercase && uppercase_after_first; }
};

Shape shape_of(std::u32string_view w) {
  Shape s;
  for (size_t i = 0; i < w.size(); ++i) {
    if (is_lowercase(w[i])) s.lowercase = true;
    if (is_uppercase(w[i])) {
      s.uppercase = true;
      if (i == 0) s.first_uppercase = true;
      else s.uppercase_after_first = true;
    }
  }
  return s;
}

// The token a capitalised word at a sentence's start is judged by: "New York" is a name,
// "Meeting with" is not.
bool title_like(std::u32string_view token) {
  const std::u32string_view w = trimmed(token);
  if (w.empty() || !is_uppercase(w.front())) return false;
  return shape_of(w).lowercase;
}

}  // namespace

bool is_screen_word(std::string_view word) {
  const std::u32string w = code_points(word);
  if (w.size() < kShortestWord || w.size() > kLongestWord) return false;
  if (std::none_of(w.begin(), w.end(), [](char32_t c) { return is_alphabetic(c); })) return false;
  if (w.find_first_of(U"/:@\\") != std::u32string::npos) return false;
  if (std::any_of(w.begin(), w.end(), [](char32_t c) { return is_numeric(c); })) return false;
  if (static_cast<size_t>(std::count_if(w.begin(), w.end(), [](char32_t c) { return is_uppercase(c); })) >
      kMostCapitals)
    return false;
  return std::find(kStopWords.begin(), kStopWords.end(), word) == kStopWords.end();
}

std::vector<std::string> screen_words(const std::vector<std::string>& texts) {
  std::unordered_set<std::string> lowercase_words;
  std::unordered_map<std::string, size_t> counts;  // of capitalised and mixed-case words
  std::vector<std::string> candidates;             // in the order first added
  std::unordered_set<std::string> listed;

  for (const std::string& text : texts) {
    const std::vector<std::u32string> tokens = tokens_of(text);
    bool sentence_start = true;
    for (size_t i = 0; i < tokens.size(); ++i) {
      const std::u32string& t = tokens[i];
      const std::u32string_view w32 = trimmed(t);
      const bool ends = ends_sentence(t.back());
      if (w32.empty()) {
        sentence_start = sentence_start || ends;
        continue;
      }
      const std::string w = utf8_from_code_points(w32);
      const Shape s = shape_of(w32);
      if (s.lowercase && !s.uppercase) lowercase_words.insert(w);
      if (s.first_uppercase || s.mixed()) ++counts[w];

      bool candidate = false;
      if (s.mixed()) {
        candidate = true;
      } else if (s.lowercase && s.first_uppercase) {
        // At a sentence's start a capital says nothing unless a name goes on after it.
        const bool next_title_like = i + 1 < tokens.size() && title_like(tokens[i + 1]);
        candidate = !sentence_start || next_title_like;
      }
      if (candidate && !listed.contains(w) && is_screen_word(w)) {
        listed.insert(w);
        candidates.push_back(w);
      }
      sentence_start = ends;
    }
  }

  // A capitalised word that also appears in lower case is an ordinary word.
  std::vector<std::string> kept;
  for (std::string& c : candidates)
    if (shape_of(code_points(c)).mixed() || !lowercase_words.contains(lower_case(c))) kept.push_back(std::move(c));
  std::stable_sort(kept.begin(), kept.end(),
                   [&](const std::string& a, const std::string& b) { return counts.at(a) > counts.at(b); });
  if (kept.size() > kMostWords) kept.resize(kMostWords);
  return kept;
}

}  // namespace vesk::dictation
