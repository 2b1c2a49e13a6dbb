// The camera's synchronisation with the rest of an experiment: the trigger
// output it drives and the sync input it follows. Stored only; the run start
// turns them into control-word bits and register fields.
#pragma once

#include <cstdint>

#include "settings/run_flags.h"
#include "settings/settings_record.h"

namespace orvane {

inline constexpr uint32_t kMaxSyncInFrames = 100;

// State 1 follows the sync input, `frames` frames (0..100) per pulse; any
// other state ignores it and clears the frame count.
int32_t setSyncIn(RunFlags &flags, SettingsRecord &settings, int32_t state, uint32_t frames);

}  // namespace orvane
