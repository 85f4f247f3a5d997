// Listing the history for the pages: its records folded into one entry per dictation, and the
// kept audio of one dictation. Neither takes `history_lock`: a line an append is writing at
// that moment may be read half written, does not parse and is skipped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"

namespace vesk::dictation {

// One dictation as the pages list it.
struct HistoryEntry {
  std::string id;
  std::string at;  // of its first said, heard or kept-audio record with a text `at`; "" when none has
  std::optional<std::string> text, heard, language, app;
  std::optional<uint64_t> ms;
  bool audio = false;  // the kept audio can be read
};

// Its keys in this order, a missing value written as null.
ordered_json entry_json(const HistoryEntry& e);

// "dictations/" + id + ".ogg": the kept audio's path inside the data folder.
std::string kept_audio_text(std::string_view id);

// Every dictation of the history in `data`, newest first; a missing file lists none. Fails
// with "history read: " and the system's text; a line that is not UTF-8 is passed over like
// any torn line. Deletes the kept audio of every dictation that carries a deletion mark.
Result<std::vector<HistoryEntry>> read_history(const std::filesystem::path& data);

// The bytes of one dictation's kept audio. Fails with "not a dictation id", the listing's
// text, "this dictation has no kept audio" or "audio read: " and the system's text.
Result<std::string> read_kept_audio(const std::filesystem::path& data, const std::string& id);

}  // namespace vesk::dictation
