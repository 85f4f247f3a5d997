// What the main page still has to send the account server: the dictations due for sending,
// the deletions it has not passed on, and when the next waiting dictation becomes due; and
// the kept audio of one of them, as base64 text. Neither writes anything.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.h"
#include "common/result.h"
#include "src/dictation/history.h"

namespace vesk::dictation {

// A dictation due for sending.
struct UnsentDictation {
  std::string id, user, said_at;
  std::optional<std::string> heard, pasted, language;
  std::optional<uint64_t> ms;
  std::optional<std::string> audio;  // the kept audio's path inside the data folder
  Measured measured;                 // all none when there is no measured mark
};

// A deleted dictation whose deletion the server has still to hear of.
struct PendingDelete {
  std::string id;
  std::optional<std::string> user;
};

struct UnsentSummary {
  std::vector<UnsentDictation> unsent;  // both lists in the order of each id's first line
  std::vector<PendingDelete> deletes;
  std::optional<uint64_t> next_due_ms;  // none when nothing waits
};

ordered_json unsent_json(const UnsentDictation& d);
ordered_json delete_json(const PendingDelete& d);
ordered_json summary_json(const UnsentSummary& s);

// A dictation waits this long after it was said before it is due, unless it was measured.
inline constexpr uint64_t kUnsentWaitMs = 600'000;

// The history text at `now_ms` (Unix milliseconds). Lines that cannot be read as records
// (a repeated key, a listed key of the wrong kind, text after the object, no `id` or an
// empty one) are skipped.
UnsentSummary collect_unsent(std::string_view history, uint64_t now_ms);

// A time text of 24 bytes ending in "Z" back to Unix milliseconds; none when it is not one
// or falls before 1970.
std::optional<uint64_t> parse_at(std::string_view text);

// The whole history under `history_lock`; "" when there is none. Fails with "history read: "
// and the system's text.
Result<std::string> open_history(History& h, const std::filesystem::path& data);

// The full path of a kept audio file named as `dictation_unsent` names it:
// "dictations/<id>.ogg" with a dictation id, nothing else. Fails with
// "not a path inside the history: " and `audio` as given.
Result<std::filesystem::path> history_audio_path(const std::filesystem::path& data, const std::string& audio);

// The file's bytes as base64 text with padding; null when it does not exist. Fails with the
// refusal above or "sound read: " and the system's text.
Result<ordered_json> read_sound(const std::filesystem::path& data, const std::string& audio);

}  // namespace vesk::dictation
