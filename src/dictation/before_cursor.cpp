/*
 * Reads the text in front of the caret from an automation text range and cuts it to a number of
 * UTF-16 units. read_text_before_cursor fetches roughly enough text, and text_before_cursor makes
 * the exact cut on plain strings. A range step that fails gives nothing.
 */
#include "src/dictation/before_cursor.h"

#include <algorithm>
#include <cstdint>
#include <limits>

#include "common/unicode.h"
#include "src/dictation/uia.h"

namespace vesk::dictation {
namespace {

using platform::TextEndpoint;

bool is_low_surrogate(char16_t unit) { return unit >= 0xDC00 && unit <= 0xDFFF; }

}  // namespace

std::optional<std::string> read_text_before_cursor(const platform::DesktopPorts& ports, Clock& clock, size_t n) {
  std::optional<CaretRange> caret = caret_range(ports, clock);
  if (!caret) return std::nullopt;
  // Works on a clone because the caret's own range is still needed as the anchor for the end.
  auto before = caret->range->clone();
  if (!before || !*before) return std::nullopt;
  platform::TextRange& r = **before;
  // From the selection's start back by n characters; the provider decides how many units
  // each one covers, so the answer is cut to n units below.
  if (!r.move_endpoint_by_range(TextEndpoint::end, *caret->range, TextEndpoint::start)) return std::nullopt;
  // Capped so that the count fits the signed parameter and can be negated.
  const auto back = static_cast<int32_t>(std::min<size_t>(n, std::numeric_limits<int32_t>::max()));
  if (!r.move_endpoint_by_unit(TextEndpoint::start, platform::TextUnit::character, -back)) return std::nullopt;
  std::optional<std::string> text = range_text(r);
  if (!text) return std::nullopt;
  // The text ends at the caret, so its whole length is the caret position.
  return text_before_cursor(*text, utf16_from_utf8(*text).size(), n);
}

std::string text_before_cursor(const std::string& text, size_t caret, size_t n) {
  const std::u16string units = utf16_from_utf8(text);
  caret = std::min(caret, units.size());
  size_t first = caret > n ? caret - n : 0;
  // With units a, high, low, b, caret 4 and n 2, first is 2, the low half, and moves to 3, leaving
  // b. When n is 0, first equals caret and no unit is looked at.
  if (first < caret && is_low_surrogate(units[first])) ++first;
  return utf8_from_utf16(std::u16string_view(units).substr(first, caret - first));
}

}  // namespace vesk::dictation
