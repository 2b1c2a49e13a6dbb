// Continuous runs (memory fill, drain order, overflow, link bandwidth) and
// live frames of the virtual camera, on the manual clock.
#include <gtest/gtest.h>

#include <chrono>
#include <vector>

#include "unit/virtual_camera/board_driver.h"

namespace orvane::vcamtest {
namespace {

class VirtualContinuous : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(board.camera.setScene("pattern", 11));
        board.camera.setLinkBandwidth(0);
        board.load(RunSetup{});  // 2048 pixels, 8-bit, 10.4 us per frame
    }
    // The image index (since the run started) of an 8-bit full-array image.
    static int64_t imageIndex(std::span<const uint8_t> wire, int64_t from, int64_t to) {
        const auto image = reorder(wire, 2048, 1);
        for (int64_t i = from; i < to; ++i) {
            bool match = true;
            for (uint32_t p = 0; p < 2048 && match; ++p) match = image[p] == (patternValue(11, i, p) & 0xFF);
            if (match) return i;
        }
        return -1;
    }
    BoardDriver board;
};

TEST_F(VirtualContinuous, MemoryFillsAtTheFrameRateAndDrainsInOrder) {
    const uint64_t start = board.camera.nowMicroseconds();
    board.startContinuous();
    EXPECT_EQ(board.memoryFill(), 0u);
    board.camera.advanceClock(1);  // 1 ms: 96 frames of 10.4 us
    EXPECT_EQ(board.memoryFill(), 96u * 2048);
    const std::vector<uint8_t> first = board.read(32 * 2048);
    ASSERT_EQ(board.lastResult, 32 * 2048);
    for (int64_t i = 0; i < 32; i += 31)
        EXPECT_EQ(imageIndex(std::span<const uint8_t>(first).subspan(i * 2048, 2048), 0, 200), i);
    EXPECT_EQ(board.memoryFill(), 64u * 2048);
    // Data the run will still record: the read waits for them.
    const uint64_t before = board.camera.nowMicroseconds();
    board.read(100 * 2048);
    EXPECT_EQ(board.lastResult, 100 * 2048);
    EXPECT_EQ(board.camera.nowMicroseconds() - start, 132u * 104 / 10);  // until frame 132 is complete
    EXPECT_GT(board.camera.nowMicroseconds(), before);
    EXPECT_EQ(board.status() & 0x08, 0u);
}

TEST_F(VirtualContinuous, OverflowDropsFramesAndHoldsTheFullBitUntilTheStop) {
    ASSERT_TRUE(board.camera.setMemoryBytes(1 << 20));  // 512 frames
    board.startContinuous();
    board.camera.advanceClock(10);  // 961 frames made
    EXPECT_EQ(board.memoryFill(), 1u << 20);
    EXPECT_EQ(board.status() & 0x08, 0x08u);
    const std::vector<uint8_t> kept = board.read(1 << 20);
    ASSERT_EQ(board.lastResult, 1 << 20);
    EXPECT_EQ(imageIndex(std::span<const uint8_t>(kept).subspan(511 * 2048, 2048), 500, 520), 511);
    board.camera.advanceClock(1);
    const std::vector<uint8_t> next = board.read(2048);
    EXPECT_EQ(imageIndex(next, 900, 1100), 961);  // frames 512 to 960 were lost
    EXPECT_EQ(board.status() & 0x08, 0x08u);
    board.read(2 << 20);  // more than the memory holds: never
    EXPECT_EQ(board.lastResult, -2);
    board.stop();
    EXPECT_EQ(board.status() & 0x08, 0u);
    EXPECT_EQ(board.memoryFill(), 0u);
}

TEST_F(VirtualContinuous, LinkBandwidthLimitsTheDrainRate) {
    RunSetup wide;
    wide.counters = 3;
    wide.summed = 2;  // 16-bit, 3 images of 4 KiB per 20.8 us: 590 MB/s
    board.load(wide);
    board.camera.setLinkBandwidth(340e6);
    ASSERT_TRUE(board.camera.setMemoryBytes(64 << 20));
    board.startContinuous();
    board.camera.advanceClock(20);
    for (int i = 0; i < 40 && (board.status() & 0x08) == 0; ++i) {
        board.read(8388608);
        ASSERT_EQ(board.lastResult, 8388608);
    }
    EXPECT_EQ(board.status() & 0x08, 0x08u);  // the camera outruns the link
}

TEST_F(VirtualContinuous, LiveServesTheNewestFrameAndWaitsForTheFirst) {
    board.startLive();
    const uint64_t start = board.camera.nowMicroseconds();
    std::vector<uint8_t> frame = board.read(4096, 1024, 0xA0);
    ASSERT_EQ(board.lastResult, 4096);
    EXPECT_EQ(board.camera.nowMicroseconds(), start + 10);  // the first frame, 10.4 us
    auto image = reorder(frame, 2048, 2);
    for (uint32_t p = 0; p < 2048; ++p) ASSERT_EQ(image[p], patternValue(11, 0, p) & 0xFF);  // 8-bit, high byte 0
    board.camera.advanceClock(1);
    frame = board.read(4096, 1024, 0xA0);
    image = reorder(frame, 2048, 2);
    const uint64_t newest = ((board.camera.nowMicroseconds() - start) * 10 + 5) / 104 - 1;
    EXPECT_EQ(image[5], patternValue(11, newest, 5) & 0xFF);
    board.read(2048, 1024, 0xA1);  // no frame stream in live mode
    EXPECT_LT(board.lastResult, 0);
    EXPECT_EQ(board.status() & 0x20, 0x20u);
}

TEST_F(VirtualContinuous, OnTheRealClockALiveReadWaitsForItsFrame) {
    RunSetup slow;
    slow.integration = 65535;
    slow.summed = 10;  // 6.6 ms per frame
    board.load(slow);
    VirtualCamera_UseManualClock(0);
    const auto start = std::chrono::steady_clock::now();
    board.startLive();
    board.read(4096, 1024, 0xA0);
    EXPECT_EQ(board.lastResult, 4096);
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::microseconds(6500));
}

TEST_F(VirtualContinuous, LiveSubArrayFrames) {
    RunSetup sub;
    sub.pixels = 64;
    sub.summed = 2;
    board.load(sub);
    board.startLive();
    const std::vector<uint8_t> frame = board.read(256, 64, 0xA0);
    ASSERT_EQ(board.lastResult, 256);
    const auto image = reorder(frame, 64, 2);
    for (uint32_t p = 0; p < 64; ++p) ASSERT_EQ(image[p], patternValue(11, 0, p) & 0xFFFF);
    board.stop();
    board.read(256, 64, 0xA0);
    EXPECT_LT(board.lastResult, 0);
}

}  // namespace
}  // namespace orvane::vcamtest
