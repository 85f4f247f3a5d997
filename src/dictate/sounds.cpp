#include "src/dictate/sounds.h"

#include <algorithm>
#include <cmath>
#include <cstring>

// Written at build time by tools/chimes: the start chime, then the stop chime.
extern const unsigned char kChimeImages[70548];

namespace vesk::dictate {

namespace {

constexpr size_t kStartBytes = 31'852;
constexpr size_t kStopBytes = 38'696;
static_assert(kStartBytes + kStopBytes == sizeof(kChimeImages));

constexpr size_t kTickSamples = 1'102;
constexpr size_t kHeaderBytes = 44;

void put16(uint8_t* at, uint16_t v) {
  at[0] = uint8_t(v);
  at[1] = uint8_t(v >> 8);
}
void put32(uint8_t* at, uint32_t v) {
  put16(at, uint16_t(v));
  put16(at + 2, uint16_t(v >> 16));
}

}  // namespace

std::span<const uint8_t> start_sound() { return {kChimeImages, kStartBytes}; }
std::span<const uint8_t> stop_sound() { return {kChimeImages + kStartBytes, kStopBytes}; }

std::vector<uint8_t> make_tick_sound() {
  std::vector<uint8_t> image(kHeaderBytes + 2 * kTickSamples);
  uint8_t* h = image.data();
  std::memcpy(h, "RIFF", 4);
  put32(h + 4, uint32_t(image.size() - 8));
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  put32(h + 16, 16);
  put16(h + 20, 1);  // PCM
  put16(h + 22, 1);  // mono
  put32(h + 24, 44'100);
  put32(h + 28, 88'200);
  put16(h + 32, 2);
  put16(h + 34, 16);
  std::memcpy(h + 36, "data", 4);
  put32(h + 40, uint32_t(2 * kTickSamples));
  for (size_t j = 0; j < kTickSamples; ++j) {
    // All in single precision, in this order, with this literal: the tick's samples are
    // defined by it (0, 5468, 10257, 13820, 15758, 15861, …). The literal is meant as
    // 2π × 2400, but as a float it is 15079.6455078125, while 2π × 2400 as a float is
    // 15079.64453125; it stays as written, and a few later samples differ by one from what
    // the true 2π × 2400 would give.
    const float t = float(j) / 44100.0f;
    float x = std::exp(t / -0.005f) * std::sin(t * 15079.6455f);
    x = x * 0.5f;
    x = x * 32767.0f;
    x = std::clamp(x, -32768.0f, 32767.0f);
    put16(h + kHeaderBytes + 2 * j, uint16_t(int16_t(x)));
  }
  return image;
}

std::span<const uint8_t> tick_sound() {
  // Built once even when two first ticks come at the same time, and never freed.
  static const std::vector<uint8_t>* const kept = new std::vector<uint8_t>(make_tick_sound());
  return {kept->data(), kept->size()};
}

void play_chime(platform::SoundPlayer& player, int which) {
  std::span<const uint8_t> image = which == 0 ? start_sound() : which == 1 ? stop_sound() : tick_sound();
  (void)player.play_sound(image.data(), image.size(), kChimeFlags);
}

}  // namespace vesk::dictate
