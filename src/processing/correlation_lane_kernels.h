// The lane kernels, written once for a lane type `Lane` that the including
// translation unit defines:
//   Lane::kWidth  pixels per vector
//   Lane::V       kWidth doubles (a compiler vector type)
//   Lane::load16(p), Lane::load8(p)   kWidth 16-bit (little-endian) or 8-bit
//                 unsigned values at p (any alignment) as doubles
// Everything here has internal linkage: each instruction set's unit gets its
// own copy, compiled for that set alone, and no inline function of one unit
// can stand in for another's.
//
// Multi-tau, per pixel, as MultiTauCorr defines it: level 0 adds x(t) x
// x(t - 1 - j) for j = 0..15 at every sample t; level k adds b(m) x b(m - 9 -
// j) for j = 0..7 at every completed bin m of 2^k samples (b a bin's sum;
// bins and samples before the start are 0). Every bin is a sum of integers
// below 2^53, so its value does not depend on the order of the additions,
// and every product sum gets its terms in time order: the sums are those of
// the one-sample-at-a-time correlator, bit for bit.
//
// Pixels go in blocks (kBlockPixels), frames in chunks (kChunkFrames): a
// block's share of each frame is fetched once per chunk and stays in cache
// while every vector of the block takes its turn, so each cache line of the
// snap comes from memory once.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <utility>

#include "device/little_endian.h"
#include "processing/correlation_lanes.h"
#include "processing/multi_tau_correlator.h"

namespace orvane {
namespace {

constexpr size_t kBlockPixels = 256;
constexpr size_t kChunkFrames = 256;
constexpr size_t kStretchFrames = 1024;  // all pixels: 4 MiB of a full 16-bit frame, in the last-level cache
constexpr size_t kHistory = 16;       // samples (bins) a lag pass looks back
constexpr size_t kPassLags = 8;       // lags per pass: held in registers
constexpr size_t kVectorBytes = 64;   // allocation alignment

// An aligned, zeroed array of n vectors, freed with its owner.
template <class V>
class VectorArray {
  public:
    explicit VectorArray(size_t n) : count_(n) {
        const size_t bytes = (n * sizeof(V) + kVectorBytes - 1) / kVectorBytes * kVectorBytes;
        data_ = static_cast<V *>(std::aligned_alloc(kVectorBytes, bytes == 0 ? kVectorBytes : bytes));
        if (data_ != nullptr) std::memset(static_cast<void *>(data_), 0, n * sizeof(V));
    }
    ~VectorArray() { std::free(data_); }
    VectorArray(const VectorArray &) = delete;
    VectorArray &operator=(const VectorArray &) = delete;
    explicit operator bool() const { return data_ != nullptr; }
    V *get() const { return data_; }
    void clear() { std::memset(static_cast<void *>(data_), 0, count_ * sizeof(V)); }

  private:
    V *data_ = nullptr;
    size_t count_;
};

// One step of a lag pass: time t + S, the window holding the values D + j
// before it in slot (j - S) mod 8 once the newest (D before t + S) is in.
template <class V, size_t D, size_t S>
[[gnu::always_inline]] inline void lagStep(const V *s, size_t t, V (&window)[kPassLags], V (&acc)[kPassLags]) {
    window[(kPassLags - S) % kPassLags] = s[static_cast<ptrdiff_t>(t + S) - static_cast<ptrdiff_t>(D)];
    const V x = s[t + S];
#pragma GCC unroll 8
    for (size_t j = 0; j < kPassLags; ++j) acc[j] = acc[j] + x * window[(j + kPassLags - S) % kPassLags];
}

template <class V, size_t D, size_t... S>
[[gnu::always_inline]] inline void lagSteps(const V *s, size_t t, V (&window)[kPassLags], V (&acc)[kPassLags],
                                            std::index_sequence<S...>) {
    (lagStep<V, D, S>(s, t, window, acc), ...);
}

// g[j] += s[t] x s[t - D - j] for t = 0..n-1, j = 0..7, in time order; s[-16..-1]
// hold the values before the first.
template <class V, size_t D>
void lagPass(const V *s, size_t n, V *g) {
    V acc[kPassLags];
    for (size_t j = 0; j < kPassLags; ++j) acc[j] = g[j];
    size_t t = 0;
    if (n >= kPassLags) {
        // Slot j holds the value D + j before the first; slot 0 gets its
        // value (D before the first) in the first step.
        V window[kPassLags];
        window[0] = V{};
        for (size_t j = 1; j < kPassLags; ++j) window[j] = s[-static_cast<ptrdiff_t>(D + j)];
        for (; t + kPassLags <= n; t += kPassLags) lagSteps<V, D>(s, t, window, acc, std::make_index_sequence<kPassLags>());
    }
    for (; t < n; ++t) {
        const V x = s[t];
        for (size_t j = 0; j < kPassLags; ++j) acc[j] = acc[j] + x * s[static_cast<ptrdiff_t>(t) - static_cast<ptrdiff_t>(D + j)];
    }
    for (size_t j = 0; j < kPassLags; ++j) g[j] = acc[j];
}

template <class Lane>
struct MultiTauLanes {
    using V = typename Lane::V;
    static constexpr size_t W = Lane::kWidth;
    static constexpr size_t kBlockVectors = kBlockPixels / W;

