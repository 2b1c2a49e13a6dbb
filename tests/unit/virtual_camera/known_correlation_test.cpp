// The virtual camera's correlation against its own truth: continuous runs
// streamed into the library's streaming analysis. The photons scene's
// blinking spot decays and stays decayed (no frame repeats), and the
// blinking scene's regions have the decay times of their processes.
#include <gtest/gtest.h>

#include <cmath>
#include <numbers>
#include <vector>

#include "orvane.h"
#include "processing/stream_analysis.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"

namespace orvane {
namespace {

using namespace test;

constexpr int32_t kLevels = 14;
constexpr uint32_t kLags = 8 * kLevels + 8;
constexpr double kEpochFrames = 65536;  // the model's processes start afresh every epoch

struct Region {
    uint32_t firstRow, rows, firstColumn, columns;
};

class KnownCorrelation : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(camera_.status(), STATUS_OK);
        vcam_.setLinkBandwidth(0);
    }

    // Streams `frames` frames of the full array (8-bit, one counter) of
    // `scene` into an analysis of rows [firstRow, firstRow + rows).
    void stream(const char *scene, uint32_t frames, uint32_t firstRow, uint32_t rows) {
        ASSERT_TRUE(vcam_.setScene(scene, 3));
        StdoutCapture quiet;
        ASSERT_EQ(OrvaneSetCameraPar(h(), 1, 100, 1, 1, 0, 0, 0), STATUS_OK);
        ASSERT_EQ(OrvaneApplySettings(h()), STATUS_OK);
        OrvaneStreamConfig config{};
        config.structBytes = sizeof config;
        config.pixelsPerImage = 2048;
        config.imagesPerFrame = 1;
        config.bitsPerPixel = 8;
        config.frameSeconds = 1;  // lags in frames
        config.levels = kLevels;
        config.firstPixel = firstRow * 32;
        config.lastPixel = (firstRow + rows) * 32;
        config.threads = 2;
        firstPixel_ = config.firstPixel;
        ASSERT_EQ(OrvaneStreamAnalysisCreate(&config, &analysis_), STATUS_OK);
        ASSERT_EQ(OrvaneContAcqToMemoryStart(h()), STATUS_OK);
        uint64_t bytes = 0;
        while (bytes < uint64_t{frames} * 2048) {
            vcam_.advanceClock(50);
            double count = 0;
            uint8_t *data = nullptr;
            ASSERT_EQ(OrvaneContAcqToMemoryGetBuffer(h(), &count, &data), STATUS_OK);
            const auto n = std::min(static_cast<uint64_t>(count), uint64_t{frames} * 2048 - bytes);
            ASSERT_EQ(OrvaneStreamAnalysisFeed(analysis_, data, n), STATUS_OK);
            bytes += n;
        }
        ASSERT_EQ(OrvaneContAcqToMemoryStop(h()), STATUS_OK);
        pixels_ = config.lastPixel - config.firstPixel;
        curves_.resize(size_t{pixels_} * kLags);
        tau_.resize(kLags);
        ASSERT_EQ(OrvaneStreamAnalysisCorrelation(analysis_, 1, tau_.data(), kLags, curves_.data(), nullptr, pixels_),
                  STATUS_OK);
    }
    void TearDown() override { OrvaneStreamAnalysisDestroy(analysis_); }

    // The mean curve of a region's pixels.
    std::vector<double> regionCurve(const Region &r) const {
        std::vector<double> curve(kLags, 0.0);
        uint32_t n = 0;
        for (uint32_t row = r.firstRow; row < r.firstRow + r.rows; ++row) {
            for (uint32_t column = r.firstColumn; column < r.firstColumn + r.columns; ++column, ++n) {
                const size_t p = row * 32 + column - firstPixel_;
                for (size_t i = 0; i < kLags; ++i) curve[i] += curves_[p * kLags + i];
            }
        }
        for (double &g : curve) g /= n;
        return curve;
    }

    CameraHandle *h() const { return camera_.handle(); }

    InProcessCamera vcam_;
    ConstructedCamera camera_;
    OrvaneStreamAnalysis *analysis_ = nullptr;
    uint32_t firstPixel_ = 0, pixels_ = 0;
    std::vector<double> curves_, tau_;
};

// The model's g - 1 is A e^(-lag / T) (1 - lag / epoch): the lag past the
// first (one frame) at which it falls to 1/e of its value there.
double trueDecayFrames(double t) {
    const auto shape = [t](double lag) { return std::exp(-lag / t) * (1 - lag / kEpochFrames); };
    const double target = shape(1) / std::numbers::e;
    double lo = 1, hi = 20 * t;
    for (int i = 0; i < 100; ++i) {
        const double mid = (lo + hi) / 2;
        (shape(mid) > target ? lo : hi) = mid;
    }
    return lo;
}

TEST_F(KnownCorrelation, BlinkingRegionsDecayInTheirOwnTimes) {
    stream("blinking", 200000, 24, 16);
    struct Case {
        Region region;
        double correlationFrames;
    };
    for (const Case c : {Case{{24, 16, 0, 10}, 10}, Case{{24, 16, 11, 10}, 100}, Case{{24, 16, 22, 10}, 1000}}) {
        const std::vector<double> curve = regionCurve(c.region);
        const double measured = decayTime(curve, tau_);
        const double truth = trueDecayFrames(c.correlationFrames);
        EXPECT_NEAR(measured, truth, 0.1 * truth) << "correlation time " << c.correlationFrames;
    }
}

TEST_F(KnownCorrelation, PhotonsBlinkingSpotStaysDecayed) {
    stream("photons", 65536, 32, 5);
    const std::vector<double> curve = regionCurve({33, 3, 14, 3});
    const double amplitude = curve[0] - 1;
    ASSERT_GT(amplitude, 0.1);
    EXPECT_NEAR(decayTime(curve, tau_), trueDecayFrames(16), 0.1 * trueDecayFrames(16));
    // Past eight correlation times nothing comes back (a scene that repeats
    // every 256 frames rose to its full amplitude at lag 256).
    for (size_t i = 0; i < kLags && tau_[i] < 8192; ++i) {
        if (tau_[i] < 128) continue;
        EXPECT_LT(std::abs(curve[i] - 1), 0.1 * amplitude) << "lag " << tau_[i];
    }
}

}  // namespace
}  // namespace orvane
