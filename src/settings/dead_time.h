// Hold-off: the dead time of a pixel after each detection, one of 64 codes
// whose dead times the camera's calibration lists (code 0 the longest). A
// requested dead time becomes the nearest code, latched at once; the dead
// time that code delivers is kept in the settings.
#pragma once

#include <cstdint>

#include "device/calibration.h"
#include "device/device_record.h"
#include "settings/run_flags.h"
#include "settings/settings_record.h"

namespace orvane {

// The code whose dead time is nearest the request (raised to 30 ns), among
// codes 0..holdOffCodeCount; a tie goes to the shorter dead time.
uint16_t nearestHoldOffCode(const CalibrationRecord &calibration, uint16_t deadTimeNs);

// The dead time in ns of the nearest code: written to *out and kept as the
// settings' hold-off. The camera is not touched.
int32_t getDeadTime(const CalibrationRecord &calibration, SettingsRecord &settings, uint16_t deadTimeNs,
                               uint16_t *out);

// Latches the nearest code (300 ms) and keeps its dead time; refused in live mode.
int32_t setDeadTime(DeviceRecord &record, const RunFlags &flags, uint16_t deadTimeNs);

// 1 switches the correction on at the next run start; any other value off.
void setDeadTimeCorrection(SettingsRecord &settings, int32_t enable);

}  // namespace orvane