    static V load(const uint8_t *values, uint32_t bytes) { return bytes == 2 ? Lane::load16(values) : Lane::load8(values); }

    struct Work {
        size_t levels, channels, perVector, rowBytes;
        size_t vectorStride;  // bytes from one staged frame row to the next
        size_t prefetchEnd;   // frames of the current stretch: the next chunk's rows are fetched ahead up to here
        V *state;        // per block, per vector: the sums, each level's last 16 samples or bins, its half-built bin
        uint8_t *halfBuilt;  // per block, per level: a half-built bin waits (the same for every vector)
        V *first, *second;   // a vector's samples, then each level's bins, 16 earlier ones in front
        uint8_t *staged;     // the block's rows of one chunk's frames
    };

    // Frames [f0, f0 + n) of the block of pixels [p0, p0 + blockPixels).
    static void chunk(const CounterTraces &traces, const Work &w, size_t block, size_t p0, size_t blockPixels,
                      size_t f0, size_t n) {
        const size_t vectors = (blockPixels + W - 1) / W;
        const size_t blockBytes = blockPixels * traces.bytesPerValue;
        // The block's row of every frame of the chunk, one after the other
        // (rows past the block's last pixel count 0).
        const uint8_t *image = traces.first + f0 * traces.frameStride + p0 * traces.bytesPerValue;
        const size_t rowStride = w.vectorStride;
        for (size_t i = 0; i < n; ++i, image += traces.frameStride) {
            uint8_t *row = w.staged + i * rowStride;
            if (blockBytes == kBlockPixels * traces.bytesPerValue) {
                if (traces.bytesPerValue == 2) {
                    std::memcpy(row, image, 2 * kBlockPixels);
                } else {
                    std::memcpy(row, image, kBlockPixels);
                }
            } else {
                std::memset(row, 0, vectors * w.rowBytes);
                std::memcpy(row, image, blockBytes);
            }
        }
        uint8_t *halfBuilt = w.halfBuilt + block * kMaxCorrelatorLevels;
        bool halfBuiltAfter[kMaxCorrelatorLevels];
        for (size_t k = 0; k < w.levels; ++k) halfBuiltAfter[k] = halfBuilt[k] != 0;
        for (size_t v = 0; v < vectors; ++v) {
            V *g = w.state + (block * kBlockVectors + v) * w.perVector;
            V *history = g + w.channels;
            V *pending = history + w.levels * kHistory;
            // This block's rows of the next chunk, on their way while this one is
            // computed, a slice of frames per vector.
            const size_t slice = (kChunkFrames + vectors - 1) / vectors;
            for (size_t i = f0 + n + v * slice; i < f0 + n + (v + 1) * slice && i < w.prefetchEnd; ++i) {
                const uint8_t *ahead = traces.first + i * traces.frameStride + p0 * traces.bytesPerValue;
                for (size_t b = 0; b < blockBytes + 64; b += 64) __builtin_prefetch(ahead + b);
            }
            V *seq = w.first;
            std::memcpy(static_cast<void *>(seq), history, kHistory * sizeof(V));
            const uint8_t *values = w.staged + v * w.rowBytes;
            for (size_t i = 0; i < n; ++i) seq[kHistory + i] = load(values + i * rowStride, traces.bytesPerValue);
            lagPass<V, 1>(seq + kHistory, n, g);
            lagPass<V, 9>(seq + kHistory, n, g + kPassLags);
            std::memcpy(static_cast<void *>(history), seq + n, kHistory * sizeof(V));
            size_t count = n;
            for (size_t k = 1; k < w.levels && count > 0; ++k) {
                V *next = seq == w.first ? w.second : w.first;
                V *levelHistory = history + k * kHistory;
                std::memcpy(static_cast<void *>(next), levelHistory, kHistory * sizeof(V));
                bool waiting = halfBuilt[k] != 0;
                V half = pending[k];
                size_t bins = 0;
                for (size_t i = 0; i < count; ++i) {
                    const V b = seq[kHistory + i];
                    if (waiting) {
                        next[kHistory + bins++] = half + b;
                    } else {
                        half = b;
                    }
                    waiting = !waiting;
                }
                pending[k] = half;
                halfBuiltAfter[k] = waiting;
                lagPass<V, 9>(next + kHistory, bins, g + kLevel0Channels + kLevelChannels * (k - 1));
                std::memcpy(static_cast<void *>(levelHistory), next + bins, kHistory * sizeof(V));
                seq = next;
                count = bins;
            }
        }
        // Every vector saw the same samples, so its levels moved on alike.
        for (size_t k = 0; k < w.levels; ++k) halfBuilt[k] = halfBuiltAfter[k] ? 1 : 0;
    }

