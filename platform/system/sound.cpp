#include "platform/system/sound.h"

#include <cstring>

namespace vesk::platform {
namespace {

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

std::optional<Nanos> wav_length(const uint8_t* image, size_t size) {
  if (!image || size < 12 || std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0)
    return std::nullopt;
  // The player takes the RIFF header's length as the image's; a header that claims more than
  // was handed over would have it read past the image.
  const uint64_t riff = le32(image + 4);
  if (riff > size - 8) return std::nullopt;
  const size_t end = size_t(riff) + 8;
  std::optional<uint32_t> byte_rate;
  std::optional<uint32_t> data_bytes;
  for (size_t at = 12; at + 8 <= end;) {
    const uint8_t* chunk = image + at;
    const uint64_t length = le32(chunk + 4);
    if (length > end - at - 8) return std::nullopt;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) byte_rate = le32(chunk + 16);
    if (std::memcmp(chunk, "data", 4) == 0) data_bytes = uint32_t(length);
    at += 8 + length + (length & 1);
  }
  if (!byte_rate || !data_bytes || *byte_rate == 0) return std::nullopt;
  return Nanos(int64_t(*data_bytes) * 1'000'000'000 / *byte_rate);
}

}  // namespace vesk::platform
