/*
 * Runs the constructor, destructor and device-info call against the in-process virtual camera and
 * checks status, printed text, control trace and the number of devices left open. The virtual
 * camera's firmware, faults and board count have to be set before the handle is constructed,
 * because construction opens the device and judges them at once. A test that destroys the handle
 * itself must then make the wrapper forget it.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "api/camera_handle.h"
#include "device/front_panel_link.h"
#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/constructed_camera.h"
#include "support/in_process_camera.h"
#include "support/trace_lines.h"
#include "virtual_camera.h"

namespace orvane {
namespace {

using namespace test;

constexpr uint32_t kDefaultTrim[3] = {11, 17, 23};

// Also serves the OrvaneDeviceInfo tests, since that call reports its failures under the
// constructor's name.
std::string constrLine(const char *text) { return std::string("(ERROR) OrvaneConstr: ") + text + "\n"; }

// Compares the whole trace, so an extra, missing or reordered write fails. After opening, the
// settings are applied and live mode is switched on and off once, which leaves the handle idle. In
// each pair of run words bit 0 tells held (clear) from running (set): 0x080E then 0x080F to start,
// 0x0003 then 0x0002 to stop.
TEST(CameraLifecycle, ConstructorOpensAppliesSettingsAndRunsLiveOnce) {
    InProcessCamera camera;
    ConstructedCamera handle;
    ASSERT_EQ(handle.status(), STATUS_OK);
    ASSERT_NE(handle.handle(), nullptr);

    Sequence expected = openSequenceLines(10, kDefaultTrim);
    expected += latch;                                     // the status word judged at the end
    expected += defaultRunRegisterLines(0x0002);           // apply settings: held
    expected += latch;                                     // data width
    expected += defaultRunRegisterLines(0x080E);           // live, held
    expected += defaultRunRegisterLines(0x080F);           // live, running
    expected += timeout(10000);
    expected += defaultRunRegisterLines(0x0003);           // live off, still running
    expected += wait(0);
    expected += defaultRunRegisterLines(0x0002);           // held
    EXPECT_EQ(camera.trace(), expected.lines());

    const std::string tail = "Firmware version: 1.05A, SDK version: 1.01A\n";
    // Keeps the subtraction below from wrapping around: the sizes are unsigned, and substr throws
    // on a start past the end.
    ASSERT_GE(handle.printed().size(), tail.size());
    EXPECT_EQ(handle.printed().substr(handle.printed().size() - tail.size()), tail);
    EXPECT_FALSE(handle->runFlags.liveMode);
    EXPECT_EQ(handle->runFlags.advancedMode, 0u);
}

// The argument is not treated as a truth value: 2 and -1 leave advanced mode off just as 0 would.
// Each pass builds a fresh camera and handle, and both are gone before the next pass.
TEST(CameraLifecycle, AdvancedModeOnlyForExactlyOne) {
    for (int32_t requested : {1, 2, -1}) {
        InProcessCamera camera;
        ConstructedCamera handle("", requested);
        ASSERT_EQ(handle.status(), STATUS_OK);
        EXPECT_EQ(handle->runFlags.advancedMode, requested == 1 ? 1u : 0u) << requested;
    }
}

TEST(CameraLifecycle, ConstructorOutcomeForEachFirmwareAndStatusWord) {
    struct Case {
        const char *name;
        // The low four hex digits hold revision and version: 0x0105 reads as 1.05A, 0x1105 as
        // 1.05B. The byte above them is the build byte, and 0x71 is refused although the printed
        // version is the same. Accepted rows run from 1.00A to 1.09A.
        uint32_t firmware;
        // Status bits held on during construction. When several are set the more serious one
        // decides: bit 0 (voltage drop) and bit 8 (protection limit) each win over bit 1 (too much
        // light).
        std::vector<int> forced;
        // The supply failure ends construction before the version is printed, so its row has no
        // version name.
        bool powerNeverUp;
        int32_t expected;
        const char *line;  // the constructor's last line; nullptr on success
    };
    const char *incompatible = "Camera firmware not compatible with the SDK version.";
    const Case cases[] = {
        {"1.05A", 0x00700105, {}, false, STATUS_OK, nullptr},
        {"1.00A", 0x00700100, {}, false, STATUS_OK, nullptr},
        {"1.09A", 0x00700109, {}, false, STATUS_OK, nullptr},
        {"1.10A", 0x00700110, {}, false, ERR_FIRMWARE_INCOMPATIBLE, incompatible},
        {"0.99A", 0x00700099, {}, false, ERR_FIRMWARE_INCOMPATIBLE, incompatible},
        {"1.05B", 0x00701105, {}, false, ERR_FIRMWARE_INCOMPATIBLE, incompatible},
        {"1.05A", 0x00710105, {}, false, ERR_FIRMWARE_INCOMPATIBLE, incompatible},  // build byte 'q'
        {"1.05A", 0x00700105, {6}, false, STATUS_OK, nullptr},  // triggered: not judged
        {"1.05A", 0x00700105, {1}, false, ERR_TOO_MUCH_LIGHT,
         "Too much light was detected by the camera. The protection mechanism has been enable."},
        {"1.05A", 0x00700105, {0, 1}, false, ERR_VOLTAGE_DROP,
         "Voltage drop on internal power supply. Check connections and restart the camera. If problems persists "
         "contact KVT."},
        {"1.05A", 0x00700105, {1, 8}, false, ERR_PROTECTION_LIMIT,
         "The protection mechanism has been enabled too many times. It is now necessary to power cycle the camera."},
        {nullptr, 0x00700105, {}, true, ERR_POWER_NOT_UP,
         "Internal power supply is not powering up. Check connections and restart the camera. If problems "
         "persists contact KVT."},
    };
    int index = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(index++);
        InProcessCamera camera;
        // All forcing comes before the handle is built, since the constructor reads these words
        // only once it runs.
        ASSERT_TRUE(camera.setFirmwareWord(c.firmware));
        ASSERT_TRUE(camera.setPowerNeverUp(c.powerNeverUp));
        for (int bit : c.forced) ASSERT_TRUE(camera.forceStatusBit(bit, VIRTUAL_CAMERA_FAULT_STICKY));
        ConstructedCamera handle;
        EXPECT_EQ(handle.status(), c.expected);
        // Too much light is the one error here that still hands back a usable handle, with the
        // device open. The others must leave a null handle and no open device, otherwise the
        // device would leak.
        const bool kept = c.expected == STATUS_OK || c.expected == ERR_TOO_MUCH_LIGHT;
        EXPECT_EQ(handle.handle() != nullptr, kept);
        EXPECT_EQ(openFrontPanelDevices(), kept ? 1 : 0);
        const std::string &printed = handle.printed();
        const std::string versions =
            c.name == nullptr ? "" : "Firmware version: " + std::string(c.name) + ", SDK version: 1.01A\n";
        // A fault is also reported by the settings and live calls in between.
        const std::string tail = c.line == nullptr ? versions : constrLine(c.line);
        ASSERT_GE(printed.size(), tail.size());
        EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail);
        // The version is searched for in the whole output because, on a fault or a refusal, the
        // error line follows it.
        if (c.name == nullptr)
            EXPECT_EQ(printed.find("Firmware version"), std::string::npos);
        else
            EXPECT_NE(printed.find(versions), std::string::npos);
    }
}

// The version line comes first, so the user can see which firmware was refused. The word
// 0x00701110 gives 1.10 and revision B.
TEST(CameraLifecycle, IncompatibleFirmwarePrintsItsVersionBeforeRefusing) {
    InProcessCamera camera;
    ASSERT_TRUE(camera.setFirmwareWord(0x00701110));
    ConstructedCamera handle;
    EXPECT_EQ(handle.status(), ERR_FIRMWARE_INCOMPATIBLE);
    const std::string expectedTail = "Firmware version: 1.10B, SDK version: 1.01A\n" +
                                     constrLine("Camera firmware not compatible with the SDK version.");
    EXPECT_EQ(handle.printed().substr(handle.printed().size() - expectedTail.size()), expectedTail);
    const Lines trace = camera.trace();
    // The last two trace lines are the power-down; a destroyed handle would have written run
    // registers and latched just before them.
    const Lines tail(trace.end() - 2, trace.end());
    const Lines powerOff = {wi(0x00, 0, 2), send};
    EXPECT_EQ(tail, powerOff);  // closed without any run-register write
}

// Null arguments and an occupied slot are refused before the device is touched. Accepting a slot
// that already holds a handle would overwrite the only pointer to an open camera.
TEST(CameraLifecycle, ConstructorArgumentChecksComeFirst) {
    InProcessCamera camera;
    {
        StdoutCapture capture;
        EXPECT_EQ(OrvaneConstr(nullptr, 0, ""), ERR_NULL_POINTER);
        CameraHandle *slot = nullptr;
        EXPECT_EQ(OrvaneConstr(&slot, 0, nullptr), ERR_NULL_POINTER);
        EXPECT_EQ(slot, nullptr);
        EXPECT_EQ(capture.text(), constrLine("A NULL pointer was passed to the function.") +
                                      constrLine("A NULL pointer was passed to the function."));
    }
    ConstructedCamera first;
    ASSERT_EQ(first.status(), STATUS_OK);
    camera.clearTrace();
    // A copy of the pointer, so the check below can tell whether the constructor changed the
    // caller's slot.
    CameraHandle *slot = first.handle();
    StdoutCapture capture;
    EXPECT_EQ(OrvaneConstr(&slot, 0, ""), ERR_INVALID_OPERATION);
    EXPECT_EQ(capture.text(),
              constrLine("The required operation is not valid. Please check the manual for further details."));
    EXPECT_EQ(slot, first.handle());
    EXPECT_TRUE(camera.trace().empty());
    EXPECT_EQ(openFrontPanelDevices(), 1);
}

// With no board present the open fails early: the caller gets a null handle and there is nothing
// to destroy.
TEST(CameraLifecycle, FailedOpenLeavesTheSlotNull) {
    InProcessCamera camera;
    ASSERT_TRUE(camera.setBoardCount(0));
    ConstructedCamera handle;
    EXPECT_EQ(handle.status(), ERR_USB_NOT_RECOGNIZED);
    EXPECT_EQ(handle.handle(), nullptr);
    EXPECT_EQ(handle.printed(), "The device could not be opened.  Is one connected?\n" +
                                    constrLine("The USB device was not recognized."));
}

// Live mode, FLIM and trigger output are all switched on first, so the expected words can only
// come from a destructor that resets them. It writes the held word 0x0002, latches, and then cuts
// the power; the run has to stop before the supply goes.
TEST(CameraLifecycle, DestructorStopsTheRunWithFlimAndTriggerOffThenPowersDown) {
    InProcessCamera camera;
    ConstructedCamera handle;
    ASSERT_EQ(handle.status(), STATUS_OK);
    ASSERT_EQ(OrvaneLiveSetModeON(handle.handle()), STATUS_OK);
    handle.settings().flimState = 1;
    handle->runFlags.triggerOutState = 1;
    camera.clearTrace();
    EXPECT_EQ(OrvaneDestr(handle.handle()), STATUS_OK);
    // The handle no longer exists; the wrapper must drop its pointer or it would destroy the
    // camera a second time.
    handle.forget();
    Sequence expected = defaultRunRegisterLines(0x0002);  // FLIM and trigger output off, held
    expected += latch;
    expected += {wi(0x00, 0, 2), send};
    EXPECT_EQ(camera.trace(), expected.lines());
    // The last write masks only bit 1, so this also checks that the other low bits were left
    // clear.
    EXPECT_EQ(camera.wireIn(0x00) & 0x0Fu, 0x0u);
    EXPECT_EQ(openFrontPanelDevices(), 0);

    StdoutCapture capture;
    EXPECT_EQ(OrvaneDestr(nullptr), ERR_NULL_POINTER);
    // A handle object without an opened camera is refused like a null pointer. It lives on the
    // stack, so the refusal must come before any attempt to free it.
    CameraHandle empty;
    EXPECT_EQ(OrvaneDestr(&empty), ERR_NULL_POINTER);
    EXPECT_EQ(capture.text(), "(ERROR) OrvaneDestr: A NULL pointer was passed to the function.\n"
                              "(ERROR) OrvaneDestr: A NULL pointer was passed to the function.\n");
}

// The fault is still forced while the handle is destroyed. It is printed again, but the destructor
// goes on, closes the device and returns STATUS_OK.
TEST(CameraLifecycle, TooMuchLightHandleCanBeDestroyed) {
    InProcessCamera camera;
    ASSERT_TRUE(camera.forceStatusBit(1, VIRTUAL_CAMERA_FAULT_STICKY));
    ConstructedCamera handle;
    ASSERT_EQ(handle.status(), ERR_TOO_MUCH_LIGHT);
    {
        StdoutCapture capture;  // apply settings reports the fault again
        EXPECT_EQ(OrvaneDestr(handle.handle()), STATUS_OK);
    }
    handle.forget();
    EXPECT_EQ(openFrontPanelDevices(), 0);
}

// The outputs start with values that differ from the expected ones, so a field left unwritten is
// noticed. The call opens the camera, reads its identity and powers it down again; unlike the
// constructor it prints no version line. Word 0x00700107 is split into the number 1.07 and the
// revision A.
TEST(CameraLifecycle, DeviceInfoReadsIdentityAndClosesAgain) {
    InProcessCamera camera;
    ASSERT_TRUE(camera.setFirmwareWord(0x00700107));
    char serial[16] = "";
    char deviceId[40] = "garbage";
    double firmware = 0, library = 0;
    char firmwareRevision = '?', libraryRevision = '?';
    StdoutCapture capture;
    EXPECT_EQ(OrvaneDeviceInfo(serial, deviceId, &firmware, &library, &firmwareRevision, &libraryRevision),
              STATUS_OK);
    EXPECT_STREQ(serial, "VC00000001");
    EXPECT_STREQ(deviceId, "$OR1-64X32");
    EXPECT_DOUBLE_EQ(firmware, 1.07);
    EXPECT_DOUBLE_EQ(library, 1.01);
    EXPECT_EQ(firmwareRevision, 'A');
    EXPECT_EQ(libraryRevision, 'A');
    EXPECT_EQ(openFrontPanelDevices(), 0);
    const Lines trace = camera.trace();
    const Lines tail(trace.end() - 2, trace.end());
    const Lines powerOff = {wi(0x00, 0, 2), send};
    EXPECT_EQ(tail, powerOff);
    EXPECT_EQ(capture.text().find("Firmware version"), std::string::npos);
}

TEST(CameraLifecycle, DeviceInfoFailures) {
    InProcessCamera camera;
    // The serial is an input too: it selects the camera. When none matches, the connected ones are
    // listed on stdout and the caller's text stays unchanged.
    char serial[16] = "NOSUCHCAM";
    char deviceId[40] = "";
    double firmware = 0, library = 0;
    char a = 0, b = 0;
    StdoutCapture capture;
    EXPECT_EQ(OrvaneDeviceInfo(serial, deviceId, &firmware, &library, &a, &b), ERR_USB_NOT_RECOGNIZED);
    EXPECT_STREQ(serial, "NOSUCHCAM");
    EXPECT_EQ(OrvaneDeviceInfo(serial, nullptr, &firmware, &library, &a, &b), ERR_NULL_POINTER);
    EXPECT_EQ(OrvaneDeviceInfo(serial, deviceId, &firmware, &library, &a, nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(capture.text(), "Connected devices:\n1) VC00000001\n"
                              "The device could not be opened.  Is one connected?\n" +
                                  constrLine("The USB device was not recognized.") +
                                  constrLine("A NULL pointer was passed to the function.") +
                                  constrLine("A NULL pointer was passed to the function."));
    EXPECT_EQ(openFrontPanelDevices(), 0);
}

}  // namespace
}  // namespace orvane
