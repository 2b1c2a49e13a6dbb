// OrvaneSetFlimState and OrvaneSetFlimPar.
#include <cstdint>

#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "orvane.h"
#include "settings/flim_settings.h"

using namespace orvane;

// Both FLIM exports check the handle and return the settings layer's status unchanged. The state
// switch works on the settings and run flags, whereas the scan parameters go with the whole device
// record.
extern "C" int32_t OrvaneSetFlimState(CameraHandle *handle, uint32_t state) try {
    if (!hasDevice(handle)) return report(context::setFlimState, ERR_NULL_POINTER);
    return setFlimState(*handle->deviceRecord->settings, handle->runFlags, state);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::setFlimState);
}

// The scan values and the frameLength pointer go on as given; only the handle is checked here, and
// startShift alone is signed.
extern "C" int32_t OrvaneSetFlimPar(CameraHandle *handle, uint16_t steps, uint16_t stepShift, int16_t startShift,
                                    uint16_t width, uint32_t *frameLength) try {
    if (!hasDevice(handle)) return report(context::setFlimPar, ERR_NULL_POINTER);
    return setFlimParameters(*handle->deviceRecord, handle->runFlags, steps, stepShift, startShift, width,
                             frameLength);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::setFlimPar);
}
