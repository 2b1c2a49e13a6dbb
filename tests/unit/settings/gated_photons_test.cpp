// Gates and FLIM set through the library shape what the camera counts: snaps
// of the virtual camera's photons scene (a fluorescence decay of 2.5 ns in a
// 20 ns gate period behind steady spots) through the exports.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "support/tiff_reading.h"

namespace orvane {
namespace {

using namespace test;

constexpr uint32_t kSpotPixel = 12 * 32 + 8;  // the brightest steady spot
constexpr double kLifetimeBins = 125;         // 2.5 ns in 20 ps shift units

class GatedPhotonsTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(camera_.status(), STATUS_OK);
        // 16-bit frames of 50 summed exposures: thousands of spot counts.
        ASSERT_EQ(OrvaneSetCameraPar(h(), 1, kFrames, 50, 1, 0, 0, 0), STATUS_OK);
    }
    CameraHandle *h() const { return camera_.handle(); }

    // Snaps and returns the mean of `pixel` in each image position of a
    // frame (the counters, or the FLIM steps).
    std::vector<double> snapMeans(uint32_t imagesPerFrame, uint32_t pixel = kSpotPixel) {
        EXPECT_EQ(OrvaneApplySettings(h()), STATUS_OK);
        EXPECT_EQ(OrvaneSnapPrepare(h()), STATUS_OK);
        EXPECT_EQ(OrvaneSnapAcquire(h()), STATUS_OK);
        uint8_t *data = nullptr;
        uint32_t bits = 0;
        EXPECT_EQ(OrvaneSnapGetImageBuffer(h(), &data, &bits), STATUS_OK);
        EXPECT_EQ(bits, 16u);
        std::vector<double> means(imagesPerFrame, 0.0);
        for (uint32_t f = 0; f < frames_; ++f)
            for (uint32_t i = 0; i < imagesPerFrame; ++i) {
                const size_t at = 2 * ((static_cast<size_t>(f) * imagesPerFrame + i) * 2048 + pixel);
                means[i] += (data[at] | data[at + 1] << 8) / static_cast<double>(frames_);
            }
        return means;
    }

    static constexpr uint32_t kFrames = 6;
    uint32_t frames_ = kFrames;
    InProcessCamera vcam_;
    ConstructedCamera camera_;
};

TEST_F(GatedPhotonsTest, CountsFollowTheGateWindowAndItsPlaceInTheDecay) {
    const double open = snapMeans(1)[0];
    ASSERT_GT(open, 500.0);
    // A fine gate of 10 % (2 ns) right after the pulse catches 1 - e^(-100/125)
    // of the decay; the same gate 6 ns later almost nothing.
    ASSERT_EQ(OrvaneSetGateValues(h(), 0, 10), STATUS_OK);
    ASSERT_EQ(OrvaneSetGateMode(h(), 1, 1), STATUS_OK);
    const double early = snapMeans(1)[0];
    ASSERT_EQ(OrvaneSetGateValues(h(), 300, 10), STATUS_OK);
    const double late = snapMeans(1)[0];
    const double decayShare = 1 - std::exp(-100 / kLifetimeBins);
    EXPECT_NEAR(early / open, decayShare, 0.05);
    EXPECT_NEAR(late / open, std::exp(-300 / kLifetimeBins) * decayShare, 0.02);
    // A coarse gate open for half the frame counts half.
    ASSERT_EQ(OrvaneSetCoarseGateValues(h(), 1, 0, 520), STATUS_OK);
    ASSERT_EQ(OrvaneSetGateMode(h(), 1, 2), STATUS_OK);
    EXPECT_NEAR(snapMeans(1)[0] / open, 0.5, 0.05);
}

TEST_F(GatedPhotonsTest, DualGateCountersSplitTheDecay) {
    // Two counters: two readout times of integration.
    ASSERT_EQ(OrvaneSetCameraPar(h(), 1, kFrames, 50, 2, 0, 0, 0), STATUS_OK);
    const double open = snapMeans(2)[1];
    // Window 1 from 0 for 10 %, window 2 from 100 + 100 = 200 for 10 %.
    ASSERT_EQ(OrvaneSetDualGate(h(), 1, 0, 10, 10, 100), STATUS_OK);
    const std::vector<double> counters = snapMeans(2);
    const double decayShare = 1 - std::exp(-100 / kLifetimeBins);
    EXPECT_NEAR(counters[0] / open, decayShare, 0.05);
    EXPECT_NEAR(counters[1] / open, std::exp(-200 / kLifetimeBins) * decayShare, 0.03);
}

TEST_F(GatedPhotonsTest, FlimStepsTraceTheDecayAndSaveAsOnePagePerImage) {
    uint32_t frameLength = 0;
    // 8 positions 1 ns apart, a 2 ns gate; frames enough for the late
    // positions' few counts.
    frames_ = 48;
    ASSERT_EQ(OrvaneSetCameraPar(h(), 1, frames_, 50, 1, 0, 0, 0), STATUS_OK);
    ASSERT_EQ(OrvaneSetFlimPar(h(), 8, 50, 0, 10, &frameLength), STATUS_OK);
    ASSERT_EQ(OrvaneSetFlimState(h(), 1), STATUS_OK);
    const std::vector<double> steps = snapMeans(8);
    for (size_t s = 1; s < steps.size(); ++s) {
        SCOPED_TRACE(s);
        EXPECT_LT(steps[s], steps[s - 1]);
        EXPECT_NEAR(steps[s] / steps[s - 1], std::exp(-50 / kLifetimeBins), 0.12);
    }
    const std::filesystem::path folder = std::filesystem::temp_directory_path() / "orvane-gated-photons";
    std::filesystem::create_directories(folder);
    const std::string base = (folder / "flim").string();
    ASSERT_EQ(OrvaneSaveFlimDisk(h(), base.c_str(), ORVANE_FORMAT_OME_TIFF), STATUS_OK);
    const test::TiffFile tiff = test::readTiff(base + ".ome.tiff");
    EXPECT_EQ(tiff.pages.size(), 8u * frames_);
    std::filesystem::remove_all(folder);
}

}  // namespace
}  // namespace orvane
