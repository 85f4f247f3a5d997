#include "src/dictation/listing.h"

#include "common/file.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>

#include "common/unicode.h"
#include "src/dictation/history.h"
#include "src/dictation/history_text.h"

namespace vesk::dictation {
namespace {

// The working tables of one listing.
struct Fold {
  std::unordered_map<std::string, HistoryEntry> entries;
  std::unordered_map<std::string, std::string> said, heard, audio;  // the last of each, by id
  std::vector<std::string> deleted;                                 // in file order, repeats kept
};

void fold_line(Fold& fold, std::string_view line) {
  if (!is_readable_line(line)) return;
  // A key written twice counts with its last value: the records are read as they stand, and
  // nothing in the file gives a reason to prefer either copy.
  const json record = json::parse(line, nullptr, false);
  if (record.is_discarded() || !record.is_object()) return;
  const std::string* id = text_member(record, "id");
  if (!id) return;
  const std::string* kind = text_member(record, "kind");
  if (kind && *kind == "deleted") {
    fold.deleted.push_back(*id);
    return;
  }
  // Outcome records and the marks carry nothing a listing shows.
  if (!record.contains("said") && !record.contains("heard") && !record.contains("audio")) return;

  auto [it, fresh] = fold.entries.try_emplace(*id);
  HistoryEntry& entry = it->second;
  if (fresh) entry.id = *id;
  if (const std::string* at = text_member(record, "at"); at && entry.at.empty()) entry.at = *at;
  if (const std::string* text = text_member(record, "text")) {
    entry.text = *text;
    if (const std::string* said = text_member(record, "said")) fold.said[*id] = *said;
    if (const std::string* app = text_member(record, "app")) entry.app = *app;
  } else if (const std::string* heard = text_member(record, "heard")) {
    fold.heard[*id] = *heard;
  }
  if (const std::string* language = text_member(record, "language")) entry.language = *language;
  if (const std::string* audio = text_member(record, "audio")) {
    auto ms = record.find("ms");
    // Only an integer written without point or exponent, within 0 … 2^64 − 1.
    entry.ms = ms != record.end() && ms->is_number_unsigned() ? std::optional<uint64_t>(ms->get<uint64_t>())
                                                              : std::nullopt;
    fold.audio[*id] = *audio;
  }
}

const std::string* found(const std::unordered_map<std::string, std::string>& table, const std::string& id) {
  auto it = table.find(id);
  return it == table.end() ? nullptr : &it->second;
}

bool names_a_file(const std::filesystem::path& path) {
  auto facts = followed_facts(path);
  return facts && facts->kind == EntryKind::file;
}

void complete(const Fold& fold, const std::filesystem::path& data, HistoryEntry& entry) {
  const std::string* transcript = found(fold.said, entry.id);
  if (!transcript) transcript = found(fold.heard, entry.id);
  if (!entry.text) {
    if (transcript) entry.text = *transcript;
  } else if (transcript) {
    const std::string_view heard = trim_white_space(*transcript);
    if (!heard.empty() && heard != trim_white_space(*entry.text)) entry.heard = *transcript;
  }
  const std::string* audio = found(fold.audio, entry.id);
  entry.audio = audio && is_dictation_id(entry.id) && *audio == kept_audio_text(entry.id) &&
                names_a_file(data / *audio);
}

}  // namespace

ordered_json entry_json(const HistoryEntry& e) {
  return {{"id", e.id},
          {"at", e.at},
          {"text", text_or_null(e.text)},
          {"heard", text_or_null(e.heard)},
          {"language", text_or_null(e.language)},
          {"app", text_or_null(e.app)},
          {"ms", e.ms ? ordered_json(*e.ms) : ordered_json(nullptr)},
          {"audio", e.audio}};
}

std::string kept_audio_text(std::string_view id) { return std::string(kKeptAudioFolder) + "/" + std::string(id) + ".ogg"; }

Result<std::vector<HistoryEntry>> read_history(const std::filesystem::path& data) {
  auto text = read_history_text(data / kHistoryFile);
  if (!text) return fail("history read: " + text.error());
  std::vector<HistoryEntry> out;
  if (!*text) return out;

  Fold fold;
  for (std::string_view line : history_lines(**text)) fold_line(fold, line);
  // A deletion mark hides its dictation wherever it stands, and any kept audio still left for
  // it goes now.
  for (const std::string& id : fold.deleted) {
    fold.entries.erase(id);
    if (!is_dictation_id(id)) continue;
    std::error_code ignored;
    std::filesystem::remove(data / kept_audio_text(id), ignored);
  }
  out.reserve(fold.entries.size());
  for (auto& [id, entry] : fold.entries) {
    complete(fold, data, entry);
    out.push_back(std::move(entry));
  }
  // Byte by byte (std::string compares as unsigned bytes), newest first; an empty `at` last.
  std::sort(out.begin(), out.end(), [](const HistoryEntry& a, const HistoryEntry& b) {
    if (a.at != b.at) return a.at > b.at;
    return a.id > b.id;
  });
  return out;
}

Result<std::string> read_kept_audio(const std::filesystem::path& data, const std::string& id) {
  if (!is_dictation_id(id)) return fail("not a dictation id");
  auto listed = read_history(data);
  if (!listed) return std::move(listed).take_error();
  const bool kept = std::any_of(listed->begin(), listed->end(),
                                [&](const HistoryEntry& e) { return e.id == id && e.audio; });
  if (!kept) return fail("this dictation has no kept audio");
  std::string bytes;
  if (int e = read_bytes(data / kept_audio_text(id), bytes)) return fail("audio read: " + describe_error(e));
  return bytes;
}

}  // namespace vesk::dictation
