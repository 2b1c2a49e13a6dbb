// Per-pixel mean and sample standard deviation over the frames of a snap.
//
// The snap data are frames of `counterCount` images of `pixelCount` values
// (1 or 2 bytes, little-endian), one frame after the other. For one counter
// every pixel takes one value per frame, frame 0 first. Both results come
// from exact integer sums of the values and of their squares: the mean is the
// sum times 1/N, bit for bit what adding the values one by one in doubles
// gives; the deviation is the exact sum of squared distances from the exact
// mean, rounded once, so it stays within an ulp even for large counts that
// barely vary.
#pragma once

#include <cstdint>
#include <span>

namespace orvane {

struct SnapLayout {
    uint32_t pixelCount;     // values per image
    uint32_t counterCount;   // images per frame: the stride from one frame to the next
    uint32_t frameCount;     // N: frames of the snap, the divisor of the mean
    uint32_t bytesPerValue;  // 1 or 2
};

enum class StatisticsPath : uint8_t { Plain, Sse2, Avx2, Avx512 };

bool statisticsPathAvailable(StatisticsPath path);
StatisticsPath fastestStatisticsPath();
const char *statisticsPathName(StatisticsPath path);

// mean[p] = (sum of pixel p of counter `counter` (1-based) over the frames)
// times 1/N. Frames that `data` does not hold entirely are not visited; the
// divisor stays N. `mean` holds pixelCount entries.
void frameMean(std::span<const uint8_t> data, SnapLayout layout, uint32_t counter, std::span<double> mean,
               StatisticsPath path = fastestStatisticsPath());

// deviation[p] = sqrt(1/(N-1) times the sum of (x - m)^2) over the same values,
// m = sum / N exactly; one pass over the data. One frame gives NaN (0 times
// infinity), as 1/(N-1) is infinite.
void frameDeviation(std::span<const uint8_t> data, SnapLayout layout, uint32_t counter, std::span<double> deviation,
                    StatisticsPath path = fastestStatisticsPath());

}  // namespace orvane
