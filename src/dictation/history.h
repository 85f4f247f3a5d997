// The dictation history: the append-only file `dictations.jsonl` in the data folder, one
// compact JSON record a line, and the process-wide state every writer consults.
//
// Lock order: `history_lock`, then `forgotten_ids` (held only for a membership test).
// `history_owner` is taken alone, only to copy or replace the value. Every one of them is
// taken even when an earlier holder failed inside it, and its contents used as they are.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "common/json.h"
#include "common/lock.h"
#include "common/result.h"
#include "platform/shell/shell.h"
#include "src/dictation/history_files.h"

namespace vesk::dictation {

inline constexpr const char* kHistoryFile = "dictations.jsonl";
inline constexpr const char* kKeptAudioFolder = "dictations";

// The history's state for the whole run, registered at start. None of it is written to disk.
struct History {
  static constexpr const char* kStateName = "History";

  explicit History(std::shared_ptr<HistoryFiles> files = std::make_shared<HistoryFiles>())
      : history_lock(std::move(files)) {}

  // Held by every writer of the file from before the forgotten-id test until the file is
  // closed; what it holds is the layer the file is reached through.
  Guarded<std::shared_ptr<HistoryFiles>> history_lock;
  // Ids forgotten in this run; records for them (but ownership marks) are not written.
  Guarded<std::set<std::string>> forgotten_ids;
  // The account that owns new dictations; kept-audio records name it.
  Guarded<std::optional<std::string>> history_owner;
};

// ---- Records, each rendered with its keys in this order ----

struct SaidRecord {
  std::string id, at, said, text, language;
  std::optional<std::string> app, bundle;  // null when no foreground application was found
};
struct HeardRecord {
  std::string id, at, heard, language;
};
struct KeptAudioRecord {
  std::string id, at, audio;
  uint64_t ms = 0;
  std::optional<std::string> user;  // the key is left out when there is no owner
};
struct OutcomeRecord {
  std::string id, at, outcome;
  std::optional<std::string> why;  // the key is left out when there is no reason
};
struct OwnerMark {  // kind "owner"
  std::string id, at, user;
};
struct Mark {  // kind "uploaded", "refused", "gone" or "unsent"
  std::string id, at, kind;
};
// The delivery measurement the pages report; the back end copies it and reads nothing in it.
struct Measured {
  std::optional<uint64_t> wait_ms;
  std::optional<std::string> cleanup, tripped, outcome;
};
struct MeasuredMark {  // kind "measured"
  std::string id, at;
  Measured measured;
};
struct DeletionMark {  // kind "deleted"; written by forgetting's rewrite, `at` first
  std::string at, id;
};

ordered_json record_json(const SaidRecord& r);
ordered_json record_json(const HeardRecord& r);
ordered_json record_json(const KeptAudioRecord& r);
ordered_json record_json(const OutcomeRecord& r);
ordered_json record_json(const OwnerMark& r);
ordered_json record_json(const Mark& r);
ordered_json record_json(const MeasuredMark& r);
ordered_json record_json(const DeletionMark& r);
// The four members, each written (null when none).
ordered_json measured_json(const Measured& m);

// One record as its line: compact JSON, raw UTF-8, then "\n". Fails with the JSON writer's
// message.
Result<std::string> history_line(const ordered_json& record);

// ---- The appenders: blocking (the lock and the disk), for a blocking thread ----
// Each writes one whole line, flushed to the disk, or fails with "history folder: ",
// "history open: ", "history write: " or "history sync: " and the system's text. A record of
// a forgotten id writes nothing and succeeds.

Status append_said(History& h, const std::filesystem::path& data, const SaidRecord& r);
Status append_heard(History& h, const std::filesystem::path& data, const HeardRecord& r);
Status append_kept_audio(History& h, const std::filesystem::path& data, const KeptAudioRecord& r);
Status append_outcome(History& h, const std::filesystem::path& data, const OutcomeRecord& r);
Status append_owner(History& h, const std::filesystem::path& data, const OwnerMark& r);
Status append_mark(History& h, const std::filesystem::path& data, const Mark& r);
Status append_measured(History& h, const std::filesystem::path& data, const MeasuredMark& r);

// ---- Texts and tests ----

// Unix milliseconds as "YYYY-MM-DDTHH:MM:SS.mmmZ" (UTC, proleptic Gregorian; a year above
// 9999 prints all its digits).
std::string format_at(uint64_t unix_ms);
// 1 to 64 bytes, each an ASCII letter, digit, "-" or "_".
bool is_dictation_id(std::string_view text);
// An object whose "kind" is the string "owner", "unsent" or "deleted", byte for byte.
bool is_ownership_mark(const json& value);
bool is_ownership_mark(const ordered_json& value);

// ---- The owner ----

// A blank account (by Unicode White_Space) or none clears the owner; any other is kept as
// given, untrimmed.
void set_history_owner(History& h, std::optional<std::string> account);
std::optional<std::string> copy_history_owner(History& h);

// Writes the heard record of one dictation, stamped at `moment_ms`; fails with "no local data
// folder: " and the cause, or with the append's text.
Status record_heard(shell::App& app, const std::string& id, const std::string& heard, const std::string& language,
                    uint64_t moment_ms);

}  // namespace vesk::dictation
