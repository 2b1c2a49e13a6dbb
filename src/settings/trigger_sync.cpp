/*
 * Stores the sync-input state together with its frame count, checking the count first so that a
 * refused call changes nothing.
 */
#include "settings/trigger_sync.h"

#include "api/status.h"

namespace orvane {

int32_t setSyncIn(RunFlags &flags, SettingsRecord &settings, int32_t state, uint32_t frames) {
    if (frames > kMaxSyncInFrames) return report(context::setSyncInState, ERR_OUT_OF_RANGE);
    flags.syncInState = static_cast<uint32_t>(state);
    settings.syncInFrames = state == 1 ? frames : 0;
    return STATUS_OK;
}

}  // namespace orvane
