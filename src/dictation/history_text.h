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

// The whole file; none when it does not exist. Fails with the system's text, or when the
// bytes are not UTF-8 anywhere in it.
Result<std::optional<std::string>> read_text_file(const std::filesystem::path& file);

// The text cut at each "\n", a "\r" just before it dropped; a last piece without "\n" is a
// line too, and nothing follows a final "\n". The views point into `text`.
std::vector<std::string_view> history_lines(std::string_view text);

// The member `key` of a record when it is a text; nullptr otherwise.
const std::string* text_member(const json& record, const char* key);

// A text, or null for none.
ordered_json text_or_null(const std::optional<std::string>& text);

// The system's text for an error number.
std::string describe_error(int error);

// The bytes of a whole file, or the error number (ENOENT when it does not exist).
int read_bytes(const std::filesystem::path& file, std::string& out);

}  // namespace vesk::dictation
