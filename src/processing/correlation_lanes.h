// The lane kernels of correlation imaging: many pixels side by side in the
// lanes of the processor's vectors, each lane doing exactly the arithmetic of
// one pixel's own correlation, so the curves are the same to the bit as
// pixel by pixel. One translation unit per instruction set
// (correlation_lanes_*.cpp) builds the kernels from correlation_lane_kernels.h.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

#include "processing/correlation_imaging.h"

namespace orvane {

// Frames of a stretch: the multi-tau kernel takes a group's frames this many
// at a time (a power of two: bins of up to that many samples end with a stretch).
inline constexpr size_t kMultiTauStretchFrames = 1024;

// The multi-tau kernel's walk resumed piece after piece of a run that never
// needs to be held whole: the state of every pixel (its sums, delay lines
// and half-built bins) stays between the calls. The pieces are those a
// whole trace would be cut into, stretch by stretch, so every product sum
// gets the same terms in the same order, and the sums are those of the
// whole trace to the bit.
class MultiTauStream {
  public:
    virtual ~MultiTauStream() = default;
    // Frames [firstFrame, firstFrame + piece.frames) of the trace: a whole
    // stretch (kMultiTauStretchFrames frames at a multiple of it), or fewer
    // at that place as the trace's last piece so far.
    virtual void advance(const CounterTraces &piece, uint64_t firstFrame) = 0;
    // A new trace whose products add to the same sums: the delay lines and
    // half-built bins are cleared, frame 0 comes next.
    virtual void restart() = 0;
    // The product sums, pixels x (8 L + 8).
    virtual void sums(double *out) const = 0;
    // A copy of the state (null without memory): the last piece can go
    // into the copy while the original waits for the rest of its stretch.
    virtual std::unique_ptr<MultiTauStream> clone() const = 0;
    // Bytes of state: independent of the trace's length.
    virtual size_t stateBytes() const = 0;
};

// A kernel that is null leaves its work to the pixel-by-pixel correlators
// (the snap's imaging on the plain path); every set has a stream.
struct LaneKernels {
    // The multi-tau product sums of every pixel (pixels x (8 L + 8), before
    // normalisation), as MultiTauCorr accumulates them; false without memory.
    // The traces' values are 1, 2 or 4 bytes (little-endian).
    bool (*multiTauSums)(const CounterTraces &traces, int32_t levels, double *sums);
    // A cleared stream over `pixels` pixels of `bytesPerValue` (1, 2 or 4)
    // bytes; null without memory.
    std::unique_ptr<MultiTauStream> (*multiTauStream)(uint32_t pixels, int32_t levels, uint32_t bytesPerValue);
    // The FFT curves of every pixel (see fftImage); false without memory.
    bool (*fftCurves)(const CounterTraces &traces, uint32_t M, uint32_t lagCount, const double *average,
                      double *curves);
};

namespace lanes {
extern const LaneKernels kLanes1;  // plain C++, one pixel per lane: the stream alone
#if defined(__x86_64__)
extern const LaneKernels kLanes2;  // SSE2
extern const LaneKernels kLanes4;  // AVX2
extern const LaneKernels kLanes8;  // AVX-512F
#endif
}  // namespace lanes

// The kernels that run when `path` is asked for (see correlationKernelSet).
const LaneKernels &laneKernels(InstructionSet path);

}  // namespace orvane
