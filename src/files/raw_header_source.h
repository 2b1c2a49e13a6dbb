// The camera and the settings a raw file's header block records, read back
// for a document that describes the file's frames: the identity, the
// timestamp, the acquisition settings and the FLIM scan, as the savers
// write them (fillRawHeaderBase, fillRawHeaderFlim).
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "device/device_record.h"
#include "files/acquisition_record.h"
#include "files/raw_file_format.h"
#include "settings/settings_record.h"

namespace orvane {

struct RawHeaderSource {
    DeviceRecord device;  // identity and firmware only
    SettingsRecord settings;
    uint32_t backgroundSubtraction = 0;
    std::array<char, raw_header::TIMESTAMP_BYTES + 1> timestamp{};  // as written, NUL-terminated

    AcquisitionRecord record() const { return {device, settings, backgroundSubtraction}; }
};

// Fills `source` from `header`; fields the block does not hold keep their defaults.
void decodeRawHeader(std::span<const uint8_t, kRawHeaderBytes> header, RawHeaderSource &source);

}  // namespace orvane
