// OrvaneSetDeadTime, OrvaneGetDeadTime and OrvaneSetDeadTimeCorrection.
#include <cstdint>

#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "orvane.h"
#include "settings/dead_time.h"

using namespace orvane;

// Passes the dead-time calls on to the settings layer once the handle is known to hold a device
// record with settings. Setting a dead time involves the whole record and the run flags, while the
// query is given only the calibration and the settings. The correction switch has no status of its
// own, so it reports success whenever the handle check passes.
extern "C" int32_t OrvaneSetDeadTime(CameraHandle *handle, uint16_t deadTime) try {
    if (!hasDevice(handle)) return report("OrvaneSetDeadTime", ERR_NULL_POINTER);
    return setDeadTime(*handle->deviceRecord, handle->runFlags, deadTime);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory("OrvaneSetDeadTime");
}

extern "C" int32_t OrvaneGetDeadTime(CameraHandle *handle, uint16_t deadTime, uint16_t *out) try {
    if (!hasDevice(handle)) return report("OrvaneGetDeadTime", ERR_NULL_POINTER);
    DeviceRecord &record = *handle->deviceRecord;
    // out goes on as a plain pointer, untested at this level, and the status of the lookup becomes
    // the status of the export.
    return getDeadTime(record.calibration, *record.settings, deadTime, out);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory("OrvaneGetDeadTime");
}

extern "C" int32_t OrvaneSetDeadTimeCorrection(CameraHandle *handle, int32_t enable) try {
    if (!hasDevice(handle)) return report("OrvaneSetDeadTimeCorrection", ERR_NULL_POINTER);
    setDeadTimeCorrection(*handle->deviceRecord->settings, enable);
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory("OrvaneSetDeadTimeCorrection");
}
