#include "processing/frame_statistics.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstddef>

#if defined(__x86_64__)
#include <immintrin.h>
#endif

namespace orvane {
namespace {

// The images of one counter, one per frame: image f at first + f * stride.
struct FrameRun {
    const uint8_t *first;
    size_t stride;
    size_t frames;
    size_t pixels;
    const uint8_t *image(size_t frame) const { return first + frame * stride; }
};

// Every frame of the run added into the per-pixel accumulators, in frame
// order: acc[p] += x[p], or acc[p] += (x[p] - mean[p])^2.
using SumKernel = void (*)(const FrameRun &run, double *acc);
using SquaresKernel = void (*)(const FrameRun &run, const double *mean, double *acc);

struct KernelSet {
    SumKernel sum8;
    SumKernel sum16;
    SquaresKernel squares8;
    SquaresKernel squares16;
};

template <uint32_t B>
inline uint32_t valueAt(const uint8_t *image, size_t p) {
    if constexpr (B == 2) {
        return static_cast<uint32_t>(image[2 * p]) | static_cast<uint32_t>(image[2 * p + 1]) << 8;
    } else {
        return image[p];
    }
}

// ---- Plain: one frame after the other, one value after the other ------------

template <uint32_t B>
void plainSum(const FrameRun &run, double *acc) {
    for (size_t f = 0; f < run.frames; ++f) {
        const uint8_t *image = run.image(f);
        for (size_t p = 0; p < run.pixels; ++p) acc[p] += static_cast<double>(valueAt<B>(image, p));
    }
}

template <uint32_t B>
void plainSquares(const FrameRun &run, const double *mean, double *acc) {
    for (size_t f = 0; f < run.frames; ++f) {
        const uint8_t *image = run.image(f);
        for (size_t p = 0; p < run.pixels; ++p) {
            const double d = static_cast<double>(valueAt<B>(image, p)) - mean[p];
            acc[p] += d * d;
        }
    }
}

constexpr KernelSet kPlain{plainSum<1>, plainSum<2>, plainSquares<1>, plainSquares<2>};

// ---- Groups of frames for the SIMD kernels ----------------------------------

// The SIMD kernels take a few frames at a time for each block of 8 pixels, so
// the accumulators stay in registers across them; each pixel still receives
// its values one after the other in frame order.
constexpr size_t kFrameGroup = 4;
constexpr size_t kBlock = 8;

// A group's images. Kernels take it by value: their vector stores may alias
// anything, and a local copy is the one thing they cannot touch.
template <size_t G>
struct GroupImages {
    GroupImages(const FrameRun &run, size_t frame) : pixels(run.pixels) {
        for (size_t g = 0; g < G; ++g) image[g] = run.image(frame + g);
    }
    const uint8_t *image[G];
    size_t pixels;
    // Pixels covered by whole blocks; the rest go value by value.
    size_t blockPixels() const { return pixels - pixels % kBlock; }
};

// Frames [begin, end) of the run in groups of kFrameGroup, then one by one:
// Kernel<B, G>::add(group, args...).
template <template <uint32_t, size_t> class Kernel, uint32_t B, typename... Args>
void walkGroups(const FrameRun &run, size_t begin, size_t end, Args... args) {
    size_t f = begin;
    for (; f + kFrameGroup <= end; f += kFrameGroup) Kernel<B, kFrameGroup>::add(GroupImages<kFrameGroup>(run, f), args...);
    for (; f < end; ++f) Kernel<B, 1>::add(GroupImages<1>(run, f), args...);
}

// Sums in integers. Every value is an integer below 2^16 and a snap holds
// fewer than 2^28 values, so every partial sum of a pixel is an integer below
// 2^53: each double addition of the frame-by-frame walk is exact, and the
// integer sum converted to double is that walk's result bit for bit. 32-bit
// sums take up to 65536 frames (65536 x 65535 < 2^32) before they are added
// into the double accumulators.
constexpr size_t kMaxIntegerPixels = 2048;  // the full array
constexpr size_t kFramesPerIntegerBlock = 65536;

template <uint32_t B, size_t G>
void plainIntegerTail(const GroupImages<G> &group, uint32_t *sums) {
    for (size_t g = 0; g < G; ++g) {
        for (size_t p = group.blockPixels(); p < group.pixels; ++p) sums[p] += valueAt<B>(group.image[g], p);
    }
}

template <uint32_t B, size_t G>
void plainSquaresTail(const GroupImages<G> &group, const double *mean, double *acc) {
    for (size_t g = 0; g < G; ++g) {
        for (size_t p = group.blockPixels(); p < group.pixels; ++p) {
            const double d = static_cast<double>(valueAt<B>(group.image[g], p)) - mean[p];
            acc[p] += d * d;
        }
    }
}

template <template <uint32_t, size_t> class Kernel, uint32_t B>
void integerSum(const FrameRun &run, double *acc) {
    if (run.pixels > kMaxIntegerPixels) {
        plainSum<B>(run, acc);
        return;
    }
    std::array<uint32_t, kMaxIntegerPixels> sums;
    for (size_t block = 0; block < run.frames; block += kFramesPerIntegerBlock) {
        std::fill_n(sums.begin(), run.pixels, 0u);
        walkGroups<Kernel, B>(run, block, std::min(run.frames, block + kFramesPerIntegerBlock), sums.data());
        for (size_t p = 0; p < run.pixels; ++p) acc[p] += static_cast<double>(sums[p]);
    }
}

template <template <uint32_t, size_t> class Kernel, uint32_t B>
void groupedSquares(const FrameRun &run, const double *mean, double *acc) {
    walkGroups<Kernel, B>(run, 0, run.frames, mean, acc);
}

#if defined(__x86_64__)

inline __m128i load16(const uint8_t *p) { return _mm_loadu_si128(reinterpret_cast<const __m128i *>(p)); }
inline __m128i load8(const uint8_t *p) { return _mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)); }

