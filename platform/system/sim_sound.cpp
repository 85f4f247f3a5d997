#include "platform/system/sim_sound.h"

#include <cstring>

namespace vesk::platform {

namespace {

uint32_t le32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (uint32_t(p[3]) << 24); }

}  // namespace

std::optional<Nanos> wav_length(const uint8_t* image, size_t size) {
  if (!image || size < 12 || std::memcmp(image, "RIFF", 4) != 0 || std::memcmp(image + 8, "WAVE", 4) != 0)
    return std::nullopt;
  std::optional<uint32_t> byte_rate;
  std::optional<uint32_t> data_bytes;
  for (size_t at = 12; at + 8 <= size;) {
    const uint8_t* chunk = image + at;
    const uint64_t length = le32(chunk + 4);
    if (length > size - at - 8) return std::nullopt;
    if (std::memcmp(chunk, "fmt ", 4) == 0 && length >= 16) byte_rate = le32(chunk + 16);
    if (std::memcmp(chunk, "data", 4) == 0) data_bytes = uint32_t(length);
    at += 8 + length + (length & 1);
  }
  if (!byte_rate || !data_bytes || *byte_rate == 0) return std::nullopt;
  return Nanos(int64_t(*data_bytes) * 1'000'000'000 / *byte_rate);
}

bool SimSound::play_sound(const uint8_t* image, size_t size, uint32_t flags) {
  Played p;
  p.image = image;
  if (image) p.bytes.assign(image, image + size);
  p.flags = flags;
  p.started = clock_.instant();
  auto length = wav_length(image, size);
  p.length = length.value_or(Nanos(0));
  std::lock_guard<std::mutex> l(mutex_);
  if (!refuse_ && length) {
    for (auto& earlier : calls_)
      if (earlier.length.count() > 0 && earlier.started + earlier.length > p.started) earlier.cut_off = true;
  }
  const bool started = !refuse_ && length.has_value();
  if (!started) p.length = Nanos(0);
  calls_.push_back(std::move(p));
  return started;
}

std::vector<SimSound::Played> SimSound::calls() const {
  std::lock_guard<std::mutex> l(mutex_);
  return calls_;
}

std::optional<size_t> SimSound::current() const {
  const Nanos now = clock_.instant();
  std::lock_guard<std::mutex> l(mutex_);
  for (size_t i = calls_.size(); i-- > 0;) {
    const Played& p = calls_[i];
    if (p.length.count() == 0) continue;
    if (p.cut_off || p.started + p.length <= now) return std::nullopt;
    return i;
  }
  return std::nullopt;
}

void SimSound::refuse(bool on) {
  std::lock_guard<std::mutex> l(mutex_);
  refuse_ = on;
}

}  // namespace vesk::platform