    static bool sums(const CounterTraces &traces, int32_t levelCount, double *out) {
        Work w;
        w.levels = static_cast<size_t>(levelCount);
        w.channels = multiTauChannelCount(levelCount);
        w.perVector = w.channels + w.levels * kHistory + w.levels;
        w.rowBytes = W * traces.bytesPerValue;
        // A block row and a line more: consecutive rows fall into different cache sets.
        w.vectorStride = kBlockPixels * traces.bytesPerValue + 64;
        const size_t blocks = (traces.pixels + kBlockPixels - 1) / kBlockPixels;
        VectorArray<V> state(blocks * kBlockVectors * w.perVector);
        VectorArray<V> flags((blocks * kMaxCorrelatorLevels + sizeof(V) - 1) / sizeof(V));
        VectorArray<V> first(kHistory + kChunkFrames), second(kHistory + kChunkFrames);
        VectorArray<V> staging((kChunkFrames * w.vectorStride + sizeof(V) - 1) / sizeof(V));
        if (!state || !flags || !first || !second || !staging) return false;
        w.state = state.get();
        w.halfBuilt = reinterpret_cast<uint8_t *>(flags.get());
        w.first = first.get();
        w.second = second.get();
        w.staged = reinterpret_cast<uint8_t *>(staging.get());

        // A stretch of frames for all pixels at a time: its pages are read
        // front to back (the memory streams them) before every block takes
        // its chunks from the cache.
        for (size_t s0 = 0; s0 < traces.frames; s0 += kStretchFrames) {
            const size_t stretch = traces.frames - s0 < kStretchFrames ? traces.frames - s0 : kStretchFrames;
            touch(traces, s0, stretch);
            w.prefetchEnd = s0 + stretch;
            for (size_t block = 0; block < blocks; ++block) {
                const size_t p0 = block * kBlockPixels;
                const size_t blockPixels = traces.pixels - p0 < kBlockPixels ? traces.pixels - p0 : kBlockPixels;
                for (size_t f0 = s0; f0 < s0 + stretch; f0 += kChunkFrames) {
                    const size_t n = s0 + stretch - f0 < kChunkFrames ? s0 + stretch - f0 : kChunkFrames;
                    chunk(traces, w, block, p0, blockPixels, f0, n);
                }
            }
        }
        for (size_t p = 0; p < traces.pixels; ++p) {
            const V *g = w.state + (p / W) * w.perVector;  // blocks hold whole vectors: vector p / W overall
            double *curve = out + p * w.channels;
            for (size_t i = 0; i < w.channels; ++i) curve[i] = g[i][p % W];
        }
        return true;
    }