// ---- SSE2 -------------------------------------------------------------------

// The 8 values of a block as two quadruples of 32-bit integers.
template <uint32_t B>
inline void sse2Ints(const uint8_t *image, size_t p, __m128i &lo, __m128i &hi) {
    const __m128i zero = _mm_setzero_si128();
    const __m128i words = B == 2 ? load16(image + 2 * p) : _mm_unpacklo_epi8(load8(image + p), zero);
    lo = _mm_unpacklo_epi16(words, zero);
    hi = _mm_unpackhi_epi16(words, zero);
}

template <uint32_t B, size_t G>
struct Sse2Sum {
    static void add(const GroupImages<G> group, uint32_t *sums) {
        const size_t blockPixels = group.blockPixels();
        for (size_t p = 0; p < blockPixels; p += kBlock) {
            __m128i *at = reinterpret_cast<__m128i *>(sums + p);
            __m128i s0 = _mm_loadu_si128(at), s1 = _mm_loadu_si128(at + 1);
            for (size_t g = 0; g < G; ++g) {
                __m128i lo, hi;
                sse2Ints<B>(group.image[g], p, lo, hi);
                s0 = _mm_add_epi32(s0, lo);
                s1 = _mm_add_epi32(s1, hi);
            }
            _mm_storeu_si128(at, s0);
            _mm_storeu_si128(at + 1, s1);
        }
        plainIntegerTail<B, G>(group, sums);
    }
};

template <uint32_t B, size_t G>
struct Sse2Squares {
    static void add(const GroupImages<G> group, const double *mean, double *acc) {
        const size_t blockPixels = group.blockPixels();
        for (size_t p = 0; p < blockPixels; p += kBlock) {
            __m128d m[4], a[4];
            for (size_t k = 0; k < 4; ++k) {
                m[k] = _mm_loadu_pd(mean + p + 2 * k);
                a[k] = _mm_loadu_pd(acc + p + 2 * k);
            }
            for (size_t g = 0; g < G; ++g) {
                __m128i lo, hi;
                sse2Ints<B>(group.image[g], p, lo, hi);
                const __m128d x[4] = {_mm_cvtepi32_pd(lo), _mm_cvtepi32_pd(_mm_shuffle_epi32(lo, 0xEE)),
                                      _mm_cvtepi32_pd(hi), _mm_cvtepi32_pd(_mm_shuffle_epi32(hi, 0xEE))};
                for (size_t k = 0; k < 4; ++k) {
                    const __m128d d = _mm_sub_pd(x[k], m[k]);
                    a[k] = _mm_add_pd(a[k], _mm_mul_pd(d, d));
                }
            }
            for (size_t k = 0; k < 4; ++k) _mm_storeu_pd(acc + p + 2 * k, a[k]);
        }
        plainSquaresTail<B, G>(group, mean, acc);
    }
};

constexpr KernelSet kSse2{integerSum<Sse2Sum, 1>, integerSum<Sse2Sum, 2>, groupedSquares<Sse2Squares, 1>,
                          groupedSquares<Sse2Squares, 2>};

// ---- AVX2 -------------------------------------------------------------------

// The 8 values of a block as 32-bit integers.
template <uint32_t B>
[[gnu::target("avx2")]] inline __m256i avx2Ints(const uint8_t *image, size_t p) {
    return B == 2 ? _mm256_cvtepu16_epi32(load16(image + 2 * p)) : _mm256_cvtepu8_epi32(load8(image + p));
}

