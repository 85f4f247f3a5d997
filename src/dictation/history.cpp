/*
 * Facts about a dictation are added as single JSON lines at the end of one history file, and lines
 * already there are left alone. An appender turns its record into ordered JSON, renders it to a
 * line, and then, under the history lock, either drops it because its id was forgotten or writes
 * and syncs it. The forgotten ids have a lock of their own, taken inside the history lock;
 * forgetting a dictation nests the two the same way, and reversing them could deadlock. The
 * history's owner is guarded separately.
 */
#include "src/dictation/history.h"

#include <fmt/format.h>

#include <vector>

#include "common/unicode.h"
#include "src/app/data_folder.h"

namespace vesk::dictation {
namespace {

constexpr uint64_t kMsPerDay = 86'400'000;

ordered_json text_or_null(const std::optional<std::string>& t) { return t ? ordered_json(*t) : ordered_json(nullptr); }

std::string describe(int error) { return system_message(error); }

// A template because `json` and `ordered_json` are distinct types, and both public overloads need
// the same test.
template <class Json>
bool ownership_mark(const Json& value) {
  if (!value.is_object()) return false;
  auto kind = value.find("kind");
  if (kind == value.end() || !kind->is_string()) return false;
  const auto& k = kind->template get_ref<const std::string&>();
  // These kinds outlive a forgetting: `append` still writes them for a forgotten id, and the
  // rewrite in `forget_dictation` keeps them.
  return k == "owner" || k == "unsent" || k == "deleted";
}

// Step 6 of an append, with `history_lock` held: folder, open, one write, sync, close.
Status write_line(HistoryFiles& files, const std::filesystem::path& data, const std::string& line) {
  std::vector<std::filesystem::path> made;
  if (int e = files.make_folders(data, made)) return fail("history folder: " + describe(e));
  File file;
  bool created = false;
  if (int e = files.open_append(data / kHistoryFile, file, created)) return fail("history open: " + describe(e));
  Status written = [&]() -> Status {
    // A write that was cut short (a kill, a full disk) left a last line without its end.
    // Ending that line first keeps this record whole; the torn one stays as it was.
    std::optional<char> last;
    if (int e = files.last_byte(file, last)) return fail("history write: " + describe(e));
    const bool torn = last && *last != '\n';
    if (int e = files.write(file, torn ? "\n" + line : line)) return fail("history write: " + describe(e));
    if (int e = files.sync(file)) return fail("history sync: " + describe(e));
    return {};
  }();
  // The lambda's early returns all lead here, so the file is closed whether or not the write and
  // the sync succeeded.
  files.close(file);
  // A failed sync can leave the line in the file although the append reports failure, so a caller
  // that tries again may add it twice.
  if (!written) return written;
  // A new name is durable only once its folder is: the file's, and each folder made here.
  if (created)
    if (int e = files.sync_folder(data)) return fail("history sync: " + describe(e));
  // A folder's name is an entry in its parent, so the parent is what gets flushed. A relative
  // folder of one part has an empty parent path, which stands for the current folder.
  for (const auto& folder : made)
    if (int e = files.sync_folder(folder.parent_path().empty() ? "." : folder.parent_path()))
      return fail("history sync: " + describe(e));
  return {};
}

Status append(History& h, const std::filesystem::path& data, const ordered_json& record) {
  // Rendered before the lock, so the lock covers only the tests and the file work.
  auto line = history_line(record);
  if (!line) return std::move(line).take_error();

  // Held from the forgotten test through the write. Otherwise a forgetting could finish in
  // between, and this line would bring the dictation's text back into the new file.
  auto files = h.history_lock.lock_ignoring_poison();
  auto id = record.find("id");
  // A record without a text id skips the forgotten test and is written.
  if (id != record.end() && id->is_string()) {
    const auto& text = id->get_ref<const std::string&>();
    bool forgotten = false;
    {
      auto ids = h.forgotten_ids.lock_ignoring_poison();
      forgotten = ids->count(text) != 0;
    }
    if (forgotten && !is_ownership_mark(record)) {
      // Audio the keeper finished after the user forgot the dictation goes too; an id that
      // is not an id names no file of ours.
      if (is_dictation_id(text)) {
        std::error_code ignored;
        std::filesystem::remove(data / kKeptAudioFolder / (text + ".ogg"), ignored);
      }
      // A dropped record answers success, so a caller cannot tell it from a written one.
      return {};
    }
  }
  return write_line(**files, data, *line);
}

}  // namespace

// ---- Records ----

ordered_json record_json(const SaidRecord& r) {
  // `app` and `bundle` are always present, as null when unknown. The optional members of the
  // kept-audio and outcome records are left out instead.
  return {{"id", r.id},   {"at", r.at},   {"said", r.said}, {"text", r.text}, {"language", r.language},
          {"app", text_or_null(r.app)}, {"bundle", text_or_null(r.bundle)}};
}

ordered_json record_json(const HeardRecord& r) {
  return {{"id", r.id}, {"at", r.at}, {"heard", r.heard}, {"language", r.language}};
}

ordered_json record_json(const KeptAudioRecord& r) {
  ordered_json out = {{"id", r.id}, {"at", r.at}, {"audio", r.audio}, {"ms", r.ms}};
  if (r.user) out["user"] = *r.user;
  return out;
}

ordered_json record_json(const OutcomeRecord& r) {
  ordered_json out = {{"id", r.id}, {"at", r.at}, {"outcome", r.outcome}};
  if (r.why) out["why"] = *r.why;
  return out;
}

ordered_json record_json(const OwnerMark& r) {
  return {{"id", r.id}, {"at", r.at}, {"kind", "owner"}, {"user", r.user}};
}

ordered_json record_json(const Mark& r) { return {{"id", r.id}, {"at", r.at}, {"kind", r.kind}}; }

ordered_json record_json(const MeasuredMark& r) {
  ordered_json out = {{"id", r.id}, {"at", r.at}, {"kind", "measured"}};
  const ordered_json measured = measured_json(r.measured);
  // The measured values are laid flat beside `id` and `kind` rather than nested under a key of
  // their own.
  for (const auto& [key, value] : measured.items()) out[key] = value;
  return out;
}

ordered_json record_json(const DeletionMark& r) { return {{"at", r.at}, {"id", r.id}, {"kind", "deleted"}}; }

ordered_json measured_json(const Measured& m) {
  return {{"waitMs", m.wait_ms ? ordered_json(*m.wait_ms) : ordered_json(nullptr)},
          {"cleanup", text_or_null(m.cleanup)},
          {"tripped", text_or_null(m.tripped)},
          {"outcome", text_or_null(m.outcome)}};
}

Result<std::string> history_line(const ordered_json& record) {
  try {
    // `dump` without an indent gives compact text and escapes line breaks inside strings, so a
    // record never spans two lines. It throws on text that is not valid UTF-8, which becomes a
    // failure before any file is touched.
    return record.dump() + "\n";
  } catch (const ordered_json::exception& e) {
    return fail(e.what());
  }
}

// ---- Appenders ----

Status append_said(History& h, const std::filesystem::path& d, const SaidRecord& r) { return append(h, d, record_json(r)); }
Status append_heard(History& h, const std::filesystem::path& d, const HeardRecord& r) { return append(h, d, record_json(r)); }
Status append_kept_audio(History& h, const std::filesystem::path& d, const KeptAudioRecord& r) {
  return append(h, d, record_json(r));
}
Status append_outcome(History& h, const std::filesystem::path& d, const OutcomeRecord& r) {
  return append(h, d, record_json(r));
}
Status append_owner(History& h, const std::filesystem::path& d, const OwnerMark& r) { return append(h, d, record_json(r)); }
Status append_mark(History& h, const std::filesystem::path& d, const Mark& r) { return append(h, d, record_json(r)); }
Status append_measured(History& h, const std::filesystem::path& d, const MeasuredMark& r) {
  return append(h, d, record_json(r));
}

// ---- Texts and tests ----

std::string format_at(uint64_t ms) {
  // Days to a civil date: count from 0000-03-01 in 400-year eras, with March-based years so
  // the leap day falls at a year's end.
  const uint64_t z = ms / kMsPerDay + 719'468;
  // An era of 400 Gregorian years has 146,097 days. For 2000-02-29, day 11,016 since 1970, z is
  // 730,484, which gives era 4 and `doe` 146,096, the era's last day.
  const uint64_t era = z / 146'097;
  const uint64_t doe = z - era * 146'097;
  // Taking the leap days out first lets a plain division by 365 give the year of the era, 0 to
  // 399. The example gives 145,999 / 365 = 399, and the next line gives day 365 of that year.
  const uint64_t yoe = (doe - doe / 1460 + doe / 36'524 - doe / 146'096) / 365;
  const uint64_t doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  // Months count from March as 0, and five of them from March on make 153 days. Day 365 gives `mp`
  // 11, then day 365 - 337 + 1 = 29 and month 2.
  const uint64_t mp = (5 * doy + 2) / 153;
  const uint64_t day = doy - (153 * mp + 2) / 5 + 1;
  const uint64_t month = mp < 10 ? mp + 3 : mp - 9;
  // January and February close a March-based year, so they belong to the next civil year: 399 +
  // 1600 + 1 = 2000.
  const uint64_t year = yoe + era * 400 + (month <= 2 ? 1 : 0);
  const uint64_t s = (ms / 1000) % 86'400;
  return fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}.{:03}Z", year, month, day, s / 3600, s % 3600 / 60, s % 60,
                     ms % 1000);
}

