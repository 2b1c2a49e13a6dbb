// OrvaneSetDeadTime, OrvaneGetDeadTime and OrvaneSetDeadTimeCorrection.
#include <cstdint>

#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "orvane.h"
#include "settings/dead_time.h"

using namespace orvane;

namespace {
// These exports reach the dead-time settings code with no more of the handle than each call needs:
// setting takes the device record and run flags, the query the calibration and current settings,
// and the correction switch the settings alone.
constexpr const char *kSetDeadTimeCorrection = "OrvaneSetDeadTimeCorrection";
}  // namespace

extern "C" int32_t OrvaneSetDeadTime(CameraHandle *handle, uint16_t deadTime) try {
    if (!hasDevice(handle)) return report(context::setDeadTime, ERR_NULL_POINTER);
    return setDeadTime(*handle->deviceRecord, handle->runFlags, deadTime);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::setDeadTime);
}

extern "C" int32_t OrvaneGetDeadTime(CameraHandle *handle, uint16_t deadTime, uint16_t *out) try {
    if (!hasDevice(handle)) return report(context::getDeadTime, ERR_NULL_POINTER);
    DeviceRecord &record = *handle->deviceRecord;
    // The settings go along with the calibration, so the answer is asked for under the settings in
    // force at the call.
    return getDeadTime(record.calibration, *record.settings, deadTime, out);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::getDeadTime);
}

extern "C" int32_t OrvaneSetDeadTimeCorrection(CameraHandle *handle, int32_t enable) try {
    if (!hasDevice(handle)) return report(kSetDeadTimeCorrection, ERR_NULL_POINTER);
    // Nothing comes back from this call, so STATUS_OK follows whatever value enable has.
    setDeadTimeCorrection(*handle->deviceRecord->settings, enable);
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(kSetDeadTimeCorrection);
}
