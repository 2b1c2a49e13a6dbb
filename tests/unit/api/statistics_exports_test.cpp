/*
 * The tests fill a camera handle's frame buffer by hand and check the mean and standard deviation
 * images computed from it. The fixture writes a width byte and then 16-bit pixels, frame by frame
 * with the counters side by side inside each frame, and records the snap's shape in the handle, so
 * no acquisition has to run. Later tests change one part of that state, such as the live settings,
 * the pixel width, the frame count or the valid flag, before they call the exports.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/offline_handle.h"

namespace orvane {
namespace {

// A snap of 3 frames of 2 counters of 64 pixels, put straight into the frame
// buffer: counter c, frame f, pixel p holds 100 c + 10 f + p % 10.
class SnapStatistics : public ::testing::Test {
  protected:
    void SetUp() override {
        uint8_t *buffer = handle->deviceRecord->frameBuffer.get();
        buffer[0] = 16;
        // Byte 0 is the width, so pixel p of counter c in frame f starts at byte 1 + 2 * (64 * (2
        // * f + c - 1) + p). Pixel 0 of counter 2 in frame 1 is at byte 385.
        size_t at = 1;
        for (uint32_t f = 0; f < 3; ++f) {
            for (uint32_t c = 1; c <= 2; ++c) {
                for (uint32_t p = 0; p < 64; ++p, at += 2) {
                    // Pixel 5 is raised to catch a signed read or a 16-bit sum: counter 2 in frame
                    // 2 holds 60225, which fits 16 bits unsigned, but three such values do not.
                    const uint32_t v = 100 * c + 10 * f + p % 10 + (p == 5 ? 60000 : 0);
                    buffer[at] = static_cast<uint8_t>(v);
                    buffer[at + 1] = static_cast<uint8_t>(v >> 8);
                }
            }
        }
        handle->snapSettings.pixelCount = 64;
        handle->snapSettings.counterCount = 2;
        handle->snapSettings.frameCount = 3;
        handle->snapPixelBits = 16;
        handle->runFlags.snapValid = true;
    }
    std::unique_ptr<CameraHandle> handle = test::makeOfflineHandle();
};

TEST_F(SnapStatistics, MeanAndDeviationOfEachCounter) {
    std::vector<double> mean(64), deviation(64);
    for (const uint16_t counter : {uint16_t{1}, uint16_t{2}}) {
        ASSERT_EQ(OrvaneAverageImg(handle.get(), mean.data(), counter), STATUS_OK);
        ASSERT_EQ(OrvaneStDevImg(handle.get(), deviation.data(), counter), STATUS_OK);
        for (uint32_t p = 0; p < 64; ++p) {
            const double frame0 = 100.0 * counter + p % 10 + (p == 5 ? 60000 : 0);
            // The frames add 0, 10 and 20 to frame 0, hence 30. For pixel 0 of counter 1 the sum
            // is 330 and the mean 110.
            const double sum = 3 * frame0 + 30;
            // The comparison is exact, so the expected value is scaled by the reciprocal; dividing
            // by 3 could differ in the last bit.
            EXPECT_EQ(mean[p], sum * (1.0 / 3)) << p;
            EXPECT_DOUBLE_EQ(deviation[p], 10.0) << p;  // values 10 apart: sample deviation 10
        }
    }
}

// The snap's own settings copy and width describe the buffer: later changes of
// the live settings do not move the walk.
TEST_F(SnapStatistics, LiveSettingsChangedAfterTheSnapDoNotMatter) {
    SettingsRecord &live = *handle->deviceRecord->settings;
    live.pixelCount = 2048;
    live.counterCount = 3;
    live.frameCount = 30000;
    live.is16Bit = 0;
    // The output has room for the live pixel count, so a walk that used the live settings would
    // overwrite the -1 marks instead of running out of bounds.
    std::vector<double> mean(2048, -1.0);
    ASSERT_EQ(OrvaneAverageImg(handle.get(), mean.data(), 2), STATUS_OK);
    EXPECT_EQ(mean[0], 630.0 * (1.0 / 3));
    EXPECT_EQ(mean[64], -1.0);  // only the snap's 64 pixels are written
}

TEST_F(SnapStatistics, EightBitSnapReadsUnsignedBytes) {
    uint8_t *buffer = handle->deviceRecord->frameBuffer.get();
    buffer[0] = 8;
    handle->snapPixelBits = 8;
    handle->snapSettings.counterCount = 1;
    handle->snapSettings.frameCount = 2;
    buffer[1] = 200;
    // With one counter of one-byte pixels, frame 1 starts 64 bytes after frame 0. The mean is (200
    // + 255) / 2 = 227.5; signed bytes would give a negative one.
    buffer[1 + 64] = 255;
    std::vector<double> mean(64);
    ASSERT_EQ(OrvaneAverageImg(handle.get(), mean.data(), 1), STATUS_OK);
    EXPECT_EQ(mean[0], 455.0 * 0.5);
}

TEST_F(SnapStatistics, OneFrameSnapHasNaNDeviations) {
    handle->snapSettings.frameCount = 1;
    std::vector<double> deviation(64);
    // A sample deviation divides by the frame count less one, so a single frame gives 0 / 0. The
    // call still succeeds.
    ASSERT_EQ(OrvaneStDevImg(handle.get(), deviation.data(), 1), STATUS_OK);
    for (double d : deviation) EXPECT_TRUE(std::isnan(d));
}

TEST_F(SnapStatistics, RefusalsLeaveTheOutputAlone) {
    struct Case {
        bool snapValid;
        bool nullOutput;
        uint16_t counter;
        int32_t expected;
    };
    const Case cases[] = {
        {true, true, 1, ERR_NULL_POINTER},  {false, false, 1, ERR_INVALID_OPERATION},
        {true, false, 0, ERR_OUT_OF_RANGE}, {true, false, 4, ERR_OUT_OF_RANGE},
        {true, false, 3, ERR_OUT_OF_RANGE},  // the snap recorded two counters
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(::testing::Message() << "counter " << c.counter << " expected " << c.expected);
        handle->runFlags.snapValid = c.snapValid;
        std::vector<double> out(64, -1.0);
        double *target = c.nullOutput ? nullptr : out.data();
        test::StdoutCapture capture;
        EXPECT_EQ(OrvaneAverageImg(handle.get(), target, c.counter), c.expected);
        EXPECT_EQ(OrvaneStDevImg(handle.get(), target, c.counter), c.expected);
        const std::string printed = capture.text();
        // Both calls share this output, so 64 untouched marks clear them both; with a null target
        // the check holds trivially.
        EXPECT_EQ(std::count(out.begin(), out.end(), -1.0), 64);
        EXPECT_NE(printed.find("(ERROR) OrvaneAverageImg: "), std::string::npos);
        EXPECT_NE(printed.find("(ERROR) OrvaneStDevImg: "), std::string::npos);
    }
    test::StdoutCapture capture;
    double out = 0;
    EXPECT_EQ(OrvaneAverageImg(nullptr, &out, 1), ERR_NULL_POINTER);
    CameraHandle empty;
    EXPECT_EQ(OrvaneStDevImg(&empty, &out, 1), ERR_NULL_POINTER);
}

}  // namespace
}  // namespace orvane