bool is_dictation_id(std::string_view text) {
  if (text.empty() || text.size() > 64) return false;
  for (unsigned char c : text) {
    // With no dot, slash or colon allowed, an accepted id can be put into a file name without
    // leading to another folder. Bytes above 127 fail every range.
    bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_';
    if (!ok) return false;
  }
  return true;
}

bool is_ownership_mark(const json& value) { return ownership_mark(value); }
bool is_ownership_mark(const ordered_json& value) { return ownership_mark(value); }

// ---- The owner ----

void set_history_owner(History& h, std::optional<std::string> account) {
  // A blank account is stored as no owner, so readers have just one form of "nobody" to handle.
  if (account && is_blank(*account)) account.reset();
  auto owner = h.history_owner.lock_ignoring_poison();
  *owner = std::move(account);
}

// The temporary guard lives until the end of the return expression, so the copy is made while the
// lock is held.
std::optional<std::string> copy_history_owner(History& h) { return *h.history_owner.lock_ignoring_poison(); }

Status record_heard(shell::App& app, const std::string& id, const std::string& heard, const std::string& language,
                    uint64_t moment_ms) {
  // The time comes from the caller's `moment_ms`, not from a clock read here, so a late append
  // does not shift it.
  HeardRecord record{id, format_at(moment_ms), heard, language};
  auto data = app::local_data_dir(app);
  if (!data) return std::move(data).take_error();
  return append_heard(app.state<History>(), *data, record);
}

}  // namespace vesk::dictation
