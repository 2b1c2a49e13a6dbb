#include "files/raw_header_source.h"

#include <algorithm>
#include <cstring>

namespace orvane {
namespace {

// A text field of `field` bytes, 0-terminated when shorter, into `out`.
template <size_t N>
void getText(std::span<const uint8_t> header, size_t offset, size_t field, std::array<char, N> &out) {
    static_assert(N > 0);
    const size_t length = std::min(field, N - 1);
    const auto *text = reinterpret_cast<const char *>(header.data() + offset);
    out.fill('\0');
    std::memcpy(out.data(), text, strnlen(text, length));
}

}  // namespace

void decodeRawHeader(std::span<const uint8_t, kRawHeaderBytes> header, RawHeaderSource &source) {
    namespace f = raw_header;
    DeviceRecord &device = source.device;
    SettingsRecord &s = source.settings;
    getText(header, f::BOARD_SERIAL, f::BOARD_SERIAL_BYTES, device.boardSerial);
    getText(header, f::DEVICE_ID, f::DEVICE_ID_BYTES, device.deviceId);
    device.firmwareVersion = static_cast<int32_t>(getLe16(header, f::FIRMWARE_VERSION));
    device.firmwareRevision = header[f::FIRMWARE_REVISION];
    getText(header, f::TIMESTAMP, f::TIMESTAMP_BYTES, source.timestamp);
    s.is16Bit = header[f::BITS_PER_PIXEL] == 16 ? 1 : 0;
    s.counterCount = header[f::COUNTERS];
    s.integrationTime = getLe16(header, f::INTEGRATION_TIME);
    s.summedFrames = getLe16(header, f::SUMMED_FRAMES);
    s.deadTimeCorrection = header[f::DEAD_TIME_CORRECTION];
    s.gateDutyCycle = {header[f::GATE1_DUTY_CYCLE], header[f::GATE2_DUTY_CYCLE], header[f::GATE3_DUTY_CYCLE]};
    s.holdOff = getLe16(header, f::HOLD_OFF);
    source.backgroundSubtraction = header[f::BACKGROUND_SUBTRACTION];
    s.signedData = header[f::SIGNED_DATA];
    s.syncInFrames = getLe16(header, f::SYNC_IN_FRAMES);
    s.pixelCount = getLe16(header, f::PIXEL_COUNT);
    s.flimState = header[f::FLIM_PRESENT];
    if (s.flimState != 0) {
        s.flimStepShift = getLe16(header, f::FLIM_STEP_SHIFT);
        s.flimSteps = getLe16(header, f::FLIM_STEPS);
        s.flimFrameLength = getLe32(header, f::FLIM_FRAME_LENGTH);
        s.flimBinWidth = getLe16(header, f::FLIM_BIN_WIDTH) / 1000.0;
    }
}

}  // namespace orvane
