#include "capture/meeting_id.h"

#include <array>
#include <chrono>
#include <cstdint>
#include <random>

#include "common/file.h"
#include "common/random.h"
#include "common/siphash.h"

namespace vesk::capture {

namespace {

using IdBytes = std::array<uint8_t, 16>;

// Exactly 16 bytes, or nothing: an early end of the file is a failure.
bool read_device(const std::filesystem::path& device, IdBytes& out) {
  auto file = File::open_read(device);
  if (!file) return false;
  size_t got = 0;
  while (got < out.size()) {
    auto n = file->read(std::span<uint8_t>(out).subspan(got));
    if (!n || *n == 0) break;
    got += *n;
  }
  return got == out.size();
}

SipKey fresh_key() {
  SipKey key{};
  // A system whose source fails still gets a key that differs from call to call.
  if (!random_bytes(key)) {
    std::random_device device;
    for (auto& k : key) k = static_cast<uint8_t>(device());
  }
  return key;
}

// The time only feeds a hash under a secret key, so the wall clock is read directly.
unsigned __int128 unix_nanos() {
  const auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(
                      std::chrono::system_clock::now().time_since_epoch())
                      .count();
  return ns > 0 ? static_cast<unsigned __int128>(ns) : 0;
}

void store_le(uint8_t* out, unsigned __int128 v, size_t n) {
  for (size_t k = 0; k < n; ++k) out[k] = static_cast<uint8_t>(v >> (8 * k));
}

IdBytes hashed_bytes() {
  IdBytes bytes{};
  const unsigned __int128 now = unix_nanos();
  for (uint64_t half = 0; half < 2; ++half) {
    std::array<uint8_t, 24> message{};
    store_le(message.data(), now, 16);
    store_le(message.data() + 16, half, 8);
    const uint64_t digest = siphash(1, 3, fresh_key(), message);
    store_le(bytes.data() + 8 * half, digest, 8);
  }
  return bytes;
}

std::string uuid_text(IdBytes b) {
  b[6] = (b[6] & 0x0F) | 0x40;
  b[8] = (b[8] & 0x3F) | 0x80;
  constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (size_t k = 0; k < b.size(); ++k) {
    if (k == 4 || k == 6 || k == 8 || k == 10) text.push_back('-');
    text.push_back(kDigits[b[k] >> 4]);
    text.push_back(kDigits[b[k] & 0x0F]);
  }
  return text;
}

}  // namespace

std::string mint_meeting_id_from(const std::filesystem::path& device) {
  IdBytes bytes{};
  if (!read_device(device, bytes)) bytes = hashed_bytes();
  return uuid_text(bytes);
}

std::string mint_meeting_id() {
  IdBytes bytes{};
  if (!random_bytes(bytes)) bytes = hashed_bytes();
  return uuid_text(bytes);
}

}  // namespace vesk::capture
