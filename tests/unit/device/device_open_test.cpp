/*
 * The tests open a virtual camera through OpenDeviceRecord and compare the status, the printed
 * lines, the register trace and the returned record with what is expected. A test first sets up
 * the boards, flash contents or faults, because the open reads them, and then calls a helper that
 * gathers the results. A record that opened is handed to CloseDeviceRecord, which clears the
 * sensor power and releases the board. Failed opens must give no record and leave no device open.
 */
#include "device/device_open.h"

#include <gtest/gtest.h>

#include <string>

#include "device/front_panel_link.h"
#include "orvane.h"
#include "settings/register_writers.h"
#include "support/capture_stdout.h"
#include "support/in_process_camera.h"
#include "support/trace_lines.h"
#include "virtual_camera.h"

namespace orvane {
namespace {

using namespace test;

constexpr uint32_t kDefaultTrim[3] = {11, 17, 23};  // the virtual camera's calibration

// The record is owned here and is null when the open failed; the status and text are filled in
// either case.
struct Opened {
    std::unique_ptr<DeviceRecord> record;
    int32_t status;
    std::string printed;
};

Opened open(const char *serial) {
    StdoutCapture capture;
    Opened o;
    // This value is no expected result, so an open that leaves the status unset fails the
    // comparison.
    o.status = -100;
    o.record = OpenDeviceRecord(serial, kPowerUpWriters, o.status);
    o.printed = capture.text();
    return o;
}

std::string found(const std::string &serial, const std::string &id) {
    return "Computer interface connected.\nUnique camera ID: " + serial + "\nOrvane serial number: " + id +
           "\nInterface enabled!\n";
}

TEST(DeviceOpen, OpenSequencePowersUpCalibratesAndLatchesTheDefaults) {
    InProcessCamera camera;
    Opened o = open("");
    ASSERT_EQ(o.status, STATUS_OK);
    ASSERT_TRUE(o.record);
    EXPECT_EQ(o.printed, "Connected devices:\n1) VC00000001\n" + found("VC00000001", "$OR1-64X32"));
    // The whole trace is compared, so the order of the writes counts as well as their values. The
    // arguments are the hold-off and the three trim codes the camera should receive.
    EXPECT_EQ(camera.trace(), openSequenceLines(10, kDefaultTrim).lines());

    const DeviceRecord &r = *o.record;
    EXPECT_EQ(r.status, STATUS_OK);
    EXPECT_EQ(r.firmwareVersion, 105);
    EXPECT_EQ(r.firmwareRevision, 0);
    EXPECT_EQ(r.firmwareBuild, 'p');
    EXPECT_STREQ(r.boardSerial.data(), "VC00000001");
    EXPECT_STREQ(r.deviceId.data(), "$OR1-64X32");
    EXPECT_EQ(r.boardModel, 43);
    EXPECT_EQ(r.calibration.holdOffCodeCount, 41);
    EXPECT_EQ(r.settings->holdOff, 10u);
    // No run registers yet: the camera reports the width its idle registers give.
    EXPECT_EQ(r.settings->is16Bit, (VirtualCamera_WireOut(0, 0x20) >> 7) & 1u);
    EXPECT_TRUE(r.frameBuffer && r.transferBuffer);
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_HOLDOFF), 10);
    EXPECT_EQ(camera.latchCount(VIRTUAL_CAMERA_LATCH_HOLDOFF), 3);  // 63, 0, then the setting
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_TRIM2), 17);
    EXPECT_EQ(camera.triggerCount(0), 1);
    // Bit 1 of this register is the sensor power: set while the record is open and cleared again
    // by the close below.
    EXPECT_EQ(camera.wireIn(0x00) & 0x2u, 0x2u);

    // Dropping the opening's lines leaves just the writes of the close to compare.
    camera.clearTrace();
    CloseDeviceRecord(std::move(o.record));
    // The close is a masked write of 0 to bit 1, which leaves the other bits alone, followed by
    // the transfer that makes it take effect.
    const Lines closing = {wi(0x00, 0, 2), send};
    EXPECT_EQ(camera.trace(), closing);
    EXPECT_EQ(camera.wireIn(0x00) & 0x2u, 0u);
    EXPECT_EQ(openFrontPanelDevices(), 0);
}

