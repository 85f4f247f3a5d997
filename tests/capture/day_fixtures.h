// Days and file seams that the day tests and the journal kill program share.
#pragma once

#include <cstdlib>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "capture/day.h"

namespace vesk::capture::testing {

// A day with one judged piece, one closed meeting with spans and a fault, numbered by `n` so
// two days differ in every record.
inline DayState sample_day(uint32_t n) {
  DayState day;
  day.facts.started_at = 1765700400.5 + n;
  day.facts.running = true;
  day.facts.next_index = 3 + n;
  day.facts.faults = {"closing piece " + std::to_string(n) + ": disk full"};
  Piece p;
  p.index = 2 + n;
  p.started_at = 1765700700.25;
  p.ended_at = 1765701000.0;
  p.duration_sec = 300.0;
  p.verdict = Verdict::speech;
  p.meeting = "meeting-" + std::to_string(n);
  day.plan.pieces = {p};
  Meeting m;
  m.id = *p.meeting;
  m.started_at = p.started_at;
  m.pieces = {p.index};
  m.duration_sec = 300.0;
  m.wall_sec = 299.75;
  m.closed_by = "silence";
  m.spans = std::vector<Span>{{p.started_at, 300.0}};
  day.plan.closed = {m};
  day.plan.kept_sec = 300.0 * (n + 1);
  day.plan.kept_pieces = n + 1;
  day.plan.meetings_closed = 1;
  return day;
}

// The system's calls, except that `before` sees each call first by its name ("make_folders",
// "create_file", "write_file", "sync_file", "close_file", "sync_folder", "rename", "remove",
// "remove_if_there", "metadata", "list_folder", "read_file") and may fail it with a text of its own.
class SeamFiles : public DayFiles {
 public:
  std::function<std::optional<std::string>(const std::string& call)> before;
  std::map<std::string, int> calls;
  int open_files = 0;

  Status make_folders(const std::filesystem::path& folder) override {
    if (auto no = refuse("make_folders")) return fail(*no);
    return DayFiles::make_folders(folder);
  }
  Result<int> create_file(const std::filesystem::path& path) override {
    if (auto no = refuse("create_file")) return fail(*no);
    auto fd = DayFiles::create_file(path);
    if (fd) ++open_files;
    return fd;
  }
  Status write_file(int fd, std::string_view bytes) override {
    if (auto no = refuse("write_file")) return fail(*no);
    return DayFiles::write_file(fd, bytes);
  }
  Status sync_file(int fd) override {
    if (auto no = refuse("sync_file")) return fail(*no);
    return DayFiles::sync_file(fd);
  }
  Status close_file(int fd) override {
    // The descriptor is closed even when the call is refused, as close(2) does.
    auto no = refuse("close_file");
    --open_files;
    const Status closed = DayFiles::close_file(fd);
    if (no) return fail(*no);
    return closed;
  }
  Status sync_folder(const std::filesystem::path& folder) override {
    if (auto no = refuse("sync_folder")) return fail(*no);
    return DayFiles::sync_folder(folder);
  }
  Status rename(const std::filesystem::path& from, const std::filesystem::path& to) override {
    if (auto no = refuse("rename")) return fail(*no);
    return DayFiles::rename(from, to);
  }
  Status remove(const std::filesystem::path& path) override {
    if (auto no = refuse("remove")) return fail(*no);
    return DayFiles::remove(path);
  }
  Result<bool> remove_if_there(const std::filesystem::path& path) override {
    if (auto no = refuse("remove_if_there")) return fail(*no);
    return DayFiles::remove_if_there(path);
  }
  Result<FileFacts> metadata(const std::filesystem::path& path) override {
    if (auto no = refuse("metadata")) return fail(*no);
    return DayFiles::metadata(path);
  }
  Result<std::vector<std::string>> list_folder(const std::filesystem::path& folder) override {
    if (auto no = refuse("list_folder")) return fail(*no);
    return DayFiles::list_folder(folder);
  }

  Result<std::string> read_file(const std::filesystem::path& path) override {
    if (auto no = refuse("read_file")) return fail(*no);
    return DayFiles::read_file(path);
  }

  int total_calls() const {
    int n = 0;
    for (const auto& [name, count] : calls) n += count;
    return n;
  }

 private:
  std::optional<std::string> refuse(const std::string& call) {
    ++calls[call];
    return before ? before(call) : std::nullopt;
  }
};

}  // namespace vesk::capture::testing
