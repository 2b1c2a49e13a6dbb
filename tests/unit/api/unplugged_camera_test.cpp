// A camera board pulled off the bus while its handle is open: every call that
// talks to the camera reports it instead of succeeding on the zeros a closed
// device reads back.
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"

namespace orvane {
namespace {

using namespace test;

std::string notRecognized(const std::string &context) {
    return "(ERROR) " + context + ": The USB device was not recognized.\n";
}

TEST(UnpluggedCamera, CallsThatTalkToTheCameraReportTheBoardGone) {
    uint16_t flag = 7;
    struct Case {
        const char *context;
        std::function<int32_t(CameraHandle *)> call;
    };
    const Case cases[] = {
        {"OrvaneIs16Bit", [&](CameraHandle *h) { return OrvaneIs16Bit(h, &flag); }},
        {"OrvaneIsTriggered", [&](CameraHandle *h) { return OrvaneIsTriggered(h, &flag); }},
        {"Orvane_Apply_Settings", OrvaneApplySettings},
        {"OrvaneLiveSetModeON", OrvaneLiveSetModeON},
        {"OrvaneSnapPrepare", OrvaneSnapPrepare},
        {"OrvaneResetOverilluminationProtection", OrvaneResetOverilluminationProtection},
    };
    for (const Case &c : cases) {
        InProcessCamera camera;
        ConstructedCamera handle;
        ASSERT_EQ(handle.status(), STATUS_OK);
        ASSERT_TRUE(camera.setUnplugged(true));
        StdoutCapture capture;
        EXPECT_EQ(c.call(handle.handle()), ERR_USB_NOT_RECOGNIZED) << c.context;
        EXPECT_EQ(capture.text(), notRecognized(c.context)) << c.context;  // and no "reset!" line
        EXPECT_EQ(flag, 7) << c.context;
    }
}

TEST(UnpluggedCamera, TheFaultStandsAfterTheBoardComesBack) {
    InProcessCamera camera;
    ConstructedCamera handle;
    ASSERT_EQ(handle.status(), STATUS_OK);
    ASSERT_TRUE(camera.setUnplugged(true));
    {
        StdoutCapture capture;
        EXPECT_EQ(OrvaneApplySettings(handle.handle()), ERR_USB_NOT_RECOGNIZED);
    }
    EXPECT_EQ(handle.record().status, ERR_USB_NOT_RECOGNIZED);
    // Plugged in again the board is not open in this handle: a snap stays refused.
    ASSERT_TRUE(camera.setUnplugged(false));
    StdoutCapture capture;
    EXPECT_EQ(OrvaneSnapPrepare(handle.handle()), ERR_USB_NOT_RECOGNIZED);
    EXPECT_EQ(capture.text(), notRecognized("OrvaneSnapPrepare"));
}

}  // namespace
}  // namespace orvane
