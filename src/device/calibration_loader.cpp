#include "device/calibration_loader.h"

#include <span>

#include "device/allocation.h"
#include "device/flash.h"
#include "orvane.h"

namespace orvane {
namespace {

constexpr double kFlimBinWidthPs = 20.0;
constexpr int kShiftZeroIndex = 500;  // shift table entry i is register i - 500
constexpr int32_t kFullWidth = 1000;  // a whole gate period, in tenths of a percent

uint16_t readU16(const uint8_t *bytes) {
    return static_cast<uint16_t>(bytes[0] | (bytes[1] << 8));
}
int16_t readI16(const uint8_t *bytes) { return static_cast<int16_t>(readU16(bytes)); }

using SectorBuffer = ZeroedArray<uint8_t>;

// A zeroed sector buffer filled with `sector` after a flash interface reset.
SectorBuffer readCalibrationSector(const FrontPanelLink &link, uint16_t sector) {
    SectorBuffer buffer = allocateZeroed<uint8_t>(kFlashSectorBytes);
    if (!buffer) return buffer;
    flashReset(link);
    flashReadSector(link, sector, std::span<uint8_t, kFlashSectorBytes>(buffer.get(), kFlashSectorBytes));
    return buffer;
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

int32_t LoadDeadTimeTable(const FrontPanelLink &link, CalibrationRecord &calibration, SettingsRecord &settings) {
    calibration.deadTimeTable = allocateZeroed<uint16_t>(kHoldOffCodes);
    if (!calibration.deadTimeTable) return ERR_NO_MEMORY;
    const SectorBuffer sector = readCalibrationSector(link, kDeadTimeSector);
    if (!sector) return ERR_NO_MEMORY;
    uint16_t *table = calibration.deadTimeTable.get();
    for (int code = 0; code < kHoldOffCodes; ++code) table[code] = readU16(sector.get() + 2 * code);

    // The table falls with the code and ends in a flat tail: the usable codes
    // are those before the tail.
    int32_t count = kHoldOffCodes;
    while (count > 0 && table[count - 1] <= table[kHoldOffCodes - 1]) --count;
    calibration.holdOffCodeCount = count;
    if (settings.holdOff > static_cast<uint32_t>(count)) settings.holdOff = static_cast<uint32_t>(count);
    return STATUS_OK;
}

bool AllocateGateTables(CalibrationRecord &calibration) {
    for (GateTables &tables : calibration.gateTables) {
        tables.widthTable = allocateZeroed<int16_t>(kWidthTableEntries);
        tables.shiftTable = allocateZeroed<int16_t>(kShiftTableEntries);
        if (!tables.widthTable || !tables.shiftTable) return false;
    }
    return true;
}

int32_t LoadGateCalibration(const FrontPanelLink &link, CalibrationRecord &calibration, SettingsRecord &settings) {
    for (const GateTables &tables : calibration.gateTables)
        if (!tables.widthTable || !tables.shiftTable) return ERR_NO_MEMORY;
    const SectorBuffer sector = readCalibrationSector(link, kGateCalibrationSector);
    if (!sector) return ERR_NO_MEMORY;

    for (int gate = 0; gate < kGateCount; ++gate) {
        const uint8_t *widths = sector.get() + gate_sector::WIDTH_TABLES + 2 * kWidthTableEntries * gate;
        int16_t *width = calibration.gateTables[gate].widthTable.get();
        for (int i = 0; i < kWidthTableEntries; ++i) width[i] = readI16(widths + 2 * i);
        // The shift tables in flash are not used: the shift is linear in its register.
        int16_t *shift = calibration.gateTables[gate].shiftTable.get();
        for (int i = 0; i < kShiftTableEntries; ++i) shift[i] = static_cast<int16_t>(i - kShiftZeroIndex);
        calibration.trimCode[gate] = readI16(sector.get() + gate_sector::TRIM_CODES + 2 * gate);
    }
    settings.flimBinWidth = kFlimBinWidthPs;

    for (int gate = 0; gate < kGateCount; ++gate) {
        const std::span<const int16_t> width(calibration.gateTables[gate].widthTable.get(), kWidthTableEntries);
        const std::span<const int16_t> shift(calibration.gateTables[gate].shiftTable.get(), kShiftTableEntries);
        GateBounds &bounds = calibration.gateBounds[gate];
        bounds.widthMaxIndex = indexOfMaximum(width, 0, bounds.widthMaxIndex);
        bounds.shiftMaxIndex = indexOfMaximum(shift, -kShiftZeroIndex, bounds.shiftMaxIndex);
        bounds.widthMinIndex = indexOfMinimum(width, kFullWidth, bounds.widthMinIndex);
        bounds.shiftMinIndex = indexOfMinimum(shift, kShiftZeroIndex, bounds.shiftMinIndex);
        if (bounds.widthMinIndex > 0) --bounds.widthMinIndex;
    }
    return STATUS_OK;
}

}  // namespace orvane