TEST(DeviceOpen, TrimCodesReachTheCameraAsTheirLowFiveBits) {
    InProcessCamera camera;
    // The sector is read back first so that only its six trim bytes change and the rest of the
    // calibration stays valid.
    std::vector<uint8_t> sector = camera.flash(51 * 65536, 65536);
    const int16_t trim[3] = {0x0123, -1, 0x0040};
    for (int i = 0; i < 3; ++i) {
        sector[6612 + 2 * i] = static_cast<uint8_t>(trim[i] & 0xFF);
        sector[6613 + 2 * i] = static_cast<uint8_t>((trim[i] >> 8) & 0xFF);
    }
    ASSERT_TRUE(camera.writeFlashSector(51, sector));
    Opened o = open("");
    ASSERT_EQ(o.status, STATUS_OK);
    // The codes sit 8 bits apart. 0x0123 keeps 3, -1 keeps 31 and 0x0040 keeps 0, so the register
    // reads 0x1F03.
    EXPECT_EQ(camera.wireIn(0x10), 3u | (31u << 8) | (0u << 16));
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_TRIM1), 3);
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_TRIM2), 31);
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_TRIM3), 0);
    CloseDeviceRecord(std::move(o.record));
}

TEST(DeviceOpen, ErasedFlashOpensWithHoldOffZeroAndFullTrims) {
    InProcessCamera camera;
    const std::vector<uint8_t> erased(65536, 0xFF);
    ASSERT_TRUE(camera.writeFlashSector(50, erased));
    ASSERT_TRUE(camera.writeFlashSector(51, erased));
    Opened o = open("");
    ASSERT_EQ(o.status, STATUS_OK);
    // Erased trim codes read as -1, whose low five bits are 31. The equal dead times leave a code
    // count of 0, which pulls the hold-off down to 0 before it is written.
    EXPECT_EQ(camera.trace(), openSequenceLines(0, {31, 31, 31}).lines());
    EXPECT_EQ(o.record->calibration.holdOffCodeCount, 0);
    CloseDeviceRecord(std::move(o.record));
}

TEST(DeviceOpen, SearchSkipsBoardsThatAreNotCameras) {
    InProcessCamera camera;
    ASSERT_TRUE(camera.setBoardCount(3));
    ASSERT_TRUE(camera.setBoard(0, "OTHER00001", "Some other design", 43));
    ASSERT_TRUE(camera.setBoard(1, "CAM0000002", "$OR1M64X32", 43));
    Opened o = open("");
    ASSERT_EQ(o.status, STATUS_OK);
    // All attached boards are listed, but just the one that is chosen gets the connection lines.
    EXPECT_EQ(o.printed, "Connected devices:\n1) OTHER00001\n2) CAM0000002\n3) VC00000003\n" +
                             found("CAM0000002", "$OR1M64X32"));
    EXPECT_STREQ(o.record->boardSerial.data(), "CAM0000002");
    // The first board was closed again: another handle can open it.
    FrontPanelDevice other{camera.api()};
    EXPECT_TRUE(other.link().openBySerial("OTHER00001"));
    CloseDeviceRecord(std::move(o.record));
}

TEST(DeviceOpen, GivenSerialOpensThatBoardWhateverItsDeviceId) {
    InProcessCamera camera;
    ASSERT_TRUE(camera.setBoardCount(2));
    // This device ID is not of the camera form the search looks for. Naming the serial bypasses
    // that test and also passes over the board listed first.
    ASSERT_TRUE(camera.setBoard(1, "SPECIAL001", "Prototype", 43));
    Opened o = open("SPECIAL001");
    ASSERT_EQ(o.status, STATUS_OK);
    EXPECT_EQ(o.printed, "Connected devices:\n1) VC00000001\n2) SPECIAL001\n" + found("SPECIAL001", "Prototype"));
    EXPECT_STREQ(o.record->deviceId.data(), "Prototype");
    CloseDeviceRecord(std::move(o.record));
}

