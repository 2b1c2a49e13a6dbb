/*
 * A live read must pass the mode check, the transfer and the recorded device status, in that
 * order, before any pixel reaches the caller.
 */
#include "acquisition/live.h"

#include <algorithm>

#include "acquisition/frame_readout.h"
#include "api/status.h"
#include "device/little_endian.h"

namespace orvane {

uint32_t LiveFrameBytes(const SettingsRecord &settings) {
    // The leading 64-bit factor keeps large counts from wrapping before the cap; 2 counters of
    // 1024 pixels make 4096 bytes.
    const uint64_t bytes = 2ull * settings.counterCount * settings.pixelCount;
    return static_cast<uint32_t>(std::min<uint64_t>(bytes, kLiveImageBytes));
}

int32_t LiveGetImage(DeviceRecord &record, const RunFlags &flags, uint16_t *destination) {
    if (!flags.liveMode) return report(context::liveGetImage, ERR_INVALID_OPERATION);
    if (ReadLiveFrame(record) < 0) return ERR_PIPE_READ;  // silent, destination untouched
    // A fault stays recorded until a control write reads a clean status word.
    if (record.status < 0) return report(context::liveGetImage, record.status);
    const uint8_t *image = record.liveImage.data();
    // The capped byte count, halved to 16-bit pixels, also keeps the loop's reads within
    // kLiveImageBytes.
    const uint32_t pixels = LiveFrameBytes(*record.settings) / 2;
    for (uint32_t k = 0; k < pixels; ++k) destination[k] = loadLittleEndian<uint16_t>(image + 2 * k);
    return STATUS_OK;
}

}  // namespace orvane
