// The snap queries of the C API: the geometry of the last snap and the frame
// limit of the current settings, checked against what the setters, the
// prepare and the acquire actually accept.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"

namespace orvane {
namespace {

using namespace test;

// Gives each test an opened camera and a helper that runs a whole snap. Tests change the settings
// through the handle, and those changes last until the end of the test.
class SnapQueries : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_EQ(camera_.status(), STATUS_OK); }
    CameraHandle *handle() const { return camera_.handle(); }
    // Runs apply, prepare and acquire in the order the API needs and returns the first status that
    // is not STATUS_OK, so a caller sees the step that failed. The capture keeps printed messages
    // out of the test output.
    int32_t snap() {
        StdoutCapture capture;
        if (const int32_t status = OrvaneApplySettings(handle()); status != STATUS_OK) return status;
        if (const int32_t status = OrvaneSnapPrepare(handle()); status != STATUS_OK) return status;
        return OrvaneSnapAcquire(handle());
    }

    // Must stay declared before camera_: members are built in this order and destroyed in reverse,
    // so the virtual camera exists for as long as the handle that uses it.
    InProcessCamera vcam_;
    ConstructedCamera camera_;
};

TEST_F(SnapQueries, GeometryDescribesTheBufferOfEachSnapKind) {
    struct Case {
        const char *what;
        std::function<int32_t(CameraHandle *)> configure;
        OrvaneSnapGeometry expected;
    };
    // The expected fields depend on each other: images is frames times imagesPerFrame, and
    // imageBytes is images times pixelsPerImage times the bytes per pixel. In the first case that
    // is 5 * 3 = 15 images and 15 * 2048 * 1 = 30720 bytes; in the second, 4 * 1024 * 2 = 8192.
    const Case cases[] = {
        {"full array, three counters, 8 bit",
         [](CameraHandle *h) { return OrvaneSetCameraPar(h, 1, 5, 1, 3, 0, 0, 0); }, {5, 3, 0, 3, 15, 2048, 8, 30720}},
        {"half array, 16 bit", [](CameraHandle *h) { return OrvaneSetCameraPar(h, 1, 4, 2, 1, 0, 1, 0); },
         {4, 1, 0, 1, 4, 1024, 16, 8192}},
        {"sub-array of 64 pixels, 16 bit",
         [](CameraHandle *h) { return OrvaneSetCameraParSubArray(h, 1, 8, 2, 0, 64); }, {8, 1, 0, 1, 8, 64, 16, 1024}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(c.configure(handle()), STATUS_OK);
        ASSERT_EQ(snap(), STATUS_OK);
        OrvaneSnapGeometry geometry{};
        ASSERT_EQ(OrvaneSnapGetGeometry(handle(), &geometry), STATUS_OK);
        EXPECT_EQ(geometry.frames, c.expected.frames);
        EXPECT_EQ(geometry.counters, c.expected.counters);
        EXPECT_EQ(geometry.flimSteps, c.expected.flimSteps);
        EXPECT_EQ(geometry.imagesPerFrame, c.expected.imagesPerFrame);
        EXPECT_EQ(geometry.images, c.expected.images);
        EXPECT_EQ(geometry.pixelsPerImage, c.expected.pixelsPerImage);
        EXPECT_EQ(geometry.bitsPerPixel, c.expected.bitsPerPixel);
        EXPECT_EQ(geometry.imageBytes, c.expected.imageBytes);

        // The geometry is that of the snap, not of settings changed since.
        ASSERT_EQ(OrvaneSetCameraPar(handle(), 1, 9, 2, 2, 0, 0, 0), STATUS_OK);
        // The setter has just stored 9 frames, but no snap has run with them, so the query must
        // still give the old counts.
        OrvaneSnapGeometry after{};
        ASSERT_EQ(OrvaneSnapGetGeometry(handle(), &after), STATUS_OK);
        EXPECT_EQ(after.frames, c.expected.frames);
        EXPECT_EQ(after.imageBytes, c.expected.imageBytes);

        // The last image of the snap ends exactly at imageBytes.
        uint8_t *data = nullptr;
        uint32_t bits = 0;
        ASSERT_EQ(OrvaneSnapGetImageBuffer(handle(), &data, &bits), STATUS_OK);
        EXPECT_EQ(bits, c.expected.bitsPerPixel);
        // Sized for the full array, the largest case; the smaller shapes are compared only over
        // their own pixelsPerImage.
        std::vector<uint16_t> image(2048);
        // Image numbers start at 1, so geometry.images names the last one, for example image 15 of
        // 15.
        ASSERT_EQ(OrvaneSnapGetImgPosition(handle(), image.data(), geometry.images, 1), STATUS_OK);
        const uint32_t bytesPerPixel = geometry.bitsPerPixel / 8;
        // Counts back one image from the end: 30720 - 2048 = 28672 in the first case, 1024 - 64 *
        // 2 = 896 in the last. A wrong imageBytes would point at other data.
        const uint8_t *last = data + geometry.imageBytes - uint64_t{geometry.pixelsPerImage} * bytesPerPixel;
        for (uint32_t k = 0; k < geometry.pixelsPerImage; ++k) {
            // 16-bit pixels lie in the buffer low byte first, so the bytes 0x34 0x12 give 0x1234;
            // 8-bit pixels are just widened.
            const uint16_t value = bytesPerPixel == 2 ? static_cast<uint16_t>(last[2 * k] | last[2 * k + 1] << 8) : last[k];
            ASSERT_EQ(image[k], value) << "pixel " << k;
        }
    }
}

TEST_F(SnapQueries, GeometryRefusedBeforeASnapAndForNullArguments) {
    OrvaneSnapGeometry geometry{};
    StdoutCapture capture;
    EXPECT_EQ(OrvaneSnapGetGeometry(handle(), &geometry), ERR_INVALID_OPERATION);
    // No snap has run here either, yet the null pointer is what gets reported, so that check takes
    // precedence.
    EXPECT_EQ(OrvaneSnapGetGeometry(handle(), nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneSnapGetGeometry(nullptr, &geometry), ERR_NULL_POINTER);
    EXPECT_EQ(capture.text(),
              "(ERROR) OrvaneSnapGetGeometry: The required operation is not valid. Please check the manual for "
              "further details.\n"
              "(ERROR) OrvaneSnapGetGeometry: A NULL pointer was passed to the function.\n"
              "(ERROR) OrvaneSnapGetGeometry: A NULL pointer was passed to the function.\n");
}

// What refuses a snap of `frames` frames of the configured shape: the setter,
// the prepare or the acquire before its first transfer. Empty when nothing does.
std::string refusal(CameraHandle *handle, InProcessCamera &vcam,
                    const std::function<int32_t(CameraHandle *, uint32_t)> &shape, uint32_t frames) {
    // Refusals print an error line; capturing it keeps the expected ones out of the test output.
    StdoutCapture capture;
    // The steps run in API order and the first refusal ends the function, so the name returned is
    // that of the earliest step to object.
    if (shape(handle, frames) != STATUS_OK) return "setter";
    if (OrvaneApplySettings(handle) != STATUS_OK) return "apply";
    if (OrvaneSnapPrepare(handle) != STATUS_OK) return "prepare";
    // The acquire is only asked whether it refuses the burst: a refused burst
    // leaves the snap armed and moves no data.
    vcam.clearTrace();
    const int32_t acquired = OrvaneSnapAcquire(handle);
    const std::vector<std::string> trace = vcam.trace();
    // Trace lines starting with "po " are taken as data transfers. The trace was emptied just
    // before the acquire, so traffic from the earlier steps cannot count.
    const bool transferred =
        std::any_of(trace.begin(), trace.end(), [](const std::string &line) { return line.rfind("po ", 0) == 0; });
    // Any other error, or an out-of-range result after data has moved, falls through to the empty
    // string and so fails the comparison with refusedBy.
    if (acquired == ERR_OUT_OF_RANGE && !transferred) return "acquire";
    return "";
}

TEST_F(SnapQueries, FrameLimitIsTheLargestSnapThatIsAccepted) {
    struct Case {
        const char *what;
        std::function<int32_t(CameraHandle *, uint32_t)> shape;  // the frame parameters with a frame count
        // Turns on options that the shape's setter does not cover. It runs before the shape, so
        // the limit is worked out with them in force.
        std::function<void(CameraHandle *)> before;
        uint32_t limit;
        const char *refusedBy;  // of a snap one frame longer
        double frameSeconds;
    };
    const auto nothing = [](CameraHandle *) {};
    // Several limits meet at the same 134217728 bytes: 65536 * 2048 * 1 without summing, 32768 *
    // 2048 * 2 with it. Three counters leave 32768 / 3, rounded down to 10922 frames. The 16-bit
    // sub-array stops much earlier, at 65536 * 256 * 2 = 33554432 bytes, and the 8-bit one at
    // 131071, the largest value 17 bits can hold. Frame time grows with the summing factor and the
    // counters: 4 * 3120e-8 is 124.8 microseconds, where 3120 is 3 * 1040.
    const Case cases[] = {
        {"no summing: doubled bound, 8-bit data",
         [](CameraHandle *h, uint32_t n) { return OrvaneSetCameraPar(h, 1, n, 1, 1, 0, 0, 0); }, nothing, 65536,
         "setter", 1040e-8},
        {"summing: 16-bit data, the burst fills the frame buffer",
         [](CameraHandle *h, uint32_t n) { return OrvaneSetCameraPar(h, 1, n, 2, 1, 0, 0, 0); }, nothing, 32768,
         "setter", 2 * 1040e-8},
        {"three counters, 16 bit",
         [](CameraHandle *h, uint32_t n) { return OrvaneSetCameraPar(h, 1, n, 4, 3, 0, 0, 0); }, nothing, 10922,
         "setter", 4 * 3120e-8},
        {"half array, background subtraction: the bound is not doubled",
         [](CameraHandle *h, uint32_t n) { return OrvaneSetCameraPar(h, 1, n, 1, 1, 0, 1, 0); },
         [](CameraHandle *h) { h->runFlags.backgroundSubtraction = 1; }, 32768, "setter", 1040e-8},
        {"dead-time correction: 16-bit data, the doubled bound meets the frame buffer",
         [](CameraHandle *h, uint32_t n) { return OrvaneSetCameraPar(h, 1, n, 1, 1, 0, 0, 0); },
         [](CameraHandle *h) { h->deviceRecord->settings->deadTimeCorrection = 1; }, 32768, "acquire", 1040e-8},
        {"sub-array of 256 pixels, 16 bit: the 16-bit memory limit",
         [](CameraHandle *h, uint32_t n) { return OrvaneSetCameraParSubArray(h, 1, n, 2, 0, 256); }, nothing, 65536,
         "prepare", 2 * 272e-8},
        {"sub-array of 256 pixels, 8 bit: the 17-bit frame register",
         [](CameraHandle *h, uint32_t n) { return OrvaneSetCameraParSubArray(h, 1, n, 1, 0, 256); }, nothing, 131071,
         "setter", 272e-8},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // Has to come before the shape calls, which derive their bound with these options set.
        c.before(handle());
        // Twice: the setters' bound comes from the previous accepted call.
        ASSERT_EQ(c.shape(handle(), 1), STATUS_OK);
        ASSERT_EQ(c.shape(handle(), 1), STATUS_OK);
        ASSERT_EQ(OrvaneApplySettings(handle()), STATUS_OK);
        uint32_t limit = 0;
        double seconds = 0;
        ASSERT_EQ(OrvaneGetFrameLimits(handle(), &limit, &seconds), STATUS_OK);
        EXPECT_EQ(limit, c.limit);
        EXPECT_DOUBLE_EQ(seconds, c.frameSeconds);
        // One frame above the reported limit must be refused, and by the expected step. With
        // dead-time correction the setter and the prepare still let 32769 frames through, and only
        // the acquire objects, as 32769 * 2048 * 2 is 4096 bytes over the frame buffer.
        EXPECT_EQ(refusal(handle(), vcam_, c.shape, limit + 1), c.refusedBy);
        // Returns to one frame of the same shape, so the call at the limit is judged from an
        // accepted small setting and not from the oversized one just tried.
        ASSERT_EQ(c.shape(handle(), 1), STATUS_OK);
        // A snap at the limit passes every check before the transfer.
        {
            StdoutCapture capture;
            ASSERT_EQ(c.shape(handle(), limit), STATUS_OK);
            ASSERT_EQ(OrvaneApplySettings(handle()), STATUS_OK);
            // Stops at the prepare, so the snap at the limit, up to 128 MiB of data, is never
            // transferred.
            EXPECT_EQ(OrvaneSnapPrepare(handle()), STATUS_OK);
        }
        ASSERT_EQ(c.shape(handle(), 1), STATUS_OK);
        // All cases share one handle, so options set by a case's before hook must be cleared here
        // or they would change the limits of the next case.
        handle()->runFlags.backgroundSubtraction = 0;
        camera_.settings().deadTimeCorrection = 0;
    }
}

// Each pointer is null in turn while the others are valid, so every check has to work by itself.
// The three refusals print the same line, which is why the expected text is one line repeated.
TEST_F(SnapQueries, FrameLimitsRefuseNullArguments) {
    uint32_t limit = 0;
    double seconds = 0;
    StdoutCapture capture;
    EXPECT_EQ(OrvaneGetFrameLimits(nullptr, &limit, &seconds), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneGetFrameLimits(handle(), nullptr, &seconds), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneGetFrameLimits(handle(), &limit, nullptr), ERR_NULL_POINTER);
    const std::string line = "(ERROR) OrvaneGetFrameLimits: A NULL pointer was passed to the function.\n";
    EXPECT_EQ(capture.text(), line + line + line);
}

}  // namespace
}  // namespace orvane
