// Snap recording and the PO_FRAMES wire order of the virtual camera, checked
// against the pattern scene and a host-side reordering written here.
#include <gtest/gtest.h>

#include <vector>

#include "unit/virtual_camera/board_driver.h"

namespace orvane::vcamtest {
namespace {

// Gives each test its own board showing the pattern scene with seed 7, the seed the checks pass to
// patternValue. A bandwidth of 0 makes transfers take no clock time, which the tests with exact
// clock values depend on.
class VirtualSnap : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(board.camera.setScene("pattern", 7));
        board.camera.setLinkBandwidth(0);
    }
    BoardDriver board;
};

TEST_F(VirtualSnap, WireOrderIsTheInverseOfTheHostReordering) {
    struct Case {
        uint32_t pixels, counters, summed, frames;
    };
    // summed 1 gives 8-bit data, 2 gives 16-bit.
    const Case cases[] = {{2048, 1, 1, 4}, {2048, 3, 2, 2}, {1024, 2, 2, 3}, {1024, 1, 1, 2},
                          {256, 1, 1, 4},  {100, 1, 2, 64}, {32, 1, 1, 16}};
    for (const Case &c : cases) {
        SCOPED_TRACE(testing::Message() << c.pixels << " px, " << c.counters << " counters, summed " << c.summed);
        RunSetup setup;
        setup.pixels = c.pixels;
        setup.counters = c.counters;
        setup.summed = c.summed;
        setup.frames = c.frames;
        board.load(setup);
        board.startSnap();
        const int unit = (board.status() & 0x80) ? 2 : 1;
        EXPECT_EQ(unit, c.summed == 1 ? 1 : 2);
        // Counters multiply the images only from 1024 pixels up: 2048 pixels with 3 counters and 2
        // frames give 6 images, while 100 pixels with 64 frames give 64.
        const uint32_t images = c.pixels < 1024 ? c.frames : c.frames * c.counters;
        const size_t imageBytes = wireImageBytes(c.pixels, unit);
        const size_t total = imageBytes * images;
        // Wire images can be longer than their pixels: 64 images of 100 16-bit pixels hold 12800
        // bytes of samples, 12.5 blocks of 1024, yet the total must come out in whole blocks.
        ASSERT_EQ(total % 1024, 0u);
        // Two reads, the first ending inside an image when the image is larger.
        std::vector<uint8_t> wire = board.read(1024);
        ASSERT_EQ(board.lastResult, 1024);
        if (total > 1024) {
            const std::vector<uint8_t> rest = board.read(total - 1024);
            ASSERT_EQ(board.lastResult, static_cast<long>(total - 1024));
            wire.insert(wire.end(), rest.begin(), rest.end());
        }
        // The pattern wraps in 8-bit data instead of saturating as photon counts do: a value of
        // 300 is expected as 300 & 0xFF = 44.
        const uint32_t mask = unit == 1 ? 0xFF : 0xFFFF;
        for (uint32_t i = 0; i < images; ++i) {
            const auto image = reorder(std::span<const uint8_t>(wire).subspan(i * imageBytes, imageBytes), c.pixels, unit);
            for (uint32_t p = 0; p < c.pixels; ++p)
                ASSERT_EQ(image[p], patternValue(7, i, p) & mask) << "image " << i << " pixel " << p;
        }
        board.stop();
    }
}

TEST_F(VirtualSnap, ReadingPastTheBurstFailsAndRaisesForbiddenUntilTheRunStops) {
    RunSetup setup;
    setup.frames = 2;
    board.load(setup);
    board.startSnap();
    const uint64_t before = board.camera.nowMicroseconds();
    // The burst holds two frames of 2048 bytes and this asks for three. Waiting could never fill
    // the request, so it must fail without the clock moving.
    board.read(3 * 2048);
    EXPECT_EQ(board.lastResult, -2);
    EXPECT_EQ(board.camera.nowMicroseconds(), before);  // manual clock: at once
    EXPECT_EQ(board.status() & 0x20, 0x20u);
    // Checked a second time because the bit has to outlast a read of the status.
    EXPECT_EQ(board.status() & 0x20, 0x20u);
    board.read(2 * 2048);  // the burst itself is still there
    EXPECT_EQ(board.lastResult, 2 * 2048);
    board.stop();
    EXPECT_EQ(board.status() & 0x20, 0u);
}

