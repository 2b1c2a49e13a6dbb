#include "settings/gate_timing.h"

#include <algorithm>
#include <array>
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

// Takes 64 bits so that the signed and unsigned gate numbers of the callers convert without loss.
bool validGate(int64_t gate) { return gate >= 1 && gate <= kGateCount; }

// Going through the mode setter also sets each gate's duty cycle to 100 and updates both copies of
// its mode.
void setAllGatesOff(DeviceRecord &record, RunFlags &flags) {
    for (int gate = 1; gate <= kGateCount; ++gate) OrvaneSetGateMode_Multi(record, flags, kOff, gate);
}

// The consecutive fine windows of the dual (2) and triple (3) gate: the
// first at `start`, each next one gaps[i] shift units after the end of the
// one before (1 % of width counts as 10 shift units).
struct FineWindows {
    int count;
    int32_t start;
    std::array<uint32_t, 3> widths;  // percent
    std::array<int32_t, 2> gaps;     // shift units
    std::array<int, 3> gates;        // the gate that opens each window
};

// The windows fit the gate period: start in -500..500, widths up to 100 %,
// the gaps / 10 and the widths within 90 %, the last window starting at 500
// at most, and at least 100 shift units before it.
bool windowsFit(const FineWindows &w) {
    const auto windows = static_cast<size_t>(w.count);
    int64_t percent = 0, lastStart = w.start;
    bool widthsFit = true;
    for (size_t i = 0; i < windows; ++i) {
        widthsFit = widthsFit && w.widths[i] <= kMaxWidthPercent;
        percent += w.widths[i];
        if (i + 1 < windows) {
            percent += w.gaps[i] / kShiftUnitsPerPercent;
            lastStart += kShiftUnitsPerPercent * w.widths[i] + w.gaps[i];
        }
    }
    return w.start >= -kShiftLimit && w.start <= kShiftLimit && widthsFit && percent <= kMaxWindowsPercent &&
           lastStart <= kShiftLimit && w.gaps[windows - 2] >= kMinLastGap;
}

// Each window's shift and width to its gate, then its gates fine and the
// gate left over off. A window placed far below the shift range (a far
// negative first gap) is refused by its gate.
void programWindows(DeviceRecord &record, RunFlags &flags, const FineWindows &w) {
    const auto windows = static_cast<size_t>(w.count);
    int64_t position = w.start;
    for (size_t i = 0; i < windows; ++i) {
        OrvaneSetGateValues_Multi(record, flags, w.gates[i], static_cast<int32_t>(std::max<int64_t>(position, INT32_MIN)),
                                  w.widths[i]);
        if (i + 1 < windows) position += kShiftUnitsPerPercent * w.widths[i] + w.gaps[i];
    }
    for (int gate = 1; gate <= kGateCount; ++gate)
        OrvaneSetGateMode_Multi(record, flags, gate <= w.count ? kFine : kOff, gate);
}

// The names a window setter's refusals carry: with FLIM on, and for windows
// that do not fit.
struct WindowContexts {
    const char *flimOn;
    const char *outOfRange;
};

// The dual and triple gates: checked, then either all gates off (any enable
// but 1; the values are not stored) or the windows stored by `store`, one
// counter per window, and programmed.
template <typename Store>
int32_t setFineWindows(DeviceRecord &record, RunFlags &flags, uint32_t enable, const FineWindows &windows,
                       WindowContexts contexts, uint32_t SettingsRecord::*enabled, Store store) {
    SettingsRecord &s = *record.settings;
    if (s.flimState != 0) return report(contexts.flimOn, ERR_INVALID_OPERATION);
    if (!windowsFit(windows)) return report(contexts.outOfRange, ERR_OUT_OF_RANGE);
    if (enable != 1) {
        s.*enabled = 0;
        setAllGatesOff(record, flags);
        return STATUS_OK;
    }
    s.counterCount = static_cast<uint32_t>(windows.count);
    s.*enabled = 1;
    store(s);
    programWindows(record, flags, windows);
    return STATUS_OK;
}

}  // namespace

