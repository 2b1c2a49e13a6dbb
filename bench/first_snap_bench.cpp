// The first snap after an open and the one after it, on the virtual camera at
// a 400 MB/s link on the real clock: a 16-bit full-array burst of 32768
// frames (128 MiB, 16 transfers of 8 MiB). The open runs on the recording
// clock (its protocol waits take no time here); the snaps run on the real
// clock. Each snap is armed and left until the camera has recorded the whole
// burst, so OrvaneSnapAcquire times the readout alone: the counters
// "first_link_fraction" and "second_link_fraction" are the time the link
// needs for the bytes over the time the readout took (1: the library keeps
// the link busy all the time). The arming faults in the pages the readout
// will write, which on the first snap moves the kernel's page zeroing out
// of the readout into OrvaneSnapPrepare: "first_prepare_ms" and
// "second_prepare_ms" show what the arming costs, and "first_over_second" is
// the first snap's prepare + acquire over the second's, the whole price of
// fresh pages. "tool_over_library" adds the orvane tool's statistics pass
// over the snap to the second readout: the tool's snap beside the library's
// own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "bench_context.h"
#include "orvane.h"
#include "quiet_stdout.h"
#include "orvane/formats/statistics_table.h"
#include "support/in_process_camera.h"

namespace {

constexpr double kLinkBytesPerSecond = 400e6;
constexpr uint32_t kFrames = 32768;
constexpr uint16_t kSummed = 2;              // two summed frames: 16-bit data
constexpr uint16_t kIntegrationCycles = 1040;
constexpr double kSnapBytes = 2048.0 * 2 * kFrames;

using Clock = std::chrono::steady_clock;

struct SnapSeconds {
    double prepare = -1.0;
    double acquire = -1.0;
    bool ok() const { return prepare >= 0.0 && acquire >= 0.0; }
};

double secondsSince(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

// Arms a snap, lets the camera record it, and times the arming and the
// readout (negative on failure).
SnapSeconds timedSnap(CameraHandle *handle) {
    SnapSeconds seconds;
    auto start = Clock::now();
    if (OrvaneSnapPrepare(handle) != STATUS_OK) return seconds;
    seconds.prepare = secondsSince(start);
    const double burstSeconds = kFrames * double{kSummed} * kIntegrationCycles * 10e-9;
    std::this_thread::sleep_for(std::chrono::duration<double>(burstSeconds + 0.05));
    start = Clock::now();
    if (OrvaneSnapAcquire(handle) != STATUS_OK) return seconds;
    seconds.acquire = secondsSince(start);
    return seconds;
}

double toolStatisticsSeconds(CameraHandle *handle) {
    OrvaneSnapGeometry geometry{};
    uint8_t *data = nullptr;
    uint32_t bits = 0;
    const auto start = Clock::now();
    if (OrvaneSnapGetGeometry(handle, &geometry) != STATUS_OK ||
        OrvaneSnapGetImageBuffer(handle, &data, &bits) != STATUS_OK) {
        return -1.0;
    }
    const auto counters = orvane::tool::snapStatistics({.data = {data, static_cast<size_t>(geometry.imageBytes)},
                                                        .pixels = geometry.pixelsPerImage,
                                                        .imagesPerFrame = static_cast<uint16_t>(geometry.imagesPerFrame),
                                                        .frames = geometry.frames,
                                                        .bitsPerPixel = geometry.bitsPerPixel});
    benchmark::DoNotOptimize(counters.data());
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void BM_FirstAndSecondSnap(benchmark::State &state) {
    orvane::test::InProcessCamera camera;
    VirtualCamera_SetTraceEnabled(0);
    orvane::bench::QuietStdout quiet;
    SnapSeconds first{0.0, 0.0}, second{0.0, 0.0};
    double statistics = 0.0;
    for (auto _ : state) {
        VirtualCamera_UseManualClock(1);
        CameraHandle *handle = nullptr;
        if (OrvaneConstr(&handle, 0, "") != STATUS_OK ||
            OrvaneSetCameraPar(handle, kIntegrationCycles, kFrames, kSummed, 1, 0, 0, 0) != STATUS_OK ||
            OrvaneApplySettings(handle) != STATUS_OK) {
            state.SkipWithError("open failed");
            break;
        }
        VirtualCamera_UseManualClock(0);
        camera.setLinkBandwidth(kLinkBytesPerSecond);
        const SnapSeconds firstSnap = timedSnap(handle);
        const SnapSeconds secondSnap = timedSnap(handle);
        const double statisticsSeconds = toolStatisticsSeconds(handle);
        OrvaneDestr(handle);
        if (!firstSnap.ok() || !secondSnap.ok() || statisticsSeconds < 0) {
            state.SkipWithError("snap failed");
            break;
        }
        state.SetIterationTime(firstSnap.acquire);
        first.prepare += firstSnap.prepare;
        first.acquire += firstSnap.acquire;
        second.prepare += secondSnap.prepare;
        second.acquire += secondSnap.acquire;
        statistics += statisticsSeconds;
    }
    const auto iterations = static_cast<double>(state.iterations());
    const double linkSeconds = kSnapBytes / kLinkBytesPerSecond * iterations;
    if (first.acquire > 0.0 && second.acquire > 0.0) {
        state.counters["first_link_fraction"] = linkSeconds / first.acquire;
        state.counters["second_link_fraction"] = linkSeconds / second.acquire;
        state.counters["first_prepare_ms"] = first.prepare / iterations * 1e3;
        state.counters["second_prepare_ms"] = second.prepare / iterations * 1e3;
        state.counters["first_over_second"] = (first.prepare + first.acquire) / (second.prepare + second.acquire);
        state.counters["tool_over_library"] = (second.acquire + statistics) / second.acquire;
    }
    state.SetBytesProcessed(static_cast<int64_t>(kSnapBytes) * state.iterations());
}

BENCHMARK(BM_FirstAndSecondSnap)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
