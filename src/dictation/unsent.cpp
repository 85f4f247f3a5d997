#include "src/dictation/unsent.h"

#include <sodium.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <unordered_map>

#include "src/dictation/history_text.h"
#include "src/dictation/listing.h"
#include "src/dictation/record_reader.h"

namespace vesk::dictation {
namespace {

ordered_json count_or_null(const std::optional<uint64_t>& n) { return n ? ordered_json(*n) : ordered_json(nullptr); }

// The members of one line that count here; null reads as absent.
struct UnsentLine {
  std::string id;
  std::optional<std::string> at, kind, user, heard, said, text, language, audio, outcome, cleanup, tripped;
  std::optional<uint64_t> ms, wait_ms;
};

bool read_text_key(const json& record, const char* key, std::optional<std::string>& out) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return true;
  if (!it->is_string()) return false;
  out = it->get<std::string>();
  return true;
}

// A non-negative integer written without point or exponent; "-0" is not one.
bool read_count_key(const json& record, const char* key, std::optional<uint64_t>& out) {
  auto it = record.find(key);
  if (it == record.end() || it->is_null()) return true;
  if (!it->is_number_unsigned()) return false;
  out = it->get<uint64_t>();
  return true;
}

std::optional<UnsentLine> read_line(std::string_view text) {
  if (!is_readable_line(text)) return std::nullopt;
  auto record = read_unique_object(text);
  if (!record) return std::nullopt;
  UnsentLine line;
  auto id = record->find("id");
  if (id == record->end() || !id->is_string() || id->get_ref<const std::string&>().empty()) return std::nullopt;
  line.id = id->get<std::string>();
  const std::array<std::pair<const char*, std::optional<std::string>*>, 11> texts = {{
      {"at", &line.at},
      {"kind", &line.kind},
      {"user", &line.user},
      {"heard", &line.heard},
      {"said", &line.said},
      {"text", &line.text},
      {"language", &line.language},
      {"audio", &line.audio},
      {"outcome", &line.outcome},
      {"cleanup", &line.cleanup},
      {"tripped", &line.tripped},
  }};
  for (const auto& [key, slot] : texts)
    if (!read_text_key(*record, key, *slot)) return std::nullopt;
  if (!read_count_key(*record, "ms", line.ms) || !read_count_key(*record, "waitMs", line.wait_ms)) return std::nullopt;
  return line;
}

struct UnsentEntry {
  uint64_t first_line = 0;
  std::optional<std::string> user, said_at, heard, pasted, language, audio;
  std::optional<uint64_t> ms;
  std::optional<Measured> measured;
  bool sent = false, deleted = false, unsent_mark = false;
};

void apply_mark(UnsentEntry& e, const UnsentLine& line) {
  const std::string& kind = *line.kind;
  if (kind == "uploaded" || kind == "refused" || kind == "gone") {
    e.sent = true;
  } else if (kind == "deleted") {
    e.deleted = true;
    e.unsent_mark = false;
  } else if (kind == "unsent") {
    e.unsent_mark = true;
  } else if (kind == "owner") {
    e.user = line.user;
  } else if (kind == "measured") {
    e.measured = Measured{line.wait_ms, line.cleanup, line.tripped, line.outcome};
  }
}

void merge_record(UnsentEntry& e, const UnsentLine& line) {
  if (line.heard) {
    if (!e.heard) e.heard = line.heard;
    if (!e.said_at) e.said_at = line.at.value_or("");
  }
  if (line.said) {
    e.heard = line.said;
    e.pasted = line.text;
    if (line.at) e.said_at = line.at;
  }
  if (line.audio) {
    e.audio = line.audio;
    e.ms = line.ms;
    if (!e.user) e.user = line.user;
    if (!e.said_at) e.said_at = line.at.value_or("");
  }
  if (line.language) e.language = line.language;
}

UnsentDictation item_of(const std::string& id, const UnsentEntry& e) {
  return {id, *e.user, *e.said_at, e.heard, e.pasted, e.language, e.ms, e.audio, e.measured.value_or(Measured{})};
}

// One signed decimal integer filling the whole field.
std::optional<int64_t> field(std::string_view text, size_t from, size_t to) {
  std::string_view digits = text.substr(from, to - from + 1);
  bool negative = false;
  if (!digits.empty() && (digits.front() == '+' || digits.front() == '-')) {
    negative = digits.front() == '-';
    digits.remove_prefix(1);
  }
  if (digits.empty()) return std::nullopt;
  int64_t value = 0;
  auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (error != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return negative ? -value : value;
}

// Days from 1970-01-01 to the civil date, on the proleptic Gregorian calendar.
int64_t days_from_civil(int64_t y, int64_t m, int64_t d) {
  y -= m <= 2 ? 1 : 0;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const int64_t yoe = y - era * 400;
  const int64_t doy = (153 * (m > 2 ? m - 3 : m + 9) + 2) / 5 + d - 1;
  const int64_t doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  return era * 146'097 + doe - 719'468;
}

std::string base64(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_ORIGINAL;
  std::string out(sodium_base64_ENCODED_LEN(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(std::strlen(out.c_str()));
  return out;
}

}  // namespace

ordered_json unsent_json(const UnsentDictation& d) {
  return {{"id", d.id},
          {"user", d.user},
          {"saidAt", d.said_at},
          {"heard", text_or_null(d.heard)},
          {"pasted", text_or_null(d.pasted)},
          {"language", text_or_null(d.language)},
          {"ms", count_or_null(d.ms)},
          {"audio", text_or_null(d.audio)},
          {"waitMs", count_or_null(d.measured.wait_ms)},
          {"cleanup", text_or_null(d.measured.cleanup)},
          {"tripped", text_or_null(d.measured.tripped)},
          {"outcome", text_or_null(d.measured.outcome)}};
}

ordered_json delete_json(const PendingDelete& d) { return {{"id", d.id}, {"user", text_or_null(d.user)}}; }

ordered_json summary_json(const UnsentSummary& s) {
  ordered_json unsent = ordered_json::array();
  for (const auto& d : s.unsent) unsent.push_back(unsent_json(d));
  ordered_json deletes = ordered_json::array();
  for (const auto& d : s.deletes) deletes.push_back(delete_json(d));
  return {{"unsent", std::move(unsent)}, {"deletes", std::move(deletes)}, {"nextDueMs", count_or_null(s.next_due_ms)}};
}

UnsentSummary collect_unsent(std::string_view history, uint64_t now_ms) {
  const std::string due_cutoff = format_at(now_ms >= kUnsentWaitMs ? now_ms - kUnsentWaitMs : 0);

  std::unordered_map<std::string, UnsentEntry> entries;
  uint64_t number = 0;
  for (std::string_view text : history_lines(history)) {
    const uint64_t this_line = number++;
    auto line = read_line(text);
    if (!line) continue;
    UnsentEntry& e = entries.try_emplace(line->id, UnsentEntry{this_line}).first->second;
    if (line->kind)
      apply_mark(e, *line);
    else
      merge_record(e, *line);
  }

  std::vector<std::pair<const std::string*, const UnsentEntry*>> ordered;
  ordered.reserve(entries.size());
  for (const auto& [id, e] : entries) ordered.emplace_back(&id, &e);
  std::sort(ordered.begin(), ordered.end(),
            [](const auto& a, const auto& b) { return a.second->first_line < b.second->first_line; });

  UnsentSummary out;
  for (const auto& [id, e] : ordered) {
    if (e->deleted) {
      if (!e->unsent_mark) out.deletes.push_back({*id, e->user});
      continue;
    }
    if (!e->user || e->sent) continue;
    if (!e->said_at || e->said_at->empty()) continue;
    if (e->measured || *e->said_at <= due_cutoff) {
      out.unsent.push_back(item_of(*id, *e));
      continue;
    }
    // Waiting: counted only when its said time reads as a time.
    if (auto t = parse_at(*e->said_at)) {
      const uint64_t due = *t + kUnsentWaitMs;
      out.next_due_ms = out.next_due_ms ? std::min(*out.next_due_ms, due) : due;
    }
  }
  return out;
}

std::optional<uint64_t> parse_at(std::string_view text) {
  if (text.size() != 24 || text[23] != 'Z') return std::nullopt;
  constexpr std::array<std::pair<size_t, size_t>, 7> kFields = {
      {{0, 3}, {5, 6}, {8, 9}, {11, 12}, {14, 15}, {17, 18}, {20, 22}}};
  std::array<int64_t, 7> v{};
  for (size_t i = 0; i < kFields.size(); ++i) {
    auto n = field(text, kFields[i].first, kFields[i].second);
    if (!n) return std::nullopt;
    v[i] = *n;
  }
  const int64_t ms =
      days_from_civil(v[0], v[1], v[2]) * 86'400'000 + v[3] * 3'600'000 + v[4] * 60'000 + v[5] * 1000 + v[6];
  if (ms < 0) return std::nullopt;
  return static_cast<uint64_t>(ms);
}

Result<std::string> open_history(History& h, const std::filesystem::path& data) {
  // The lock covers the read alone; the parse runs after it is released.
  auto text = [&] {
    auto held = h.history_lock.lock_ignoring_poison();
    return read_history_text(data / kHistoryFile);
  }();
  if (!text) return fail("history read: " + text.error());
  return text->value_or("");
}

Result<std::filesystem::path> history_audio_path(const std::filesystem::path& data, const std::string& audio) {
  // Only the form the unsent list names: a looser test would let a page read any file of the
  // data folder, the web view's own storage with its sign-in token among them.
  const std::string_view folder = kKeptAudioFolder;
  const std::string_view text = audio;
  const bool kept = text.size() > folder.size() + 5 && text.substr(0, folder.size()) == folder &&
                    text[folder.size()] == '/' && text.substr(text.size() - 4) == ".ogg" &&
                    is_dictation_id(text.substr(folder.size() + 1, text.size() - folder.size() - 5));
  if (!kept) return fail("not a path inside the history: " + audio);
  return data / audio;
}

Result<ordered_json> read_sound(const std::filesystem::path& data, const std::string& audio) {
  auto path = history_audio_path(data, audio);
  if (!path) return std::move(path).take_error();
  std::string bytes;
  if (int e = read_bytes(*path, bytes)) {
    if (is_missing(e)) return ordered_json(nullptr);
    return fail("sound read: " + describe_error(e));
  }
  return ordered_json(base64(bytes));
}

}  // namespace vesk::dictation
