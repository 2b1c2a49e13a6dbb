/*
 * Copies a decoded raw file header field by field into the records that describe its frames,
 * converting where the two hold a value differently; what it does not assign stays as the caller
 * left it.
 */
#include "files/raw_header_source.h"

#include <cstring>

namespace orvane {

void takeRawHeader(const OrvaneRawHeader &h, RawHeaderSource &source) {
    DeviceRecord &device = source.device;
    SettingsRecord &s = source.settings;
    // The copies below take their length from the header's arrays, so a size mismatch stops the
    // build.
    static_assert(sizeof device.boardSerial == sizeof h.boardSerial && sizeof device.deviceId == sizeof h.deviceId);
    std::memcpy(device.boardSerial.data(), h.boardSerial, sizeof h.boardSerial);
    std::memcpy(device.deviceId.data(), h.deviceId, sizeof h.deviceId);
    std::memcpy(source.timestamp.data(), h.timestamp, sizeof h.timestamp);
    device.firmwareVersion = h.firmwareVersion;
    device.firmwareRevision = h.firmwareRevision;
    s.is16Bit = h.bitsPerPixel == 16 ? 1 : 0;
    s.counterCount = h.counters;
    s.integrationTime = h.integrationCycles;
    s.summedFrames = h.summedFrames;
    s.deadTimeCorrection = h.deadTimeCorrection;
    s.gateDutyCycle = {h.gateDutyCyclePercent[0], h.gateDutyCyclePercent[1], h.gateDutyCyclePercent[2]};
    s.holdOff = h.holdOff;
    source.backgroundSubtraction = h.backgroundSubtraction;
    s.signedData = h.signedData;
    s.syncInFrames = h.syncInFrames;
    s.pixelCount = h.pixelCount;
    s.flimState = h.flimPresent;
    // Without FLIM the scan fields stay untouched, whatever the header holds there.
    if (h.flimPresent != 0) {
        s.flimStepShift = h.flimStepShift;
        s.flimSteps = h.flimSteps;
        s.flimFrameLength = h.flimFrameLength;
        // Dividing by a double keeps the fraction: 250 becomes 0.25.
        s.flimBinWidth = h.flimBinWidth / 1000.0;
    }
}

}  // namespace orvane
