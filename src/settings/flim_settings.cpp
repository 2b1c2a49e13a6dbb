/*
 * Sets up a scan that steps gate 1 through a series of shifts within one frame. The requested
 * start and width are turned into registers through the calibration tables and stored, and the
 * frame length, scan positions and gate width are computed from those stored values. The stop
 * shift carries the width relative to the start, so the two must change together. The frame length
 * also uses the stored exposure, so the frame parameters have to be set before the scan.
 */
#include "settings/flim_settings.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>

#include "api/status.h"
#include "device/sensor_geometry.h"
#include "settings/gate_calibration.h"
#include "settings/gate_timing.h"

namespace orvane {
namespace {


constexpr int32_t kMinFlimIntegration = 1040;  // one counter's readout
constexpr int32_t kShiftLimit = 500;
constexpr int32_t kLowestStartShift = -1000;
constexpr uint32_t kMaxSteps = 1000;
constexpr uint32_t kMaxStepShift = 1000;
constexpr uint32_t kMaxWidthPercent = 100;
constexpr uint32_t kCyclesPerShiftUnit = 17;   // the gate moves at 17 cycles per shift unit
constexpr uint32_t kMinMoveCycles = 1040;      // a move takes at least a readout time
constexpr uint32_t kFixedFrameCycles = 6000;

}  // namespace

int32_t setFlimState(SettingsRecord &settings, RunFlags &flags, uint32_t state) {
    const bool fits = static_cast<int32_t>(settings.integrationTime) >= kMinFlimIntegration &&
                      settings.pixelCount >= kHalfArrayPixels;  // the half or full array
    if (!fits) {
        // Only switching on is refused, so FLIM can still be switched off after the frame
        // parameters have stopped fitting.
        if (state == 1) return report(context::setFlimState, ERR_INVALID_OPERATION);
    } else if (state == 1) {
        settings.counterCount = 1;
        flags.gateMode[0] = GateMode::Fine;  // the settings copy follows when the gate is set
    }
    settings.flimState = state;
    return STATUS_OK;
}

uint32_t flimFrameLength(const SettingsRecord &s) {
    const uint32_t n = s.flimSteps;
    const uint32_t step = s.flimStepShift;
    const uint32_t exposure = s.summedFrames * s.integrationTime;
    const uint32_t base = kCyclesPerShiftUnit * (static_cast<uint32_t>(std::abs(s.flimStopShift)) +
                                                 static_cast<uint32_t>(std::abs(s.flimStartShift))) +
                          kFixedFrameCycles;
    // Each of the n - 1 moves costs 17 cycles per shift unit, but at least 1040: a step of 61
    // units (1037) is charged 1040, a step of 62 is charged 1054. n must be at least 1, because n
    // - 1 is unsigned.
    if (kCyclesPerShiftUnit * step > kMinMoveCycles)
        return kCyclesPerShiftUnit * step * (n - 1) + exposure * n + base;
    // The same as exposure x n + 1040 x (n - 1) + base, since no move follows the last exposure.
    return (exposure + kMinMoveCycles) * n - kMinMoveCycles + base;
}

int32_t setFlimParameters(DeviceRecord &record, const RunFlags &flags, uint16_t steps, uint16_t stepShift,
                          int16_t startShift, uint16_t width, uint32_t *frameLength) {
    if (frameLength == nullptr) return report(context::setFlimPar, ERR_NULL_POINTER);
    if (steps == 0 || stepShift == 0) return report(context::setFlimPar, ERR_OUT_OF_RANGE);
    // The product needs 64 bits, as 65535 x 65535 overflows a signed 32-bit value. The bound
    // counts one step more than the scan makes: 10 steps of 50 from 0 give 500 and pass, although
    // the last position is 450.
    const bool fits = static_cast<int64_t>(stepShift) * steps + startShift <= kShiftLimit && steps <= kMaxSteps &&
                      stepShift <= kMaxStepShift && startShift >= kLowestStartShift && startShift <= kShiftLimit &&
                      width <= kMaxWidthPercent;
    if (!fits) return report(context::setFlimPar, ERR_OUT_OF_RANGE);

    SettingsRecord &s = *record.settings;
    s.flimStepShift = stepShift;
    s.flimSteps = steps;
    const GateCalibration gate1 = gateCalibration(record.calibration, 1);
    // A start from -1000 to -501 passes the check above and is treated as -500 here.
    const int16_t delivered = deliverableShift(gate1, startShift);
    s.gateDutyCycle[0] = width;
    s.flimStartShift = shiftRegister(gate1, delivered);
    s.fineGateWidth[0] = widthRegister(gate1, width);
    // Start register 100 and width register 300 give a stop of -100. flimGateWidthBins reverses
    // this: -100 - 100 + 500 = 300.
    s.flimStopShift = s.flimStartShift + s.fineGateWidth[0] - kShiftLimit;
    s.flimFrameLength = flimFrameLength(s);
    *frameLength = s.flimFrameLength;
    // In fine mode this sends the new width with fineGateShift[0], which the scan's start shift
    // does not change.
    writeGateByMode(record, flags, 1);
    return STATUS_OK;
}

void flimScanPositions(const CalibrationRecord &calibration, const SettingsRecord &settings,
                       std::span<double> positions) {
    const GateCalibration gate1 = gateCalibration(calibration, 1);
    for (size_t k = 0; k < positions.size(); ++k) {
        const int64_t reg = settings.flimStartShift + static_cast<int64_t>(k) * settings.flimStepShift;
        positions[k] = deliveredShift(gate1, static_cast<int32_t>(std::clamp<int64_t>(reg, -kShiftLimit, kShiftLimit)));
    }
}

double flimGateWidthBins(const CalibrationRecord &calibration, const SettingsRecord &settings) {
    return deliveredWidthBins(gateCalibration(calibration, 1), settings.flimStopShift - settings.flimStartShift + kShiftLimit);
}

}  // namespace orvane
