// The virtual camera's serial flash, driven through its command protocol.
#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device/front_panel_link.h"
#include "support/in_process_camera.h"

namespace orvane {
namespace {

// Drives the camera's serial flash with the wire-ins, trigger pulses and pipes a host would use,
// then checks the contents through the same protocol or directly with camera.flash(). The helpers
// build on command(); erase() and program() send their address along with the command and poll
// with waitReady() before they return. The fixture members depend on each other in declaration
// order: the device takes its API from the camera, and the link comes from the device. The last
// test does without the fixture and replaces the whole image.
class VirtualFlash : public ::testing::Test {
  protected:
    void SetUp() override { ASSERT_TRUE(link.openBySerial("")); }

    // setWireIn() only stages a value, so the one updateWireIns() here also sends an address the
    // caller staged just before. With pulse false the word merely stands on the wires: waitReady()
    // gives its own pulses, and the reset test needs only the level.
    void command(uint32_t cmd, bool pulse = true) {
        link.setWireIn(0x0B, cmd, 0xFFFF);
        link.updateWireIns();
        if (pulse) link.activateTriggerIn(0x40, 6);
    }
    // Read-status pulses until the busy bit clears; returns how many were busy.
    int waitReady(int limit = 100) {
        command(0x4005, false);
        int busy = 0;
        // Each pulse runs one status read, and the wire-outs must be latched after it to show a
        // fresh busy bit. A result equal to limit means the flash never became ready.
        for (int i = 0; i < limit; ++i) {
            link.activateTriggerIn(0x40, 6);
            link.updateWireOuts();
            if ((link.wireOut(0x25) & 1) == 0) return busy;
            ++busy;
        }
        return busy;
    }
    void erase(uint32_t sector) {
        command(0x4006);
        link.setWireIn(0x0D, sector, 0xFFFF);
        command(0x40D8);
        waitReady();
    }
    void program(uint32_t page, const std::vector<uint8_t> &data, bool enable = true) {
        if (enable) command(0x4006);
        link.writeToPipeIn(0x81, 256, data);
        // The byte address is split into a low half and a sector number. Page 7 * 256 + 255 = 2047
        // gives 2047 * 256 % 65536 = 65280 and sector 7, the last page of that sector.
        link.setWireIn(0x0C, (page * 256) % 65536, 0xFFFF);
        link.setWireIn(0x0D, page / 256, 0xFFFF);
        command(0x4002);
        waitReady();
    }
    std::vector<uint8_t> readSector(uint32_t sector) {
        std::vector<uint8_t> out(65536);
        link.setWireIn(0x0B, 0x200B, 0xFFFF);
        link.setWireIn(0x0E, 2047, 0xFFFF);
        link.setWireIn(0x0D, sector, 0xFFFF);
        link.updateWireIns();
        // Sixteen bursts of 4096 bytes make up the 65536 of a sector. Each needs its own start
        // address and pulse before the pipe is read.
        for (uint32_t i = 0; i < 16; ++i) {
            link.setWireIn(0x0C, i * 4096, 0xFFFF);
            link.updateWireIns();
            link.activateTriggerIn(0x40, 6);
            EXPECT_EQ(link.readFromPipeOut(0xA2, 1024, std::span<uint8_t>(out.data() + i * 4096, 4096)), 4096);
        }
        return out;
    }

