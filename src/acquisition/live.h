// Live image retrieval: one PO_LIVE transfer per call, reordered into the
// live image and copied to the caller. Live frames never touch the frame
// buffer, so a live preview leaves a snap there intact.
#pragma once

#include <cstdint>

#include "device/device_record.h"
#include "settings/run_flags.h"
#include "settings/settings_record.h"

namespace orvane {

namespace context {
inline constexpr const char *liveGetImage = "OrvaneLiveGetImg";
}  // namespace context

// Bytes of one live frame: 2 x counterCount x pixelCount, at most the live image.
uint32_t LiveFrameBytes(const SettingsRecord &settings);

// The current live frame into `destination` (LiveFrameBytes of it). The
// caller has checked the handle, its device record and the destination.
int32_t LiveGetImage(DeviceRecord &record, const RunFlags &flags, uint16_t *destination);

}  // namespace orvane
