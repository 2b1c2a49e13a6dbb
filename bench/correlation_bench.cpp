// Correlation imaging of a full snap: 2048 pixels x 65536 16-bit frames
// (256 MiB; a Debug build takes 4096 frames).
//
// Multi-tau, 12 levels, on the fastest lane path, beside two references in
// the same iterations: the compute limit, a loop of as many multiplications
// and additions (separate, as the curves need them: no fused multiply-add) on
// vectors of the same width, its operands in registers and L1; and the
// pixel-by-pixel pass through MultiTauCorr (Release only: seconds per run).
// FRAMES=N in the environment changes the frame count (Release), NOPLAIN=1
// leaves the pixel-by-pixel pass out.
#include <benchmark/benchmark.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

#include "orvane.h"
#include "paired_timing.h"
#include "processing/correlation_imaging.h"
#include "processing/multi_tau_correlator.h"
#include "support/offline_handle.h"

namespace orvane {
namespace {

constexpr uint32_t kPixels = 2048;
#if defined(NDEBUG)
const uint32_t kFrames = std::getenv("FRAMES") ? static_cast<uint32_t>(std::atoi(std::getenv("FRAMES"))) : 65536;
#else
const uint32_t kFrames = 4096;
#endif
constexpr int32_t kLevels = 12;

// A 16-bit snap of counts (a handle owns its frame buffer).
struct Snap {
    Snap() {
        uint8_t *frames = handle->deviceRecord->frameBuffer.get();
        frames[0] = 16;
        uint64_t state = 0x9E3779B97F4A7C15ull;
        for (size_t i = 1; i <= size_t{kPixels} * kFrames * 2; i += 2) {
            state ^= state << 13, state ^= state >> 7, state ^= state << 17;
            const uint32_t count = static_cast<uint32_t>(state >> 40) % 200;
            frames[i] = static_cast<uint8_t>(count);
            frames[i + 1] = static_cast<uint8_t>(count >> 8);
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
double computeLimit(CorrelationPath path, uint64_t products) {
    switch (path) {
#if defined(__x86_64__)
        case CorrelationPath::Lanes8: return multiplyAdd8(products);
        case CorrelationPath::Lanes4: return multiplyAdd4(products);
#endif
        default: return multiplyAdd2(products);
    }
}

void BM_MultiTauImaging(benchmark::State &state) {
    Snap &s = snap();
    const CorrelationPath path = fastestCorrelationPath();
    CorrChannels *correlator = ConstrCorrChannels(kLevels);
    const size_t lags = multiTauChannelCount(kLevels);
    std::vector<double> curves(kPixels * lags), tau(lags), plainCurves(kPixels * lags);
    const uint64_t products = kPixels * multiTauProducts(kFrames, kLevels);
    std::vector<bench::Reference> references{
        {"compute_limit", [&] { benchmark::DoNotOptimize(computeLimit(path, products)); }}};
#if defined(NDEBUG)
    if (!std::getenv("NOPLAIN")) references.push_back({"per_pixel", [&] {
                              multiTauImage(s.traces, *correlator, s.average, 1e-5, plainCurves.data(), tau.data(),
                                            CorrelationPath::Plain);
                              benchmark::DoNotOptimize(plainCurves.data());
                          }});
#endif
    bench::runCompared(
        state, int64_t{kPixels} * kFrames * 2,
        [&] {
            multiTauImage(s.traces, *correlator, s.average, 1e-5, curves.data(), tau.data(), path);
            benchmark::DoNotOptimize(curves.data());
        },
        references);
    state.SetLabel(correlationPathName(path));
    state.counters["products_per_ns"] =
        benchmark::Counter(static_cast<double>(products) * static_cast<double>(state.iterations()),
                           benchmark::Counter::kIsRate);
    DestrCorrChannels(correlator);
}
BENCHMARK(BM_MultiTauImaging)->Unit(benchmark::kMillisecond)->UseManualTime()->Iterations(3);

}  // namespace
}  // namespace orvane
