// Soak: a minute of a continuous run to memory through a 400 MB/s link, on
// the camera's real clock, every buffer fed to the streaming analysis (12
// levels, 8-bit full-array frames: the most frames per byte) as it comes.
// As an application does it: one thread drains the camera and copies each
// buffer into a queue (GetBuffer's data last only until the next call), the
// analysis takes them on another. The analysis must keep up: the camera
// loses no frame, and every frame handed over is analysed.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include "support/continuous_fixture.h"

namespace orvane {
namespace {

using namespace test;

class StreamAnalysisSoak : public ContinuousFixture {};

TEST_F(StreamAnalysisSoak, AMinuteAtTheLinkRateLosesNoFrame) {
    // 2048-byte frames every 10.4 us, the camera's standard frame of one
    // counter: 197 MB/s through the 400 MB/s link.
    const StreamShape shape{2048, 1, false, 1040};
    configure(shape);
    vcam.setLinkBandwidth(400e6);
    VirtualCamera_SetTraceEnabled(0);
    OrvaneStreamConfig config{};
    config.structBytes = sizeof config;
    config.pixelsPerImage = 2048;
    config.imagesPerFrame = 1;
    config.bitsPerPixel = 8;
    config.frameSeconds = 10.4e-6;
    config.levels = 12;
    config.statistics = 1;
    config.threads = 4;
    OrvaneStreamAnalysis *analysis = nullptr;
    ASSERT_EQ(OrvaneStreamAnalysisCreate(&config, &analysis), STATUS_OK);

    VirtualCamera_UseManualClock(0);
    {
        StdoutCapture quiet;
        ASSERT_EQ(OrvaneContAcqToMemoryStart(camera.handle()), STATUS_OK);
    }
    // Buffers between the threads: at most 256 MiB waiting (half the camera's memory).
    constexpr uint64_t kMostWaiting = uint64_t{256} << 20;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<std::vector<uint8_t>> queue;
    uint64_t waiting = 0;
    bool drained = false;
    int32_t fed = STATUS_OK;
    std::thread analyser([&] {
        for (;;) {
            std::vector<uint8_t> buffer;
            {
                std::unique_lock lock(mutex);
                changed.wait(lock, [&] { return !queue.empty() || drained; });
                if (queue.empty()) return;
                buffer = std::move(queue.front());
                queue.pop_front();
            }
            const int32_t status = OrvaneStreamAnalysisFeed(analysis, buffer.data(), buffer.size());
            const std::lock_guard lock(mutex);
            waiting -= buffer.size();
            if (status != STATUS_OK) fed = status;
            changed.notify_all();
        }
    });
    using Clock = std::chrono::steady_clock;
    const auto end = Clock::now() + std::chrono::seconds(60);
    uint64_t bytes = 0;
    int32_t drain = STATUS_OK;
    while (Clock::now() < end && drain == STATUS_OK) {
        double count = 0;
        uint8_t *data = nullptr;
        drain = OrvaneContAcqToMemoryGetBuffer(camera.handle(), &count, &data);
        const auto n = static_cast<size_t>(count);
        if (n == 0) continue;
        std::vector<uint8_t> copy(data, data + n);
        std::unique_lock lock(mutex);
        changed.wait(lock, [&] { return waiting < kMostWaiting; });
        waiting += n;
        queue.push_back(std::move(copy));
        bytes += n;
        changed.notify_all();
    }
    {
        const std::lock_guard lock(mutex);
        drained = true;
        changed.notify_all();
    }
    analyser.join();
    EXPECT_EQ(drain, STATUS_OK);
    EXPECT_EQ(fed, STATUS_OK);
    EXPECT_EQ(VirtualCamera_FramesLost(0), 0);
    {
        StdoutCapture quiet;
        ASSERT_EQ(OrvaneContAcqToMemoryStop(camera.handle()), STATUS_OK);
    }
    VirtualCamera_UseManualClock(1);
    OrvaneStreamInfo info{};
    info.structBytes = sizeof info;
    ASSERT_EQ(OrvaneStreamAnalysisInfo(analysis, &info), STATUS_OK);
    EXPECT_EQ(info.frames, bytes / shape.frameBytes());
    EXPECT_EQ(info.pendingBytes, 0u);
    // Most of a minute's frames went through.
    EXPECT_GT(bytes, uint64_t{55} * 196'000'000);
    std::vector<double> decay(2048);
    EXPECT_EQ(OrvaneStreamAnalysisCorrelation(analysis, 1, nullptr, 104, nullptr, decay.data(), 2048), STATUS_OK);
    uint64_t left = 1;
    EXPECT_EQ(OrvaneStreamAnalysisFinish(analysis, &left), STATUS_OK);
    EXPECT_EQ(left, 0u);
    OrvaneStreamAnalysisDestroy(analysis);
}

}  // namespace
}  // namespace orvane
