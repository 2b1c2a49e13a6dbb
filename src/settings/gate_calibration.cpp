/*
 * Converts requested gate widths and shifts to register values, and registers back to what the
 * gate delivers, by way of a gate's two calibration tables. A width is interpolated, with ten
 * register steps between neighbouring entries, while a shift takes the nearest entry, whose index
 * less 500 is the register. Requests beyond the usable index bounds get the value at the nearer
 * bound. The searches expect entries that rise with the index.
 */
#include "settings/gate_calibration.h"

#include <algorithm>
#include <cmath>

namespace orvane {
namespace {

constexpr int32_t kRegisterStep = 10;  // width register steps per width-table entry
constexpr int32_t kShiftLimit = 500;

// The first index from `from` upward whose entry is at least `value`, or
// -1 when none is. Tables come from the camera's flash; bounds that do not
// enclose the value must not walk past the table.
int firstAtLeast(std::span<const int16_t> table, int from, int32_t value) {
    // Starting no lower than 1 lets the callers read table[i - 1].
    for (int i = std::max(from, 1); i < static_cast<int>(table.size()); ++i) {
        if (value <= table[i]) return i;
    }
    return -1;
}

// The interpolated width register for W = 10 x percent strictly inside
// (T[lo], T[hi]); index i has T[i-1] < W <= T[i].
int32_t interpolatedRegister(std::span<const int16_t> table, int i, int32_t w) {
    // With T[11] = 95, T[12] = 115 and W = 100, this is 5 / 20 x 10 + 110 + 0.5 = 113. The divisor
    // cannot be 0, because T[i-1] < W <= T[i].
    const double position =
        static_cast<double>(w - table[i - 1]) / static_cast<double>(table[i] - table[i - 1]) * 10.0 +
        static_cast<double>(kRegisterStep * i - kRegisterStep) + 0.5;
    return static_cast<int32_t>(std::trunc(position));
}

}  // namespace

GateCalibration gateCalibration(const CalibrationRecord &calibration, int gate) {
    const GateTables &tables = calibration.gateTables[gate - 1];
    // The spans point into the calibration record, so it must outlive the result.
    return {{tables.widthTable.data(), kWidthTableEntries},
            {tables.shiftTable.data(), kShiftTableEntries},
            calibration.gateBounds[gate - 1]};
}

int32_t widthRegister(const GateCalibration &gate, int32_t widthPercent) {
    const auto &t = gate.widthTable;
    const int lo = gate.bounds.widthMinIndex;
    const int hi = gate.bounds.widthMaxIndex;
    const int32_t w = kRegisterStep * widthPercent;
    if (w <= t[lo]) return kRegisterStep * lo;
    if (w >= t[hi]) return kRegisterStep * hi;
    const int i = firstAtLeast(t, lo, w);
    if (i < 0) return kRegisterStep * hi;
    return interpolatedRegister(t, i, w);
}

double deliverableWidth(const GateCalibration &gate, int32_t widthPercent) {
    const auto &t = gate.widthTable;
    const int lo = gate.bounds.widthMinIndex;
    const int hi = gate.bounds.widthMaxIndex;
    const int32_t w = kRegisterStep * std::clamp(widthPercent, 0, 100);
    // The table ends are reported in single precision, as the camera's
    // calibration software states them.
    if (w <= t[lo]) return static_cast<double>(static_cast<float>(t[lo]) / 10.0f);
    if (w >= t[hi]) return static_cast<double>(static_cast<float>(t[hi]) / 10.0f);
    const int i = firstAtLeast(t, lo, w);
    if (i < 0) return static_cast<double>(static_cast<float>(t[hi]) / 10.0f);
    const int32_t r = interpolatedRegister(t, i, w);
    // Works back from the rounded register, so the result includes the rounding. Register 113
    // between entries 95 and 115 is 0.3 x 20 + 95 = 101, so a request of 10 percent delivers 10.1.
    return (static_cast<double>(r - kRegisterStep * i + kRegisterStep) / 10.0 * (t[i] - t[i - 1]) + t[i - 1]) /
           10.0;
}

int16_t deliverableShift(const GateCalibration &gate, int32_t shift) {
    const auto &t = gate.shiftTable;
    const int lo = gate.bounds.shiftMinIndex;
    const int hi = gate.bounds.shiftMaxIndex;
    const int32_t s = std::clamp(shift, -kShiftLimit, kShiftLimit);
    if (s <= t[lo]) return t[lo];
    if (s >= t[hi]) return t[hi];
    const int i = firstAtLeast(t, lo, s);
    if (i < 0) return t[hi];
    // Between entries 18 and 22 a request of 21 takes 22, while 20 is a tie and falls through to
    // 18.
    if (t[i] - s < s - t[i - 1]) return t[i];
    // An entry below -500 lies outside the shift range, so the upper neighbour is taken even when
    // it is farther away.
    return t[i - 1] < -kShiftLimit ? t[i] : t[i - 1];
}

int32_t shiftRegister(const GateCalibration &gate, int32_t shift) {
    const auto &t = gate.shiftTable;
    const int lo = gate.bounds.shiftMinIndex;
    const int hi = gate.bounds.shiftMaxIndex;
    if (shift <= t[lo]) return lo - kShiftLimit;
    if (shift >= t[hi]) return hi - kShiftLimit;
    const int i = firstAtLeast(t, 1, shift);
    if (i < 0) return hi - kShiftLimit;
    // This must make the same choice as deliverableShift, or the register would not match the
    // shift reported. A shift that came from there equals t[i], so the upper index wins: entry 520
    // gives register 20.
    const bool upper = t[i] - shift < shift - t[i - 1] || t[i - 1] < -kShiftLimit;
    return upper ? i - kShiftLimit : i - kShiftLimit - 1;
}

int16_t deliveredShift(const GateCalibration &gate, int32_t shiftRegister) {
    const int index = std::clamp(shiftRegister + kShiftLimit, gate.bounds.shiftMinIndex, gate.bounds.shiftMaxIndex);
    // The index is held inside the table a second time, because the bounds are calibration data
    // and may themselves lie outside it.
    return gate.shiftTable[static_cast<size_t>(std::clamp(index, 0, static_cast<int>(gate.shiftTable.size()) - 1))];
}

double deliveredWidthBins(const GateCalibration &gate, int32_t widthRegister) {
    const auto &t = gate.widthTable;
    const int32_t r = std::clamp(widthRegister, 0, kRegisterStep * (static_cast<int32_t>(t.size()) - 1));
    const auto i = static_cast<size_t>(r / kRegisterStep);
    // Register 1000 reaches the last entry, which has no successor to interpolate towards.
    if (i + 1 >= t.size()) return t[i];
    const double within = static_cast<double>(r % kRegisterStep) / kRegisterStep;
    return t[i] + within * (t[i + 1] - t[i]);
}

}  // namespace orvane
