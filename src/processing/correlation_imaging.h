// Correlation imaging: g(tau) of every pixel of one counter over the frames
// of a snap, by the multi-tau correlator or by the FFT autocorrelation, and
// the record that holds the curves.
//
// A pixel's trace is its value in one counter's image of every frame, frame 0
// first. Both methods run the per-pixel arithmetic of the correlators
// (multi_tau_correlator.h, fft_correlation.h).
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <span>

#include "acquisition/snap_view.h"
#include "device/allocation.h"
#include "device/instruction_set.h"
#include "device/little_endian.h"
#include "orvane.h"

namespace orvane {

inline constexpr uint32_t kCorrelationModeFft = 0;
inline constexpr uint32_t kCorrelationModeMultiTau = 1;

struct CorrelationResult {
    int32_t lagCount = 0;
    uint32_t pixelCount = 0;
    uint32_t mode = 0;
    ZeroedArray<double> curves;  // pixelCount x lagCount, pixel 0's curve first
    ZeroedArray<double> tau;     // lagCount lag times in seconds

    std::span<const double> curve(uint32_t pixel) const {
        return {curves.get() + size_t{pixel} * static_cast<size_t>(lagCount), static_cast<size_t>(lagCount)};
    }
};

// A zero-filled result, or null when any part cannot be allocated.
std::unique_ptr<CorrelationResult> CreateCorrelationResult(uint32_t mode, int32_t lagCount, uint32_t pixelCount);

struct CorrChannelsDeleter {
    void operator()(CorrChannels *c) const noexcept { DestrCorrChannels(c); }
};
using CorrelatorOwner = std::unique_ptr<CorrChannels, CorrChannelsDeleter>;

// One counter's images in a snap: pixel p of frame f is the value at
// first + f x frameStride + p x bytesPerValue (1 or 2 bytes; 4 for binned
// pixels of a stream).
struct CounterTraces {
    const uint8_t *first = nullptr;  // null: the snap does not hold the counter's frames
    size_t frameStride = 0;
    uint32_t frames = 0;
    uint32_t pixels = 0;
    uint32_t bytesPerValue = 1;  // 1, 2 or 4, little-endian

    uint32_t value(uint32_t frame, uint32_t pixel) const {
        const uint8_t *at = first + frame * frameStride + size_t{pixel} * bytesPerValue;
        if (bytesPerValue == 4) return loadLittleEndian<uint32_t>(at);
        return bytesPerValue == 2 ? loadLittleEndian<uint16_t>(at) : at[0];
    }
};

// Counter 1..counterCount of the snap over all its frames; first is null for another counter or when the frame
// buffer does not hold them all.
CounterTraces counterTraces(const SnapView &snap, uint32_t counter);

// The ways through the imaging: pixel by pixel through the correlators
// (InstructionSet::Plain, where the streaming analysis walks one pixel per
// lane in plain C++), or 2, 4 or 8 pixels side by side in the vector lanes of
// SSE2, AVX2 or AVX-512 (the same bits; SSSE3 takes SSE2's). The set whose
// kernels run when `wanted` is asked for (see kernelSetFor):
InstructionSet correlationKernelSet(InstructionSet wanted);

// Multi-tau curves of every pixel: the trace fed to `correlator` (levelCount
// levels, cleared before and after each pixel), normalised with N = frames,
// norm = average[p]^2 and dt = frameTime; curves hold pixels x (8 L + 8)
// values and tau 8 L + 8. The lane paths keep sums of their own (the
// correlator is left cleared). False when working memory cannot be allocated.
bool multiTauImage(const CounterTraces &traces, CorrChannels &correlator, std::span<const double> average,
                   double frameTime, double *curves, double *tau, InstructionSet path = widestInstructionSet());

// FFT curves of every pixel: the circular autocorrelation of the first M
// frames (M a power of two, at least 2), divided by average[p]^2 x M, lags
// 0..lagCount - 1 (lagCount <= M); tau[j] = j x frameTime. False when the
// working memory cannot be allocated.
bool fftImage(const CounterTraces &traces, uint32_t M, uint32_t lagCount, std::span<const double> average,
              double frameTime, double *curves, double *tau, InstructionSet path = widestInstructionSet());

}  // namespace orvane
