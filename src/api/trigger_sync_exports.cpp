// OrvaneSetAdvancedMode, OrvaneSetTriggerOutState and OrvaneSetSyncInState:
// stored only, they act at the next run start or frame-parameter call.
#include <cstdint>

#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "orvane.h"
#include "settings/trigger_sync.h"

using namespace orvane;

extern "C" int32_t OrvaneSetAdvancedMode(CameraHandle *handle, uint32_t enable) try {
    if (!hasDevice(handle)) return report("OrvaneSetAdvancedMode", ERR_NULL_POINTER);
    handle->runFlags.advancedMode = enable;  // only 1 counts as advanced
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory("OrvaneSetAdvancedMode");
}

extern "C" int32_t OrvaneSetTriggerOutState(CameraHandle *handle, uint32_t state) try {
    if (!hasDevice(handle)) return report("OrvaneSetTriggerOutState", ERR_NULL_POINTER);
    handle->runFlags.triggerOutState = state;  // 1 and 2 select an output, others none
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory("OrvaneSetTriggerOutState");
}

extern "C" int32_t OrvaneSetSyncInState(CameraHandle *handle, int32_t state, uint32_t frames) try {
    if (!hasDevice(handle)) return report("OrvaneSetSyncInState", ERR_NULL_POINTER);
    return setSyncIn(handle->runFlags, *handle->deviceRecord->settings, state, frames);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory("OrvaneSetSyncInState");
}
