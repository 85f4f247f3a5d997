/*
 * Turns the difference between a field right after a paste and a later reading of it into pairs of
 * heard and written text. learn_from_correction isolates the corrected stretch by the unchanged
 * text before the paste and an anchor after it, aligns both word lists by their longest common
 * subsequence and gathers the differences into hunks. pairs_of then puts the hunks through the
 * pair tests, and a hunk that fails one is dropped without ending the walk. locate_paste finds the
 * span the comparison needs, with caret_char_index converting the caret for it. No state is kept
 * between calls.
 */
#include "src/dictation/correction.h"

#include <algorithm>
#include <cstdint>

#include "common/unicode.h"

namespace vesk::dictation {
namespace {

constexpr size_t kAnchorLength = 24;
// A longer corrected stretch counts as rewritten before the alignment table is built, which bounds
// the table's width.
constexpr size_t kMostCorrectedWords = 400;
constexpr size_t kMostHeardWords = 3;
constexpr size_t kMostPairs = 3;
constexpr size_t kMostPairTextChars = 100;

bool is_ascii_digit(char32_t c) { return c >= U'0' && c <= U'9'; }
bool is_letter(char32_t c) { return (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || is_alphabetic(c); }
bool is_upper(char32_t c) { return (c >= U'A' && c <= U'Z') || is_uppercase(c); }
// A colon and an ellipsis count too, so a capital after them is not taken as a sign of a term.
bool ends_sentence(char32_t c) { return c == U'.' || c == U'!' || c == U'?' || c == U':' || c == U'\u2026'; }

std::string utf8(std::u32string_view points) { return utf8_from_code_points(points); }
std::u32string lower(std::u32string_view points) { return code_points(lower_case(utf8(points))); }

std::string join_cores(const std::vector<std::u32string>& words, std::u32string_view between) {
  std::u32string out;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) out += between;
    out += word_core(words[i]);
  }
  return utf8(out);
}

// Edit distance kept in one row instead of a full table: `diagonal` saves the value up and to the
// left, which the write to row[j] would otherwise destroy before the next column needs it. From
// "json" to "jayson" the result is 2, for the two inserted letters.
size_t levenshtein(std::u32string_view a, std::u32string_view b) {
  std::vector<size_t> row(b.size() + 1);
  for (size_t j = 0; j <= b.size(); ++j) row[j] = j;
  for (size_t i = 1; i <= a.size(); ++i) {
    size_t diagonal = row[0];
    row[0] = i;
    for (size_t j = 1; j <= b.size(); ++j) {
      const size_t above = row[j];
      row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
      diagonal = above;
    }
  }
  return row[b.size()];
}

bool starts_with(std::u32string_view text, std::u32string_view prefix) {
  return text.size() >= prefix.size() && text.substr(0, prefix.size()) == prefix;
}

// The pairs walk of the hunks; `before` is the field's text ahead of the paste.
CorrectionVerdict pairs_of(const std::vector<CorrectionHunk>& hunks, const std::vector<std::u32string>& pasted,
                           std::u32string_view before) {
  std::vector<LearnedPair> pairs;
  for (const CorrectionHunk& hunk : hunks) {
    // Only a replacement by a single word can become a pair: "jay son" taken out for "JSON" goes
    // on, while a hunk with two added words is dropped.
    if (hunk.removed.size() > kMostHeardWords || hunk.added.size() > 1) continue;
    std::string heard = join_cores(hunk.removed, U" ");
    std::string written = hunk.added.empty() ? std::string() : utf8(word_core(hunk.added.front()));
    // A pure insertion has no heard text and a pure deletion no written text, so neither makes a
    // pair. A word of punctuation alone has an empty core and ends the same way.
    if (heard.empty() || written.empty() || heard == written) continue;
    if (!usable_pair_text(heard) || !usable_pair_text(written)) continue;
    if (only_digits_differ(heard, written)) continue;
    if (prefix_related(heard, written)) continue;
    if (hyphen_joined(heard, written)) continue;
    if (!similar_forms(heard, written)) continue;
    bool sentence_start;
    // The pasted words still carry their punctuation, which their cores would have lost. A hunk at
    // the very first word looks at the field's text ahead of the paste instead, and an empty or
    // blank lead counts as a sentence start.
    if (hunk.position > 0) {
      const std::u32string& word = pasted[hunk.position - 1];
      sentence_start = !word.empty() && ends_sentence(word.back());
    } else {
      size_t k = before.size();
      while (k > 0 && is_white_space(before[k - 1])) --k;
      sentence_start = k == 0 || ends_sentence(before[k - 1]);
    }
    if (!looks_like_term(heard, written, sentence_start)) continue;
    if (is_duplicate_pair(pairs, heard, written)) continue;
    pairs.push_back({std::move(heard), std::move(written)});
  }
  if (pairs.empty()) return {CorrectionVerdict::Kind::not_a_word, {}};
  // The pairs stand in the order of the text, so the earliest ones are kept.
  if (pairs.size() > kMostPairs) pairs.resize(kMostPairs);
  return {CorrectionVerdict::Kind::learned, std::move(pairs)};
}

}  // namespace

