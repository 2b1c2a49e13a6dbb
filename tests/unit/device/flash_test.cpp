#include "device/flash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <vector>

#include "device/front_panel_link.h"
#include "orvane.h"
#include "support/in_process_camera.h"
#include "support/trace_lines.h"

namespace orvane {
namespace {

using test::Lines;

constexpr uint32_t kSector = 65536;

// Bytes that differ from sector to sector and from erased flash.
std::vector<uint8_t> patternBytes(size_t count, uint32_t seed) {
    std::vector<uint8_t> bytes(count);
    for (size_t i = 0; i < count; ++i) bytes[i] = static_cast<uint8_t>((i * 131 + seed * 7 + (i >> 8)) % 251);
    return bytes;
}

int countLines(const Lines &lines, const std::string &line) {
    return static_cast<int>(std::count(lines.begin(), lines.end(), line));
}

// Re-runs of the read-status command in the trace of one erase or page program
// (the other two command pulses are write enable and the erase/program itself).
int busyPolls(const Lines &trace) { return countLines(trace, test::trig(6)) - 2; }

class FlashTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(device_);
        ASSERT_TRUE(device_.link().openBySerial(""));
        camera_.clearTrace();
    }
    void *handle() { return device_.handle(); }

    test::InProcessCamera camera_;
    FrontPanelDevice device_{camera_.api()};
};

TEST_F(FlashTest, ResetAndSectorReadFollowTheCommandProtocol) {
    const auto content = patternBytes(kSector, 7);
    ASSERT_TRUE(camera_.writeFlashSector(7, content));

    Flash_Reset(handle());
    EXPECT_EQ(camera_.trace(), test::flashResetLines().lines());

    camera_.clearTrace();
    std::vector<uint8_t> buffer(kSector);
    Flash_ReadSector(handle(), 7, buffer.data());
    EXPECT_EQ(camera_.trace(), test::flashReadSectorLines(7).lines());
    EXPECT_EQ(buffer, content);
}

TEST_F(FlashTest, EraseAndPageProgramWaitUntilTheFlashIsIdle) {
    ASSERT_TRUE(camera_.writeFlashSector(3, patternBytes(kSector, 3)));
    Flash_EraseSector(handle(), 3);
    const Lines erase = camera_.trace();
    ASSERT_GE(busyPolls(erase), 1);
    EXPECT_EQ(erase, test::flashEraseLines(3, busyPolls(erase)).lines());
    EXPECT_EQ(camera_.flash(3 * kSector, kSector), std::vector<uint8_t>(kSector, 0xFF));

    camera_.clearTrace();
    const auto page = patternBytes(256, 99);
    Flash_WritePage(handle(), 3 * 256 + 1, page.data());
    const Lines program = camera_.trace();
    ASSERT_GE(busyPolls(program), 1);
    EXPECT_EQ(program, test::flashWritePageLines(3 * 256 + 1, busyPolls(program)).lines());
    EXPECT_EQ(camera_.flash(3 * kSector + 256, 256), page);
    EXPECT_EQ(camera_.flash(3 * kSector, 256), std::vector<uint8_t>(256, 0xFF));
}

TEST_F(FlashTest, StuckBusyFlashGivesUpAfterTenSecondsOfPolls) {
    ASSERT_TRUE(camera_.setFlashStuckBusy(true));
    Flash_EraseSector(handle(), 9);
    const Lines trace = camera_.trace();
    EXPECT_EQ(busyPolls(trace), kFlashBusyPollLimit);
    EXPECT_EQ(trace, test::flashEraseLines(9, kFlashBusyPollLimit).lines());
}

TEST_F(FlashTest, NBytesReportAFlashThatDoesNotAnswer) {
    // Stuck busy: the first erase gives up after its polls and nothing more
    // is erased or programmed.
    ASSERT_TRUE(camera_.setFlashStuckBusy(true));
    const auto data = patternBytes(kSector + 300, 4);
    EXPECT_EQ(Flash_WriteNBytes(handle(), 4, static_cast<uint32_t>(data.size()), data.data()), ERR_PIPE_READ);
    EXPECT_EQ(camera_.trace(), test::flashEraseLines(4, kFlashBusyPollLimit).lines());
    ASSERT_TRUE(camera_.setFlashStuckBusy(false));

    // A failed burst in the second of three sectors: the third is not read.
    camera_.clearTrace();
    ASSERT_TRUE(camera_.failPipeRead(16 + 3));
    std::vector<uint8_t> out(3 * kSector);
    EXPECT_EQ(Flash_ReadNBytes(handle(), 20 * kSector, 3 * kSector, out.data()), ERR_PIPE_READ);
    const Lines trace = camera_.trace();
    EXPECT_EQ(countLines(trace, test::wi(0x0b, 0x200b, 0xffff)), 2);
    EXPECT_EQ(countLines(trace, test::pipe("po", 0xa2, 1024, 4096, -1)), 1);
}

TEST_F(FlashTest, WriteNBytesErasesOnlyTheSectorsItNeedsAndPadsTheLastPage) {
    const auto before62 = patternBytes(kSector, 62);
    ASSERT_TRUE(camera_.writeFlashSector(62, before62));

    // A whole last sector: sector 63 erased and all its 256 pages written.
    const auto whole = patternBytes(kSector, 63);
    EXPECT_EQ(Flash_WriteNBytes(handle(), 63, kSector, whole.data()), 0);
    Lines trace = camera_.trace();
    EXPECT_EQ(countLines(trace, test::wi(0x0b, 0x40d8, 0xffff)), 1);
    EXPECT_EQ(countLines(trace, test::pipe("pi", 0x81, 256, 256, 256)), 256);
    EXPECT_EQ(camera_.flash(63 * kSector, kSector), whole);
    EXPECT_EQ(camera_.flash(62 * kSector, kSector), before62);

    // 300 bytes: one full page and one holding 44 bytes and 212 zeros.
    camera_.clearTrace();
    const auto short300 = patternBytes(300, 5);
    EXPECT_EQ(Flash_WriteNBytes(handle(), 5, 300, short300.data()), 0);
    trace = camera_.trace();
    EXPECT_EQ(countLines(trace, test::pipe("pi", 0x81, 256, 256, 256)), 2);
    std::vector<uint8_t> expected(kSector, 0xFF);
    std::fill(expected.begin(), expected.begin() + 512, 0x00);
    std::copy(short300.begin(), short300.end(), expected.begin());
    EXPECT_EQ(camera_.flash(5 * kSector, kSector), expected);
}