    test::InProcessCamera camera;
    FrontPanelDevice device{camera.api()};
    FrontPanelLink link = device.link();
};

std::vector<uint8_t> page(uint8_t seed) {
    std::vector<uint8_t> data(256);
    // As 7 is odd, the 256 bytes are all different, so a shifted or swapped byte shows up. Pages
    // of neighbouring seeds differ at every position.
    for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(seed + 7 * i);
    return data;
}

TEST_F(VirtualFlash, EraseProgramAndReadBack) {
    erase(7);
    EXPECT_EQ(readSector(7), std::vector<uint8_t>(65536, 0xFF));
    program(7 * 256, page(1));
    program(7 * 256 + 255, page(2));
    const std::vector<uint8_t> sector = readSector(7);
    EXPECT_EQ(std::vector<uint8_t>(sector.begin(), sector.begin() + 256), page(1));
    // Only the first and last pages were programmed; the 65536 - 512 = 65024 bytes between them
    // must still be erased.
    EXPECT_EQ(std::vector<uint8_t>(sector.begin() + 256, sector.end() - 256), std::vector<uint8_t>(65024, 0xFF));
    EXPECT_EQ(std::vector<uint8_t>(sector.end() - 256, sector.end()), page(2));
    EXPECT_EQ(camera.flash(7 * 65536, 256), page(1));
}

TEST_F(VirtualFlash, ProgramNeedsWriteEnableAndOnlyClearsBits) {
    erase(3);
    // The write enable that erase(3) sent does not carry over to this program, so the page stays
    // at 0xFF.
    program(3 * 256, page(1), false);
    EXPECT_EQ(camera.flash(3 * 65536, 256), std::vector<uint8_t>(256, 0xFF));
    program(3 * 256, std::vector<uint8_t>(256, 0xF0));
    program(3 * 256, std::vector<uint8_t>(256, 0x3C));
    // Programming without an erase in between can only turn ones into zeros: 0xF0 & 0x3C = 0x30.
    EXPECT_EQ(camera.flash(3 * 65536, 256), std::vector<uint8_t>(256, 0x30));
}

TEST_F(VirtualFlash, BusyForAFewPollsAfterEraseAndStuckBusyFault) {
    command(0x4006);
    link.setWireIn(0x0D, 9, 0xFFFF);
    command(0x40D8);
    EXPECT_EQ(waitReady(), 3);
    EXPECT_EQ(waitReady(), 0);
    ASSERT_TRUE(camera.setFlashStuckBusy(true));
    EXPECT_EQ(waitReady(50), 50);
    // This write goes around the command protocol, so it succeeds although the flash reports busy,
    // and it leaves data that an erase would destroy.
    ASSERT_TRUE(camera.writeFlashSector(9, page(5)));
    erase(9);  // a busy flash ignores the erase
    EXPECT_EQ(camera.flash(9 * 65536, 256), page(5));
}

TEST_F(VirtualFlash, ResetHeldCancelsABurst) {
    link.setWireIn(0x0B, 0x200B, 0xFFFF);
    link.setWireIn(0x0E, 2047, 0xFFFF);
    link.updateWireIns();
    link.activateTriggerIn(0x40, 6);
    // The burst is already started but unread. Raising and dropping 0x8000 must discard it, so the
    // pipe read below finds no data.
    command(0x8000, false);
    command(0x0000, false);
    std::vector<uint8_t> out(4096);
    EXPECT_LT(link.readFromPipeOut(0xA2, 1024, out), 0);
}

TEST_F(VirtualFlash, DefaultCalibrationIsPlausible) {
    const std::vector<uint8_t> dead = readSector(50);
    const auto u16 = [](const std::vector<uint8_t> &b, size_t at) {
        return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
    };
    // Entries at the end of the 64-entry table that do not exceed the last one count as padding.
    // Stripping them from the back leaves 41 real entries, which must fall strictly from 200.
    int codes = 64;
    while (codes > 0 && u16(dead, 2 * (codes - 1)) <= u16(dead, 126)) --codes;
    EXPECT_EQ(codes, 41);
    EXPECT_EQ(u16(dead, 0), 200);
    for (int c = 1; c < 41; ++c) EXPECT_LT(u16(dead, 2 * c), u16(dead, 2 * (c - 1)));

    const std::vector<uint8_t> gates = readSector(51);
    // Three tables of 101 words (202 bytes each) fill bytes 0 to 605, then three of 1001 signed
    // words (2002 bytes each) run up to 6612, where three single words follow.
    for (size_t g = 0; g < 3; ++g) {
        EXPECT_EQ(u16(gates, 202 * g), 0);
        for (size_t i = 1; i <= 100; ++i) EXPECT_GT(u16(gates, 202 * g + 2 * i), u16(gates, 202 * g + 2 * (i - 1)));
        EXPECT_EQ(static_cast<int16_t>(u16(gates, 606 + 2002 * g)), -500);
        EXPECT_EQ(static_cast<int16_t>(u16(gates, 606 + 2002 * g + 2000)), 500);
    }
    EXPECT_EQ(u16(gates, 6612), 11);
    EXPECT_EQ(u16(gates, 6614), 17);
    EXPECT_EQ(u16(gates, 6616), 23);
    EXPECT_EQ(readSector(49), std::vector<uint8_t>(65536, 0xFF));
}

TEST_F(VirtualFlash, FlashAccessBoardServesItsOwnFlash) {
    ASSERT_TRUE(camera.setBoardCount(2));
    ASSERT_TRUE(camera.setBoard(1, "FLASH01", "flash access", 13));
    ASSERT_TRUE(camera.writeFlashSector(2, page(9), 1));
    FrontPanelDevice other{camera.api()};
    ASSERT_TRUE(other.link().openBySerial("FLASH01"));
    ASSERT_TRUE(other.link().configureFpga("accessflash.bit"));
    // The helpers all go through link, so from here on readSector() talks to board 1 instead of
    // board 0.
    link = other.link();
    const std::vector<uint8_t> sector = readSector(2);
    EXPECT_EQ(std::vector<uint8_t>(sector.begin(), sector.begin() + 256), page(9));
    EXPECT_EQ(camera.flash(2 * 65536, 256, 0), std::vector<uint8_t>(256, 0xFF));
}

}  // namespace
}  // namespace orvane

namespace orvane {
namespace {

TEST(VirtualFlashImage, WholeImageAndEraseReplaceTheCalibration) {
    test::InProcessCamera camera;
    const std::vector<uint8_t> image = {1, 2, 3, 4, 5};
    ASSERT_EQ(VirtualCamera_WriteFlashImage(0, image.data(), 5), 0);
    EXPECT_EQ(camera.flash(0, 6), (std::vector<uint8_t>{1, 2, 3, 4, 5, 0xFF}));
    // Writing five bytes as an image also wipes the default calibration in sector 50, because the
    // rest of the flash becomes 0xFF.
    EXPECT_EQ(camera.flash(50 * 65536, 4), std::vector<uint8_t>(4, 0xFF));
    ASSERT_TRUE(camera.writeFlash(51 * 65536 + 7, {0x12}));
    EXPECT_EQ(camera.flash(51 * 65536 + 7, 1), std::vector<uint8_t>{0x12});
    ASSERT_EQ(VirtualCamera_EraseFlash(0), 0);
    EXPECT_EQ(camera.flash(0, 65536), std::vector<uint8_t>(65536, 0xFF));
    // One byte more than 4 MiB is refused. The length has to be checked before any copying, since
    // image holds only five bytes.
    EXPECT_EQ(VirtualCamera_WriteFlashImage(0, image.data(), 4 * 1048576 + 1), -1);
}

}  // namespace
}  // namespace orvane