template <uint32_t B, size_t G>
struct Avx2Sum {
    [[gnu::target("avx2")]] static void add(const GroupImages<G> group, uint32_t *sums) {
        const size_t blockPixels = group.blockPixels();
        for (size_t p = 0; p < blockPixels; p += kBlock) {
            __m256i *at = reinterpret_cast<__m256i *>(sums + p);
            __m256i sum = _mm256_loadu_si256(at);
            for (size_t g = 0; g < G; ++g) sum = _mm256_add_epi32(sum, avx2Ints<B>(group.image[g], p));
            _mm256_storeu_si256(at, sum);
        }
        plainIntegerTail<B, G>(group, sums);
    }
};

template <uint32_t B, size_t G>
struct Avx2Squares {
    [[gnu::target("avx2")]] static void add(const GroupImages<G> group, const double *mean, double *acc) {
        const size_t blockPixels = group.blockPixels();
        for (size_t p = 0; p < blockPixels; p += kBlock) {
            const __m256d m0 = _mm256_loadu_pd(mean + p), m1 = _mm256_loadu_pd(mean + p + 4);
            __m256d a0 = _mm256_loadu_pd(acc + p), a1 = _mm256_loadu_pd(acc + p + 4);
            for (size_t g = 0; g < G; ++g) {
                const __m256i ints = avx2Ints<B>(group.image[g], p);
                const __m256d d0 = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_castsi256_si128(ints)), m0);
                const __m256d d1 = _mm256_sub_pd(_mm256_cvtepi32_pd(_mm256_extracti128_si256(ints, 1)), m1);
                a0 = _mm256_add_pd(a0, _mm256_mul_pd(d0, d0));
                a1 = _mm256_add_pd(a1, _mm256_mul_pd(d1, d1));
            }
            _mm256_storeu_pd(acc + p, a0);
            _mm256_storeu_pd(acc + p + 4, a1);
        }
        plainSquaresTail<B, G>(group, mean, acc);
    }
};

constexpr KernelSet kAvx2{integerSum<Avx2Sum, 1>, integerSum<Avx2Sum, 2>, groupedSquares<Avx2Squares, 1>,
                          groupedSquares<Avx2Squares, 2>};

#else
constexpr KernelSet kSse2 = kPlain;
constexpr KernelSet kAvx2 = kPlain;
#endif

const KernelSet &kernels(StatisticsPath path) {
    if (!statisticsPathAvailable(path)) return kPlain;
    switch (path) {
        case StatisticsPath::Sse2: return kSse2;
        case StatisticsPath::Avx2: return kAvx2;
        case StatisticsPath::Plain: break;
    }
    return kPlain;
}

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

}  // namespace

bool statisticsPathAvailable(StatisticsPath path) {
#if defined(__x86_64__)
    switch (path) {
        case StatisticsPath::Plain: return true;
        case StatisticsPath::Sse2: return true;
        case StatisticsPath::Avx2: return __builtin_cpu_supports("avx2") != 0;
    }
    return false;
#else
    return path == StatisticsPath::Plain;
#endif
}

StatisticsPath fastestStatisticsPath() {
    static const StatisticsPath fastest = [] {
        for (StatisticsPath path : {StatisticsPath::Avx2, StatisticsPath::Sse2}) {
            if (statisticsPathAvailable(path)) return path;
        }
        return StatisticsPath::Plain;
    }();
    return fastest;
}

const char *statisticsPathName(StatisticsPath path) {
    constexpr std::array<const char *, 3> kNames = {"plain", "sse2", "avx2"};
    return kNames[static_cast<size_t>(path)];
}

void frameMean(const SnapView &snap, uint32_t counter, std::span<double> mean, StatisticsPath path) {
    const FrameRun run = counterRun(snap, counter, mean.size());
    if (run.first == nullptr) return;
    const double reciprocal = 1.0 / static_cast<double>(snap.frameCount);
    std::fill_n(mean.begin(), run.pixels, 0.0);
    (snap.bytesPerPixel == 2 ? kernels(path).sum16 : kernels(path).sum8)(run, mean.data());
    for (size_t p = 0; p < run.pixels; ++p) mean[p] *= reciprocal;
}

void frameDeviation(const SnapView &snap, uint32_t counter, std::span<const double> mean, std::span<double> deviation,
                    StatisticsPath path) {
    const FrameRun run = counterRun(snap, counter, std::min(mean.size(), deviation.size()));
    if (run.first == nullptr) return;
    const double factor = 1.0 / static_cast<double>(snap.frameCount - 1u);  // N - 1 in unsigned 32 bits
    std::fill_n(deviation.begin(), run.pixels, 0.0);
    (snap.bytesPerPixel == 2 ? kernels(path).squares16 : kernels(path).squares8)(run, mean.data(), deviation.data());
    for (size_t p = 0; p < run.pixels; ++p) deviation[p] = std::sqrt(factor * deviation[p]);
}

}  // namespace orvane
