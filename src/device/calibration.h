// The camera's calibration from flash sectors 50 (dead-time table) and 51
// (gate width tables and trim codes).
#pragma once

#include <array>
#include <cstdint>

#include "settings/settings_record.h"

namespace orvane {

inline constexpr int kHoldOffCodes = 64;
inline constexpr int kWidthTableEntries = 101;   // width register 10 * i
inline constexpr int kShiftTableEntries = 1001;  // shift register -500..500

struct GateBounds {
    int32_t widthMinIndex = 0;
    int32_t widthMaxIndex = 0;
    int32_t shiftMinIndex = 0;
    int32_t shiftMaxIndex = 0;
};

struct GateTables {
    std::array<int16_t, kWidthTableEntries> widthTable{};
    std::array<int16_t, kShiftTableEntries> shiftTable{};
};

struct CalibrationRecord {
    int32_t holdOffCodeCount = 0;
    std::array<GateBounds, kGateCount> gateBounds{};
    std::array<uint16_t, kHoldOffCodes> deadTimeTable{};
    std::array<GateTables, kGateCount> gateTables{};
    std::array<int16_t, kGateCount> trimCode{};
};

}  // namespace orvane