// The gate number is 1-based and must already be checked, since it indexes the arrays directly.
// The handle's flags decide the mode, not the copy in the settings.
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
        // Any mode value other than Off and Fine is written as coarse; setCoarseGateValues applies
        // the same test before it updates the duty cycle.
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
    // The register is looked up for the shift the gate can deliver, the same one
    // OrvaneGetGateShift_Multi returns for this request, not for the raw request.
    s.fineGateShift[g] = shiftRegister(calibration, delivered);
    s.fineGateWidth[g] = widthRegister(calibration, static_cast<int32_t>(width));
    writeGateByMode(record, flags, gate);
    return STATUS_OK;
}

int32_t OrvaneSetGateMode_Multi(DeviceRecord &record, RunFlags &flags, uint32_t mode, int32_t gate) {
    if (!validGate(gate)) return report(context::gateModeCore, ERR_OUT_OF_RANGE);
    SettingsRecord &s = *record.settings;
    const int g = gate - 1;
    // The flag must be set before writeGateByMode, which reads it to choose what to send.
    flags.gateMode[g] = static_cast<GateMode>(mode);
    s.gateMode[g] = static_cast<GateMode>(mode);
    // Only the duty cycle is reset. The fine registers and coarse limits stay, so switching the
    // gate on again sends its earlier window.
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
    const FineWindows windows{2, start, {width1, width2, 0}, {gap, 0}, {1, 2, 0}};
    return setFineWindows(record, flags, enable, windows, {context::dualGateState, kSetDualGate},
                          &SettingsRecord::dualGateEnabled, [&](SettingsRecord &s) {
                              s.dualGateStart = start;
                              s.dualGateWidth1 = width1;
                              s.dualGateWidth2 = width2;
                              s.dualGateGap = gap;
                          });
}

int32_t setTripleGate(DeviceRecord &record, RunFlags &flags, uint32_t enable, int32_t start, uint32_t width1,
                      uint32_t width2, uint32_t width3, int32_t gap1, int32_t gap2) {
    // The middle window is gate 3, the last gate 2.
    const FineWindows windows{3, start, {width1, width2, width3}, {gap1, gap2}, {1, 3, 2}};
    return setFineWindows(record, flags, enable, windows, {context::setTripleGate, context::setTripleGate},
                          &SettingsRecord::tripleGateEnabled, [&](SettingsRecord &s) {
                              s.tripleGateStart = start;
                              s.tripleGateWidth1 = width1;
                              s.tripleGateWidth2 = width2;
                              s.tripleGateWidth3 = width3;
                              s.tripleGateGap1 = gap1;
                              s.tripleGateGap2 = gap2;
                          });
}

// A negative width is clamped to 0 by deliverableWidth and not refused. When a call is refused,
// *out is left untouched.
int32_t OrvaneGetGateWidth_Multi(const DeviceRecord &record, uint16_t gate, int16_t width, double *out) {
    if (out == nullptr) return report(context::gateWidthLookup, ERR_NULL_POINTER);
    if (!validGate(gate)) return report(context::gateWidthLookup, ERR_OUT_OF_RANGE);
    *out = deliverableWidth(gateCalibration(record.calibration, gate), width);
    return STATUS_OK;
}

// A negative shift comes back as its 16-bit pattern, -100 as 65436, so the caller has to read the
// result as signed.
int32_t OrvaneGetGateShift_Multi(const DeviceRecord &record, uint16_t gate, int16_t shift, uint16_t *out) {
    if (out == nullptr) return report(context::gateShiftLookup, ERR_NULL_POINTER);
    if (!validGate(gate)) return report(context::gateShiftLookup, ERR_OUT_OF_RANGE);
    *out = static_cast<uint16_t>(deliverableShift(gateCalibration(record.calibration, gate), shift));
    return STATUS_OK;
}

}  // namespace orvane
