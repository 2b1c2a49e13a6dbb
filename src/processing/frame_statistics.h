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

#include <cstdint>
#include <span>

#include "acquisition/snap_view.h"
#include "device/instruction_set.h"

namespace orvane {

// The set whose kernels run when `wanted` is asked for (see kernelSetFor):
// SSE2, AVX2 and AVX-512 have kernels of their own, SSSE3 takes SSE2's.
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

}  // namespace orvane
