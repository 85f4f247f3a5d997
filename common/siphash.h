// SipHash, a keyed 64-bit hash, with its round counts as parameters: SipHash-2-4 is the
// original, SipHash-1-3 the faster form used where the key is fresh and secret.
#pragma once

#include <array>
#include <cstdint>
#include <span>

namespace vesk {

using SipKey = std::array<uint8_t, 16>;

// `c_rounds` rounds per message block and `d_rounds` in the finish; the key's two halves are
// read least significant byte first, as the reference does.
uint64_t siphash(int c_rounds, int d_rounds, const SipKey& key, std::span<const uint8_t> message);

}  // namespace vesk
