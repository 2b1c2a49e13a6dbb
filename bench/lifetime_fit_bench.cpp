// The maximum-likelihood lifetime map of 2048 pixels x 64 gate positions on
// one core (goal: under 10 ms), and the rapid estimate of the same scan.
// The scan: positions 10 bins apart from the pulse on, a gate of 50 %, Poisson
// counts of A exp(-s / tau) + B with A = 1000, B = 10 and lifetimes of 1 to
// 4 ns across the image, as the virtual camera's lifetimes scene gives after
// 100 frames. bench/lifetime_fit_time.py times scipy on the same fits.
// The fits are scalar double arithmetic (no vector path), one thread.
#include <benchmark/benchmark.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <random>
#include <vector>

#include "processing/gate_scan.h"
#include "processing/lifetime_fit.h"

namespace orvane {
namespace {

constexpr uint32_t kSteps = 64;
constexpr uint32_t kRows = 64, kColumns = 32;
constexpr size_t kPixels = size_t{kRows} * kColumns;

// Lifetime of pixel p in bins: 1 to 4 ns across the image.
double benchLifetimeBins(size_t p) { return (1.0 + 3.0 * static_cast<double>(p) / (kPixels - 1)) / kGateBinNs; }

struct BenchScan {
    std::vector<double> positions, counts;
    GateScan scan;
    BenchScan() : positions(kSteps), counts(kSteps * kPixels) {
        for (uint32_t k = 0; k < kSteps; ++k) positions[k] = 10.0 * k;
        std::mt19937_64 random(2048);
        for (size_t p = 0; p < kPixels; ++p)
            for (uint32_t k = 0; k < kSteps; ++k) {
                const double mean = 1000 * std::exp(-positions[k] / benchLifetimeBins(p)) + 10;
                counts[k * kPixels + p] = std::poisson_distribution<int>(mean)(random);
            }
        scan = {counts, positions, kRows, kColumns, 500};
    }
};

const BenchScan &benchScan() {
    static const BenchScan scan;
    return scan;
}

void mapBench(benchmark::State &state, bool fit) {
    const GateScan &scan = benchScan().scan;
    LifetimeOptions options;
    options.window = {0, kSteps - 1};
    options.threads = 1;
    std::vector<double> lifetime(kPixels), error(kPixels), amplitude(kPixels), background(kPixels), chi(kPixels),
        rapid(kPixels);
    std::vector<uint32_t> flags(kPixels);
    const LifetimeMaps maps{lifetime, error, amplitude, background, chi, rapid, flags};
    for (auto _ : state) {
        lifetimeMaps(scan, options, maps, fit);
        benchmark::DoNotOptimize(lifetime.data());
        benchmark::ClobberMemory();
    }
    size_t bad = 0;
    for (size_t p = 0; p < kPixels; ++p) {
        if (flags[p] != 0 && std::getenv("ORVANE_BENCH_SHOW_FLAGGED") != nullptr)
            std::fprintf(stderr, "pixel %zu flag %u tau %g\n", p, flags[p], benchLifetimeBins(p));
        bad += flags[p] != 0;
    }
    state.counters["pixels_per_s"] = benchmark::Counter(static_cast<double>(kPixels), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["flagged"] = static_cast<double>(bad);
    state.SetLabel("scalar doubles, 1 thread, 2048 pixels x 64 positions");
}

// The processor's name and the path taken, in the context the run prints
// beside the cache sizes.
const bool kContext = [] {
    std::string model = "unknown";
    std::ifstream cpuinfo("/proc/cpuinfo");
    for (std::string line; std::getline(cpuinfo, line);) {
        if (line.rfind("model name", 0) == 0) {
            model = line.substr(line.find(':') + 2);
            break;
        }
    }
    benchmark::AddCustomContext("cpu", model);
    benchmark::AddCustomContext("vector_path", "none: scalar doubles, the same on SSE2, AVX2 and AVX-512 machines");
    return true;
}();

void BM_LifetimeFitMap(benchmark::State &state) { mapBench(state, true); }
void BM_LifetimeRapidMap(benchmark::State &state) { mapBench(state, false); }

BENCHMARK(BM_LifetimeFitMap)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LifetimeRapidMap)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace orvane
