// Correlation imaging of a full snap: 2048 pixels x 65536 16-bit frames
// (256 MiB).
//
// Multi-tau, 12 levels, on the fastest lane path, beside two references in
// the same iterations: the compute limit, a loop of as many multiplications
// and additions (separate, as the curves need them: no fused multiply-add) on
// vectors of the same width, its operands in registers and L1; and the
// pixel-by-pixel pass through MultiTauCorr.
//
// FFT imaging, 1024 lags over all 65536 frames, on the fastest lane path,
// beside FFTW (real-to-complex transform, power, complex-to-real: the same
// autocorrelations, the traces gathered eight pixels at a time as the lanes
// take them) and the pixel-by-pixel transform. The counter
// max_relative_difference compares the lanes' curves with the pixel-by-pixel
// ones (0: the same bits), fftw_relative_difference FFTW's with them
// (largest difference over the largest value of each curve).
//
// FRAMES=N in the environment changes the frame count (Release), NOPLAIN=1
// leaves the pixel-by-pixel pass out.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <algorithm>
#include <cmath>
#include <vector>

#include <fftw3.h>

#include "orvane.h"
#include "paired_timing.h"
#include "processing/correlation_imaging.h"
#include "processing/multi_tau_correlator.h"
#include "support/offline_handle.h"

namespace orvane {
namespace {

constexpr uint32_t kPixels = 2048;
// A brief run (CTest sets ORVANE_BENCH_BRIEF) or a Debug build takes 4096
// frames and leaves the pixel-by-pixel passes out.
#if defined(NDEBUG)
const bool kFullRun = std::getenv("ORVANE_BENCH_BRIEF") == nullptr;
#else
const bool kFullRun = false;
#endif
const uint32_t kFrames = !kFullRun                ? 4096
                         : std::getenv("FRAMES") ? static_cast<uint32_t>(std::atoi(std::getenv("FRAMES")))
                                                 : 65536;
const bool kPerPixel = kFullRun && std::getenv("NOPLAIN") == nullptr;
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

// A 16-bit snap of counts (a handle owns its frame buffer).
struct Snap {
    Snap() {
        uint8_t *frames = handle->deviceRecord->frameBuffer.get();
        frames[0] = 16;
        for (size_t i = 0; i < size_t{kPixels} * kFrames; ++i) {
            const uint32_t count = benchmarkCount(i);
            frames[1 + 2 * i] = static_cast<uint8_t>(count);
            frames[2 + 2 * i] = static_cast<uint8_t>(count >> 8);
        }
        handle->snapSettings.pixelCount = kPixels;
        handle->snapSettings.frameCount = kFrames;
        handle->snapSettings.counterCount = 1;
        handle->snapPixelBits = 16;
        traces = counterTraces(handle->snapView(), 1);
        average.assign(kPixels, 0.0);
        for (uint32_t f = 0; f < kFrames; ++f) {
            for (uint32_t p = 0; p < kPixels; ++p) average[p] += traces.value(f, p);
        }
        for (double &m : average) m /= kFrames;
    }
    std::unique_ptr<CameraHandle> handle = test::makeOfflineHandle();
    CounterTraces traces;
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

void BM_MultiTauImaging(benchmark::State &state) {
    Snap &s = snap();
    const InstructionSet path = correlationKernelSet(widestInstructionSet());
    CorrChannels *correlator = ConstrCorrChannels(kLevels);
    const size_t lags = multiTauChannelCount(kLevels);
    std::vector<double> curves(kPixels * lags), tau(lags), plainCurves(kPixels * lags);
    const uint64_t products = kPixels * multiTauProducts(kFrames, kLevels);
    std::vector<bench::Reference> references{
        {"compute_limit", [&] { benchmark::DoNotOptimize(computeLimit(path, products)); }}};
    if (kPerPixel) {
        references.push_back({"per_pixel", [&] {
                                  multiTauImage(s.traces, *correlator, s.average, 1e-5, plainCurves.data(),
                                                tau.data(), InstructionSet::Plain);
                                  benchmark::DoNotOptimize(plainCurves.data());
                              }});
    }
    bench::runCompared(
        state, int64_t{kPixels} * kFrames * 2,
        [&] {
            multiTauImage(s.traces, *correlator, s.average, 1e-5, curves.data(), tau.data(), path);
            benchmark::DoNotOptimize(curves.data());
        },
        references);
    state.SetLabel(instructionSetName(path));
    state.counters["products_per_ns"] =
        benchmark::Counter(static_cast<double>(products) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    DestrCorrChannels(correlator);
}
BENCHMARK(BM_MultiTauImaging)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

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

void BM_FftImaging(benchmark::State &state) {
    Snap &s = snap();
    const InstructionSet path = correlationKernelSet(widestInstructionSet());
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
BENCHMARK(BM_FftImaging)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace orvane
