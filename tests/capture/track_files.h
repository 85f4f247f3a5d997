// Helpers the capture tests share: a temporary folder, sinks that record or fail, and a
// reader of Ogg files built on libogg (a decoder of its own, not our writer's code).
#pragma once

#include <ogg/ogg.h>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#endif

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "capture/buffered_file.h"
#include "common/file.h"
#include "common/random.h"

namespace vesk::capture::testing {

class TempFolder {
 public:
  TempFolder() {
    const auto temp = std::filesystem::temp_directory_path();
    for (int attempt = 0; attempt < 16 && path_.empty(); ++attempt) {
      uint8_t random[6];
      if (!random_bytes(random)) break;
      std::string name = "vesk-capture-";
      for (uint8_t b : random) name += "0123456789abcdef"[b % 16];
      if (make_folder(temp / name)) path_ = temp / name;
    }
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(const std::string& name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// What a shell command writes to its standard output (an outside tool's view of a file).
inline std::string command_output(const std::string& command) {
  std::string out;
  FILE* p = ::popen(command.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  while (size_t n = std::fread(buf, 1, sizeof buf, p)) out.append(buf, n);
  ::pclose(p);
  return out;
}

// Sets the last-write time of the file at `path` (a link is followed). On Windows the
// standard library keeps whole seconds only, so the time goes through SetFileTime, which
// keeps the file system's 100 ns.
inline bool set_modified_time(const std::filesystem::path& path, std::chrono::system_clock::time_point t) {
#ifdef _WIN32
  HANDLE h = CreateFileW(path.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                         nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  // 100 ns units since 1601-01-01; 11644473600 s lie between that and 1970.
  const auto ticks = std::chrono::floor<std::chrono::nanoseconds>(t.time_since_epoch()).count() / 100 +
                     int64_t(116'444'736'000'000'000);
  FILETIME written{static_cast<DWORD>(uint64_t(ticks) & 0xffffffffu), static_cast<DWORD>(uint64_t(ticks) >> 32)};
  const bool set = ticks >= 0 && SetFileTime(h, nullptr, nullptr, &written);
  CloseHandle(h);
  return set;
#else
  std::error_code ec;
  std::filesystem::last_write_time(
      path, std::chrono::file_clock::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(t)), ec);
  return !ec;
#endif
}

// Makes `link` a symbolic link to the file `target`; false where the system makes none
// (Windows makes them only for an administrator or in developer mode). The standard library
// makes no links on Windows, so CreateSymbolicLinkW does.
inline bool make_file_link(const std::filesystem::path& target, const std::filesystem::path& link) {
#ifdef _WIN32
  if (!CreateSymbolicLinkW(link.c_str(), target.c_str(), SYMBOLIC_LINK_FLAG_ALLOW_UNPRIVILEGED_CREATE)) return false;
  // Wine's call answers success and makes nothing, so the link is looked for.
  const DWORD made = GetFileAttributesW(link.c_str());
  return made != INVALID_FILE_ATTRIBUTES && (made & FILE_ATTRIBUTE_REPARSE_POINT) != 0;
#else
  std::error_code ec;
  std::filesystem::create_symlink(target, link, ec);
  return !ec;
#endif
}

// The codes the system answers with where POSIX and Windows differ: a name in a folder that
// is not there is ENOENT here and ERROR_PATH_NOT_FOUND there, and a path that goes on below a
// file is ENOTDIR here and ERROR_PATH_NOT_FOUND there too. The tests word what they expect
// from these through the file layer, so each system's own message is the one expected.
#ifdef _WIN32
inline int64_t name_taken_code() { return ERROR_FILE_EXISTS; }
inline int64_t folder_missing_code() { return ERROR_PATH_NOT_FOUND; }
inline int64_t below_a_file_code() { return ERROR_PATH_NOT_FOUND; }
inline int64_t folder_not_empty_code() { return ERROR_DIR_NOT_EMPTY; }
#else
inline int64_t name_taken_code() { return EEXIST; }
inline int64_t folder_missing_code() { return ENOENT; }
inline int64_t below_a_file_code() { return ENOTDIR; }
inline int64_t folder_not_empty_code() { return ENOTEMPTY; }
#endif
// The system's message for `code`, and that message with its code as the journal words it.
inline std::string said(int64_t code) { return system_message(code); }
inline std::string said_with_code(int64_t code) { return system_error(code).text(); }

inline std::vector<uint8_t> read_bytes(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(in), {});
}

inline void write_bytes(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Keeps every byte written, and can refuse one chosen call (1-based), or a stretch of calls
// as a full disk does until space is freed, each optionally after taking part of it.
class MemorySink final : public ByteSink {
 public:
  struct Shared {
    std::vector<uint8_t> bytes;
    int calls = 0;
    int fail_call = 0;
    int fail_calls = 1;     // how many calls in a row fail, from fail_call on
    size_t fail_after = 0;  // bytes the failing call still takes
  };
  explicit MemorySink(std::shared_ptr<Shared> shared) : s_(std::move(shared)) {}
  SinkWrite write(std::span<const uint8_t> bytes) override {
    ++s_->calls;
    if (s_->fail_call > 0 && s_->calls >= s_->fail_call && s_->calls < s_->fail_call + s_->fail_calls) {
      size_t n = std::min(s_->fail_after, bytes.size());
      s_->bytes.insert(s_->bytes.end(), bytes.begin(), bytes.begin() + static_cast<std::ptrdiff_t>(n));
      return {n, std::string("No space left on device")};
    }
    s_->bytes.insert(s_->bytes.end(), bytes.begin(), bytes.end());
    return {bytes.size(), std::nullopt};
  }

 private:
  std::shared_ptr<Shared> s_;
};

struct ReadPage {
  uint8_t flags = 0;
  int64_t granule = 0;
  uint32_t serial = 0;
  long sequence = 0;
  std::vector<uint8_t> lacing;
  size_t bytes = 0;
};

struct ReadStream {
  std::vector<ReadPage> pages;
  std::vector<std::vector<uint8_t>> packets;  // whole packets, headers included
  int bad_spans = 0;                          // stretches libogg had to skip (bad checksum, junk)
};

// Reads every page and packet of one logical stream with libogg.
inline ReadStream read_ogg(const std::vector<uint8_t>& file) {
  ReadStream out;
  ogg_sync_state sync;
  ogg_sync_init(&sync);
  char* buf = ogg_sync_buffer(&sync, static_cast<long>(file.size()));
  std::copy(file.begin(), file.end(), buf);
  ogg_sync_wrote(&sync, static_cast<long>(file.size()));
  ogg_stream_state stream;
  bool stream_open = false;
  ogg_page page;
  for (;;) {
    int r = ogg_sync_pageout(&sync, &page);
    if (r == 0) break;
    if (r < 0) {
      ++out.bad_spans;
      continue;
    }
    ReadPage p;
    p.flags = page.header[5];
    p.granule = ogg_page_granulepos(&page);
    p.serial = static_cast<uint32_t>(ogg_page_serialno(&page));
    p.sequence = ogg_page_pageno(&page);
    p.lacing.assign(page.header + 27, page.header + 27 + page.header[26]);
    p.bytes = static_cast<size_t>(page.header_len + page.body_len);
    out.pages.push_back(p);
    if (!stream_open) {
      ogg_stream_init(&stream, ogg_page_serialno(&page));
      stream_open = true;
    }
    ogg_stream_pagein(&stream, &page);
    ogg_packet packet;
    while (ogg_stream_packetout(&stream, &packet) == 1)
      out.packets.emplace_back(packet.packet, packet.packet + packet.bytes);
  }
  if (stream_open) ogg_stream_clear(&stream);
  ogg_sync_clear(&sync);
  return out;
}

}  // namespace vesk::capture::testing
