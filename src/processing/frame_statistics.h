// Per-pixel mean and sample standard deviation over the frames of a snap.
//
// The snap (acquisition/snap_view.h) is frames of images of `pixelCount`
// values (1 or 2 bytes, little-endian), one frame after the other; one
// counter's images lie `counterCount` images apart. For one counter every
// pixel takes one value per frame, frame 0 first. Both results come
// from exact integer sums of the values and of their squares: the mean is the
// sum times 1/N, bit for bit what adding the values one by one in doubles
// gives; the deviation is the exact sum of squared distances from the exact
// mean, rounded once, so it stays within an ulp even for large counts that
// barely vary.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "acquisition/snap_view.h"
#include "device/instruction_set.h"

namespace orvane {

// The set whose kernels run when `wanted` is asked for (see kernelSetFor):
// SSE2 and AVX2 have kernels of their own, SSSE3 takes SSE2's and AVX-512
// AVX2's: on Zen 5 the same walks with 512-bit vectors measured slower (the
// deviations by up to a fifth), as the data arrive no faster.
InstructionSet statisticsKernelSet(InstructionSet wanted);

// mean[p] = (sum of pixel p of counter `counter` (1-based) over the N =
// frameCount frames) times 1/N. Frames that `snap.data` does not hold
// entirely are not visited; the divisor stays N. `mean` holds pixelCount
// entries.
void frameMean(const SnapView &snap, uint32_t counter, std::span<double> mean,
               InstructionSet path = widestInstructionSet());

// deviation[p] = sqrt(1/(N-1) times the sum of (x - m)^2) over the same values,
// m = sum / N exactly; one pass over the data. One frame gives NaN (0 times
// infinity), as 1/(N-1) is infinite.
void frameDeviation(const SnapView &snap, uint32_t counter, std::span<double> deviation,
                    InstructionSet path = widestInstructionSet());

// The same sums over any frames: adds the sums of the values of `frames`
// images (pixel p of image f at first + f x stride + p x bytesPerValue, 1 or
// 2 bytes, at most 2048 pixels) into values[p] and, when squares is not null,
// of their squares into squares[p]. Sums over any split of the frames add up
// to the sums of all of them.
void addPixelSums(const uint8_t *first, size_t stride, size_t frames, size_t pixels, uint32_t bytesPerValue,
                  uint64_t *values, uint64_t *squares, InstructionSet path = widestInstructionSet());

// The mean of N values with the exact sum `sum`, as frameMean gives it.
double meanFromSum(uint64_t sum, uint32_t n);

// The deviation of N values of which m were summed (s1 of x, s2 of x^2), as
// frameDeviation gives it.
double deviationFromSums(uint64_t s1, uint64_t s2, uint64_t m, uint32_t n);

}  // namespace orvane