    // Reads one byte of every cache line the frames' images of the traces cover.
    static void touch(const CounterTraces &traces, size_t f0, size_t n) {
        const size_t imageBytes = size_t{traces.pixels} * traces.bytesPerValue;
        uint8_t sink = 0;
        for (size_t i = f0; i < f0 + n; ++i) {
            const uint8_t *image = traces.first + i * traces.frameStride;
            for (size_t b = 0; b < imageBytes; b += 64) sink = static_cast<uint8_t>(sink + image[b]);
            sink = static_cast<uint8_t>(sink + image[imageBytes - 1]);
        }
        asm volatile("" : : "r"(sink));
    }
};


// ---- FFT autocorrelation, one pixel per lane ---------------------------------
//
// The packed real transform of fft_correlation.h, operation by operation, on
// vectors whose lanes are pixels: the twiddle factors come from the same
// recurrences (tabulated once per call), every butterfly and every untangling
// step gets the same operands in the same order, so every lane's result is
// the one-pixel transform's to the bit. Only the order in which independent
// butterflies run changes: three stages at a time on eight points held in
// registers, the first stages block by block while the block sits in the
// level-2 cache.

constexpr size_t kFftBlockPoints = 4096;  // complex points whose early stages run together

// The twiddle factors of one direction: for each stage of the complex
// transform (h = 1, 2, 4, ... points apart) h pairs (wr, wi) from the
// stage's recurrence, then the real transform's untangling pairs.
struct FftTwiddles {
    double *stage;     // stage with h points apart: entries 2 (h - 1) .. 2 (2 h - 1) - 1
    double *untangle;  // step i (2 .. n/4): entries 2 (i - 2), 2 (i - 2) + 1
};

inline void tabulate(FftTwiddles t, size_t n, int32_t isign) {
    constexpr double kTwoPi = 6.28318530717959;
    constexpr double kPi = 3.141592653589793;
    for (size_t mmax = 2; n > mmax; mmax <<= 1) {
        const double theta = isign * (kTwoPi / static_cast<double>(mmax));
        double wtemp = std::sin(0.5 * theta);
        const double wpr = -2.0 * wtemp * wtemp;
        const double wpi = std::sin(theta);
        double wr = 1.0, wi = 0.0;
        double *out = t.stage + 2 * (mmax / 2 - 1);
        for (size_t q = 0; q < mmax / 2; ++q) {
            out[2 * q] = wr;
            out[2 * q + 1] = wi;
            wtemp = wr;
            wr = wtemp * wpr - wi * wpi + wr;
            wi = wi * wpr + wtemp * wpi + wi;
        }
    }
    double theta = kPi / static_cast<double>(n >> 1);
    if (isign != 1) theta = -theta;
    double wtemp = std::sin(0.5 * theta);
    const double wpr = -2.0 * wtemp * wtemp;
    const double wpi = std::sin(theta);
    double wr = 1.0 + wpr;
    double wi = wpi;
    for (size_t i = 2; i <= (n >> 2); ++i) {
        t.untangle[2 * (i - 2)] = wr;
        t.untangle[2 * (i - 2) + 1] = wi;
        wtemp = wr;
        wr = wtemp * wpr - wi * wpi + wr;
        wi = wi * wpr + wtemp * wpi + wi;
    }
}

template <class Lane>
struct FftLanes {
    using V = typename Lane::V;
    static constexpr size_t W = Lane::kWidth;

    // One butterfly of the complex transform: points a (lower) and b, twiddle (wr, wi).
    [[gnu::always_inline]] static void butterfly(V &ar, V &ai, V &br, V &bi, double wr, double wi) {
        const V tempr = wr * br - wi * bi;
        const V tempi = wr * bi + wi * br;
        br = ar - tempr;
        bi = ai - tempi;
        ar += tempr;
        ai += tempi;
    }

