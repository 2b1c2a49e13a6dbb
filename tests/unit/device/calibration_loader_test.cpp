/*
 * The tests write made-up calibration sectors into the flash of an in-process camera, load them
 * over the device link and check the tables, index bounds and settings that result. Sector 50
 * holds the dead times and sector 51 the gate widths and trim codes, all as 16-bit words with the
 * low byte first. The fixture opens the link before any load, and both loaders fill the same
 * calibration and settings records. Erased flash is loaded too, to pin down the fallback values.
 */
#include "device/calibration_loader.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <vector>

#include "device/front_panel_link.h"
#include "orvane.h"
#include "support/in_process_camera.h"

namespace orvane {
namespace {

// Signed values arrive here cast to unsigned, which keeps their bits: -7 becomes 0xFFF9 and is
// stored as F9 FF.
void putU16(std::vector<uint8_t> &bytes, size_t offset, uint16_t value) {
    bytes[offset] = static_cast<uint8_t>(value & 0xFF);
    bytes[offset + 1] = static_cast<uint8_t>(value >> 8);
}

std::vector<uint8_t> deadTimeSector(const std::vector<uint16_t> &table) {
    std::vector<uint8_t> bytes(65536, 0xEE);  // bytes past the table are not used
    for (size_t code = 0; code < table.size(); ++code) putU16(bytes, 2 * code, table[code]);
    return bytes;
}

// Three width tables, junk where the shift tables sit, and the trim codes.
std::vector<uint8_t> gateSector(const std::vector<std::vector<int16_t>> &widths, const std::vector<int16_t> &trim) {
    // Three tables of 101 words start at bytes 0, 202 and 404 and end at 606. The next 6006 bytes
    // have room for three tables of 1001 words, and the trim codes follow at 6612, 6614 and 6616.
    std::vector<uint8_t> bytes(65536, 0xFF);
    for (size_t gate = 0; gate < 3; ++gate)
        for (size_t i = 0; i < 101; ++i)
            putU16(bytes, 202 * gate + 2 * i, static_cast<uint16_t>(widths[gate][i]));
    // The junk varies from byte to byte, so shift tables taken from flash could not pass for the
    // ramp the tests expect.
    for (size_t i = 606; i < 6612; ++i) bytes[i] = static_cast<uint8_t>(i * 37);
    for (size_t gate = 0; gate < 3; ++gate) putU16(bytes, 6612 + 2 * gate, static_cast<uint16_t>(trim[gate]));
    return bytes;
}

std::vector<int16_t> risingWidths() {
    std::vector<int16_t> w(101);
    for (int i = 0; i < 101; ++i) w[i] = static_cast<int16_t>(10 * i);
    return w;
}

class CalibrationLoaderTest : public ::testing::Test {
  protected:
    void SetUp() override {
        // A fatal failure in SetUp keeps the test body from running, so no loader works on a link
        // that is not open.
        ASSERT_TRUE(device_);
        ASSERT_TRUE(device_.link().openBySerial(""));
    }
    void loadDeadTimes(const std::vector<uint16_t> &table) {
        EXPECT_TRUE(camera_.writeFlashSector(50, deadTimeSector(table)));
        LoadDeadTimeTable(device_.link(), calibration_, settings_);
    }
    void loadGates(const std::vector<std::vector<int16_t>> &widths, const std::vector<int16_t> &trim) {
        EXPECT_TRUE(camera_.writeFlashSector(51, gateSector(widths, trim)));
        LoadGateCalibration(device_.link(), calibration_, settings_);
    }

