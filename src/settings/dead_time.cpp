/*
 * Turns a requested dead time into a calibrated hold-off code and keeps the dead time which that
 * code gives. The setter latches the code and then runs the getter on the same request, so the
 * latched code and the stored value agree. The lookup relies on a table whose dead times fall as
 * the code rises.
 */
#include "settings/dead_time.h"

#include <algorithm>

#include "api/status.h"
#include "settings/register_writers.h"

namespace orvane {
namespace {

constexpr uint16_t kShortestRequestNs = 30;

}  // namespace

uint16_t nearestHoldOffCode(const CalibrationRecord &calibration, uint16_t deadTimeNs) {
    const uint16_t *t = calibration.deadTimeTable.data();
    const int n = std::clamp(calibration.holdOffCodeCount, 0, kHoldOffCodes - 1);
    const uint16_t r = std::max(deadTimeNs, kShortestRequestNs);
    if (r <= t[n]) return static_cast<uint16_t>(n);
    if (r >= t[0]) return 0;
    // Walks from the shorter dead times to the longer ones, so the first entry not below r is its
    // upper neighbour. With entries 50 and 40, a request of 45 takes 40 and one of 46 takes 50.
    for (int i = n - 1; i >= 0; --i) {
        if (r > t[i]) continue;
        // t[i + 1] < r <= t[i]: the nearer one, a tie to the shorter dead time.
        return static_cast<uint16_t>(t[i] - r < r - t[i + 1] ? i : i + 1);
    }
    return 0;
}

int32_t getDeadTime(const CalibrationRecord &calibration, SettingsRecord &settings, uint16_t deadTimeNs,
                               uint16_t *out) {
    if (out == nullptr) return report(context::getDeadTime, ERR_NULL_POINTER);
    const uint16_t delivered = calibration.deadTimeTable[nearestHoldOffCode(calibration, deadTimeNs)];
    *out = delivered;
    // The lookup changes the settings too, and setDeadTime relies on this to record what it
    // latched.
    settings.holdOff = delivered;
    return STATUS_OK;
}

int32_t setDeadTime(DeviceRecord &record, const RunFlags &flags, uint16_t deadTimeNs) {
    if (flags.liveMode) return report(context::setDeadTime, ERR_INVALID_OPERATION);
    WriteHoldOff(record.link(), nearestHoldOffCode(record.calibration, deadTimeNs));
    uint16_t delivered = 0;
    return getDeadTime(record.calibration, *record.settings, deadTimeNs, &delivered);
}

void setDeadTimeCorrection(SettingsRecord &settings, int32_t enable) { settings.deadTimeCorrection = enable == 1 ? 1 : 0; }

}  // namespace orvane
