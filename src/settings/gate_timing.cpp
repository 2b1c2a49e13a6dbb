#include "settings/gate_timing.h"

#include <algorithm>
#include <cstdint>

#include "api/status.h"
#include "settings/gate_calibration.h"
#include "settings/register_writers.h"

namespace orvane {
namespace {

constexpr const char *kSetDualGate = "OrvaneSetDualGate";

constexpr int32_t kShiftLimit = 500;
constexpr uint32_t kMaxWidthPercent = 100;
constexpr int64_t kCyclesPerCounter = 1040;
constexpr int64_t kCoarseStopMargin = 5;    // cycles a coarse gate must end before the frame
constexpr int64_t kShiftUnitsPerPercent = 10;
constexpr int64_t kMaxWindowsPercent = 90;  // dual and triple windows with their gaps
constexpr int32_t kMinLastGap = 100;        // shift units before the last window

constexpr auto kOff = static_cast<uint32_t>(GateMode::Off);
constexpr auto kFine = static_cast<uint32_t>(GateMode::Fine);

bool validGate(int64_t gate) { return gate >= 1 && gate <= kGateCount; }

void setAllGatesOff(DeviceRecord &record, RunFlags &flags) {
    for (int gate = 1; gate <= kGateCount; ++gate) OrvaneSetGateMode_Multi(record, flags, kOff, gate);
}

}  // namespace

void writeGateByMode(DeviceRecord &record, const RunFlags &flags, int gate) {
    SettingsRecord &s = *record.settings;
    const int g = gate - 1;
    switch (flags.gateMode[g]) {
        case GateMode::Off:
            WriteGate(record.link(), s, gate, GateOperation::Off, 0, 0);
            break;
        case GateMode::Fine:
            WriteGate(record.link(), s, gate, GateOperation::Fine, s.fineGateShift[g], s.fineGateWidth[g]);
            break;
        default:
            WriteGate(record.link(), s, gate, GateOperation::Coarse, static_cast<int32_t>(s.coarseGateStart[g]),
                      static_cast<int32_t>(s.coarseGateStop[g]));
            break;
    }
}

int32_t OrvaneSetGateValues_Multi(DeviceRecord &record, const RunFlags &flags, int32_t gate, int32_t shift,
                                  uint32_t width) {
    if (shift < -kShiftLimit || shift > kShiftLimit || width > kMaxWidthPercent || !validGate(gate))
        return report(context::gateValuesCore, ERR_OUT_OF_RANGE);
    SettingsRecord &s = *record.settings;
    const GateCalibration calibration = gateCalibration(record.calibration, gate);
    const int16_t delivered = deliverableShift(calibration, shift);
    const int g = gate - 1;
    s.gateDutyCycle[g] = width;
    s.fineGateShift[g] = shiftRegister(calibration, delivered);
    s.fineGateWidth[g] = widthRegister(calibration, static_cast<int32_t>(width));
    writeGateByMode(record, flags, gate);
    return STATUS_OK;
}

int32_t OrvaneSetGateMode_Multi(DeviceRecord &record, RunFlags &flags, uint32_t mode, int32_t gate) {
    if (!validGate(gate)) return report(context::gateModeCore, ERR_OUT_OF_RANGE);
    SettingsRecord &s = *record.settings;
    const int g = gate - 1;
    flags.gateMode[g] = static_cast<GateMode>(mode);
    s.gateMode[g] = static_cast<GateMode>(mode);
    if (flags.gateMode[g] == GateMode::Off) s.gateDutyCycle[g] = 100;
    writeGateByMode(record, flags, gate);
    return STATUS_OK;
}

int32_t setGateMode(DeviceRecord &record, RunFlags &flags, uint16_t gate, uint32_t mode) {
    // Fine gates 2 and 3 are reached only through the dual and triple gates.
    if (mode == kFine && gate != 1) return report(context::setGateMode, ERR_OUT_OF_RANGE);
    if (mode != kOff && flags.advanced()) {
        const SettingsRecord &s = *record.settings;
        // A gated frame needs the readout time of its counters.
        if (static_cast<int32_t>(s.integrationTime) < static_cast<int64_t>(s.counterCount) * kCyclesPerCounter)
            return report(context::setGateMode, ERR_OUT_OF_RANGE);
    }
    return OrvaneSetGateMode_Multi(record, flags, mode, gate);
}

int32_t setCoarseGateValues(DeviceRecord &record, const RunFlags &flags, uint16_t gate, uint16_t start,
                            uint16_t stop) {
    if (!validGate(gate) || start >= stop) return report(context::setCoarseGateValues, ERR_OUT_OF_RANGE);
    SettingsRecord &s = *record.settings;
    // Signed: an integration time below the margin leaves no room for a gate.
    const int64_t lastStop = static_cast<int64_t>(s.integrationTime) - kCoarseStopMargin;
    if (start >= lastStop || stop > lastStop) return report(context::setCoarseGateValues, ERR_OUT_OF_RANGE);
    const int g = gate - 1;
    s.coarseGateStart[g] = start;
    s.coarseGateStop[g] = stop;
    writeGateByMode(record, flags, gate);
    if (flags.gateMode[g] != GateMode::Off && flags.gateMode[g] != GateMode::Fine)
        s.gateDutyCycle[g] = static_cast<uint32_t>((stop - start) * 100u / s.integrationTime);
    return STATUS_OK;
}

int32_t setDualGate(DeviceRecord &record, RunFlags &flags, uint32_t enable, int32_t start, uint32_t width1,
                    uint32_t width2, int32_t gap) {
    SettingsRecord &s = *record.settings;
    if (s.flimState != 0) return report(context::dualGateState, ERR_INVALID_OPERATION);
    const bool fits = start >= -kShiftLimit && start <= kShiftLimit && width1 <= kMaxWidthPercent &&
                      width2 <= kMaxWidthPercent &&
                      gap / kShiftUnitsPerPercent + width1 + width2 <= kMaxWindowsPercent &&
                      start + kShiftUnitsPerPercent * width1 + gap <= kShiftLimit && gap >= kMinLastGap;
    if (!fits) return report(kSetDualGate, ERR_OUT_OF_RANGE);
    if (enable != 1) {
        s.dualGateEnabled = 0;
        setAllGatesOff(record, flags);
        return STATUS_OK;
    }
    s.counterCount = 2;
    s.dualGateEnabled = 1;
    s.dualGateStart = start;
    s.dualGateWidth1 = width1;
    s.dualGateWidth2 = width2;
    s.dualGateGap = gap;
    const auto second = static_cast<int32_t>(start + kShiftUnitsPerPercent * width1 + gap);
    OrvaneSetGateValues_Multi(record, flags, 1, start, width1);
    OrvaneSetGateValues_Multi(record, flags, 2, second, width2);
    OrvaneSetGateMode_Multi(record, flags, kFine, 1);
    OrvaneSetGateMode_Multi(record, flags, kFine, 2);
    OrvaneSetGateMode_Multi(record, flags, kOff, 3);
    return STATUS_OK;
}

int32_t setTripleGate(DeviceRecord &record, RunFlags &flags, uint32_t enable, int32_t start, uint32_t width1,
                      uint32_t width2, uint32_t width3, int32_t gap1, int32_t gap2) {
    SettingsRecord &s = *record.settings;
    if (s.flimState != 0) return report(context::setTripleGate, ERR_INVALID_OPERATION);
    const int64_t widths = static_cast<int64_t>(width1) + width2 + width3;
    const bool fits =
        start >= -kShiftLimit && start <= kShiftLimit && width1 <= kMaxWidthPercent && width2 <= kMaxWidthPercent &&
        width3 <= kMaxWidthPercent &&
        gap1 / kShiftUnitsPerPercent + gap2 / kShiftUnitsPerPercent + widths <= kMaxWindowsPercent &&
        start + kShiftUnitsPerPercent * (static_cast<int64_t>(width1) + width2) + gap1 + gap2 <= kShiftLimit &&
        gap2 >= kMinLastGap;
    if (!fits) return report(context::setTripleGate, ERR_OUT_OF_RANGE);
    if (enable != 1) {
        s.tripleGateEnabled = 0;
        setAllGatesOff(record, flags);
        return STATUS_OK;
    }
    s.counterCount = 3;
    s.tripleGateEnabled = 1;
    s.tripleGateStart = start;
    s.tripleGateWidth1 = width1;
    s.tripleGateWidth2 = width2;
    s.tripleGateWidth3 = width3;
    s.tripleGateGap1 = gap1;
    s.tripleGateGap2 = gap2;
    // Window positions in full width: a far negative first gap puts the
    // middle window below the shift range, and its gate refuses it.
    const int64_t middle = start + kShiftUnitsPerPercent * width1 + gap1;
    const int64_t last = start + kShiftUnitsPerPercent * (static_cast<int64_t>(width1) + width2) + gap1 + gap2;
    OrvaneSetGateValues_Multi(record, flags, 1, start, width1);
    // The middle window is gate 3, the last gate 2.
    OrvaneSetGateValues_Multi(record, flags, 3, static_cast<int32_t>(std::max<int64_t>(middle, INT32_MIN)), width2);
    OrvaneSetGateValues_Multi(record, flags, 2, static_cast<int32_t>(std::max<int64_t>(last, INT32_MIN)), width3);
    for (int gate = 1; gate <= kGateCount; ++gate) OrvaneSetGateMode_Multi(record, flags, kFine, gate);
    return STATUS_OK;
}

int32_t OrvaneGetGateWidth_Multi(const DeviceRecord &record, uint16_t gate, int16_t width, double *out) {
    if (out == nullptr) return report(context::gateWidthLookup, ERR_NULL_POINTER);
    if (!validGate(gate)) return report(context::gateWidthLookup, ERR_OUT_OF_RANGE);
    *out = deliverableWidth(gateCalibration(record.calibration, gate), width);
    return STATUS_OK;
}

int32_t OrvaneGetGateShift_Multi(const DeviceRecord &record, uint16_t gate, int16_t shift, uint16_t *out) {
    if (out == nullptr) return report(context::gateShiftLookup, ERR_NULL_POINTER);
    if (!validGate(gate)) return report(context::gateShiftLookup, ERR_OUT_OF_RANGE);
    *out = static_cast<uint16_t>(deliverableShift(gateCalibration(record.calibration, gate), shift));
    return STATUS_OK;
}

}  // namespace orvane
