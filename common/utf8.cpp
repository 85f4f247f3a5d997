/*
 * Tests, repairs and cuts UTF-8 by looking at the bytes directly. Testing and repairing share one
 * step that measures the sequence at an index, whereas cutting looks only for continuation bytes
 * and so expects text that is already valid.
 */
#include "common/utf8.h"

#include <cstdint>

namespace vesk {
namespace {

// Length of the well-formed sequence at `i`, or 0; `bad` is how many bytes one U+FFFD
// replaces (the longest start of a valid sequence, at least one byte).
size_t sequence_at(std::string_view s, size_t i, size_t& bad) {
  const auto b = [&](size_t k) { return static_cast<uint8_t>(s[k]); };
  const uint8_t c = b(i);
  bad = 1;
  if (c < 0x80) return 1;
  size_t need;
  // Four lead bytes narrow the range of the second byte: E0 and F0 to refuse overlong forms, ED to
  // refuse surrogates, F4 to stop at U+10FFFF.
  uint8_t lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    need = 1;
  } else if (c >= 0xE0 && c <= 0xEF) {
    need = 2;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    need = 3;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  for (size_t k = 1; k <= need; ++k) {
    if (i + k >= s.size()) return 0;
    const uint8_t x = b(i + k);
    const uint8_t min = k == 1 ? lo : 0x80, max = k == 1 ? hi : 0xBF;
    if (x < min || x > max) return 0;
    // The bytes accepted so far form one malformed unit: E2 82 41 leaves bad at 2, so lossy_utf8
    // writes one U+FFFD and still keeps the "A".
    bad = k + 1;
  }
  return need + 1;
}

}  // namespace

std::string lossy_utf8(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (size_t i = 0; i < bytes.size();) {
    size_t bad = 1;
    if (size_t n = sequence_at(bytes, i, bad)) {
      out.append(bytes.substr(i, n));
      i += n;
    } else {
      out.append("\xEF\xBF\xBD");
      i += bad;
    }
  }
  return out;
}

bool is_valid_utf8(std::string_view bytes) {
  for (size_t i = 0; i < bytes.size();) {
    size_t bad = 1;
    size_t n = sequence_at(bytes, i, bad);
    if (!n) return false;
    i += n;
  }
  return true;
}

std::string_view utf8_prefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // text[end] is the first byte left out; while it continues a character, the cut moves back. "aé"
  // with limit 2 becomes "a".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string cut_utf8(std::string_view text, size_t limit) {
  if (text.size() <= limit) return std::string(text);
  return std::string(utf8_prefix(text, limit)) + "…";
}

}  // namespace vesk
