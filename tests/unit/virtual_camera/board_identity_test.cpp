// Boards and handles of the virtual camera as the FrontPanel link sees them.
#include <gtest/gtest.h>

#include <array>

#include "device/front_panel_link.h"
#include "support/in_process_camera.h"

namespace orvane {
namespace {

// GoogleTest builds a new fixture for each test, so each one starts with its own camera object.
class VirtualBoards : public ::testing::Test {
  protected:
    test::InProcessCamera camera;
};

TEST_F(VirtualBoards, DefaultBoardIdentifiesAsTheCamera) {
    FrontPanelDevice device{camera.api()};
    const FrontPanelLink link = device.link();
    ASSERT_EQ(link.deviceCount(), 1);
    EXPECT_EQ(link.deviceListSerial(0), "VC00000001");
    // An index past the end of the list gives an empty serial.
    EXPECT_EQ(link.deviceListSerial(1), "");
    ASSERT_TRUE(link.openBySerial(""));
    EXPECT_TRUE(link.isOpen());
    EXPECT_EQ(link.boardModel(), 43);
    EXPECT_EQ(link.deviceId(), "$OR1-64X32");
    EXPECT_EQ(link.serialNumber(), "VC00000001");
    EXPECT_TRUE(link.isFrontPanelEnabled());
    link.updateWireOuts();
    // The low half 0x0105 is the version and 0x70 above it is the letter 'p'.
    EXPECT_EQ(link.wireOut(0x24), 0x00700105u);  // 1.05, revision A, build 'p'
    EXPECT_FALSE(link.configureFpga("accessflash.bit"));  // the camera keeps its design
}

TEST_F(VirtualBoards, CallsOnAHandleThatIsNotOpenFail) {
    FrontPanelDevice device{camera.api()};
    const FrontPanelLink link = device.link();
    EXPECT_FALSE(link.isOpen());
    EXPECT_EQ(link.boardModel(), 0);
    EXPECT_EQ(link.serialNumber(), "");
    // Goes past the link to the plain interface, where failure shows as a negative code.
    EXPECT_LT(device.api().SetWireInValue(device.handle(), 0, 2, 2), 0);
    EXPECT_LT(device.api().UpdateWireIns(device.handle()), 0);
    std::array<uint8_t, 1024> data{};
    EXPECT_LT(link.readFromPipeOut(0xA2, 1024, data), 0);
    // Had the refused call taken effect, bit 1 would be set and this would read 2.
    EXPECT_EQ(camera.wireIn(0), 0u);
}

// Opening claims the board for one handle, whether asked for by serial or by the empty string.
// Closing gives up the claim but not the handle, and once the second handle has the board the
// first is refused in turn.
TEST_F(VirtualBoards, CloseKeepsTheHandleAndABoardOpensInOneHandleOnly) {
    FrontPanelDevice first{camera.api()};
    FrontPanelDevice second{camera.api()};
    ASSERT_TRUE(first.link().openBySerial("VC00000001"));
    EXPECT_FALSE(second.link().openBySerial(""));
    EXPECT_FALSE(second.link().openBySerial("VC00000001"));
    first.link().close();
    EXPECT_FALSE(first.link().isOpen());
    EXPECT_TRUE(second.link().openBySerial(""));
    EXPECT_FALSE(first.link().openBySerial(""));
}

TEST_F(VirtualBoards, SeveralConfiguredBoardsOpenBySerial) {
    ASSERT_TRUE(camera.setBoardCount(3));
    ASSERT_TRUE(camera.setBoard(1, "OTHER01", "Some other design", 37));
    ASSERT_TRUE(camera.setBoard(2, "CAM2", "$OR1M64X32", 43));
    // The refused change leaves board 0 as it was, which the serial at index 0 below confirms.
    EXPECT_FALSE(camera.setBoard(0, "ELEVENCHARS", "$OR1-64X32", 43));  // serials hold 10 characters
    FrontPanelDevice device{camera.api()};
    const FrontPanelLink link = device.link();
    ASSERT_EQ(link.deviceCount(), 3);
    EXPECT_EQ(link.deviceListSerial(0), "VC00000001");
    EXPECT_EQ(link.deviceListSerial(1), "OTHER01");
    ASSERT_TRUE(link.openBySerial("OTHER01"));
    EXPECT_EQ(link.boardModel(), 37);
    EXPECT_EQ(link.deviceId(), "Some other design");
    // No close is needed in between: the same handle lets go of OTHER01 and now answers for CAM2.
    ASSERT_TRUE(link.openBySerial("CAM2"));  // reopening moves the handle
    EXPECT_EQ(link.deviceId(), "$OR1M64X32");
    EXPECT_FALSE(link.openBySerial("NOSUCH"));
}

TEST_F(VirtualBoards, FlashAccessBoardAnswersOnlyAfterItsDesignIsLoaded) {
    ASSERT_TRUE(camera.setBoard(0, "FLASH01", "flash access", 13));
    FrontPanelDevice device{camera.api()};
    const FrontPanelLink link = device.link();
    ASSERT_TRUE(link.openBySerial(""));
    EXPECT_EQ(link.boardModel(), 13);
    EXPECT_FALSE(link.isFrontPanelEnabled());
    // Only the flash access design is accepted by this board, and a refused file leaves the
    // interface off.
    EXPECT_FALSE(link.configureFpga("camera.bit"));
    EXPECT_FALSE(link.isFrontPanelEnabled());
    EXPECT_TRUE(link.configureFpga("accessflash.bit"));
    EXPECT_TRUE(link.isFrontPanelEnabled());
    link.updateWireOuts();
    EXPECT_EQ(link.wireOut(0x24), 0u);  // no camera design: no firmware word
}

TEST_F(VirtualBoards, InterfaceNotEnabledFault) {
    ASSERT_TRUE(camera.setFrontPanelEnabled(false));
    FrontPanelDevice device{camera.api()};
    // Opening succeeds in spite of the fault, so a successful open does not show that the
    // interface is usable; that has to be asked separately.
    ASSERT_TRUE(device.link().openBySerial(""));
    EXPECT_FALSE(device.link().isFrontPanelEnabled());
}

TEST_F(VirtualBoards, UnpluggedBoardLeavesItsHandleAndTheDeviceList) {
    // The second board keeps the list from becoming empty, so the test can see the remaining entry
    // move up to index 0.
    ASSERT_TRUE(camera.setBoardCount(2));
    FrontPanelDevice device{camera.api()};
    const FrontPanelLink link = device.link();
    ASSERT_TRUE(link.openBySerial("VC00000001"));
    // 9 is delivered before the unplugging and acts as the marker for the rest of the test: the
    // later 12 must never replace it.
    link.setWireIn(0x05, 9, 0xFFFF);
    ASSERT_TRUE(link.updateWireIns());

    ASSERT_TRUE(camera.setUnplugged(true, 0));
    EXPECT_FALSE(link.isOpen());
    link.setWireIn(0x05, 12, 0xFFFF);
    EXPECT_FALSE(link.updateWireIns());
    EXPECT_FALSE(link.updateWireOuts());
    EXPECT_EQ(camera.wireIn(0x05, 0), 9u);  // nothing reached the board
    EXPECT_EQ(link.deviceCount(), 1);
    EXPECT_EQ(link.deviceListSerial(0), "VC00000002");
    EXPECT_FALSE(link.openBySerial("VC00000001"));

    ASSERT_TRUE(camera.setUnplugged(false, 0));
    // Plugging in again does not revive the old connection, although the handle itself can be used
    // for the next open.
    EXPECT_FALSE(link.isOpen());  // back on the bus, but it must be opened anew
    EXPECT_EQ(link.deviceCount(), 2);
    ASSERT_TRUE(link.openBySerial("VC00000001"));
    EXPECT_EQ(camera.wireIn(0x05, 0), 9u);  // the board kept its state
}

TEST_F(VirtualBoards, BoardStateOutlivesHandles) {
    {
        // The inner block destroys the handle, so the checks after it read state held by the board
        // alone.
        FrontPanelDevice device{camera.api()};
        ASSERT_TRUE(device.link().openBySerial(""));
        device.link().setWireIn(0x05, 17, 0xFFFF);
        device.link().updateWireIns();
        // The trigger makes the board take over the value from wire 0x05, so the update must come
        // first; otherwise it would latch the earlier value.
        device.link().activateTriggerIn(0x40, 1);
    }
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_HOLDOFF), 17);
    EXPECT_EQ(camera.wireIn(0x05), 17u);
    // Reset clears the latched value, which closing and destroying the handle did not.
    VirtualCamera_Reset();
    EXPECT_EQ(camera.latched(VIRTUAL_CAMERA_LATCH_HOLDOFF), 0);
}

}  // namespace
}  // namespace orvane