    // Stages s .. s + r - 1 (r <= 3) on the 2^r points base + t 2^s, base's
    // offset within its stage-s group being o.
    static void points(V *d, size_t base, size_t s, size_t r, size_t o, const double *stageTwiddles) {
        const size_t h = size_t{1} << s;
        const size_t count = size_t{1} << r;
        V re[8], im[8];
        for (size_t t = 0; t < count; ++t) {
            re[t] = d[2 * (base + t * h)];
            im[t] = d[2 * (base + t * h) + 1];
        }
        for (size_t level = 0; level < r; ++level) {
            const size_t span = size_t{1} << level;  // points apart in t
            const size_t hh = h << level;            // points apart in the array
            const double *tw = stageTwiddles + 2 * (hh - 1);
            for (size_t t = 0; t < count; ++t) {
                if ((t & span) != 0) continue;
                const size_t q = o + (t & (span - 1)) * h;
                butterfly(re[t], im[t], re[t + span], im[t + span], tw[2 * q], tw[2 * q + 1]);
            }
        }
        for (size_t t = 0; t < count; ++t) {
            d[2 * (base + t * h)] = re[t];
            d[2 * (base + t * h) + 1] = im[t];
        }
    }

    // Stages [first, last) on the points [begin, end) (whole groups of 2^last).
    static void stages(V *d, size_t begin, size_t end, size_t first, size_t last, const double *tw) {
        for (size_t s = first; s < last; s += 3) {
            const size_t r = last - s < 3 ? last - s : 3;
            const size_t h = size_t{1} << s;
            const size_t group = h << r;
            for (size_t g = begin; g < end; g += group) {
                for (size_t o = 0; o < h; ++o) points(d, g + o, s, r, o, tw);
            }
        }
    }

    // The butterflies of the complex transform of `points` points (bit-reversed already).
    static void butterflies(V *d, size_t points, const double *tw) {
        size_t stageCount = 0;
        while ((size_t{1} << stageCount) < points) ++stageCount;
        const size_t blockStages = stageCount < 12 ? stageCount : 12;  // 2^12 = kFftBlockPoints
        const size_t block = size_t{1} << blockStages;
        for (size_t b = 0; b < points; b += block) stages(d, b, b + block, 0, blockStages, tw);
        stages(d, 0, points, blockStages, stageCount, tw);
    }

    // One step of the real transform's untangling loop: the frequencies at
    // elements i1, i1 + 1 and i3, i3 + 1, twiddle w, c2 -0.5 forward, +0.5 inverse.
    [[gnu::always_inline]] static void untangle(V *d, size_t i1, size_t i3, const double *w, double c2) {
        const size_t i2 = i1 + 1, i4 = i3 + 1;
        const double wr = w[0], wi = w[1], c1 = 0.5;
        const V h1r = c1 * (d[i1] + d[i3]);
        const V h1i = c1 * (d[i2] - d[i4]);
        const V h2r = -c2 * (d[i2] + d[i4]);
        const V h2i = c2 * (d[i1] - d[i3]);
        d[i1] = h1r + wr * h2r - wi * h2i;
        d[i2] = h1i + wr * h2i + wi * h2r;
        d[i3] = h1r - wr * h2r + wi * h2i;
        d[i4] = -h1i + wr * h2i + wi * h2r;
    }

    // The power of the frequency at elements k, k + 1, times s.
    [[gnu::always_inline]] static void power(V *d, size_t k, double s) {
        const V re = d[k], im = d[k + 1];
        d[k] = (re * re + im * im) * s;
        d[k + 1] = V{};
    }

    static size_t reversed(size_t c, size_t bits) {
        size_t r = 0;
        for (size_t k = 0; k < bits; ++k, c >>= 1) r = r << 1 | (c & 1);
        return r;
    }

