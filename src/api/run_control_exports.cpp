// OrvaneApplySettings, OrvaneLiveSetModeON and OrvaneLiveSetModeOFF.
#include <algorithm>
#include <array>
#include <climits>
#include <cstdint>

#include "acquisition/run_control.h"
#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "device/endpoints.h"
#include "device/sensor_geometry.h"
#include "device/stop_request.h"
#include "orvane.h"

namespace orvane {
namespace {

// Writes the settings to the board and switches the live readout on and off, each time through
// WriteRunRegisters with a composed mode word. The HOLD bit decides whether the board runs:
// applying settings writes with it, live on writes with it and then without, live off writes
// without it and then with it. The outcome of a write is read from record.status, and
// runFlags.liveMode changes only once the steps before it have succeeded.
constexpr const char *kLiveOn = "OrvaneLiveSetModeON";
constexpr const char *kLiveOff = "OrvaneLiveSetModeOFF";

// Pixel counts the live readout can deliver.
constexpr std::array<uint32_t, 6> kLivePixelCounts = {kFullArrayPixels, kHalfArrayPixels, 32, 64, 128, 256};
constexpr int kMinimumLiveTimeoutMs = 10000;

// `frames` frame times in milliseconds: summed frames x integration cycles of 10 ns each.
double frameTimesMs(const SettingsRecord &s, uint64_t frames) {
    // Two frames of 1 sum and 1000 cycles are 2000 cycles, or 0.02 ms. The 64-bit frames comes
    // first in the product, so the multiplication is done in 64 bits.
    return static_cast<double>(frames * s.summedFrames * s.integrationTime) * 1e-5;
}

}  // namespace
}  // namespace orvane

extern "C" int32_t OrvaneApplySettings(CameraHandle *handle) try {
    using namespace orvane;
    if (!hasDevice(handle)) return report(context::applySettings, ERR_NULL_POINTER);
    // Loading the registers stops the camera: a run goes on until its own stop.
    if (handle->runFlags.continuousRunning()) return report(context::applySettings, ERR_INVALID_OPERATION);
    DeviceRecord &record = *handle->deviceRecord;
    WriteRunRegisters(record, ComposeModeWord(handle->runFlags, *record.settings, mode_word::STOPPED) | mode_word::HOLD);
    if (record.status < 0) return report(context::applySettings, record.status);
    bool latched = false;
    const uint32_t word = readStatusWord(record.link(), latched);
    if (boardGone(record.link(), latched)) {
        // The zeros of a lost board are no pixel width.
        record.status = ERR_USB_NOT_RECOGNIZED;
        return report(context::applySettings, record.status);
    }
    record.settings->is16Bit = (word & status_bit::DATA_16BIT) != 0 ? 1 : 0;
    handle->runFlags.liveMode = false;
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::applySettings);
}

extern "C" int32_t OrvaneLiveSetModeON(CameraHandle *handle) try {
    using namespace orvane;
    if (!hasDevice(handle)) return report(kLiveOn, ERR_NULL_POINTER);
    DeviceRecord &record = *handle->deviceRecord;
    const SettingsRecord &s = *record.settings;
    const bool livePixels =
        std::find(kLivePixelCounts.begin(), kLivePixelCounts.end(), s.pixelCount) != kLivePixelCounts.end();
    if (s.flimState == 1 || !livePixels || handle->runFlags.continuousRunning())
        return report(kLiveOn, ERR_INVALID_OPERATION);

    record.stopRequest.clear();  // a stop asked for before this live run is not for it
    const uint16_t mode = ComposeModeWord(handle->runFlags, *record.settings, mode_word::LIVE);
    WriteRunRegisters(record, mode | mode_word::HOLD);
    if (record.status < 0) return report(kLiveOn, record.status);
    WriteRunRegisters(record, mode);
    if (record.status < 0) return report(kLiveOn, record.status);

    handle->runFlags.liveMode = true;
    const double timeoutMs = std::min(frameTimesMs(s, 2), static_cast<double>(INT_MAX));
    record.link().setTimeout(std::max(static_cast<int>(timeoutMs), kMinimumLiveTimeoutMs));
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kLiveOn);
}

extern "C" int32_t OrvaneLiveSetModeOFF(CameraHandle *handle) try {
    using namespace orvane;
    if (!hasDevice(handle)) return report(kLiveOff, ERR_NULL_POINTER);
    DeviceRecord &record = *handle->deviceRecord;
    const uint16_t mode = ComposeModeWord(handle->runFlags, *record.settings, mode_word::STOPPED);
    WriteRunRegisters(record, mode);  // live bits cleared, still running
    // A stop request cuts the wait short: the camera is being stopped anyway.
    sleepUnlessStopped(record.stopRequest,
                       static_cast<uint32_t>(std::min(frameTimesMs(*record.settings, 1), static_cast<double>(UINT32_MAX))));
    WriteRunRegisters(record, mode | mode_word::HOLD);
    if (record.status < 0) return report(kLiveOff, record.status);
    handle->runFlags.liveMode = false;
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kLiveOff);
}