bool is_word_char(char32_t c) {
  switch (c) {
    case U'#':
    case U'$':
    case U'/':
    case U'@':
    case U'_':
    case U'~':
      return true;
    default:
      return is_letter(c) || is_ascii_digit(c) || is_numeric(c);
  }
}

std::vector<std::u32string> split_words(std::u32string_view text) {
  std::vector<std::u32string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && is_white_space(text[i])) ++i;
    const size_t start = i;
    while (i < text.size() && !is_white_space(text[i])) ++i;
    if (i > start) words.emplace_back(text.substr(start, i - start));
  }
  return words;
}

// Only the ends are trimmed: "(follow-up)," gives "follow-up", and "---" gives an empty text. The
// second loop stops at `first`, so the length cannot wrap below zero.
std::u32string word_core(std::u32string_view word) {
  size_t first = 0;
  size_t last = word.size();
  while (first < last && !is_word_char(word[first])) ++first;
  while (last > first && !is_word_char(word[last - 1])) --last;
  return std::u32string(word.substr(first, last - first));
}

// Dropping the white space makes word breaks irrelevant: "Data Base" and "database" give the same
// form.
std::u32string squeezed_form(std::string_view text) {
  std::u32string kept;
  for (char32_t c : code_points(text))
    if (!is_white_space(c)) kept += c;
  return lower(kept);
}

std::u32string letter_form(std::string_view text) {
  std::u32string letters;
  for (char32_t c : code_points(text))
    if (is_letter(c)) letters += c;
  return lower(letters);
}

std::string digit_form(std::string_view text) {
  std::string digits;
  for (char c : text)
    if (c >= '0' && c <= '9') digits += c;
  return digits;
}

bool usable_pair_text(std::string_view x) {
  if (is_blank(x)) return false;
  if (scalar_count(x) > kMostPairTextChars) return false;
  if (x.find_first_of("<>\n\r,") != std::string_view::npos) return false;
  return x.find("->") == std::string_view::npos;
}

// True for "version 2" against "version 3", where a number changed and not a term. Bare numbers
// such as "10" and "12" match as well, since both letter forms are empty.
bool only_digits_differ(std::string_view a, std::string_view b) {
  return letter_form(a) == letter_form(b) && digit_form(a) != digit_form(b);
}

// Catches a word that was merely lengthened or cut, as "test" and "tests". Equal forms return
// false because they can still differ in case or spacing, as "json" and "JSON" do, and such a pair
// may go on.
bool prefix_related(std::string_view a, std::string_view b) {
  const std::u32string sa = squeezed_form(a);
  const std::u32string sb = squeezed_form(b);
  if (sa == sb) return false;
  return starts_with(sa, sb) || starts_with(sb, sa);
}

bool hyphen_joined(std::string_view a, std::string_view b) {
  const std::vector<std::u32string> words = split_words(code_points(a));
  if (words.size() < 2) return false;
  std::u32string joined;
  for (size_t i = 0; i < words.size(); ++i) {
    if (i > 0) joined += U'-';
    joined += words[i];
  }
  const std::u32string written = code_points(b);
  if (lower(written) != lower(joined)) return false;
  // A capital or digit after the first character shows more than a joining: "follow up" against
  // "follow-up" is caught, but "Follow-Up" is not. The first character is exempt, so "Follow-up"
  // is still caught.
  for (size_t i = 1; i < written.size(); ++i)
    if (is_upper(written[i]) || is_ascii_digit(written[i])) return false;
  return true;
}

