/*
 * Works out how many frames a configuration may ask for from the bound stored in the settings. The
 * full or half array takes that bound through doubling, the share per FLIM position and the
 * register cap, in this order. A stored bound of 32768, doubled and shared among 10 positions,
 * gives 6553.
 */
#include "settings/frame_limits.h"

#include <algorithm>

#include "device/sensor_geometry.h"

namespace orvane {

uint32_t DoubledUnlessBackground(uint32_t limit, const RunFlags &flags, bool doubling) {
    return doubling && !flags.backgroundOn() ? limit * 2 : limit;
}

uint32_t FullArrayFrameLimit(const SettingsRecord &settings, const RunFlags &flags, bool doubling) {
    uint32_t limit = DoubledUnlessBackground(settings.maxFrames, flags, doubling);
    // A zero step count (never stored by the FLIM setter) leaves the limit
    // undivided rather than trap.
    if (settings.flimState != 0 && settings.flimSteps != 0) limit /= settings.flimSteps;
    return std::min(limit, kMaxFrameCount);
}

// No doubling here, because setCameraParSubArray already applies it when it stores maxFrames.
uint32_t SubArrayFrameLimit(const SettingsRecord &settings) { return std::min(settings.maxFrames, kMaxFrameCount); }

uint32_t StoredFrameLimit(const SettingsRecord &settings, const RunFlags &flags) {
    if (settings.pixelCount < kHalfArrayPixels) return SubArrayFrameLimit(settings);
    const bool doubling =
        settings.advancedFlag == 1 || settings.summedFrames == 1 || settings.pixelCount == kHalfArrayPixels;
    return FullArrayFrameLimit(settings, flags, doubling);
}

}  // namespace orvane