TEST_F(FlashTest, WriteNBytesRefusalsTouchNothing) {
    const auto content = patternBytes(kSector, 1);
    ASSERT_TRUE(camera_.writeFlashSector(63, content));
    ASSERT_TRUE(camera_.writeFlashSector(0, content));
    const std::vector<uint8_t> data(kSector + 1, 0x5A);
    struct Case {
        uint16_t sector;
        uint32_t count;
        int32_t expected;
    };
    const Case cases[] = {
        {63, kSector + 1, -1},  // one byte into a sector past the flash
        {64, 1, -1},
        {0, 65 * kSector, -1},
        // Sixty-five thousand sectors and a few bytes: a 16-bit sector count
        // would wrap round to 0 and pass the check.
        {0, 0xFFFFFFFFu, -1},
        {7, 0, 0},  // nothing to write: nothing erased
    };
    for (const Case &c : cases) {
        camera_.clearTrace();
        EXPECT_EQ(Flash_WriteNBytes(handle(), c.sector, c.count, data.data()), c.expected) << c.sector << " " << c.count;
        EXPECT_TRUE(camera_.trace().empty()) << c.sector << " " << c.count;
    }
    EXPECT_EQ(camera_.flash(63 * kSector, kSector), content);
    EXPECT_EQ(camera_.flash(0, kSector), content);
}

TEST_F(FlashTest, ReadNBytesCopiesExactlyTheRequestedBytes) {
    std::vector<uint8_t> image(64 * kSector);
    for (uint32_t s = 0; s < 64; ++s) {
        const auto sector = patternBytes(kSector, s);
        std::copy(sector.begin(), sector.end(), image.begin() + s * kSector);
        ASSERT_TRUE(camera_.writeFlashSector(static_cast<int>(s), sector));
    }
    struct Case {
        uint32_t address;
        uint32_t count;
        int32_t expected;
        int sectorsRead;
    };
    const Case cases[] = {
        {50 * kSector, 128, 0, 1},
        {50 * kSector, 0, -4, 0},
        {50 * kSector + 100, 10, 0, 1},         // from the offset on, within one sector
        {50 * kSector + 65500, 100, 0, 2},      // from the offset across into the next sector
        {62 * kSector, 2 * kSector, 0, 2},      // up to the very end of the flash
        {63 * kSector + 5, 10, -3, 0},          // the offset counts one sector too many: refused
        {65 * kSector, 1, -2, 0},
        {0, 65 * kSector, -1, 0},
        {0, 0xFFFFFFFFu, -1, 0},                // no 16-bit wrap of the sector count
    };
    for (const Case &c : cases) {
        camera_.clearTrace();
        const size_t room = std::min<size_t>(c.count, 3 * kSector) + 16;
        std::vector<uint8_t> out(room, 0xA5);
        EXPECT_EQ(Flash_ReadNBytes(handle(), c.address, c.count, out.data()), c.expected) << c.address;
        const Lines trace = camera_.trace();
        EXPECT_EQ(countLines(trace, test::wi(0x0b, 0x200b, 0xffff)), c.sectorsRead) << c.address;
        if (c.expected == 0) {
            std::vector<uint8_t> expected(image.begin() + c.address, image.begin() + c.address + c.count);
            expected.resize(room, 0xA5);  // nothing past `count` is written
            EXPECT_EQ(out, expected) << c.address;
        } else {
            EXPECT_EQ(out, std::vector<uint8_t>(room, 0xA5)) << c.address;
        }
    }
    // An aligned read of one sector is exactly one sector read.
    camera_.clearTrace();
    std::vector<uint8_t> out(128);
    ASSERT_EQ(Flash_ReadNBytes(handle(), 50 * kSector, 128, out.data()), 0);
    EXPECT_EQ(camera_.trace(), test::flashReadSectorLines(50).lines());
}

TEST_F(FlashTest, NullHandleOrBufferDoesNothing) {
    std::vector<uint8_t> buffer(kSector);
    Flash_Reset(nullptr);
    Flash_EraseSector(nullptr, 1);
    Flash_WritePage(nullptr, 1, buffer.data());
    Flash_WritePage(handle(), 1, nullptr);
    Flash_ReadSector(nullptr, 1, buffer.data());
    Flash_ReadSector(handle(), 1, nullptr);
    EXPECT_EQ(Flash_ReadNBytes(nullptr, 0, 16, buffer.data()), ERR_NULL_POINTER);
    EXPECT_EQ(Flash_ReadNBytes(handle(), 0, 16, nullptr), ERR_NULL_POINTER);
    EXPECT_EQ(Flash_WriteNBytes(nullptr, 0, 16, buffer.data()), ERR_NULL_POINTER);
    EXPECT_EQ(Flash_WriteNBytes(handle(), 0, 16, nullptr), ERR_NULL_POINTER);
    EXPECT_TRUE(camera_.trace().empty());
}

}  // namespace
}  // namespace orvane
