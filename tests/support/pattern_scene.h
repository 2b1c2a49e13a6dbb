// The virtual camera's pattern scene, stated independently of the model so
// that tests can predict every pixel: the low 8 or 16 bits of
// H(seed, image) + G(pixel), with pixel = 32 * row + column.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>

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

// Images in row order, `pixels` each, 1 or 2 bytes per pixel, checked
// against images firstImage, firstImage + 1, ... of the scene: "" when every
// pixel matches, else the first image and pixel that does not.
inline std::string patternMismatch(std::span<const uint8_t> images, uint32_t seed, uint64_t firstImage,
                                   uint32_t pixels, bool wide) {
    static const std::array<uint32_t, 2048> pixelHashes = [] {
        std::array<uint32_t, 2048> table{};
        for (uint32_t p = 0; p < table.size(); ++p) table[p] = patternPixelHash(p);
        return table;
    }();
    const size_t imageBytes = size_t{pixels} * (wide ? 2 : 1);
    if (pixels > pixelHashes.size()) return "more pixels than an image has";
    for (size_t k = 0; imageBytes > 0 && k < images.size() / imageBytes; ++k) {
        const uint8_t *image = images.data() + k * imageBytes;
        const uint32_t h = patternImageHash(seed, firstImage + k);
        for (uint32_t p = 0; p < pixels; ++p) {
            const uint32_t want = (h + pixelHashes[p]) & (wide ? 0xFFFFu : 0xFFu);
            const uint32_t got = wide ? static_cast<uint32_t>(image[2 * p] | image[2 * p + 1] << 8) : image[p];
            if (got != want)
                return "image " + std::to_string(firstImage + k) + " pixel " + std::to_string(p) + ": " +
                       std::to_string(got) + " instead of " + std::to_string(want);
        }
    }
    return "";
}

}  // namespace orvane::test
