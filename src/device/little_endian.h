// The camera's byte order: every multi-byte value in flash, pixel data, raw
// headers, TIFF and correlation files is little-endian, and is read and
// written here one byte at a time (never by casting memory to a wider type).
#pragma once

#include <concepts>
#include <cstddef>
#include <cstdint>

namespace orvane {

// The unsigned value of sizeof(T) bytes at `bytes`, lowest byte first.
template <std::unsigned_integral T>
constexpr T loadLittleEndian(const uint8_t *bytes) {
    T value = 0;
    for (size_t i = 0; i < sizeof(T); ++i) value = static_cast<T>(value | static_cast<T>(T{bytes[i]} << (8 * i)));
    return value;
}

// Writes `value` as sizeof(T) bytes at `bytes`, lowest byte first.
template <std::unsigned_integral T>
constexpr void storeLittleEndian(uint8_t *bytes, T value) {
    for (size_t i = 0; i < sizeof(T); ++i) bytes[i] = static_cast<uint8_t>(value >> (8 * i));
}

}  // namespace orvane