TEST(DeviceOpen, BoardsThatCannotBeUsedFailAndReleaseEverything) {
    struct Case {
        const char *name;
        int boards;
        const char *deviceId;
        int model;
        bool enabled;
        const char *serial;
        std::string printed;
    };
    const std::string listed = "Connected devices:\n1) VC00000001\n";
    const std::string notOpened = "The device could not be opened.  Is one connected?\n";
    // The printed text shows how far each open got. With no board there is not even a list; the
    // model is checked before the connection is announced, and the interface after the IDs are
    // printed.
    const Case cases[] = {
        {"no board", 0, "$OR1-64X32", 43, true, "", notOpened},
        {"no camera ID", 1, "Other design", 43, true, "", listed + notOpened},
        {"serial not attached", 1, "$OR1-64X32", 43, true, "XX", listed + notOpened},
        {"model not 43", 1, "$OR1-64X32", 13, true, "", listed + "Unsupported interface.\n"},
        {"interface off", 1, "$OR1-64X32", 43, false, "",
         listed + "Computer interface connected.\nUnique camera ID: VC00000001\nOrvane serial number: "
                  "$OR1-64X32\nInterface not working.\n"},
    };
    for (const Case &c : cases) {
        InProcessCamera camera;
        ASSERT_TRUE(camera.setBoardCount(c.boards));
        // Board 0 can be configured only when at least one board is attached.
        if (c.boards > 0) {
            ASSERT_TRUE(camera.setBoard(0, "VC00000001", c.deviceId, c.model));
            ASSERT_TRUE(camera.setFrontPanelEnabled(c.enabled));
        }
        Opened o = open(c.serial);
        EXPECT_EQ(o.status, ERR_USB_NOT_RECOGNIZED) << c.name;
        EXPECT_FALSE(o.record) << c.name;
        EXPECT_EQ(o.printed, c.printed) << c.name;
        EXPECT_TRUE(camera.trace().empty()) << c.name;  // nothing was written to any board
        EXPECT_EQ(openFrontPanelDevices(), 0) << c.name;
    }
}

TEST(DeviceOpen, PowerThatDoesNotComeUpFailsAfterTheWaitAndPowersDown) {
    // The forced list holds status bit numbers that stay raised, and the power flag is set
    // separately, so a case can combine both.
    struct Case {
        const char *name;
        std::vector<int> forced;
        bool powerNeverUp;
        int32_t expected;
        bool opens;
    };
    // Bit 0 does not change the result while the power stays down, but adding bit 8 does: the
    // protection limit takes precedence. Bit 1 alone does not stop the open.
    const Case cases[] = {
        {"never up", {}, true, ERR_POWER_NOT_UP, false},
        {"voltage drop", {0}, true, ERR_POWER_NOT_UP, false},
        {"protection limit", {0, 8}, true, ERR_PROTECTION_LIMIT, false},
        {"too much light opens", {1}, false, STATUS_OK, true},
    };
    for (const Case &c : cases) {
        InProcessCamera camera;
        ASSERT_TRUE(camera.setPowerNeverUp(c.powerNeverUp));
        for (int bit : c.forced) ASSERT_TRUE(camera.forceStatusBit(bit, VIRTUAL_CAMERA_FAULT_STICKY));
        Opened o = open("");
        EXPECT_EQ(o.status, c.expected) << c.name;
        EXPECT_EQ(static_cast<bool>(o.record), c.opens) << c.name;
        const Lines trace = camera.trace();
        if (!c.opens) {
            // The status read after 1.5 s, then the sensor power cleared.
            ASSERT_GE(trace.size(), 5u);
            const Lines tail(trace.end() - 5, trace.end());
            const Lines expected = {latch, wait(1500), latch, wi(0x00, 0, 2), send};
            EXPECT_EQ(tail, expected) << c.name;
            // A successful open fires this trigger once; here the open stops before reaching it.
            EXPECT_EQ(camera.triggerCount(0), 0) << c.name;
            EXPECT_EQ(openFrontPanelDevices(), 0) << c.name;
        } else {
            // The open returned STATUS_OK, yet the record keeps the light fault, so the two
            // statuses must be read separately.
            EXPECT_EQ(o.record->status, ERR_TOO_MUCH_LIGHT) << c.name;
            CloseDeviceRecord(std::move(o.record));
        }
    }
}

TEST(DeviceOpen, MissingFrontPanelLibrary) {
    setFrontPanelLibraryPath("/nonexistent/libokFrontPanel.so");
    Opened o = open("");
    EXPECT_EQ(o.status, ERR_DLL_MISSING);
    EXPECT_FALSE(o.record);
    EXPECT_EQ(o.printed, "Opal Kelly DLL could not be loaded.\n");
    // The path is set for the whole process, so it is reset for tests that run later.
    setFrontPanelLibraryPath("");
}

}  // namespace
}  // namespace orvane
