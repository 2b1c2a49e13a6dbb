// The frame counts the frame-parameter setters accept. The camera memory
// bounds them; the bound stored in the settings comes from the previous
// accepted configuration.
#pragma once

#include <cstdint>

#include "settings/run_flags.h"
#include "settings/settings_record.h"

namespace orvane {

// The camera's frame-count registers are 17 bits wide: a larger count would
// reach it truncated (131584 as 512) and the snap would wait for frames that
// never come.
inline constexpr uint32_t kMaxFrameCount = 0x1FFFF;

// The camera memory holds twice the frames when frames need no second
// buffer (`doubling`: advanced flag, no summing, or the half array), never
// with background subtraction.
uint32_t DoubledUnlessBackground(uint32_t limit, const RunFlags &flags, bool doubling);

// Full or half array: the stored bound, doubled as above, and shared among
// the FLIM positions of a frame when FLIM is on; never above kMaxFrameCount.
uint32_t FullArrayFrameLimit(const SettingsRecord &settings, const RunFlags &flags, bool doubling);

// Sub-array: the stored bound as it is, never above kMaxFrameCount.
uint32_t SubArrayFrameLimit(const SettingsRecord &settings);

// The limit a call with the stored frame parameters would meet.
uint32_t StoredFrameLimit(const SettingsRecord &settings, const RunFlags &flags);

}  // namespace orvane
