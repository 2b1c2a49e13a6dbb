// Background subtraction, FLIM scanning and the photons scene of the virtual camera.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <numeric>
#include <vector>

#include "unit/virtual_camera/board_driver.h"

namespace orvane::vcamtest {
namespace {

// Checks what the virtual camera puts into its images: an uploaded background is subtracted, FLIM
// scans yield one image per gate step, and the photons scene reacts to seed, gate and time. Most
// tests choose a scene, describe a run in a RunSetup and call snap(), which loads it, reads all
// images in one transfer and returns them in row order. Pattern scenes are compared pixel by
// pixel, photon scenes through averages over small patches. Gate settings belong to the board
// rather than to the RunSetup, so they must be latched before the snap they should affect.
class VirtualScenes : public ::testing::Test {
  protected:
    // The FLIM frame test expects exactly 2000 us to pass, which leaves no room for transfer time
    // on the link.
    void SetUp() override { board.camera.setLinkBandwidth(0); }
    void uploadBackground(const std::vector<uint8_t> &image, bool announce = true) {
        // The control bits stay high for the whole upload and drop only after the closing pulse.
        // Leaving out the opening pulse 3 makes the board ignore the data, although the transfer
        // itself still takes place.
        board.send(0x00, 0x401, 0x401);
        if (announce) board.link.activateTriggerIn(0x40, 3);
        board.link.writeToPipeIn(0x80, 1024, image);
        board.link.activateTriggerIn(0x40, 2);
        board.send(0x00, 0x0, 0x401);
    }
    // Snaps `frames` frames and returns the images in row order.
    std::vector<std::vector<uint32_t>> snap(const RunSetup &setup, uint32_t images) {
        board.load(setup);
        board.startSnap();
        // The board picks the data width from several settings, so it is asked after loading
        // instead of working it out from the setup.
        const int unit = (board.status() & 0x80) ? 2 : 1;
        const size_t bytes = wireImageBytes(setup.pixels, unit);
        const std::vector<uint8_t> wire = board.read(bytes * images);
        EXPECT_EQ(board.lastResult, static_cast<long>(bytes * images));
        board.stop();
        std::vector<std::vector<uint32_t>> out;
        for (uint32_t i = 0; i < images; ++i)
            out.push_back(reorder(std::span<const uint8_t>(wire).subspan(i * bytes, bytes), setup.pixels, unit));
        return out;
    }
    // The shift and the end share one wire-in, so each is pulsed into its own latch before the
    // next value is sent. The last send sets control bit 0x200, which nothing in these tests
    // clears again.
    void latchFineGate1(int32_t shift, int32_t end) {
        board.send(0x08, signMagnitude(shift), 0xFFFF);
        board.link.activateTriggerIn(0x40, 4);
        board.send(0x08, signMagnitude(end), 0xFFFF);
        board.link.activateTriggerIn(0x40, 5);
        board.send(0x00, 0x200, 0x200);
    }
    static double mean(const std::vector<uint32_t> &image, uint32_t rowFrom, uint32_t rowTo, uint32_t colFrom,
                       uint32_t colTo) {
        // Rows have 32 pixels, and both upper bounds are exclusive: rows 11 to 14 and columns 7 to
        // 10 average 9 pixels. An empty range would give NaN.
        double sum = 0;
        int n = 0;
        for (uint32_t r = rowFrom; r < rowTo; ++r)
            for (uint32_t c = colFrom; c < colTo; ++c, ++n) sum += image[32 * r + c];
        return sum / n;
    }
    BoardDriver board;
};

TEST_F(VirtualScenes, UploadedBackgroundIsSubtractedClampedAtZero) {
    ASSERT_TRUE(board.camera.setScene("pattern", 5));
    std::vector<uint8_t> background(4096);
    for (size_t k = 0; k < 2048; ++k) {
        // The ramp wraps at 16 bits from k = 1772 on (1772 * 37 = 65564 becomes 28), so the
        // background has high and low values. Unit 3 holds 3 * 37 = 111, as checked below.
        const auto v = static_cast<uint16_t>(k * 37);
        background[2 * k] = static_cast<uint8_t>(v);
        background[2 * k + 1] = static_cast<uint8_t>(v >> 8);
    }
    uploadBackground(background);
    EXPECT_EQ(VirtualCamera_BackgroundUploads(0), 1);
    EXPECT_EQ(board.camera.background(), background);
    EXPECT_EQ(VirtualCamera_BackgroundUnit(0, 3), 111);

    RunSetup setup;
    setup.frames = 2;
    setup.control = 0x80;  // subtraction on: 16-bit data even with one summed frame
    const auto images = snap(setup, 2);
    // The background is uploaded in wire order, so it needs the same reordering as the images
    // before pixels can be compared.
    const auto bgPixel = reorder(background, 2048, 2);
    int clamped = 0;
    for (uint32_t i = 0; i < 2; ++i) {
        for (uint32_t p = 0; p < 2048; ++p) {
            const uint32_t value = patternValue(5, i, p) & 0xFFFF;
            const uint32_t expected = value > bgPixel[p] ? value - bgPixel[p] : 0;
            clamped += expected == 0;
            ASSERT_EQ(images[i][p], expected) << i << " " << p;
        }
    }
    // Makes sure the clamp was really exercised; without enough pixels below the background the
    // loop would prove only the subtraction.
    EXPECT_GT(clamped, 100);
}

TEST_F(VirtualScenes, BackgroundWithoutTheStartPulseIsIgnored) {
    uploadBackground(std::vector<uint8_t>(4096, 0x55), false);
    EXPECT_EQ(VirtualCamera_BackgroundUploads(0), 0);
    EXPECT_EQ(board.camera.background(), std::vector<uint8_t>(4096, 0));
}

TEST_F(VirtualScenes, FlimFramesCarryOneImagePerStepAtTheFlimFrameLength) {
    ASSERT_TRUE(board.camera.setScene("pattern", 9));
    RunSetup setup;
    setup.summed = 2;
    setup.frames = 2;
    setup.flim = true;
    setup.flimSteps = 5;
    setup.flimFrameLength = 100000;  // 1 ms
    const uint64_t before = board.camera.nowMicroseconds();
    const auto images = snap(setup, 10);
    // Two frames of 1 ms: the FLIM frame length covers all five steps together, not each one. The
    // image index keeps counting across steps and frames, from 0 to 9.
    EXPECT_EQ(board.camera.nowMicroseconds() - before, 2000u);
    for (uint32_t i = 0; i < 10; ++i)
        for (uint32_t p = 0; p < 2048; p += 97) ASSERT_EQ(images[i][p], patternValue(9, i, p) & 0xFFFF);
}

TEST_F(VirtualScenes, PhotonsAreSeededAndDeterministic) {
    RunSetup setup;
    setup.frames = 4;
    ASSERT_TRUE(board.camera.setScene("photons", 21));
    const auto a = snap(setup, 4);
    const auto b = snap(setup, 4);
    ASSERT_TRUE(board.camera.setScene("photons", 22));
    const auto c = snap(setup, 4);
    // Both runs follow a single setScene() call, so equality shows that each run starts the photon
    // sequence afresh.
    EXPECT_EQ(a, b);
    EXPECT_NE(a, c);
    EXPECT_NE(a[0], a[1]);
    // A bright spot over a dim background.
    EXPECT_GT(mean(a[0], 11, 14, 7, 10), 10.0);
    EXPECT_LT(mean(a[0], 28, 31, 0, 3), 1.0);
}

TEST_F(VirtualScenes, PhotonCountsFollowTheGateDutyCycle) {
    ASSERT_TRUE(board.camera.setScene("photons", 4));
    RunSetup setup;
    setup.integration = 65535;
    setup.summed = 20;
    setup.frames = 1;
    // Must be taken before the gate is latched, since the gate stays on for the later snap.
    const auto open = snap(setup, 1)[0];
    latchFineGate1(0, 0);  // 500 of 1000 bins: half the gate period
    const auto half = snap(setup, 1)[0];
    const double dimRatio = mean(half, 28, 32, 0, 4) / mean(open, 28, 32, 0, 4);
    EXPECT_NEAR(dimRatio, 0.5, 0.05);
    // The spots' fluorescence (2.5 ns) lies almost wholly in the first 10 ns.
    EXPECT_NEAR(mean(half, 11, 14, 7, 10) / mean(open, 11, 14, 7, 10), 0.98, 0.03);
}

TEST_F(VirtualScenes, FlimScanTracesTheFluorescenceDecay) {
    ASSERT_TRUE(board.camera.setScene("photons", 8));
    // An end of -250 shortens the 500 bins of the default gate to 250, which is 5 ns at 20 ps per
    // bin.
    latchFineGate1(0, -250);
    RunSetup setup;
    setup.integration = 65535;
    setup.summed = 10;
    setup.frames = 1;
    setup.flim = true;
    setup.flimSteps = 8;
    setup.flimStepShift = 25;  // 500 ps per step
    setup.flimStart = 0;
    setup.flimStop = -250;     // a 5 ns gate
    const auto images = snap(setup, 8);
    for (uint32_t s = 0; s + 1 < 8; ++s) {
        const double ratio = mean(images[s + 1], 10, 15, 6, 11) / mean(images[s], 10, 15, 6, 11);
        // A gate of fixed width that moves by 25 bins collects exp(-25 / 125) = 0.819 of the
        // previous step, whatever its width; 125 bins of 20 ps are the 2.5 ns lifetime.
        EXPECT_NEAR(ratio, std::exp(-25.0 / 125.0), 0.03) << s;  // lifetime 2.5 ns
    }
}

TEST_F(VirtualScenes, BlinkingSpotIsCorrelatedOverAFewFrames) {
    ASSERT_TRUE(board.camera.setScene("photons", 2));
    RunSetup setup;
    setup.integration = 20000;
    setup.summed = 2;
    setup.frames = 256;
    const auto images = snap(setup, 256);
    std::vector<double> spot;
    for (const auto &image : images) spot.push_back(mean(image, 32, 37, 13, 18));
    const auto n = static_cast<double>(spot.size());
    const double m = std::accumulate(spot.begin(), spot.end(), 0.0) / n;
    // Autocovariance divided by the variance, so lag 0 gives 1. The factor n / (n - lag) makes up
    // for the missing pairs: at lag 64 only 192 of 256 remain, a factor of 1.33. A spot that never
    // changed would give NaN and fail the checks.
    const auto correlation = [&](size_t lag) {
        double num = 0, den = 0;
        for (size_t i = 0; i < spot.size(); ++i) den += (spot[i] - m) * (spot[i] - m);
        for (size_t i = 0; i + lag < spot.size(); ++i) num += (spot[i] - m) * (spot[i + lag] - m);
        return num / den * n / (n - static_cast<double>(lag));
    };
    EXPECT_GT(correlation(1), 0.7);
    EXPECT_LT(correlation(64), 0.4);
    // Rules out a steady spot with mere counting noise: the brightest frame must exceed twice the
    // dimmest.
    EXPECT_GT(*std::max_element(spot.begin(), spot.end()), 2 * *std::min_element(spot.begin(), spot.end()));
}

}  // namespace
}  // namespace orvane::vcamtest
