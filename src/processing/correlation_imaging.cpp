/*
 * Turns the pixel traces of one counter into correlation curves, with vector kernels or one pixel
 * at a time. counterTraces describes where the samples lie in the snap, CreateCorrelationResult
 * provides zeroed arrays for curves and lag times, and multiTauImage or fftImage fills arrays of
 * that shape. Both ask laneKernels for the functions of the instruction set and take a null
 * pointer there as the sign to run the plain loop.
 */
#include "processing/correlation_imaging.h"

#include <algorithm>
#include <array>

#include "processing/correlation_lanes.h"
#include "processing/fft_correlation.h"
#include "processing/multi_tau_correlator.h"

namespace orvane {
namespace {

// ---- Plain: one pixel after the other, as the correlators define it ---------

void plainMultiTau(const CounterTraces &traces, CorrChannels &c, std::span<const double> average, double frameTime,
                   double *curves, double *tau) {
    const size_t lags = multiTauChannelCount(c.levelCount);
    CorrChannels_Clear(&c);
    for (uint32_t p = 0; p < traces.pixels; ++p) {
        for (uint32_t f = 0; f < traces.frames; ++f) MultiTauCorr(static_cast<int32_t>(traces.value(f, p)), &c);
        NormalizeG(&c, tau, traces.frames, average[p] * average[p], frameTime);
        // The pixels share one correlator, so the curve has to leave c.G before the clear that
        // readies it for the next trace.
        std::copy_n(c.G, lags, curves + p * lags);
        CorrChannels_Clear(&c);
    }
}

bool plainFft(const CounterTraces &traces, uint32_t M, uint32_t lagCount, std::span<const double> average,
              double *curves) {
    // One block serves every pixel: M doubles of trace, then M of autocorrelation. Frames 0 to M -
    // 1 are read, so M must not exceed traces.frames.
    const ZeroedArray<double> work = allocateZeroed<double>(2 * size_t{M});
    if (!work) return false;
    double *trace = work.get(), *ac = work.get() + M;
    for (uint32_t p = 0; p < traces.pixels; ++p) {
        for (uint32_t f = 0; f < M; ++f) trace[f] = traces.value(f, p);
        autocorrel(trace, M, ac);
        // Brings an unvarying trace to 1: with M = 8 and every value 2, each lag sums to 8 x 4 =
        // 32 and the scale is 2 x 2 x 8 = 32.
        const double scale = average[p] * average[p] * M;
        for (uint32_t j = 0; j < lagCount; ++j) curves[size_t{p} * lagCount + j] = ac[j] / scale;
    }
    return true;
}

}  // namespace

std::unique_ptr<CorrelationResult> CreateCorrelationResult(uint32_t mode, int32_t lagCount, uint32_t pixelCount) {
    // A negative count would become a huge size in the casts below.
    if (lagCount < 1) return nullptr;
    std::unique_ptr<CorrelationResult> result = makeOrNull<CorrelationResult>();
    if (!result) return nullptr;
    result->mode = mode;
    result->lagCount = lagCount;
    result->pixelCount = pixelCount;
    result->curves = allocateZeroed<double>(size_t{pixelCount} * static_cast<size_t>(lagCount));
    result->tau = allocateZeroed<double>(static_cast<size_t>(lagCount));
    if (!result->curves || !result->tau) return nullptr;
    return result;
}

CounterTraces counterTraces(const SnapView &snap, uint32_t counter) {
    // One counter's images lie counterCount images apart, as for the frame
    // statistics that give the means.
    CounterTraces traces;
    // Counter 0 must be turned away before counter - 1 wraps around.
    if (counter < 1 || counter > snap.counterCount) return traces;
    if (!snap.holds(uint64_t{snap.frameCount} * snap.counterCount)) return traces;
    traces.first = snap.images(counter - 1, 1).data();
    // With two counters, counter 2 starts at image 1 and steps by two images: 1, 3, 5.
    traces.frameStride = snap.imageBytes() * snap.counterCount;
    traces.frames = snap.frameCount;
    traces.pixels = snap.pixelCount;
    traces.bytesPerValue = snap.bytesPerPixel;
    return traces;
}

bool multiTauImage(const CounterTraces &traces, CorrChannels &correlator, std::span<const double> average,
                   double frameTime, double *curves, double *tau, InstructionSet path) {
    const LaneKernels &lanes = laneKernels(path);
    if (lanes.multiTauSums == nullptr) {
        plainMultiTau(traces, correlator, average, frameTime, curves, tau);
        return true;
    }
    const int32_t levels = correlator.levelCount;
    const size_t lags = multiTauChannelCount(levels);
    // The kernel leaves unnormalised sums in curves; the loop below normalises them in place.
    if (!lanes.multiTauSums(traces, levels, curves)) return false;
    for (uint32_t p = 0; p < traces.pixels; ++p) {
        normalizeMultiTau({curves + p * lags, lags}, levels, tau, traces.frames, average[p] * average[p], frameTime);
    }
    return true;
}

bool fftImage(const CounterTraces &traces, uint32_t M, uint32_t lagCount, std::span<const double> average,
              double frameTime, double *curves, double *tau, InstructionSet path) {
    const LaneKernels &lanes = laneKernels(path);
    const bool done = lanes.fftCurves == nullptr ? plainFft(traces, M, lagCount, average, curves)
                                                 : lanes.fftCurves(traces, M, lagCount, average.data(), curves);
    if (!done) return false;
    for (uint32_t j = 0; j < lagCount; ++j) tau[j] = frameTime * j;
    return true;
}

}  // namespace orvane
