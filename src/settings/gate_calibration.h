// What a gate can deliver, from its calibration tables: the width register
// for a width in percent, the deliverable shift and width of a request, and
// the shift register of a deliverable shift. Pure functions of the tables.
#pragma once

#include <cstdint>
#include <span>

#include "device/calibration.h"

namespace orvane {

// One gate's calibration: width table (101 entries, tenths of a percent of
// the gate period at width register 10 x i), shift table (1001 entries, one
// per shift register -500..500) and their usable index ranges.
struct GateCalibration {
    std::span<const int16_t> widthTable;
    std::span<const int16_t> shiftTable;
    GateBounds bounds;
};

// Gate 1, 2 or 3 of the record (the caller checks the number).
GateCalibration gateCalibration(const CalibrationRecord &calibration, int gate);

// Width register (0..1000) for a width of `widthPercent` (0..100): the
// position interpolated in the width table, rounded half up to a register step.
int32_t widthRegister(const GateCalibration &gate, int32_t widthPercent);

// The width in percent the gate delivers for a request (clamped to 0..100).
double deliverableWidth(const GateCalibration &gate, int32_t widthPercent);

// The shift the gate delivers for a request (clamped to -500..500): the
// nearest shift-table value within the bounds, a tie going to the lower one.
int16_t deliverableShift(const GateCalibration &gate, int32_t shift);

// The shift register that delivers the deliverable shift `shift`.
int32_t shiftRegister(const GateCalibration &gate, int32_t shift);

// The shift in bins that shift register `shiftRegister` (-500..500, moved
// into the table's bounds) delivers: its shift-table entry.
int16_t deliveredShift(const GateCalibration &gate, int32_t shiftRegister);

// The width in bins of 20 ps (tenths of a percent of the gate period) that
// width register `widthRegister` (0..1000) delivers, interpolated between
// its two width-table entries.
double deliveredWidthBins(const GateCalibration &gate, int32_t widthRegister);

}  // namespace orvane
