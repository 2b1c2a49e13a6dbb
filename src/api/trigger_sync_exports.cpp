// OrvaneSetAdvancedMode, OrvaneSetTriggerOutState and OrvaneSetSyncInState:
// stored only, they act at the next run start or frame-parameter call.
#include <cstdint>

#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "orvane.h"
#include "settings/trigger_sync.h"

using namespace orvane;

namespace {
// Setters that check the handle first and then write to its `runFlags`, sending nothing to the
// camera themselves. The first two store the caller's number as it is and refuse no value, so its
// meaning is decided where the flag is read. The sync-in export leaves both the storing and the
// returned status to setSyncIn.
constexpr const char *kSetAdvancedMode = "OrvaneSetAdvancedMode";
constexpr const char *kSetTriggerOutState = "OrvaneSetTriggerOutState";
}  // namespace

extern "C" int32_t OrvaneSetAdvancedMode(CameraHandle *handle, uint32_t enable) try {
    if (!hasDevice(handle)) return report(kSetAdvancedMode, ERR_NULL_POINTER);
    handle->runFlags.advancedMode = enable;  // only 1 counts as advanced
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(kSetAdvancedMode);
}

extern "C" int32_t OrvaneSetTriggerOutState(CameraHandle *handle, uint32_t state) try {
    if (!hasDevice(handle)) return report(kSetTriggerOutState, ERR_NULL_POINTER);
    handle->runFlags.triggerOutState = state;  // 1 and 2 select an output, others none
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(kSetTriggerOutState);
}

extern "C" int32_t OrvaneSetSyncInState(CameraHandle *handle, int32_t state, uint32_t frames) try {
    if (!hasDevice(handle)) return report(context::setSyncInState, ERR_NULL_POINTER);
    // The hasDevice check has to come first, because the settings are reached through
    // `deviceRecord`. setSyncIn gets them beside the run flags, and its status goes back
    // unchanged.
    return setSyncIn(handle->runFlags, *handle->deviceRecord->settings, state, frames);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::setSyncInState);
}
