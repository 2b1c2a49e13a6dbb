// The first snap after an open and the one after it, on the virtual camera at
// a 400 MB/s link on the real clock: a 16-bit full-array burst of 32768
// frames (128 MiB, 16 transfers of 8 MiB). The open runs on the recording
// clock (its protocol waits take no time here); the snaps run on the real
// clock. Each snap is armed and left until the camera has recorded the whole
// burst, so OrvaneSnapAcquire times the readout alone: the counters
// "first_link_fraction" and "second_link_fraction" are the time the link
// needs for the bytes over the time the readout took (1: the library keeps
// the link busy all the time). "tool_over_library" adds the orvane tool's
// statistics pass over the snap to the second readout: the tool's snap
// beside the library's own.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <thread>

#include "orvane.h"
#include "quiet_stdout.h"
#include "orvane/statistics_table.h"
#include "support/in_process_camera.h"

namespace {

constexpr double kLinkBytesPerSecond = 400e6;
constexpr uint32_t kFrames = 32768;
constexpr uint16_t kSummed = 2;              // two summed frames: 16-bit data
constexpr uint16_t kIntegrationCycles = 1040;
constexpr double kSnapBytes = 2048.0 * 2 * kFrames;

using Clock = std::chrono::steady_clock;

// Arms a snap, lets the camera record it, and returns the readout's seconds
// (negative on failure).
double timedSnap(CameraHandle *handle) {
    if (OrvaneSnapPrepare(handle) != STATUS_OK) return -1.0;
    const double burstSeconds = kFrames * double{kSummed} * kIntegrationCycles * 10e-9;
    std::this_thread::sleep_for(std::chrono::duration<double>(burstSeconds + 0.05));
    const auto start = Clock::now();
    if (OrvaneSnapAcquire(handle) != STATUS_OK) return -1.0;
    return std::chrono::duration<double>(Clock::now() - start).count();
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
    double first = 0.0, second = 0.0, statistics = 0.0;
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
        const double firstSeconds = timedSnap(handle);
        const double secondSeconds = timedSnap(handle);
        const double statisticsSeconds = toolStatisticsSeconds(handle);
        OrvaneDestr(handle);
        if (firstSeconds < 0 || secondSeconds < 0 || statisticsSeconds < 0) {
            state.SkipWithError("snap failed");
            break;
        }
        state.SetIterationTime(firstSeconds);
        first += firstSeconds;
        second += secondSeconds;
        statistics += statisticsSeconds;
    }
    const double linkSeconds = kSnapBytes / kLinkBytesPerSecond * static_cast<double>(state.iterations());
    if (first > 0.0 && second > 0.0) {
        state.counters["first_link_fraction"] = linkSeconds / first;
        state.counters["second_link_fraction"] = linkSeconds / second;
        state.counters["tool_over_library"] = (second + statistics) / second;
    }
    state.SetBytesProcessed(static_cast<int64_t>(kSnapBytes) * state.iterations());
}

BENCHMARK(BM_FirstAndSecondSnap)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace
