// Per-pixel mean and sample standard deviation over the frames of a snap.
//
// The snap (acquisition/snap_view.h) is frames of images of `pixelCount`
// values (1 or 2 bytes, little-endian), one frame after the other; one
// counter's images lie `counterCount` images apart. For one counter every
// pixel takes one value per frame, frame 0 first. The kernels walk the
// data frame by frame, in memory order, and add each frame into per-pixel
// accumulators: every pixel still sums its values in frame order, so the
// results are exactly those of summing pixel by pixel.
#pragma once

#include <cstdint>
#include <span>

#include "acquisition/snap_view.h"

namespace orvane {

enum class StatisticsPath : uint8_t { Plain, Sse2, Avx2 };

bool statisticsPathAvailable(StatisticsPath path);
StatisticsPath fastestStatisticsPath();
const char *statisticsPathName(StatisticsPath path);

// mean[p] = (sum of pixel p of counter `counter` (1-based) over the N =
// frameCount frames) times 1/N. Frames that `snap.data` does not hold
// entirely are not visited; the divisor stays N. `mean` holds pixelCount
// entries.
void frameMean(const SnapView &snap, uint32_t counter, std::span<double> mean,
               StatisticsPath path = fastestStatisticsPath());

// deviation[p] = sqrt(1/(N-1) times the sum of (x - mean[p])^2) over the same
// values, `mean` as frameMean gives it. One frame gives NaN (0 times infinity).
void frameDeviation(const SnapView &snap, uint32_t counter, std::span<const double> mean, std::span<double> deviation,
                    StatisticsPath path = fastestStatisticsPath());

}  // namespace orvane
