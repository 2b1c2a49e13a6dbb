// The correlation file: the curves of one correlation imaging run.
//
// Little-endian, no padding:
//   offset 0   i32  lag count (lags per curve)
//   offset 4   u32  pixel count (curves)
//   offset 8   u32  mode: 1 multi-tau, 0 FFT
//   offset 12  f64  the curves, pixel 0's lag count values first, then pixel 1's, ...
//   then       f64  the lag times in seconds, lag count values
// 12 + 8 x (pixel count + 1) x lag count bytes in all.
#pragma once

#include <cstddef>
#include <cstdint>

#include "processing/correlation_imaging.h"

namespace orvane {

inline constexpr size_t kCorrelationFileHeaderBytes = 12;

constexpr uint64_t correlationFileBytes(uint32_t pixelCount, int32_t lagCount) {
    return kCorrelationFileHeaderBytes + 8 * (uint64_t{pixelCount} + 1) * static_cast<uint64_t>(lagCount);
}

// Writes `result` to `path` as given (under a temporary name until complete);
// false, with no file of ours left and any old file of that name kept, when
// it cannot be written completely.
bool writeCorrelationFile(const CorrelationResult &result, const char *path);

}  // namespace orvane