    // The circular autocorrelations of W pixels' first n frames; the lanes
    // past `valid` carry zeros. curves: lags values per pixel, ac / scale.
    static void batch(const CounterTraces &traces, size_t p, size_t valid, size_t n, size_t lags,
                      const double *average, double *curves, V *d, V *e, const FftTwiddles &forward,
                      const FftTwiddles &inverse, const size_t *reverse) {
        const size_t points = n / 2;
        // Load: complex point c = frames 2c, 2c + 1, at its bit-reversed place.
        const uint8_t *image = traces.first + p * traces.bytesPerValue;
        for (size_t c = 0; c < points; ++c) {
            const size_t at = 2 * reverse[c];
            for (size_t k = 0; k < 2; ++k, image += traces.frameStride) {
                V v;
                if (valid >= W) {
                    v = traces.bytesPerValue == 2 ? Lane::load16(image) : Lane::load8(image);
                } else {
                    v = V{};
                    for (size_t i = 0; i < valid; ++i) {
                        const uint8_t *x = image + i * traces.bytesPerValue;
                        v[i] = traces.bytesPerValue == 2 ? loadLittleEndian<uint16_t>(x) : x[0];
                    }
                }
                d[at + k] = v;
            }
        }
        butterflies(d, points, forward.stage);
        // Untangle forward, power spectrum, untangle inverse: the steps of one
        // index pair touch only its four elements.
        const double s = 2.0 / static_cast<double>(n);
        const size_t np3 = n + 3;
        for (size_t i = 2; i <= (n >> 2); ++i) {
            const size_t i1 = i + i - 2, i3 = np3 - (i + i) - 1;  // 0-based
            untangle(d, i1, i3, forward.untangle + 2 * (i - 2), -0.5);
            power(d, i1, s);
            power(d, i3, s);
            untangle(d, i1, i3, inverse.untangle + 2 * (i - 2), 0.5);
        }
        // The middle frequency n/4 (elements n/2, n/2 + 1) takes part in no
        // untangling pair, only in the power step.
        if (n >= 4) power(d, n / 2, s);
        {
            const V h1r = d[0];
            V d0 = h1r + d[1], d1 = h1r - d[1];  // forward ends
            d0 = d0 * d0 * s;
            d1 = d1 * d1 * s;
            const double c1 = 0.5;
            d[0] = c1 * (d0 + d1);
            d[1] = c1 * (d0 - d1);
        }
        // Inverse complex transform: bit reversal into e, then the butterflies.
        for (size_t c = 0; c < points; ++c) {
            e[2 * reverse[c]] = d[2 * c];
            e[2 * reverse[c] + 1] = d[2 * c + 1];
        }
        butterflies(e, points, inverse.stage);
        for (size_t lane = 0; lane < W && lane < valid; ++lane) {
            const double scale = average[p + lane] * average[p + lane] * static_cast<double>(n);
            double *curve = curves + (p + lane) * lags;
            for (size_t j = 0; j < lags; ++j) curve[j] = e[j][lane] / scale;
        }
    }

    static bool image(const CounterTraces &traces, uint32_t M, uint32_t lagCount, const double *average,
                      double *curves) {
        const size_t n = M, points = n / 2;
        VectorArray<V> d(n), e(n);
        VectorArray<V> tables((4 * n + sizeof(V) / 8 - 1) / (sizeof(V) / 8) + 1);
        VectorArray<V> order((points * sizeof(size_t) + sizeof(V) - 1) / sizeof(V) + 1);
        if (!d || !e || !tables || !order) return false;
        auto *table = reinterpret_cast<double *>(tables.get());
        const FftTwiddles forward{table, table + 2 * n}, inverse{table + n, table + 2 * n + n / 2};
        tabulate(forward, n, 1);
        tabulate(inverse, n, -1);
        auto *reverse = reinterpret_cast<size_t *>(order.get());
        size_t bits = 0;
        while ((size_t{1} << bits) < points) ++bits;
        for (size_t c = 0; c < points; ++c) reverse[c] = reversed(c, bits);
        for (size_t p = 0; p < traces.pixels; p += W) {
            batch(traces, p, traces.pixels - p, n, lagCount, average, curves, d.get(), e.get(), forward, inverse, reverse);
        }
        return true;
    }
};

template <class Lane>
constexpr LaneKernels laneKernelsOf() {
    return {MultiTauLanes<Lane>::sums, FftLanes<Lane>::image};
}

}  // namespace
}  // namespace orvane
