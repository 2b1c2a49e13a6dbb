// Reads the camera's calibration from flash sectors 50 and 51 into the
// CalibrationRecord and derives the usable table ranges.
#pragma once

#include <cstdint>

#include "device/calibration.h"
#include "device/front_panel_link.h"
#include "settings/settings_record.h"

namespace orvane {

inline constexpr uint16_t kDeadTimeSector = 50;
inline constexpr uint16_t kGateCalibrationSector = 51;

// Sector 51 layout (little-endian signed 16-bit values).
namespace gate_sector {
inline constexpr size_t WIDTH_TABLES = 0;     // three tables of 101 values
inline constexpr size_t SHIFT_TABLES = 606;   // three tables of 1001 values (not used: replaced by the ramp)
inline constexpr size_t TRIM_CODES = 6612;    // three values
}  // namespace gate_sector

// Both loaders take whatever the flash holds, and return false when a
// transfer of the sector failed or came back short (the bytes it did not
// deliver then read as zeros).

// Reads the 64 dead times of sector 50 into `deadTimeTable`, sets
// `holdOffCodeCount` and lowers the settings' `holdOff` to it.
bool LoadDeadTimeTable(const FrontPanelLink &link, CalibrationRecord &calibration, SettingsRecord &settings);

// Reads sector 51 into the gate width tables and trim codes, replaces the
// shift tables with the ramp -500..500, sets the settings' `flimBinWidth` to
// 20 ps and derives the four bounds of each gate.
bool LoadGateCalibration(const FrontPanelLink &link, CalibrationRecord &calibration, SettingsRecord &settings);

}  // namespace orvane
