// Day journals as a damaged disk or a hand edit might leave them: reading answers a journal or
// a text that says where it stopped, and a journal that reads writes back to bytes that read
// to the same journal.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "capture/day.h"
#include "tests/fuzz/shapes.h"

namespace {

// "{cause} at line L column C", the cause plain text.
bool ends_with_position(std::string_view s) {
  const size_t line = s.rfind(" at line ");
  if (line == std::string_view::npos || line == 0) return false;
  const std::string_view rest = s.substr(line + 9);
  const size_t column = rest.find(" column ");
  return column != std::string_view::npos && vesk::fuzz::all_digits(rest.substr(0, column)) &&
         vesk::fuzz::all_digits(rest.substr(column + 8));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  using namespace vesk::capture;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto read = read_journal(bytes);
  if (!read) {
    vesk::fuzz::require(ends_with_position(read.error()), "Journal", read.error());
    return 0;
  }
  const std::string text = journal_text(read->day, read->plan);
  auto again = read_journal(text);
  vesk::fuzz::require(again.ok(), "Journal written back", again.ok() ? text : again.error());
  vesk::fuzz::require(journal_text(again->day, again->plan) == text, "Journal written twice", text);
  return 0;
}
