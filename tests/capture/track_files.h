// Helpers the capture tests share: a temporary folder, sinks that record or fail, and a
// reader of Ogg files built on libogg (a decoder of its own, not our writer's code).
#pragma once

#include <ogg/ogg.h>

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

// Sets the last-write time of the file at `path` (a link is followed).
inline bool set_modified_time(const std::filesystem::path& path, std::chrono::system_clock::time_point t) {
  std::error_code ec;
  std::filesystem::last_write_time(
      path, std::chrono::file_clock::from_sys(std::chrono::time_point_cast<std::chrono::nanoseconds>(t)), ec);
  return !ec;
}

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
