// FLIM gate scanning: gate 1 moves through flimSteps positions within one
// frame and the camera delivers one image per position. The scan reaches the
// camera at the next run start; the gate width is written to gate 1 at once.
#pragma once

#include <cstdint>
#include <span>

#include "device/device_record.h"
#include "settings/run_flags.h"
#include "settings/settings_record.h"

namespace orvane {

// State 1 switches FLIM on (one counter, gate 1 a fine gate in the handle's
// view); it needs an integration time of at least 1040 cycles and the full or
// half array. Any other state is stored as it is.
int32_t setFlimState(SettingsRecord &settings, RunFlags &flags, uint32_t state);

// Steps, step shift, first shift and gate width of the scan; writes the FLIM
// frame length in cycles to *frameLength and programs gate 1 by its mode.
int32_t setFlimParameters(DeviceRecord &record, const RunFlags &flags, uint16_t steps, uint16_t stepShift,
                          int16_t startShift, uint16_t width, uint32_t *frameLength);

// One FLIM frame in cycles: steps exposures of summedFrames x integrationTime,
// the moves between them (17 cycles per shift unit, at least 1040) and a fixed
// part of 17 cycles per shift unit of the first position plus 6000. In 32-bit
// arithmetic, as the camera's frame-length register holds it.
uint32_t flimFrameLength(const SettingsRecord &settings);

// The gate shifts in bins that the scan of `settings` delivers, one per
// position: gate 1's shift registers flimStartShift + k x flimStepShift
// through its shift table. `positions` holds flimSteps entries.
void flimScanPositions(const CalibrationRecord &calibration, const SettingsRecord &settings,
                       std::span<double> positions);

// The width in bins of gate 1 during the scan of `settings` (the width
// register that flimStopShift carries).
double flimGateWidthBins(const CalibrationRecord &calibration, const SettingsRecord &settings);

}  // namespace orvane
