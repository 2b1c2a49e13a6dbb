// Resident memory an open camera costs: the 256 MiB frame buffer is allocated
// zeroed without touching its pages, so OrvaneConstr should add well under
// 16 MiB. Runs on the in-process virtual camera with the recording clock, so
// the protocol waits cost no time here: the benchmark's time is the host's
// work alone, and the counter "protocol_waits_s" is the sum of the waits each
// open makes (what it adds on a real camera, beside the host time). The
// reference beside it allocates the same buffer and writes it, which is what
// the open would cost if it touched the buffer.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "bench_context.h"
#include "device/allocation.h"
#include "device/device_record.h"
#include "orvane.h"
#include "quiet_stdout.h"
#include "support/in_process_camera.h"

namespace {

constexpr double kMiB = 1024.0 * 1024.0;

// Current resident set size in bytes (second field of /proc/self/statm).
double residentBytes() {
    std::FILE *statm = std::fopen("/proc/self/statm", "r");
    if (statm == nullptr) return 0.0;
    long pages = 0, resident = 0;
    const int read = std::fscanf(statm, "%ld %ld", &pages, &resident);
    std::fclose(statm);
    return read == 2 ? static_cast<double>(resident) * static_cast<double>(sysconf(_SC_PAGESIZE)) : 0.0;
}

void BM_ConstrResidentGrowth(benchmark::State &state) {
    orvane::test::InProcessCamera camera;
    VirtualCamera_SetTraceEnabled(0);
    orvane::bench::QuietStdout quiet;
    double worst = 0.0;
    double first = -1.0;
    double waitedMicroseconds = 0.0;
    for (auto _ : state) {
        CameraHandle *handle = nullptr;
        const double before = residentBytes();
        const uint64_t clockBefore = camera.nowMicroseconds();
        const int32_t status = OrvaneConstr(&handle, 0, "");
        waitedMicroseconds += static_cast<double>(camera.nowMicroseconds() - clockBefore);
        const double growth = residentBytes() - before;
        if (status != STATUS_OK) {
            state.SkipWithError("OrvaneConstr failed");
            break;
        }
        if (first < 0.0) first = growth;
        if (growth > worst) worst = growth;
        OrvaneDestr(handle);
    }
    // Worst over all opens: once the C library has raised its mmap threshold
    // after a free, it may serve the 8 MiB transfer buffer from its heap and
    // clear it, which costs that much resident memory a single time.
    state.counters["resident_growth_MiB"] = worst / kMiB;
    state.counters["first_open_growth_MiB"] = std::max(first, 0.0) / kMiB;
    state.counters["budget_MiB"] = 16.0;
    state.counters["protocol_waits_s"] = waitedMicroseconds / 1e6 / static_cast<double>(state.iterations());
}
BENCHMARK(BM_ConstrResidentGrowth)->Unit(benchmark::kMillisecond);

// Reference: the frame buffer's pages once written.
void BM_TouchedFrameBufferResident(benchmark::State &state) {
    double worst = 0.0;
    for (auto _ : state) {
        const double before = residentBytes();
        auto buffer = orvane::allocateZeroed<uint8_t>(orvane::kFrameBufferBytes);
        if (!buffer) {
            state.SkipWithError("allocation failed");
            break;
        }
        std::memset(buffer.get(), 1, orvane::kFrameBufferBytes);
        benchmark::DoNotOptimize(buffer.get());
        const double growth = residentBytes() - before;
        if (growth > worst) worst = growth;
    }
    state.counters["resident_growth_MiB"] = worst / kMiB;
    state.counters["budget_MiB"] = 16.0;
}
BENCHMARK(BM_TouchedFrameBufferResident)->Unit(benchmark::kMillisecond);

}  // namespace
