// The sensor's image shapes and the sizes of the camera's identity strings,
// as orvane.h publishes them, for every layer of the library.
#pragma once

#include <cstddef>
#include <cstdint>

#include "orvane.h"

namespace orvane {

inline constexpr uint32_t kRowPixels = ORVANE_COLUMNS;  // every image is 32 pixels wide
inline constexpr uint32_t kFullArrayRows = ORVANE_ROWS;
inline constexpr uint32_t kHalfArrayRows = ORVANE_HALF_ARRAY_PIXELS / ORVANE_COLUMNS;
inline constexpr uint32_t kFullArrayPixels = ORVANE_FULL_ARRAY_PIXELS;
inline constexpr uint32_t kHalfArrayPixels = ORVANE_HALF_ARRAY_PIXELS;
inline constexpr uint32_t kMaxSubArrayPixels = ORVANE_MAX_SUBARRAY_PIXELS;
inline constexpr size_t kBoardSerialBytes = ORVANE_BOARD_SERIAL_BYTES;  // terminating zero included
inline constexpr size_t kDeviceIdBytes = ORVANE_DEVICE_ID_BYTES;        // terminating zero included

static_assert(kFullArrayPixels == kRowPixels * kFullArrayRows);
static_assert(kHalfArrayPixels * 2 == kFullArrayPixels);

// Rows of an image of the full array (64) or of the half array (32, also
// given for any smaller pixel count).
constexpr uint32_t imageRows(uint32_t pixelCount) {
    return pixelCount == kFullArrayPixels ? kFullArrayRows : kHalfArrayRows;
}

}  // namespace orvane
