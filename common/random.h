// Random bytes from the system's own source (getrandom here, BCryptGenRandom on Windows).
#pragma once

#include <cstdint>
#include <span>

namespace vesk {

// Fills `out` whole; false when the system's source gave less.
bool random_bytes(std::span<uint8_t> out);

}  // namespace vesk
