// The camera and the settings a raw file's header block records, as a
// document that describes the file's frames takes them: the identity, the
// timestamp, the acquisition settings and the FLIM scan.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "device/device_record.h"
#include "files/acquisition_record.h"
#include "files/raw_file_format.h"
#include "orvane.h"
#include "settings/settings_record.h"

namespace orvane {

struct RawHeaderSource {
    DeviceRecord device;  // identity and firmware only
    SettingsRecord settings;
    uint32_t backgroundSubtraction = 0;
    std::array<char, sizeof(OrvaneRawHeader::timestamp)> timestamp{};  // as written, NUL-terminated

    AcquisitionRecord record() const { return {device, settings, backgroundSubtraction}; }
};

// Fills `source` from the decoded `header`; what a header does not hold
// keeps its default.
void takeRawHeader(const OrvaneRawHeader &header, RawHeaderSource &source);

}  // namespace orvane
