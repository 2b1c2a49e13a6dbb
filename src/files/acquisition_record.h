// What a saved file says about how its frames were taken: the camera that
// took them and the settings in force then. A saver of a snap passes the
// settings recorded with the snap, never the current ones, which may have
// changed since.
#pragma once

#include <cstdint>

#include "device/device_record.h"
#include "settings/settings_record.h"

namespace orvane {

struct AcquisitionRecord {
    const DeviceRecord &device;      // board serial, device ID, firmware
    const SettingsRecord &settings;  // every acquisition setting the file reports
    uint32_t backgroundSubtraction;  // the camera's background switch
};

}  // namespace orvane
