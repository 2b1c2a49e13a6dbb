// The virtual camera's pattern scene, stated independently of the model so
// that tests can predict every pixel: the low 8 or 16 bits of
// H(seed, image) + G(pixel), with pixel = 32 * row + column.
#pragma once

#include <cstdint>

namespace orvane::test {

// The murmur3 finaliser.
constexpr uint32_t mix32(uint32_t x) {
    x ^= x >> 16;
    x *= 0x85EBCA6Bu;
    x ^= x >> 13;
    x *= 0xC2B2AE35u;
    x ^= x >> 16;
    return x;
}

constexpr uint32_t patternImageHash(uint32_t seed, uint64_t image) {
    return mix32(mix32(seed) ^ static_cast<uint32_t>(image));
}

constexpr uint32_t patternPixelHash(uint32_t pixel) { return mix32(0x68E31DA4u ^ pixel); }

// The full 32-bit value; callers keep its low 8 or 16 bits.
constexpr uint32_t patternValue(uint32_t seed, uint64_t image, uint32_t pixel) {
    return patternImageHash(seed, image) + patternPixelHash(pixel);
}

}  // namespace orvane::test
