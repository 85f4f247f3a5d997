// The history file as its readers take it in: the whole file as UTF-8 text, then its lines,
// then the members of a record.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace vesk::dictation {

// The whole history file; none when it does not exist. Fails with the system's text only:
// bytes that are not UTF-8 cost the line that holds them (`is_readable_line`), never the
// file, and the first read that meets such lines says so once in the diagnostics.
Result<std::optional<std::string>> read_history_text(const std::filesystem::path& file);

// A line the readers take in: valid UTF-8. An append cut short by a full disk or a kill can
// end inside a letter; that line is passed over like any other torn line.
bool is_readable_line(std::string_view line);

// The text cut at each "\n", a "\r" just before it dropped; a last piece without "\n" is a
// line too, and nothing follows a final "\n". The views point into `text`.
std::vector<std::string_view> history_lines(std::string_view text);

// The member `key` of a record when it is a text; nullptr otherwise.
const std::string* text_member(const json& record, const char* key);

// A text, or null for none.
ordered_json text_or_null(const std::optional<std::string>& text);

// The system's text for an error number.
std::string describe_error(int error);
// Whether a system code says there is no such file (or no folder on its way).
bool is_missing(int error);

// The bytes of a whole file, or the error number (ENOENT when it does not exist).
int read_bytes(const std::filesystem::path& file, std::string& out);

}  // namespace vesk::dictation