bool similar_forms(std::string_view a, std::string_view b) {
  std::u32string sa = squeezed_form(a);
  std::u32string sb = squeezed_form(b);
  if (sa.empty() || sb.empty()) return false;
  if (sa.size() > sb.size()) std::swap(sa, sb);
  // Without the minimum of three, a one- or two-letter word would pass by turning up inside a long
  // one.
  if (sa.size() >= 3 && sb.find(sa) != std::u32string::npos) return true;
  // The edits may reach a third of the longer form. "jay son" squeezes to six characters and is
  // two edits from "json", so 6 <= 6 passes; "their" and "there" are two edits apart in five
  // characters, so 6 <= 5 fails.
  return 3 * levenshtein(sa, sb) <= sb.size();
}

bool looks_like_term(std::string_view heard, std::string_view written, bool sentence_start) {
  const std::u32string w = code_points(written);
  if (std::none_of(w.begin(), w.end(), is_letter)) return false;
  for (size_t i = 0; i < w.size(); ++i) {
    const char32_t c = w[i];
    if (is_ascii_digit(c)) return true;
    // A capital in first place may come from the sentence alone, so it is left to the last test; a
    // digit there has already counted.
    if (i == 0) continue;
    if (is_upper(c)) return true;
    if (c == U'-' || c == U'.' || c == U'/' || c == U'@' || c == U'_' || c == U'~') return true;
  }
  if (w.front() == U'/' || w.front() == U'~') return true;
  const std::u32string h = code_points(heard);
  const bool heard_capital = !h.empty() && is_upper(h.front());
  // A leading capital is a sign only if the user introduced it and the word's position does not
  // explain it.
  return is_upper(w.front()) && !heard_capital && !sentence_start;
}

// The heard side is compared without case and the written side exactly: "jay son" and "Jay son"
// for "JSON" are one pair, while another spelling on the written side makes a second.
bool is_duplicate_pair(const std::vector<LearnedPair>& collected, std::string_view heard, std::string_view written) {
  const std::string lowered = lower_case(heard);
  return std::any_of(collected.begin(), collected.end(), [&](const LearnedPair& p) {
    return p.written == written && lower_case(p.heard) == lowered;
  });
}

