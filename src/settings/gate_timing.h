// The three internal gates: fine gates placed by a calibrated shift and
// width, coarse gates by a start and stop in cycles, and the dual and triple
// gates built from them. Every change is written to the camera at once.
// The functions report their failures under their context names and return
// the status code; a failed check changes nothing.
#pragma once

#include <array>
#include <cstdint>

#include "device/device_record.h"
#include "settings/run_flags.h"
#include "settings/settings_record.h"

namespace orvane {

// Programs `gate` (1..3) as its mode in the run flags says (off, fine, any other mode coarse), with the values stored for it.
void writeGateByMode(DeviceRecord &record, const RunFlags &flags, int gate);

// Shift (-500..500) and width (0..100 %) of a fine gate, through the gate's calibration.
int32_t OrvaneSetGateValues_Multi(DeviceRecord &record, const RunFlags &flags, int32_t gate, int32_t shift,
                                  uint32_t width);

int32_t OrvaneSetGateMode_Multi(DeviceRecord &record, RunFlags &flags, uint32_t mode, int32_t gate);

// The checks of the exported gate-mode setter, then its core.
int32_t setGateMode(DeviceRecord &record, RunFlags &flags, uint16_t gate, uint32_t mode);

int32_t setCoarseGateValues(DeviceRecord &record, const RunFlags &flags, uint16_t gate, uint16_t start,
                            uint16_t stop);

int32_t setDualGate(DeviceRecord &record, RunFlags &flags, uint32_t enable, int32_t start, uint32_t width1,
                    uint32_t width2, int32_t gap);

int32_t setTripleGate(DeviceRecord &record, RunFlags &flags, uint32_t enable, int32_t start, uint32_t width1,
                      uint32_t width2, uint32_t width3, int32_t gap1, int32_t gap2);

// What gate `gate` delivers for a request; nothing is stored.
int32_t OrvaneGetGateWidth_Multi(const DeviceRecord &record, uint16_t gate, int16_t width, double *out);
int32_t OrvaneGetGateShift_Multi(const DeviceRecord &record, uint16_t gate, int16_t shift, uint16_t *out);

}  // namespace orvane
