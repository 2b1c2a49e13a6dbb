/*
 * Checks the older connect and close calls, which return either a device handle or a small
 * negative code in the pointer itself, and which report progress on standard output. The board is
 * set up in process first, then output is captured, and the result, the text and the count of open
 * devices are compared. The flash calls are run on the handle too, and once more when no library
 * can be loaded.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "device/front_panel_link.h"
#include "orvane.h"
#include "support/capture_stdout.h"
#include "support/in_process_camera.h"

namespace orvane {
namespace {

// A failure such as -2 is a non-null pointer, so callers must test the sign of the value; a null
// check would take it for a handle.
intptr_t code(void *result) { return reinterpret_cast<intptr_t>(result); }

// Date and time are read through the camera's own table, so the expected line follows whatever
// that table reports.
std::string loadedLine(const test::InProcessCamera &camera) {
    std::string date, time;
    frontPanelLibraryVersion(camera.api(), date, time);
    return "DLL loaded.  Built: " + date + "  " + time + "\n";
}

TEST(LegacyConnection, OpensAFlashAccessBoardForTheFlashUtilities) {
    test::InProcessCamera camera;
    ASSERT_TRUE(camera.setBoard(0, "FA00000001", "Flash programmer", 13));
    test::StdoutCapture capture;
    void *device = ConnectToOk();
    const std::string printed = capture.text();
    ASSERT_GT(code(device), 0);
    EXPECT_EQ(printed, loadedLine(camera) +
                           "Computer interface connected.\n"
                           "Device firmware version: 1.0\n"
                           "Device serial number: FA00000001\n"
                           "Device ID string: Flash programmer\n"
                           "Interface enabled!\n");
    EXPECT_EQ(openFrontPanelDevices(), 1);

    const std::vector<uint8_t> data = {1, 2, 3, 4, 5, 250};
    // The write takes a sector number, the read below a byte address: sector 12 starts at 12 *
    // 65536 = 786432.
    ASSERT_EQ(Flash_WriteNBytes(device, 12, static_cast<uint32_t>(data.size()), data.data()), 0);
    std::vector<uint8_t> back(data.size());
    ASSERT_EQ(Flash_ReadNBytes(device, 12 * 65536, static_cast<uint32_t>(back.size()), back.data()), 0);
    EXPECT_EQ(back, data);
    // Looks at the flash contents directly, so a write and a read that were wrong in the same way
    // could not pass.
    EXPECT_EQ(camera.flash(12 * 65536, static_cast<uint32_t>(data.size())), data);

    CloseOKConnection(device);
    EXPECT_EQ(openFrontPanelDevices(), 0);
    CloseOKConnection(device);  // a second close of the same handle does nothing
    CloseOKConnection(nullptr);
    EXPECT_EQ(openFrontPanelDevices(), 0);
}

TEST(LegacyConnection, EveryFailureReleasesTheHandleItMade) {
    struct Case {
        const char *name;
        int boards;
        int model;
        bool enabled;
        intptr_t expected;
        const char *lastLines;
    };
    // The rows fail at successively later steps: opening (-2), the model check (-3), and the
    // interface check (-5), by which time the ID string has been printed. With no board the model
    // is unused.
    const Case cases[] = {
        {"no board", 0, 13, true, -2, "The device could not be opened.  Is one connected?\n"},
        {"camera board", 1, 43, true, -3, "Unsupported interface.\n"},
        {"interface off", 1, 13, false, -5,
         "Device ID string: Flash programmer\nInterface not working.\n"},
    };
    for (const Case &c : cases) {
        test::InProcessCamera camera;
        ASSERT_TRUE(camera.setBoardCount(c.boards));
        if (c.boards > 0) {
            ASSERT_TRUE(camera.setBoard(0, "FA00000001", "Flash programmer", c.model));
            ASSERT_TRUE(camera.setFrontPanelEnabled(c.enabled));
        }
        test::StdoutCapture capture;
        EXPECT_EQ(code(ConnectToOk()), c.expected) << c.name;
        const std::string printed = capture.text();
        const std::string tail = c.lastLines;
        // Must stop the test if the output is too short, since the subtraction below would wrap
        // and substr would throw.
        ASSERT_GE(printed.size(), tail.size()) << c.name;
        EXPECT_EQ(printed.substr(0, loadedLine(camera).size()), loadedLine(camera)) << c.name;
        EXPECT_EQ(printed.substr(printed.size() - tail.size()), tail) << c.name;
        // The caller got a code and has no handle to close, so the connect itself must have
        // released the device.
        EXPECT_EQ(openFrontPanelDevices(), 0) << c.name;
    }
}

TEST(LegacyConnection, MissingLibraryIsReportedAndNothingIsMade) {
    setFrontPanelLibraryPath("/nonexistent/libokFrontPanel.so");
    test::StdoutCapture capture;
    EXPECT_EQ(code(ConnectToOk()), -1);
    EXPECT_EQ(capture.text(), "DLL could not be loaded.\n");
    EXPECT_EQ(openFrontPanelDevices(), 0);
    // The flash utilities try the load themselves: failing, they do nothing
    // with any handle, and the multi-byte ones say why after their range checks.
    int notAHandle = 0;
    // The int doubles as the buffer. It has room for the 4-byte requests but not for a whole
    // sector, so the sector read must return before it writes.
    auto *bytes = reinterpret_cast<uint8_t *>(&notAHandle);
    Flash_Reset(&notAHandle);
    Flash_ReadSector(&notAHandle, 0, bytes);
    EXPECT_EQ(Flash_ReadNBytes(&notAHandle, 0, 4, bytes), ERR_DLL_MISSING);
    EXPECT_EQ(Flash_WriteNBytes(&notAHandle, 0, 4, bytes), ERR_DLL_MISSING);
    // Range errors win over the missing library: a count of 0 gives -4, and sector 64, one past
    // the last, gives -1.
    EXPECT_EQ(Flash_ReadNBytes(&notAHandle, 0, 0, bytes), -4);
    EXPECT_EQ(Flash_WriteNBytes(&notAHandle, 64, 4, bytes), -1);
    EXPECT_EQ(notAHandle, 0);
    // The path outlives this test and there is no fixture here to reset it.
    setFrontPanelLibraryPath("");
}

}  // namespace
}  // namespace orvane
