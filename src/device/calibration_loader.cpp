#include "device/calibration_loader.h"

#include <array>
#include <span>

#include "device/flash.h"
#include "device/little_endian.h"
#include "orvane.h"

namespace orvane {
namespace {

constexpr double kFlimBinWidthPs = 20.0;
constexpr int kShiftZeroIndex = 500;  // shift table entry i is register i - 500
constexpr int32_t kFullWidth = 1000;  // a whole gate period, in tenths of a percent

uint16_t readU16(const uint8_t *bytes) { return loadLittleEndian<uint16_t>(bytes); }
int16_t readI16(const uint8_t *bytes) { return static_cast<int16_t>(readU16(bytes)); }

using Sector = std::array<uint8_t, kFlashSectorBytes>;

// A sector read after a flash interface reset (a failed read leaves zeros);
// false when a transfer failed or came back short.
bool readCalibrationSector(const FrontPanelLink &link, uint16_t sector, Sector &bytes) {
    bytes.fill(0);
    flashReset(link);
    return flashReadSector(link, sector, bytes);
}

// Index of the first entry strictly above `start` and every later running
// maximum, scanning upwards; `keep` when no entry is above `start`.
int32_t indexOfMaximum(std::span<const int16_t> table, int32_t start, int32_t keep) {
    int32_t best = start;
    for (size_t i = 0; i < table.size(); ++i) {
        if (table[i] > best) {
            best = table[i];
            keep = static_cast<int32_t>(i);
        }
    }
    return keep;
}

// The same for the running minimum below `start`, scanning from the top down
// to index 1 (entry 0 is never considered): ties keep the highest index.
int32_t indexOfMinimum(std::span<const int16_t> table, int32_t start, int32_t keep) {
    int32_t best = start;
    for (size_t i = table.size() - 1; i >= 1; --i) {
        if (table[i] < best) {
            best = table[i];
            keep = static_cast<int32_t>(i);
        }
    }
    return keep;
}

}  // namespace

bool LoadDeadTimeTable(const FrontPanelLink &link, CalibrationRecord &calibration, SettingsRecord &settings) {
    Sector sector;
    const bool complete = readCalibrationSector(link, kDeadTimeSector, sector);
    auto &table = calibration.deadTimeTable;
    for (int code = 0; code < kHoldOffCodes; ++code) table[code] = readU16(sector.data() + 2 * code);

    // The table falls with the code and ends in a flat tail: the usable codes
    // are those before the tail.
    int32_t count = kHoldOffCodes;
    while (count > 0 && table[count - 1] <= table[kHoldOffCodes - 1]) --count;
    calibration.holdOffCodeCount = count;
    if (settings.holdOff > static_cast<uint32_t>(count)) settings.holdOff = static_cast<uint32_t>(count);
    return complete;
}

bool LoadGateCalibration(const FrontPanelLink &link, CalibrationRecord &calibration, SettingsRecord &settings) {
    Sector sector;
    const bool complete = readCalibrationSector(link, kGateCalibrationSector, sector);

    for (int gate = 0; gate < kGateCount; ++gate) {
        const uint8_t *widths = sector.data() + gate_sector::WIDTH_TABLES + 2 * kWidthTableEntries * gate;
        GateTables &tables = calibration.gateTables[gate];
        for (int i = 0; i < kWidthTableEntries; ++i) tables.widthTable[i] = readI16(widths + 2 * i);
        // The shift tables in flash are not used: the shift is linear in its register.
        for (int i = 0; i < kShiftTableEntries; ++i) tables.shiftTable[i] = static_cast<int16_t>(i - kShiftZeroIndex);
        calibration.trimCode[gate] = readI16(sector.data() + gate_sector::TRIM_CODES + 2 * gate);
    }
    settings.flimBinWidth = kFlimBinWidthPs;

    for (int gate = 0; gate < kGateCount; ++gate) {
        const GateTables &tables = calibration.gateTables[gate];
        GateBounds &bounds = calibration.gateBounds[gate];
        bounds.widthMaxIndex = indexOfMaximum(tables.widthTable, 0, bounds.widthMaxIndex);
        bounds.shiftMaxIndex = indexOfMaximum(tables.shiftTable, -kShiftZeroIndex, bounds.shiftMaxIndex);
        bounds.widthMinIndex = indexOfMinimum(tables.widthTable, kFullWidth, bounds.widthMinIndex);
        bounds.shiftMinIndex = indexOfMinimum(tables.shiftTable, kShiftZeroIndex, bounds.shiftMinIndex);
        if (bounds.widthMinIndex > 0) --bounds.widthMinIndex;
    }
    return complete;
}

}  // namespace orvane
