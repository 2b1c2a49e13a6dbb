#include "settings/background_subtraction.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "support/trace_lines.h"

namespace orvane {
namespace {

using namespace test;

// Pixel m of the background: a value whose two bytes differ from every other pixel's.
uint16_t backgroundValue(uint32_t m) { return static_cast<uint16_t>(0x0101 + 0x0203 * m); }

std::vector<uint8_t> backgroundImage(uint32_t pixels) {
    std::vector<uint8_t> bytes(2 * pixels);
    for (uint32_t m = 0; m < pixels; ++m) {
        bytes[2 * m] = static_cast<uint8_t>(backgroundValue(m));
        bytes[2 * m + 1] = static_cast<uint8_t>(backgroundValue(m) >> 8);
    }
    return bytes;
}

uint16_t valueAt(const std::vector<uint8_t> &bytes, size_t offset) {
    return static_cast<uint16_t>(bytes[offset] | bytes[offset + 1] << 8);
}

class BackgroundTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_EQ(camera_.status(), STATUS_OK);
        vcam_.clearTrace();
    }
    CameraHandle *h() const { return camera_.handle(); }

    InProcessCamera vcam_;
    ConstructedCamera camera_;
};

// Row by row: slots 32 r .. 32 r + 31 carry row r in their first half and
// row R - 1 - r in their second, for the top R / 2 rows; a sub-array fills
// first halves only. Everything else the camera receives is 0, whatever the
// staging buffer held before.
TEST_F(BackgroundTest, UploadPairsTheTopHalfWithTheBottomHalfMirrored) {
    const uint32_t pixelCounts[] = {2048, 1024, 64};
    for (const uint32_t pixels : pixelCounts) {
        SCOPED_TRACE(pixels);
        if (pixels == 1024) {
            ASSERT_EQ(OrvaneSetCameraPar(h(), 1, 10, 1, 1, 0, 1, 0), STATUS_OK);
        } else if (pixels == 64) {
            ASSERT_EQ(OrvaneSetCameraParSubArray(h(), 1, 10, 1, 0, 64), STATUS_OK);
        }
        std::memset(camera_.record().liveStaging.data(), 0xA5, kLiveImageBytes);  // a stale live frame
        std::vector<uint8_t> image = backgroundImage(pixels);
        vcam_.clearTrace();
        ASSERT_EQ(OrvaneSetBackgroundImg(h(), image.data()), STATUS_OK);

        const Lines expected = Sequence{
            wi(0x00, 0x401, 0x401), send, wait(100), trig(3), wait(100),
            pipe("pi", 0x80, 1024, 4096, 4096), wait(100), trig(2), wait(10),
            wi(0x00, 0, 0x401), send, wait(100),
        };
        EXPECT_EQ(vcam_.trace(), expected);

        std::vector<uint8_t> expectedUpload(4096, 0);
        const auto put = [&](uint32_t slot, uint32_t half, uint32_t pixel) {
            expectedUpload[4 * slot + 2 * half] = static_cast<uint8_t>(backgroundValue(pixel));
            expectedUpload[4 * slot + 2 * half + 1] = static_cast<uint8_t>(backgroundValue(pixel) >> 8);
        };
        if (pixels < 1024) {
            for (uint32_t m = 0; m < pixels; ++m) put(m, 0, m);
        } else {
            const uint32_t rows = pixels / 32;
            for (uint32_t r = 0; r < rows / 2; ++r)
                for (uint32_t column = 0; column < 32; ++column) {
                    put(32 * r + column, 0, 32 * r + column);
                    put(32 * r + column, 1, 32 * (rows - 1 - r) + column);
                }
        }
        const std::vector<uint8_t> received = vcam_.background();
        EXPECT_EQ(received, expectedUpload);
        if (pixels == 2048) {
            EXPECT_EQ(valueAt(received, 2), backgroundValue(2048 - 32));  // slot 0: pixels 0 and row 63
            EXPECT_EQ(valueAt(received, 4 * 31 + 2), backgroundValue(2047));
            EXPECT_EQ(valueAt(received, 4 * 992 + 2), backgroundValue(1024));
            EXPECT_EQ(valueAt(received, 4 * 1023 + 2), backgroundValue(1024 + 31));
            // The camera's wire order agrees: each pixel's background sits
            // on the unit that carries that pixel in a frame (unit 2j pixel j,
            // unit 2048 - 63 + 2m - 64r pixel 1024 + 32r + m).
            for (uint32_t j = 0; j < 1024; ++j)
                ASSERT_EQ(VirtualCamera_BackgroundUnit(0, static_cast<int32_t>(2 * j)), backgroundValue(j));
            for (uint32_t r = 0; r < 32; ++r)
                for (uint32_t m = 0; m < 32; ++m)
                    ASSERT_EQ(VirtualCamera_BackgroundUnit(0, static_cast<int32_t>(2048 - 63 + 2 * m - 64 * r)),
                              backgroundValue(1024 + 32 * r + m));
        }
        if (pixels == 1024) {
            EXPECT_EQ(valueAt(received, 2), backgroundValue(992));
            EXPECT_EQ(valueAt(received, 4 * 511 + 2), backgroundValue(543));
        }
    }
}

