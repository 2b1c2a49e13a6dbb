#include "acquisition/snap.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "acquisition/frame_readout.h"
#include "acquisition/pixel_reorder.h"
#include "acquisition/run_control.h"
#include "api/status.h"
#include "device/endpoints.h"
#include "device/platform_sleep.h"

namespace orvane {
namespace {

constexpr int32_t kMaxWideFrames = 65536;  // 16-bit bursts the camera memory holds
constexpr int kMinTransferTimeoutMs = 10000;
constexpr double kCyclesToMilliseconds = 1e-5;  // 10 ns cycles

constexpr const char *kTooManyWideFrames =
    "(ERROR) When the background subtraction, dead-time correction or normal acquisition mode are enabled, a "
    "maximum of 65536 images can be acquired\n";

// Writes a mode word to WI_CONTROL (run bit inverted on the wire) and sends
// it: false when the board did not take it.
bool writeModeWord(const FrontPanelLink &link, uint16_t modeWord) {
    link.setWireIn(WI_CONTROL, modeWord ^ mode_word::HOLD, control::COMPOSED_MASK);
    return link.updateWireIns();
}

// Twice the burst duration, at least 10 s; the product is formed in 64 bits
// and a burst too long for the FrontPanel time-out gets the longest it takes.
int transferTimeoutMs(const SettingsRecord &settings) {
    uint64_t cycles = 0;
    if (__builtin_mul_overflow(uint64_t{2} * settings.frameCount, settings.summedFrames, &cycles) ||
        __builtin_mul_overflow(cycles, uint64_t{settings.integrationTime}, &cycles)) {
        return INT_MAX;
    }
    const double ms = std::trunc(static_cast<double>(cycles) * kCyclesToMilliseconds);
    return static_cast<int>(std::clamp(ms, static_cast<double>(kMinTransferTimeoutMs), static_cast<double>(INT_MAX)));
}

// One frame time in whole milliseconds.
uint32_t frameTimeMs(const SettingsRecord &settings) {
    const double cycles = static_cast<double>(settings.summedFrames) * settings.integrationTime;
    return static_cast<uint32_t>(std::min(std::trunc(cycles * kCyclesToMilliseconds), static_cast<double>(UINT32_MAX)));
}

// Status after the stop: the power and protection faults, and a forbidden
// operation, which here stands before the protection limit.
int32_t statusAfterStop(uint32_t word) {
    int32_t status = STATUS_OK;
    if (word & status_bit::VOLTAGE_DROP) status = ERR_VOLTAGE_DROP;
    if (word & status_bit::TOO_MUCH_LIGHT) status = ERR_TOO_MUCH_LIGHT;
    if (word & status_bit::FORBIDDEN) status = ERR_PIPE_READ;
    if (word & status_bit::PROTECTION_LIMIT) status = ERR_PROTECTION_LIMIT;
    return status;
}

// Images per frame of a recorded snap: FLIM positions, counters, or the one
// image of a sub-array.
uint64_t imagesPerFrame(const SettingsRecord &settings) {
    if (settings.pixelCount < kHalfArrayPixels) return 1;
    return settings.flimState != 0 ? settings.flimSteps : settings.counterCount;
}

}  // namespace

int32_t SnapPrepare(CameraHandle &handle) {
    DeviceRecord &record = *handle.deviceRecord;
    const SettingsRecord &settings = *record.settings;
    if (handle.liveMode == 1) return report(context::snapPrepare, ERR_INVALID_OPERATION);
    if (record.status < 0) return report(context::snapPrepare, record.status);  // an earlier fault stands

    const FrontPanelLink link = record.link();
    if ((readStatusWord(link) & status_bit::DATA_16BIT) && static_cast<int32_t>(settings.frameCount) > kMaxWideFrames) {
        printOut("%s", kTooManyWideFrames);
        return report(context::snapPrepare, ERR_INVALID_OPERATION);
    }
    bool taken = writeModeWord(link, ComposeModeWord(handle, mode_word::SNAP | mode_word::HOLD));
    sleepMilliseconds(1);
    taken = writeModeWord(link, ComposeModeWord(handle, mode_word::SNAP)) && taken;
    bool latched = false;
    const uint32_t word = readStatusWord(link, latched);
    record.status = boardGone(link, taken && latched) ? ERR_USB_NOT_RECOGNIZED : statusToCode(word, STATUS_OK);
    if (record.status < 0) return report(context::snapPrepare, record.status);
    handle.snapPrepared = 1;
    return STATUS_OK;
}

int32_t SnapAcquire(CameraHandle &handle) {
    DeviceRecord &record = *handle.deviceRecord;
    const SettingsRecord &settings = *record.settings;
    if (handle.snapPrepared == 0) return report(context::snapAcquire, ERR_INVALID_OPERATION);

    const FrontPanelLink link = record.link();
    link.setTimeout(transferTimeoutMs(settings));
    const int32_t read = settings.pixelCount >= kHalfArrayPixels
                             ? ReadSnapFrames(record, imagesPerFrame(settings) * settings.frameCount)
                             : ReadSnapFramesSubArray(record, settings.frameCount);
    // The reader's result stands for the status; its own fault records are
    // read afresh after the stop.
    record.status = std::min<int32_t>(read, STATUS_OK);
    if (read < 0) return report(context::snapAcquire, read);  // the snap stays armed

    sleepMilliseconds(frameTimeMs(settings));
    writeModeWord(link, ComposeModeWord(handle, mode_word::STOPPED_HOLD));
    record.status = statusAfterStop(readStatusWord(link));
    if (record.status < 0) return report(context::snapAcquire, record.status);

    handle.snapPrepared = 0;
    handle.snapValid = 1;
    handle.snapSettings = settings;
    handle.snapPixelBits = record.frameBuffer[0];  // the width byte this read wrote
    return STATUS_OK;
}

uint32_t SnapPixelBits(const CameraHandle &handle) {
    if (handle.snapPixelBits != 0) return handle.snapPixelBits;
    return handle.deviceRecord->settings->is16Bit ? 16 : 8;
}

uint64_t SnapImageCount(const CameraHandle &handle) {
    return imagesPerFrame(handle.snapSettings) * handle.snapSettings.frameCount;
}

int32_t SnapImageAt(const CameraHandle &handle, uint16_t *destination, uint32_t position, uint16_t counter) {
    const SettingsRecord &snap = handle.snapSettings;
    if (handle.snapValid == 0) return report(context::getImagePosition, ERR_OUT_OF_RANGE);
    // Position and counter name an image of the snap; no pair reads outside it.
    const uint64_t images = SnapImageCount(handle);
    if (position == 0 || position > images || counter == 0 || counter > snap.counterCount) {
        return report(context::getImagePosition, ERR_OUT_OF_RANGE);
    }
    const uint64_t index = (position - 1) + static_cast<uint64_t>(counter - 1);
    const uint64_t bytesPerPixel = handle.snapPixelBits == 16 ? 2 : 1;
    const uint64_t imageBytes = snap.pixelCount * bytesPerPixel;
    if (index >= images || 1 + (index + 1) * imageBytes > kFrameBufferBytes) {
        return report(context::getImagePosition, ERR_OUT_OF_RANGE);
    }
    const uint8_t *image = handle.deviceRecord->frameBuffer.get() + 1 + index * imageBytes;
    for (uint32_t k = 0; k < snap.pixelCount; ++k) {
        destination[k] = bytesPerPixel == 2 ? static_cast<uint16_t>(image[2 * k] | image[2 * k + 1] << 8) : image[k];
    }
    return STATUS_OK;
}

}  // namespace orvane
