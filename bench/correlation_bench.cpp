// Correlation imaging of a full snap: 2048 pixels x 65536 16-bit frames
// (256 MiB).
//
// Each on the AVX-512 lanes (NAME/avx512) and on the AVX2 lanes (NAME/avx2),
// as an AVX2 processor runs them.
//
// Multi-tau, 12 levels, beside two references in the same iterations: the
// compute limit, a loop of as many multiplications and additions (separate,
// as the curves need them: no fused multiply-add) on vectors of the same
// width, its operands in registers and L1; and the straightforward
// pixel-blocked loop a user would write, compiled for the same set: the
// correlator's steps for 32 pixels side by side (every array indexed by pixel
// last, so the compiler vectorises across the block), frame after frame; its
// sums, normalised, must be the library's curves to the bit
// (blocked_loop_same_bits). products_per_ns: the library's multiplications
// per nanosecond.
//
// FFT imaging, 1024 lags over all 65536 frames, beside FFTW (real-to-complex
// transform, power, complex-to-real: the same autocorrelations, the traces
// gathered eight pixels at a time as the lanes take them; Debian's FFTW runs
// the same SSE2 and AVX code on either processor) and the pixel-by-pixel
// transform. The counter max_relative_difference compares the lanes' curves
// with the pixel-by-pixel ones (0: the same bits), fftw_relative_difference
// FFTW's with them (largest difference over the largest value of each curve).
//
// FRAMES=N in the environment changes the frame count (Release), NOPLAIN=1
// leaves the pixel-by-pixel transform out.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include <fftw3.h>

#include "count_snap.h"
#include "orvane.h"
#include "paired_timing.h"
#include "processing/correlation_imaging.h"
#include "processing/multi_tau_correlator.h"
#include "support/offline_handle.h"