TEST_F(BackgroundTest, RefusalsUploadNothingAndTheSwitchKeepsItsValue) {
    std::vector<uint8_t> image = backgroundImage(2048);
    h()->runFlags.liveMode = true;
    {
        StdoutCapture capture;
        EXPECT_EQ(OrvaneSetBackgroundImg(h(), image.data()), ERR_INVALID_OPERATION);
        EXPECT_EQ(OrvaneSetBackgroundImg(h(), nullptr), ERR_NULL_POINTER);
        EXPECT_EQ(OrvaneSetBackgroundImg(nullptr, image.data()), ERR_NULL_POINTER);
        EXPECT_EQ(OrvaneSetBackgroundSubtraction(nullptr, 1), ERR_NULL_POINTER);
        EXPECT_EQ(capture.text(),
                  "(ERROR) OrvaneSetBackgroundImg: The required operation is not valid. Please check the manual "
                  "for further details.\n"
                  "(ERROR) OrvaneSetBackgroundImg: A NULL pointer was passed to the function.\n"
                  "(ERROR) OrvaneSetBackgroundImg: A NULL pointer was passed to the function.\n"
                  "(ERROR) OrvaneSetBackgroundSubtraction: A NULL pointer was passed to the function.\n");
    }
    EXPECT_EQ(vcam_.trace(), Lines{});
    EXPECT_EQ(VirtualCamera_BackgroundUploads(0), 0);
    // 2 is kept as given and does not switch the subtraction on.
    ASSERT_EQ(OrvaneSetBackgroundSubtraction(h(), 2), STATUS_OK);
    EXPECT_EQ(h()->runFlags.backgroundSubtraction, 2u);
    h()->runFlags.liveMode = false;
    ASSERT_EQ(OrvaneApplySettings(h()), STATUS_OK);
    EXPECT_EQ(vcam_.wireIn(0x00) & 0x80u, 0u);
    ASSERT_EQ(OrvaneSetBackgroundSubtraction(h(), 1), STATUS_OK);
    ASSERT_EQ(OrvaneApplySettings(h()), STATUS_OK);
    EXPECT_EQ(vcam_.wireIn(0x00) & 0x80u, 0x80u);
}

// An upload the camera did not take whole is reported: the camera would go on
// subtracting what it held before. It still leaves the upload mode, and the
// next upload goes through.
TEST_F(BackgroundTest, AnUploadTheCameraDidNotTakeWholeIsReported) {
    std::vector<uint8_t> image = backgroundImage(2048);
    const struct {
        int strike;
        const char *name;
    } cutTransfers[] = {{VIRTUAL_CAMERA_STRIKE_PIPE_FAIL, "failed"}, {VIRTUAL_CAMERA_STRIKE_PIPE_SHORT, "short"}};
    for (const auto &cut : cutTransfers) {
        SCOPED_TRACE(cut.name);
        ASSERT_TRUE(vcam_.strikeAt(1, cut.strike));
        StdoutCapture capture;
        EXPECT_EQ(OrvaneSetBackgroundImg(h(), image.data()), ERR_PIPE_READ);
        EXPECT_EQ(capture.text(), "");
        EXPECT_EQ(vcam_.wireIn(0x00) & 0x401u, 0u);
    }
    const int32_t uploads = VirtualCamera_BackgroundUploads(0);
    ASSERT_EQ(OrvaneSetBackgroundImg(h(), image.data()), STATUS_OK);
    EXPECT_EQ(VirtualCamera_BackgroundUploads(0), uploads + 1);
    EXPECT_EQ(VirtualCamera_BackgroundUnit(0, 0), backgroundValue(0));

    // The board lost before the transfer (the third step of the upload).
    ASSERT_TRUE(vcam_.strikeAt(3, VIRTUAL_CAMERA_STRIKE_UNPLUG));
    StdoutCapture capture;
    EXPECT_EQ(OrvaneSetBackgroundImg(h(), image.data()), ERR_USB_NOT_RECOGNIZED);
    EXPECT_EQ(capture.text(), "(ERROR) OrvaneSetBackgroundImg: " + std::string(OrvaneStatusText(ERR_USB_NOT_RECOGNIZED)) + "\n");
}

}  // namespace
}  // namespace orvane
