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

namespace lanes {
extern const LaneKernels kLanes2;  // SSE2 (every x86-64), or the compiler's own two-lane code elsewhere
#if defined(__x86_64__)
extern const LaneKernels kLanes4;  // AVX2
extern const LaneKernels kLanes8;  // AVX-512F
#endif
}  // namespace lanes

// The kernels of `path` when this processor runs them, else null (and for Plain).
const LaneKernels *laneKernels(CorrelationPath path);

}  // namespace orvane