namespace orvane {
namespace {

constexpr uint32_t kPixels = bench::kSnapPixels;
const uint32_t kFrames = bench::kSnapFrames;
// A brief run or a Debug build leaves the pixel-by-pixel passes out.
const bool kPerPixel = bench::kFullRun && std::getenv("NOPLAIN") == nullptr;
constexpr int32_t kLevels = 12;

// Count i of the snap (frame i / 2048, pixel i % 2048): 0..199 from a
// splitmix64 hash of i, so bench/multipletau_time.py makes the same data.
uint32_t benchmarkCount(uint64_t i) {
    uint64_t z = (i + 1) * 0x9E3779B97F4A7C15ull;
    z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
    z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
    z ^= z >> 31;
    return static_cast<uint32_t>((z >> 40) % 200);
}

// The 16-bit snap where a snap lies, in a handle's frame buffer past the
// width byte, and its per-pixel means.
struct Snap {
    Snap() {
        average.assign(kPixels, 0.0);
        for (uint32_t f = 0; f < kFrames; ++f) {
            for (uint32_t p = 0; p < kPixels; ++p) average[p] += traces.value(f, p);
        }
        for (double &m : average) m /= kFrames;
    }
    std::unique_ptr<CameraHandle> handle = test::makeOfflineHandle();
    bench::CountSnap counts{{handle->deviceRecord->frameBuffer.get() + kSnapImagesStart,
                             handle->deviceRecord->frameBuffer.size() - kSnapImagesStart},
                            16, benchmarkCount};
    const CounterTraces &traces = counts.traces;
    std::vector<double> average;
};

Snap &snap() {
    static Snap s;
    return s;
}

// Products a multi-tau pass makes: 16 per sample at level 0, 8 per completed
// bin at each further level.
uint64_t multiTauProducts(uint64_t frames, int32_t levels) {
    uint64_t products = kLevel0Channels * frames;
    for (int32_t k = 1; k < levels; ++k) products += kLevelChannels * (frames >> k);
    return products;
}

// acc[j] = acc[j] + x * w[j] over `rounds` x 8 x 8 products: eight
// independent sums, x streaming from an L1-resident table.
template <class V>
[[gnu::always_inline]] inline double multiplyAddLoop(uint64_t rounds) {
    alignas(64) V table[64];
    for (int i = 0; i < 64; ++i) table[i] = V{} + (1.0 + i * 1e-9);
    V acc[8] = {}, w[8];
    for (int j = 0; j < 8; ++j) w[j] = V{} + (1.0 - j * 1e-9);
    for (uint64_t r = 0; r < rounds; ++r) {
        for (int i = 0; i < 8; ++i) {
            const V x = table[(r * 8 + i) & 63];
#pragma GCC unroll 8
            for (int j = 0; j < 8; ++j) acc[j] = acc[j] + x * w[j];
        }
    }
    V total = {};
    for (const V &a : acc) total = total + a;
    return total[0];
}

#if defined(__x86_64__)
[[gnu::target("avx512f")]] double multiplyAdd8(uint64_t products) {
    typedef double V __attribute__((vector_size(64)));
    return multiplyAddLoop<V>(products / (8 * 64));
}
[[gnu::target("avx2")]] double multiplyAdd4(uint64_t products) {
    typedef double V __attribute__((vector_size(32)));
    return multiplyAddLoop<V>(products / (4 * 64));
}
#endif
double multiplyAdd2(uint64_t products) {
    typedef double V __attribute__((vector_size(16)));
    return multiplyAddLoop<V>(products / (2 * 64));
}

// The compute limit on the vectors of `path`.
double computeLimit(InstructionSet path, uint64_t products) {
    switch (path) {
#if defined(__x86_64__)
        case InstructionSet::Avx512: return multiplyAdd8(products);
        case InstructionSet::Avx2: return multiplyAdd4(products);
#endif
        default: return multiplyAdd2(products);
    }
}

// The pixel-blocked loop: MultiTauCorr's steps, written once for kBlock
// pixels at a time, the level-0 delay line a ring.
constexpr size_t kBlock = 32;  // one 64-byte line of 16-bit counts
struct BlockState {
    double G[multiTauChannelCount(kLevels)][kBlock];
    double line0[kLevel0Channels][kBlock];
    double lines[kLevels][kLevelChannels][kBlock];  // level k's line at lines[k], k >= 1
    double acc[kLevels + 1][kBlock];
    double bin[kLevels][kBlock];
};

template <class Load>
[[gnu::always_inline]] inline void blockedMultiTau(const CounterTraces &traces, BlockState &w, double *sums, Load load) {
    const size_t lags = multiTauChannelCount(kLevels);
    for (uint32_t p0 = 0; p0 < traces.pixels; p0 += kBlock) {
        std::memset(&w, 0, sizeof w);
        for (uint32_t t = 0; t < traces.frames; ++t) {
            double x[kBlock];
            load(t, p0, x);
            const size_t head = t % kLevel0Channels;  // sample t's slot, now that of t - 16
            for (size_t k = 1; k < kLevels; ++k) {
                for (size_t p = 0; p < kBlock; ++p) w.bin[k][p] += x[p];
            }
            for (size_t j = 0; j < kLevel0Channels; ++j) {
                const size_t slot = (head + kLevel0Channels - 1 - j) % kLevel0Channels;  // lag j + 1
                for (size_t p = 0; p < kBlock; ++p) w.G[j][p] += x[p] * w.line0[slot][p];
            }
            for (size_t p = 0; p < kBlock; ++p) {
                w.acc[1][p] += w.line0[head][p];
                w.line0[head][p] = x[p];
            }
            for (size_t k = 1; k < kLevels; ++k) {
                if ((t + 1) % (uint32_t{1} << k) != 0) break;  // level k completes a bin every 2^k samples
                double(&line)[kLevelChannels][kBlock] = w.lines[k];
                double(&g)[kLevelChannels][kBlock] = *reinterpret_cast<double(*)[kLevelChannels][kBlock]>(
                    w.G[kLevel0Channels + kLevelChannels * (k - 1)]);
                for (size_t j = 0; j < kLevelChannels; ++j) {
                    for (size_t p = 0; p < kBlock; ++p) g[j][p] += w.bin[k][p] * line[j][p];
                }
                for (size_t p = 0; p < kBlock; ++p) w.acc[k + 1][p] += line[kLevelChannels - 1][p];
                for (size_t j = kLevelChannels - 1; j > 0; --j) {
                    for (size_t p = 0; p < kBlock; ++p) line[j][p] = line[j - 1][p];
                }
                for (size_t p = 0; p < kBlock; ++p) {
                    line[0][p] = w.acc[k][p];
                    w.acc[k][p] = 0.0;
                    w.bin[k][p] = 0.0;
                }
            }
        }
        for (size_t p = 0; p < kBlock && p0 + p < traces.pixels; ++p) {
            for (size_t i = 0; i < lags; ++i) sums[(p0 + p) * lags + i] = w.G[i][p];
        }
    }
}

// 16-bit counts of pixels p0.. of frame t (the benchmark's pixel count is a
// multiple of the block).
[[gnu::always_inline]] inline void loadBlock(const CounterTraces &traces, uint32_t t, uint32_t p0, double *x) {
    const uint8_t *at = traces.first + t * traces.frameStride + size_t{p0} * 2;
    for (size_t p = 0; p < kBlock; ++p) x[p] = static_cast<double>(loadLittleEndian<uint16_t>(at + 2 * p));
}

#if defined(__x86_64__)
[[gnu::target("avx512f")]] void blockedMultiTau8(const CounterTraces &traces, BlockState &w, double *sums) {
    blockedMultiTau(traces, w, sums, [&traces](uint32_t t, uint32_t p0, double *x) { loadBlock(traces, t, p0, x); });
}
[[gnu::target("avx2")]] void blockedMultiTau4(const CounterTraces &traces, BlockState &w, double *sums) {
    blockedMultiTau(traces, w, sums, [&traces](uint32_t t, uint32_t p0, double *x) { loadBlock(traces, t, p0, x); });
}
#endif
void blockedMultiTau2(const CounterTraces &traces, BlockState &w, double *sums) {
    blockedMultiTau(traces, w, sums, [&traces](uint32_t t, uint32_t p0, double *x) { loadBlock(traces, t, p0, x); });
}

void blockedLoop(InstructionSet path, const CounterTraces &traces, BlockState &w, double *sums) {
    switch (path) {
#if defined(__x86_64__)
        case InstructionSet::Avx512: return blockedMultiTau8(traces, w, sums);
        case InstructionSet::Avx2: return blockedMultiTau4(traces, w, sums);
#endif
        default: return blockedMultiTau2(traces, w, sums);
    }
}

// Each benchmark on each lane path, as NAME/avx512 and NAME/avx2.
void registerOnEveryPath(const char *name, void (*bench)(benchmark::State &, InstructionSet)) {
    for (const InstructionSet set : {InstructionSet::Avx512, InstructionSet::Avx2}) {
        benchmark::RegisterBenchmark((std::string(name) + "/" + instructionSetName(set)).c_str(), bench, set)
            ->Unit(benchmark::kMillisecond)
            ->UseManualTime()
            ->Iterations(3);
    }
}

void BM_MultiTauImaging(benchmark::State &state, InstructionSet wanted) {
    if (!processorRuns(wanted)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    Snap &s = snap();
    const InstructionSet path = correlationKernelSet(wanted);
    CorrChannels *correlator = ConstrCorrChannels(kLevels);
    const size_t lags = multiTauChannelCount(kLevels);
    std::vector<double> curves(kPixels * lags), tau(lags), blockedSums(kPixels * lags);
    auto blockState = std::make_unique<BlockState>();
    const uint64_t products = kPixels * multiTauProducts(kFrames, kLevels);
    const double seconds = bench::runCompared(
        state, int64_t{kPixels} * kFrames * 2,
        [&] {
            multiTauImage(s.traces, *correlator, s.average, 1e-5, curves.data(), tau.data(), path);
            benchmark::DoNotOptimize(curves.data());
        },
        {{"compute_limit", [&] { benchmark::DoNotOptimize(computeLimit(path, products)); }},
         {"blocked_loop", [&] {
              blockedLoop(path, s.traces, *blockState, blockedSums.data());
              benchmark::DoNotOptimize(blockedSums.data());
          }}});
    // The loop does the same arithmetic: normalised, its sums are the curves.
    for (uint32_t p = 0; p < kPixels; ++p) {
        normalizeMultiTau({blockedSums.data() + p * lags, lags}, kLevels, tau.data(), kFrames,
                          s.average[p] * s.average[p], 1e-5);
    }
    state.counters["blocked_loop_same_bits"] = blockedSums == curves ? 1 : 0;
    state.SetLabel(instructionSetName(path));
    state.counters["products_per_ns"] =
        static_cast<double>(products) * static_cast<double>(state.iterations()) / (seconds * 1e9);
    DestrCorrChannels(correlator);
}
const bool kMultiTauRegistered = (registerOnEveryPath("BM_MultiTauImaging", BM_MultiTauImaging), true);

constexpr uint32_t kFftLags = 1024;

// The autocorrelations by FFTW, in the curves' normalisation.
class FftwAutocorrelation {
  public:
    explicit FftwAutocorrelation(uint32_t n) : n_(n) {
        for (auto &b : in_) b = fftw_alloc_real(n);
        spectrum_ = fftw_alloc_complex(n / 2 + 1);
        forward_ = fftw_plan_dft_r2c_1d(static_cast<int>(n), in_[0], spectrum_, FFTW_MEASURE);
        backward_ = fftw_plan_dft_c2r_1d(static_cast<int>(n), spectrum_, in_[0], FFTW_MEASURE);
    }
    ~FftwAutocorrelation() {
        fftw_destroy_plan(forward_);
        fftw_destroy_plan(backward_);
        for (auto &b : in_) fftw_free(b);
        fftw_free(spectrum_);
    }
    void run(const CounterTraces &traces, const std::vector<double> &average, double *curves) {
        for (uint32_t p0 = 0; p0 < traces.pixels; p0 += kBatch) {
            for (uint32_t f = 0; f < n_; ++f) {
                for (uint32_t k = 0; k < kBatch; ++k) in_[k][f] = traces.value(f, p0 + k);
            }
            for (uint32_t k = 0; k < kBatch; ++k) {
                fftw_execute_dft_r2c(forward_, in_[k], spectrum_);
                for (uint32_t j = 0; j <= n_ / 2; ++j) {
                    const double re = spectrum_[j][0], im = spectrum_[j][1];
                    spectrum_[j][0] = re * re + im * im;
                    spectrum_[j][1] = 0.0;
                }
                fftw_execute_dft_c2r(backward_, spectrum_, in_[k]);
                // FFTW's inverse is n times the true one: the plain sum is in_ / n.
                const double scale = average[p0 + k] * average[p0 + k] * n_ * n_;
                for (uint32_t j = 0; j < kFftLags; ++j) curves[(p0 + k) * kFftLags + j] = in_[k][j] / scale;
            }
        }
    }

  private:
    static constexpr uint32_t kBatch = 8;
    uint32_t n_;
    double *in_[kBatch];
    fftw_complex *spectrum_;
    fftw_plan forward_, backward_;
};

double largestRelativeDifference(const std::vector<double> &a, const std::vector<double> &b) {
    double worst = 0;
    for (size_t p = 0; p < a.size() / kFftLags; ++p) {
        double largest = 0, difference = 0;
        for (size_t j = 0; j < kFftLags; ++j) {
            largest = std::max(largest, std::abs(b[p * kFftLags + j]));
            difference = std::max(difference, std::abs(a[p * kFftLags + j] - b[p * kFftLags + j]));
        }
        if (largest > 0) worst = std::max(worst, difference / largest);
    }
    return worst;
}

void BM_FftImaging(benchmark::State &state, InstructionSet wanted) {
    if (!processorRuns(wanted)) {
        state.SkipWithError("path not available on this processor");
        return;
    }
    Snap &s = snap();
    const InstructionSet path = correlationKernelSet(wanted);
    std::vector<double> curves(size_t{kPixels} * kFftLags), fftw(curves.size()), plain(curves.size()), tau(kFftLags);
    FftwAutocorrelation reference(kFrames);
    std::vector<bench::Reference> references{{"fftw", [&] {
                                                  reference.run(s.traces, s.average, fftw.data());
                                                  benchmark::DoNotOptimize(fftw.data());
                                              }}};
    if (kPerPixel) {
        references.push_back({"per_pixel", [&] {
                                  fftImage(s.traces, kFrames, kFftLags, s.average, 1e-5, plain.data(), tau.data(),
                                           InstructionSet::Plain);
                                  benchmark::DoNotOptimize(plain.data());
                              }});
    }
    bench::runCompared(
        state, int64_t{kPixels} * kFrames * 2,
        [&] {
            fftImage(s.traces, kFrames, kFftLags, s.average, 1e-5, curves.data(), tau.data(), path);
            benchmark::DoNotOptimize(curves.data());
        },
        references);
    state.SetLabel(instructionSetName(path));
    if (kPerPixel) state.counters["max_relative_difference"] = largestRelativeDifference(curves, plain);
    state.counters["fftw_relative_difference"] = largestRelativeDifference(fftw, curves);
}
const bool kFftRegistered = (registerOnEveryPath("BM_FftImaging", BM_FftImaging), true);

}  // namespace
}  // namespace orvane
