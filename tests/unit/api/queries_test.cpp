/*
 * Checks the status, version and serial queries and the protection reset of the C API against an
 * in-process camera that records its traffic as trace lines. Each test builds the camera before
 * the handle, because opening the handle already reads the camera's state, and then clears the
 * trace so that only the calls under test remain in it. The trace is compared whole, so an extra,
 * missing or reordered transfer fails a test just as a wrong return value does. Faults are
 * injected by forcing status bits, and printed messages are compared through a stdout capture.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "api/camera_handle.h"
#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "support/trace_lines.h"
#include "virtual_camera.h"

namespace orvane {
namespace {

using namespace test;

// Bit 0x2 of wire 0x00 goes low in the same send that raises bit 0x100 of wire 0x03; the pulse
// then ends before the power bit returns, each step with its own send and wait. The closing latch
// comes last so that the status judged by the reset is the one after power is back.
const Lines kProtectionReset = {wi(0x00, 0, 2), wi(0x03, 0x100, 0x100), send, wait(1),
                                wi(0x03, 0, 0x100),   send,                   wait(1),
                                wi(0x00, 2, 2),       send,                   wait(1),
                                latch};

TEST(Queries, StatusBitsAreReadFreshFromTheCamera) {
    InProcessCamera camera;
    ConstructedCamera handle;
    ASSERT_EQ(handle.status(), STATUS_OK);
    camera.clearTrace();
    // 9 is neither of the two values a query reports, so an output left unwritten fails the checks
    // below.
    uint16_t is16 = 9, triggered = 9;
    ASSERT_TRUE(camera.forceStatusBit(6, VIRTUAL_CAMERA_FAULT_STICKY));
    EXPECT_EQ(OrvaneIs16Bit(handle.handle(), &is16), STATUS_OK);
    EXPECT_EQ(OrvaneIsTriggered(handle.handle(), &triggered), STATUS_OK);
    EXPECT_EQ(is16, 0);
    EXPECT_EQ(triggered, 1);
    // One latch for each of the two queries and no wire writes: the second query does not reuse
    // the status bits fetched by the first.
    const Lines twoLatches = {latch, latch};
    EXPECT_EQ(camera.trace(), twoLatches);

    ASSERT_TRUE(camera.forceStatusBit(6, VIRTUAL_CAMERA_FAULT_OFF));
    handle.settings().summedFrames = 4;  // the camera then sends 16-bit pixels
    ASSERT_EQ(OrvaneApplySettings(handle.handle()), STATUS_OK);
    EXPECT_EQ(OrvaneIs16Bit(handle.handle(), &is16), STATUS_OK);
    EXPECT_EQ(OrvaneIsTriggered(handle.handle(), &triggered), STATUS_OK);
    EXPECT_EQ(is16, 1);
    EXPECT_EQ(triggered, 0);
    EXPECT_EQ(handle.record().status, STATUS_OK);  // the queries leave the device status alone
}

TEST(Queries, VersionAndSerialComeFromTheOpenRecord) {
    InProcessCamera camera;
    // The identity has to be in place before the handle is constructed, since the queries return
    // what was recorded at opening and cause no traffic of their own.
    ASSERT_TRUE(camera.setBoard(0, "ABC1234567", "$OR1M64X32", 43));
    ASSERT_TRUE(camera.setFirmwareWord(0x00700109));
    ConstructedCamera handle;
    ASSERT_EQ(handle.status(), STATUS_OK);
    camera.clearTrace();
    double firmware = 0, library = 0;
    char revision = '?';
    EXPECT_EQ(OrvaneGetVersion(handle.handle(), &firmware, &library, &revision), STATUS_OK);
    EXPECT_DOUBLE_EQ(firmware, 1.09);
    EXPECT_DOUBLE_EQ(library, 1.01);
    EXPECT_EQ(revision, 'A');
    // Ten characters plus the terminator, which "ABC1234567" fills exactly.
    char serial[11];
    char deviceId[33];
    // With no zero byte in the buffers beforehand, the string comparisons hold only if the call
    // writes the terminator itself.
    std::memset(serial, 'x', sizeof serial);
    std::memset(deviceId, 'x', sizeof deviceId);
    EXPECT_EQ(OrvaneGetSerial(handle.handle(), serial, deviceId), STATUS_OK);
    EXPECT_STREQ(serial, "ABC1234567");
    EXPECT_STREQ(deviceId, "$OR1M64X32");
    EXPECT_TRUE(camera.trace().empty());
}

TEST(Queries, ProtectionResetCyclesTheSensorPowerAroundTheResetPulse) {
    InProcessCamera camera;
    // Forced before the handle exists, so the opening itself reports the fault. As it is raised
    // only once, the status latched at the end of the reset no longer shows it.
    ASSERT_TRUE(camera.forceStatusBit(1, VIRTUAL_CAMERA_FAULT_ONCE));
    ConstructedCamera handle;
    ASSERT_EQ(handle.status(), ERR_TOO_MUCH_LIGHT);
    camera.clearTrace();
    StdoutCapture capture;
    EXPECT_EQ(OrvaneResetOverilluminationProtection(handle.handle()), STATUS_OK);
    EXPECT_EQ(capture.text(), "Overcurrent protection reset!\n");
    EXPECT_EQ(camera.trace(), kProtectionReset);
    // The reset replaces the error stored by the opening, so the handle is usable again without
    // being reopened.
    EXPECT_EQ(handle.record().status, STATUS_OK);
    EXPECT_EQ(camera.wireIn(0x00) & 0x2u, 0x2u);
    EXPECT_EQ(camera.wireIn(0x03) & 0x100u, 0u);
}

TEST(Queries, ProtectionResetThatTripsAgainOrHitTheLimit) {
    struct Case {
        std::vector<int> bits;
        int32_t expected;
        const char *line;
    };
    // Bit 1 alone gives the too-much-light error; with bit 8 also set, the limit error wins. Bit 0
    // must leave the result at STATUS_OK.
    const Case cases[] = {
        {{1}, ERR_TOO_MUCH_LIGHT,
         "Too much light was detected by the camera. The protection mechanism has been enable."},
        {{1, 8}, ERR_PROTECTION_LIMIT,
         "The protection mechanism has been enabled too many times. It is now necessary to power cycle the camera."},
        {{0}, STATUS_OK, nullptr},  // a voltage drop is not this reset's business
    };
    for (const Case &c : cases) {
        // A new camera for each case, because sticky bits would otherwise carry over into the next
        // one.
        InProcessCamera camera;
        ConstructedCamera handle;
        ASSERT_EQ(handle.status(), STATUS_OK);
        // Forced only after a successful opening, so the error can come from nothing but the latch
        // that ends the reset.
        for (int bit : c.bits) ASSERT_TRUE(camera.forceStatusBit(bit, VIRTUAL_CAMERA_FAULT_STICKY));
        camera.clearTrace();
        StdoutCapture capture;
        EXPECT_EQ(OrvaneResetOverilluminationProtection(handle.handle()), c.expected);
        const std::string printed = capture.text();
        if (c.line == nullptr)
            EXPECT_EQ(printed, "Overcurrent protection reset!\n");
        else
            EXPECT_EQ(printed, std::string("(ERROR) OrvaneResetOverilluminationProtection: ") + c.line + "\n");
        EXPECT_EQ(handle.record().status, c.expected);
        // The sequence is the same on failure: the fault is found after the last power step, so it
        // cuts nothing short.
        EXPECT_EQ(camera.trace(), kProtectionReset);
        EXPECT_EQ(camera.wireIn(0x00) & 0x2u, 0x2u);  // the power bit stays set
    }
}

TEST(Queries, NullArgumentsAreRefusedWithTheOwnName) {
    InProcessCamera camera;
    ConstructedCamera handle;
    ASSERT_EQ(handle.status(), STATUS_OK);
    camera.clearTrace();
    // A handle object that was never opened is refused with the same code as a null handle.
    CameraHandle empty;
    uint16_t flag = 0;
    double d = 0;
    char c = 0;
    char text[40];
    StdoutCapture capture;
    EXPECT_EQ(OrvaneIs16Bit(nullptr, &flag), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneIs16Bit(handle.handle(), nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneIsTriggered(&empty, &flag), ERR_NULL_POINTER);
    // One null among several outputs is enough for a refusal, even when the others are valid.
    EXPECT_EQ(OrvaneGetVersion(handle.handle(), &d, nullptr, &c), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneGetSerial(handle.handle(), text, nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneResetOverilluminationProtection(&empty), ERR_NULL_POINTER);
    const std::string tail = ": A NULL pointer was passed to the function.\n";
    EXPECT_EQ(capture.text(), "(ERROR) OrvaneIs16Bit" + tail + "(ERROR) OrvaneIs16Bit" + tail +
                                  "(ERROR) OrvaneIsTriggered" + tail + "(ERROR) OrvaneGetVersion" + tail +
                                  "(ERROR) OrvaneGetSerial" + tail +
                                  "(ERROR) OrvaneResetOverilluminationProtection" + tail);
    // The arguments are checked before any traffic, so a refused reset does not touch the sensor
    // power.
    EXPECT_TRUE(camera.trace().empty());
}

}  // namespace
}  // namespace orvane
