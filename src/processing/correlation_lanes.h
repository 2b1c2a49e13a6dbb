// The lane kernels of correlation imaging: many pixels side by side in the
// lanes of the processor's vectors, each lane doing exactly the arithmetic of
// one pixel's own correlation, so the curves are the same to the bit as
// pixel by pixel. One translation unit per instruction set
// (correlation_lanes_*.cpp) builds the kernels from correlation_lane_kernels.h.
#pragma once

#include <cstdint>

#include "processing/correlation_imaging.h"

namespace orvane {

struct LaneKernels {
    // The multi-tau product sums of every pixel (pixels x (8 L + 8), before
    // normalisation), as MultiTauCorr accumulates them; false without memory.
    bool (*multiTauSums)(const CounterTraces &traces, int32_t levels, double *sums);
    // The FFT curves of every pixel (see fftImage); false without memory.
    bool (*fftCurves)(const CounterTraces &traces, uint32_t M, uint32_t lagCount, const double *average,
                      double *curves);
};

#if defined(__x86_64__)
namespace lanes {
extern const LaneKernels kLanes2;  // SSE2
extern const LaneKernels kLanes4;  // AVX2
extern const LaneKernels kLanes8;  // AVX-512F
}  // namespace lanes
#endif

// The kernels that run when `path` is asked for, or null for the pixel-by-pixel
// correlators (see correlationKernelSet).
const LaneKernels *laneKernels(InstructionSet path);

}  // namespace orvane