    // The device is built from this camera's interface, so the camera must be declared first; it
    // is then also destroyed last.
    test::InProcessCamera camera_;
    FrontPanelDevice device_{camera_.api()};
    CalibrationRecord calibration_;
    SettingsRecord settings_;
};

TEST_F(CalibrationLoaderTest, HoldOffCodeCountEndsWhereTheFlatTailBegins) {
    struct Case {
        const char *name;
        std::vector<uint16_t> table;
        uint32_t holdOffBefore;
        int32_t expectedCount;
        uint32_t expectedHoldOff;
    };
    std::vector<uint16_t> falling(64), flat(64, 900), wide(64), allFalling(64);
    for (int c = 0; c < 64; ++c) {
        // Code 0 gives 1220 and code 41 gives 400, the value of the tail, so 41 codes lie before
        // it.
        falling[c] = static_cast<uint16_t>(c <= 41 ? 1220 - 20 * c : 400);  // falls to 400 at code 41, then flat
        // Read as signed, 0x9000 would be negative and the table would seem to rise at code 5.
        wide[c] = static_cast<uint16_t>(c < 5 ? 0x9000 : 0x7000);          // above 0x7FFF: compared unsigned
        allFalling[c] = static_cast<uint16_t>(2000 - c);
    }
    const Case cases[] = {
        {"falls to a tail at 41", falling, 10, 41, 10},
        {"all equal", flat, 10, 0, 0},
        {"unsigned comparison", wide, 10, 5, 5},
        {"falls to the end", allFalling, 64, 63, 63},  // the last code is always the tail
    };
    for (const Case &c : cases) {
        // Clearing the table keeps one case from passing on what the previous one loaded.
        calibration_.deadTimeTable.fill(0);
        settings_.holdOff = c.holdOffBefore;
        loadDeadTimes(c.table);
        EXPECT_EQ(calibration_.holdOffCodeCount, c.expectedCount) << c.name;
        // The hold-off is lowered to the code count when it exceeds it and otherwise kept: 10
        // stays with a count of 41 but becomes 5 with a count of 5.
        EXPECT_EQ(settings_.holdOff, c.expectedHoldOff) << c.name;
        EXPECT_EQ(std::vector<uint16_t>(calibration_.deadTimeTable.begin(), calibration_.deadTimeTable.end()), c.table)
            << c.name;
    }
}

TEST_F(CalibrationLoaderTest, GateBoundsTrimCodesAndTheShiftRamp) {
    std::vector<int16_t> gate2 = risingWidths();
    gate2[3] = -7;  // smallest value at indices 3 and 4: the higher index wins, lowered by one
    gate2[4] = -7;
    gate2[60] = 2000;  // largest value at 60 and 70: the lower index wins
    gate2[70] = 2000;
    std::vector<int16_t> gate3(101, 500);
    gate3[0] = -30000;  // entry 0 never counts as the minimum
    // Starting from zero shows that the 20.0 checked at the end was set by the load.
    settings_.flimBinWidth = 0.0;

    loadGates({risingWidths(), gate2, gate3}, {0x0123, -1, 0x7FFF});

    struct Expected {
        int32_t widthMin, widthMax;
    };
    // Gate 3 is flat at 500 after entry 0: the first entry above 0 is index 1,
    // the last below 1000 is index 100.
    const Expected expected[] = {{0, 100}, {3, 60}, {99, 1}};
    for (int gate = 0; gate < 3; ++gate) {
        const GateBounds &b = calibration_.gateBounds[gate];
        EXPECT_EQ(b.widthMinIndex, expected[gate].widthMin) << "gate " << gate + 1;
        EXPECT_EQ(b.widthMaxIndex, expected[gate].widthMax) << "gate " << gate + 1;
        EXPECT_EQ(b.shiftMinIndex, 1) << "gate " << gate + 1;
        EXPECT_EQ(b.shiftMaxIndex, 1000) << "gate " << gate + 1;
        const int16_t *shift = calibration_.gateTables[gate].shiftTable.data();
        // The ramp runs from -500 at entry 0 through 0 at entry 500 to 500 at entry 1000, whatever
        // the flash holds there.
        for (int i = 0; i < 1001; ++i) ASSERT_EQ(shift[i], i - 500) << "gate " << gate + 1 << " entry " << i;
    }
    EXPECT_EQ(calibration_.gateTables[1].widthTable[3], -7);
    EXPECT_EQ(calibration_.gateTables[1].widthTable[60], 2000);
    EXPECT_EQ(calibration_.gateTables[2].widthTable[0], -30000);
    // The record keeps all 16 bits of a trim code, sign included.
    EXPECT_EQ(calibration_.trimCode[0], 0x0123);
    EXPECT_EQ(calibration_.trimCode[1], -1);
    EXPECT_EQ(calibration_.trimCode[2], 0x7FFF);
    EXPECT_EQ(settings_.flimBinWidth, 20.0);
}

TEST_F(CalibrationLoaderTest, ErasedFlashGivesTheDocumentedFallbacks) {
    // Every word reads as 65535 unsigned or -1 signed. The dead times are then all equal, which
    // leaves no codes before the tail and forces the hold-off to 0. No width exceeds 0, so the
    // maximum index stays 0, and the tied minimum at index 100 becomes 99.
    const std::vector<uint8_t> erased(65536, 0xFF);
    ASSERT_TRUE(camera_.writeFlashSector(50, erased));
    ASSERT_TRUE(camera_.writeFlashSector(51, erased));
    LoadDeadTimeTable(device_.link(), calibration_, settings_);
    LoadGateCalibration(device_.link(), calibration_, settings_);
    EXPECT_EQ(calibration_.holdOffCodeCount, 0);
    EXPECT_EQ(settings_.holdOff, 0u);
    EXPECT_EQ(calibration_.deadTimeTable[0], 0xFFFF);
    for (int gate = 0; gate < 3; ++gate) {
        EXPECT_EQ(calibration_.gateBounds[gate].widthMaxIndex, 0);
        EXPECT_EQ(calibration_.gateBounds[gate].widthMinIndex, 99);
        EXPECT_EQ(calibration_.trimCode[gate], -1);
    }
}

}  // namespace
}  // namespace orvane