// Covers the states without a snap to read: before any start, during live mode, and after a snap
// was stopped. The error code is left open; it just has to be negative.
TEST_F(VirtualSnap, FramesAreReadInTheWrongModeOrAfterTheStopFail) {
    RunSetup setup;
    board.load(setup);
    board.read(2048);
    EXPECT_LT(board.lastResult, 0);
    EXPECT_EQ(board.status() & 0x20, 0x20u);
    board.startLive();
    board.read(2048);
    EXPECT_LT(board.lastResult, 0);
    board.stop();
    board.startSnap();
    board.stop();
    board.read(2048);
    EXPECT_LT(board.lastResult, 0);
}

TEST_F(VirtualSnap, ReadBlocksUntilTheFramesAreRecordedUpToTheTimeOut) {
    RunSetup setup;
    setup.integration = 50000;  // 0.5 ms
    setup.summed = 100;         // 50 ms per frame
    setup.frames = 10;
    board.load(setup);
    board.startSnap();
    const uint64_t start = board.camera.nowMicroseconds();
    board.link.setTimeout(100);
    board.read(10 * 4096);
    EXPECT_EQ(board.lastResult, -2);  // 500 ms of recording do not fit a 100 ms time-out
    EXPECT_EQ(board.camera.nowMicroseconds(), start + 100000);
    board.link.setTimeout(1000);
    // The timed-out read must not have consumed anything: the same request now gets all ten frames
    // after the remaining 400 ms. Unlike a read past the burst, a time-out leaves the 0x20 bit
    // clear.
    board.read(10 * 4096);
    EXPECT_EQ(board.lastResult, 10 * 4096);
    EXPECT_EQ(board.camera.nowMicroseconds(), start + 500000);
    EXPECT_EQ(board.status() & 0x20, 0u);
}

TEST_F(VirtualSnap, LinkBandwidthPacesTransfers) {
    board.camera.setLinkBandwidth(340e6);
    RunSetup setup;
    setup.frames = 4096;  // 8 MiB of 8-bit frames, 42.6 ms of recording
    board.load(setup);
    board.startSnap();
    // Takes the clock past the recording, so the read below is left with transfer time alone:
    // 8388608 bytes at 340e6 bytes per second are about 24672 microseconds.
    board.camera.advanceClock(100);
    const uint64_t before = board.camera.nowMicroseconds();
    board.read(8388608);
    EXPECT_EQ(board.lastResult, 8388608);
    EXPECT_NEAR(static_cast<double>(board.camera.nowMicroseconds() - before), 8388608 / 340e6 * 1e6, 1.0);
}

TEST_F(VirtualSnap, PhotonCountsSaturateAt255In8BitData) {
    ASSERT_TRUE(board.camera.setScene("photons", 3));
    RunSetup setup;
    setup.integration = 65535;
    setup.frames = 1;
    board.load(setup);
    board.startSnap();
    ASSERT_EQ(board.status() & 0x80, 0u);
    const std::vector<uint8_t> wire = board.read(2048);
    ASSERT_EQ(board.lastResult, 2048);
    const auto image = reorder(wire, 2048, 1);
    // Pixels are indexed as row * 32 + column, so 34 * 32 + 15 is pixel 1103. Either spot reaching
    // 255 will do; the corner below is the last pixel, 2047.
    EXPECT_EQ(image[34 * 32 + 15] == 255 || image[12 * 32 + 8] == 255, true);  // a bright spot
    EXPECT_LT(image[63 * 32 + 31], 100u);  // a dim corner
}

}  // namespace
}  // namespace orvane::vcamtest