CorrectionVerdict learn_from_correction(std::u32string_view t0, size_t s, size_t e, std::u32string_view t1) {
  using Kind = CorrectionVerdict::Kind;
  const CorrectionVerdict lost{Kind::lost, {}};
  // The subtraction and the substr calls below rely on s <= e <= t0.size().
  if (s > e || e > t0.size()) return lost;
  // The text ahead of the paste must be as it was, or the span cannot be trusted.
  if (t1.size() < s || t1.substr(0, s) != t0.substr(0, s)) return lost;

  std::u32string_view corrected;
  // A paste that ends the field has nothing after it to search for, so everything from its start
  // counts as corrected.
  if (e == t0.size()) {
    corrected = t1.substr(s);
  } else {
    // What followed the paste marks where the corrected words end; the first place it shows
    // up from the paste's start on is taken, even inside the user's own typing.
    const std::u32string_view anchor = t0.substr(e, std::min(kAnchorLength, t0.size() - e));
    // The search begins at s rather than e because the correction may have made the text shorter.
    const size_t v = t1.find(anchor, s);
    if (v == std::u32string_view::npos) return lost;
    corrected = t1.substr(s, v - s);
  }

  const std::vector<std::u32string> w0 = split_words(t0.substr(s, e - s));
  const std::vector<std::u32string> w1 = split_words(corrected);
  const size_t n = w0.size();
  const size_t m = w1.size();
  if (m == 0 || n == 0) return lost;
  if (m > kMostCorrectedWords) return {Kind::rewritten, {}};

  std::vector<std::u32string> c0, c1;
  // Comparing cores means that a change of punctuation alone is no difference, while a change of
  // case is one.
  for (const auto& w : w0) c0.push_back(word_core(w));
  for (const auto& w : w1) c1.push_back(word_core(w));
  // L(i, j): the length of the longest common subsequence of the cores of W0[i..] and
  // W1[j..]; it never exceeds m (at most 400), so 16 bits hold it.
  std::vector<uint16_t> table((n + 1) * (m + 1), 0);
  // The extra row and column stay zero and stand for a used-up list. Filling from the end
  // backwards has the cells below and to the right ready when a cell reads them.
  const auto at = [&](size_t i, size_t j) -> uint16_t& { return table[i * (m + 1) + j]; };
  for (size_t i = n; i-- > 0;)
    for (size_t j = m; j-- > 0;)
      at(i, j) = c0[i] == c1[j] ? static_cast<uint16_t>(at(i + 1, j + 1) + 1) : std::max(at(i + 1, j), at(i, j + 1));

  std::vector<CorrectionHunk> hunks;
  CorrectionHunk current;
  const auto close = [&] {
    if (!current.removed.empty() || !current.added.empty()) hunks.push_back(std::move(current));
    current = {};
  };
  size_t i = 0;
  size_t j = 0;
  while (i < n || j < m) {
    if (i < n && j < m && c0[i] == c1[j]) {
      close();
      ++i;
      ++j;
      continue;
    }
    // A value of n means that the run lies past the last pasted word, which the check for trailing
    // words depends on.
    if (current.removed.empty() && current.added.empty()) current.position = i;
    // The bounds are tested first so that `at` is not asked for a cell outside the table. On a tie
    // the added word is taken first; both sides still gather in one hunk until the next match.
    if (j < m && (i == n || at(i, j + 1) >= at(i + 1, j))) {
      current.added.push_back(w1[j]);
      ++j;
    } else {
      current.removed.push_back(w0[i]);
      ++i;
    }
  }
  close();

  // Words typed after the dictated ones are the user's own, not a correction.
  if (!hunks.empty() && hunks.back().removed.empty() && hunks.back().position == n) hunks.pop_back();
  if (hunks.empty()) return {Kind::unchanged, {}};

  size_t c = 0;
  // An insertion counts as one change however many words it has, a replacement as the words it
  // took out. In an 11-word paste four changes exceed 3.67 and make a rewrite; three or fewer do
  // not, however short the paste.
  for (const CorrectionHunk& h : hunks) c += h.removed.empty() ? 1 : h.removed.size();
  // Compared in single precision, where 12 thirds make exactly 4.
  if (c > 3 && static_cast<float>(c) > static_cast<float>(n) * 0.33333334f) return {Kind::rewritten, {}};

  return pairs_of(hunks, w0, t0.substr(0, s));
}

// For a text of "a", a character above U+FFFF and "b", offset 1 gives index 1 and offset 3 gives
// index 2, while offset 2 falls inside the pair and gives nothing.
std::optional<size_t> caret_char_index(std::u32string_view text, size_t units) {
  size_t count = 0;
  for (size_t k = 0; k < text.size(); ++k) {
    if (count == units) return k;
    if (count > units) return std::nullopt;
    count += text[k] < 0x10000 ? 1 : 2;
  }
  if (count == units) return text.size();
  return std::nullopt;
}

std::optional<Span> locate_paste(std::u32string_view field, std::u32string_view pasted, std::optional<size_t> caret) {
  const size_t p = pasted.size();
  if (p == 0 || p > field.size()) return std::nullopt;
  // A match that ends at the caret wins even if the same text stands elsewhere too. Testing p <=
  // *caret first keeps the subtraction from wrapping.
  if (caret && p <= *caret && *caret <= field.size() && field.substr(*caret - p, p) == pasted)
    return Span{*caret - p, *caret};
  std::optional<Span> found;
  // Moving on by one character counts overlapping matches as well: "aa" in "aaa" is found twice
  // and so gives nothing.
  for (size_t i = 0; i + p <= field.size(); ++i) {
    if (field.substr(i, p) != pasted) continue;
    if (found) return std::nullopt;
    found = Span{i, i + p};
  }
  return found;
}

}  // namespace vesk::dictation
