#include "capture/probe.h"

#include <cstdint>
#include <cstring>
#include <span>
#include <vector>

#include "capture/ogg_pages.h"
#include "common/file.h"

namespace vesk::capture {
namespace {

uint64_t read_le(const uint8_t* p, int bytes) {
  uint64_t v = 0;
  for (int i = bytes - 1; i >= 0; --i) v = (v << 8) | p[i];
  return v;
}

// The page that starts at `at`, when it is whole, intact and has a position.
std::optional<ProbedRecording> page_at(std::span<const uint8_t> buf, size_t at) {
  const size_t left = buf.size() - at;
  if (left < 27) return std::nullopt;
  const uint8_t* h = buf.data() + at;
  if (h[4] != 0) return std::nullopt;
  const size_t segments = h[26];
  if (27 + segments > left) return std::nullopt;
  size_t body = 0;
  for (size_t i = 0; i < segments; ++i) body += h[27 + i];
  const size_t length = 27 + segments + body;
  if (length > left) return std::nullopt;

  std::vector<uint8_t> page(h, h + length);
  const uint32_t stored = static_cast<uint32_t>(read_le(h + 22, 4));
  std::memset(page.data() + 22, 0, 4);
  if (ogg_crc(page) != stored) return std::nullopt;

  const auto granule = static_cast<int64_t>(read_le(h + 6, 8));
  if (granule < 0) return std::nullopt;
  return ProbedRecording{static_cast<double>(granule) / 48000.0, (h[5] & 0x04) != 0};
}

}  // namespace

Result<std::optional<ProbedRecording>> probe_recording_file(const std::filesystem::path& path) {
  // Non-blocking so that something other than a plain file under a recording's name cannot
  // hold the probe up.
  auto file = File::open_read(path, OpenOptions{.no_wait = true});
  if (!file) return fail(file.failure().message);
  auto facts = file->facts();
  if (!facts) return fail(facts.failure().message);
  const uint64_t size = facts->size;
  const uint64_t want = size < kProbeTailBytes ? size : kProbeTailBytes;
  if (auto moved = file->seek(size - want); !moved) return fail(moved.failure().message);

  std::vector<uint8_t> buf(want);
  size_t got = 0;
  while (got < buf.size()) {
    auto n = file->read(std::span<uint8_t>(buf).subspan(got));
    if (!n) return fail(n.failure().message);
    if (*n == 0) break;  // the file shrank meanwhile: search what was read
    got += *n;
  }
  buf.resize(got);

  // The rightmost "OggS" left of everything searched so far, until one makes a usable page.
  std::span<const uint8_t> tail(buf);
  for (size_t end = tail.size(); end >= 4; --end) {
    const size_t at = end - 4;
    if (std::memcmp(tail.data() + at, "OggS", 4) != 0) continue;
    if (auto found = page_at(tail, at)) return std::optional<ProbedRecording>(*found);
  }
  return std::optional<ProbedRecording>();
}

}  // namespace vesk::capture
