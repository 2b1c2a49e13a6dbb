#include "processing/frame_statistics.h"

#include <algorithm>
#include <cmath>
#include <cstddef>

#include "processing/statistics_kernels.h"

namespace orvane {
namespace {

using statistics::FrameRun;
using statistics::KernelSet;
using statistics::PixelSums;
using statistics::kChunkPixels;

// ---- Plain: one frame after the other, one value after the other ------------

template <uint32_t B, bool Squares>
void plainSums(const FrameRun &run, PixelSums &sums) {
    std::fill_n(sums.values, run.pixels, 0);
    if constexpr (Squares) std::fill_n(sums.squares, run.pixels, 0);
    for (size_t f = 0; f < run.frames; ++f) {
        const uint8_t *image = statistics::imageOf(run, f);
        for (size_t p = 0; p < run.pixels; ++p) {
            const uint64_t x = statistics::valueAt<B>(image, p);
            sums.values[p] += x;
            if constexpr (Squares) sums.squares[p] += x * x;
        }
    }
}

constexpr KernelSet kPlain{plainSums<1, false>, plainSums<2, false>, plainSums<1, true>, plainSums<2, true>};

#if defined(__x86_64__)
constexpr KernelTable<KernelSet> kTable{&kPlain, &statistics::kSse2Kernels, nullptr, &statistics::kAvx2Kernels,
                                        nullptr};
#else
constexpr KernelTable<KernelSet> kTable{&kPlain, nullptr, nullptr, nullptr, nullptr};
#endif

const KernelSet &kernels(InstructionSet path) { return kernelsFor(kTable, path); }

// The counter's images in the snap, or an empty run (null first) when the
// counter or the geometry is not one the walk covers.
FrameRun counterRun(const SnapView &snap, uint32_t counter, size_t outputs) {
    const size_t imageBytes = snap.imageBytes();
    const size_t frameBytes = imageBytes * snap.counterCount;
    if (counter < 1 || counter > snap.counterCount || frameBytes == 0 || outputs < snap.pixelCount ||
        (snap.bytesPerPixel != 1 && snap.bytesPerPixel != 2)) {
        return {nullptr, 0, 0, 0};
    }
    // Frames the data hold entirely; the walk never reads past them.
    const size_t frames = std::min<size_t>(snap.frameCount, snap.data.size() / frameBytes);
    return {snap.data.data() + imageBytes * (counter - 1), frameBytes, frames, snap.pixelCount};
}

// Pixels [begin, begin + kChunkPixels) of the run, as far as it has them.
FrameRun chunkOf(const FrameRun &run, size_t begin, uint32_t bytesPerValue) {
    return {run.first + begin * bytesPerValue, run.stride, run.frames, std::min(kChunkPixels, run.pixels - begin)};
}

}  // namespace

// sqrt(1/(N-1) times the sum of (x - s1/N)^2) over the m values with sums s1
// of x and s2 of x^2. N^2 times that sum of squares is the integer
// N^2 s2 - (2N - m) s1^2 (below 2^125 for any snap), never negative; it and
// the divisor N^2 (N-1) are divided in extended precision and the root is
// rounded to double once.
double deviationFromSums(uint64_t s1, uint64_t s2, uint64_t m, uint32_t n) {
    using Wide = unsigned __int128;
    const Wide nn = static_cast<Wide>(n) * n;
    const Wide scaled = nn * s2 - static_cast<Wide>(2 * static_cast<uint64_t>(n) - m) * s1 * s1;
    const double factor = 1.0 / static_cast<double>(n - 1u);  // N - 1 in unsigned 32 bits: one frame gives infinity
    if (scaled == 0) return std::sqrt(factor * 0.0);
    const long double variance = static_cast<long double>(scaled) / static_cast<long double>(nn * (n - 1u));
    return static_cast<double>(std::sqrt(variance));
}

double meanFromSum(uint64_t sum, uint32_t n) {
    // Every sum is below 2^53: as a double it is exact, and so is every
    // partial sum of adding the values one by one.
    return static_cast<double>(sum) * (1.0 / static_cast<double>(n));
}

void addPixelSums(const uint8_t *first, size_t stride, size_t frames, size_t pixels, uint32_t bytesPerValue,
                  uint64_t *values, uint64_t *squares, InstructionSet path) {
    const KernelSet &set = kernels(path);
    const bool wide = bytesPerValue == 2;
    const statistics::SumsKernel kernel =
        squares != nullptr ? (wide ? set.both16 : set.both8) : (wide ? set.values16 : set.values8);
    PixelSums sums;
    const FrameRun run{first, stride, frames, std::min(pixels, kChunkPixels)};
    kernel(run, sums);
    for (size_t p = 0; p < run.pixels; ++p) values[p] += sums.values[p];
    if (squares != nullptr) {
        for (size_t p = 0; p < run.pixels; ++p) squares[p] += sums.squares[p];
    }
}

InstructionSet statisticsKernelSet(InstructionSet wanted) { return kernelSetFor(kTable, wanted); }

void frameMean(const SnapView &snap, uint32_t counter, std::span<double> mean, InstructionSet path) {
    const FrameRun run = counterRun(snap, counter, mean.size());
    if (run.first == nullptr) return;
    const statistics::SumsKernel kernel = snap.bytesPerPixel == 2 ? kernels(path).values16 : kernels(path).values8;
    PixelSums sums;
    for (size_t begin = 0; begin < run.pixels; begin += kChunkPixels) {
        const FrameRun chunk = chunkOf(run, begin, snap.bytesPerPixel);
        kernel(chunk, sums);
        for (size_t p = 0; p < chunk.pixels; ++p) mean[begin + p] = meanFromSum(sums.values[p], snap.frameCount);
    }
}

void frameDeviation(const SnapView &snap, uint32_t counter, std::span<double> deviation, InstructionSet path) {
    const FrameRun run = counterRun(snap, counter, deviation.size());
    if (run.first == nullptr) return;
    const statistics::SumsKernel kernel = snap.bytesPerPixel == 2 ? kernels(path).both16 : kernels(path).both8;
    PixelSums sums;
    for (size_t begin = 0; begin < run.pixels; begin += kChunkPixels) {
        const FrameRun chunk = chunkOf(run, begin, snap.bytesPerPixel);
        kernel(chunk, sums);
        for (size_t p = 0; p < chunk.pixels; ++p) {
            deviation[begin + p] = deviationFromSums(sums.values[p], sums.squares[p], run.frames, snap.frameCount);
        }
    }
}

}  // namespace orvane
