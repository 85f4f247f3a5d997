// Our SipHash against libsodium's SipHash-2-4, written apart from ours.
#include <gtest/gtest.h>
#include <sodium.h>

#include <random>
#include <vector>

#include "common/siphash.h"

namespace vesk {
namespace {

// libsodium gives the hash as 8 bytes, lowest first, while siphash returns a number.
uint64_t sodium_siphash24(const SipKey& key, const std::vector<uint8_t>& message) {
  std::array<uint8_t, crypto_shorthash_BYTES> out{};
  crypto_shorthash(out.data(), message.data(), message.size(), key.data());
  uint64_t v = 0;
  // Shifting byte by byte gives the same number on any host byte order. The cast comes first
  // because a byte would otherwise widen only to int, too narrow for shifts up to 56.
  for (size_t k = 0; k < out.size(); ++k) v |= uint64_t(out[k]) << (8 * k);
  return v;
}

TEST(SipHash, TwoFourMatchesLibsodiumAtEveryLength) {
  ASSERT_GE(sodium_init(), 0);
  // The fixed seed repeats the same keys and messages on every run, so a failing length can be
  // reproduced.
  std::mt19937_64 random(33);
  // Lengths 0 to 70 meet each remainder of the 8-byte block several times, with up to eight full
  // blocks before it.
  for (size_t length = 0; length <= 70; ++length) {
    for (int round = 0; round < 8; ++round) {
      SipKey key;
      for (auto& b : key) b = static_cast<uint8_t>(random());
      std::vector<uint8_t> message(length);
      for (auto& b : message) b = static_cast<uint8_t>(random());
      EXPECT_EQ(siphash(2, 4, key, message), sodium_siphash24(key, message)) << "length " << length;
    }
  }
}

TEST(SipHash, TheRoundCountsMatter) {
  SipKey key;
  for (size_t k = 0; k < key.size(); ++k) key[k] = static_cast<uint8_t>(k);
  // Fifteen bytes are one full block and a tail of seven.
  std::vector<uint8_t> message(15);
  for (size_t k = 0; k < message.size(); ++k) message[k] = static_cast<uint8_t>(k);
  // The reference's own example.
  EXPECT_EQ(siphash(2, 4, key, message), 0xa129ca6149be45e5ULL);
  EXPECT_NE(siphash(1, 3, key, message), siphash(2, 4, key, message));
  // Only the second count differs here, so it must change the result by itself.
  EXPECT_NE(siphash(1, 3, key, message), siphash(1, 4, key, message));
}

}  // namespace
}  // namespace vesk
