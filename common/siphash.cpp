/*
 * Computes a keyed 64-bit hash over four words of state. siphash() seeds them from the key,
 * absorbs the message in 8-byte blocks, then mixes and folds them into one.
 */
#include "common/siphash.h"

#include <bit>

namespace vesk {

namespace {

// The first byte lands lowest: 01 02 gives 0x0201. `n` must not exceed 8.
uint64_t load_le(const uint8_t* p, size_t n) {
  uint64_t v = 0;
  for (size_t k = 0; k < n; ++k) v |= uint64_t(p[k]) << (8 * k);
  return v;
}

struct SipState {
  uint64_t v0, v1, v2, v3;

  void rounds(int n) {
    for (int r = 0; r < n; ++r) {
      v0 += v1;
      v1 = std::rotl(v1, 13);
      v1 ^= v0;
      v0 = std::rotl(v0, 32);
      v2 += v3;
      v3 = std::rotl(v3, 16);
      v3 ^= v2;
      v0 += v3;
      v3 = std::rotl(v3, 21);
      v3 ^= v0;
      v2 += v1;
      v1 = std::rotl(v1, 17);
      v1 ^= v2;
      v2 = std::rotl(v2, 32);
    }
  }

  void absorb(uint64_t m, int c_rounds) {
    v3 ^= m;
    rounds(c_rounds);
    v0 ^= m;
  }
};

}  // namespace

uint64_t siphash(int c_rounds, int d_rounds, const SipKey& key, std::span<const uint8_t> message) {
  const uint64_t k0 = load_le(key.data(), 8);
  const uint64_t k1 = load_le(key.data() + 8, 8);
  SipState s{k0 ^ 0x736f6d6570736575ULL, k1 ^ 0x646f72616e646f6dULL, k0 ^ 0x6c7967656e657261ULL,
             k1 ^ 0x7465646279746573ULL};
  // For 11 bytes `whole` is 8: one full block, then a last one with 3 bytes and 11 on top.
  const size_t whole = message.size() / 8 * 8;
  for (size_t at = 0; at < whole; at += 8) s.absorb(load_le(message.data() + at, 8), c_rounds);
  // The last block carries the message's length (mod 256) in its top byte.
  const uint64_t last = load_le(message.data() + whole, message.size() - whole) | (uint64_t(message.size()) << 56);
  s.absorb(last, c_rounds);
  // Sets the finish apart from another message block.
  s.v2 ^= 0xff;
  s.rounds(d_rounds);
  return s.v0 ^ s.v1 ^ s.v2 ^ s.v3;
}

}  // namespace vesk
