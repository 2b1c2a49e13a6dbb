// One open camera: identity, calibration, settings, the readout buffers and
// the FrontPanel device handle.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>

#include "device/allocation.h"
#include "device/calibration.h"
#include "device/endpoints.h"
#include "device/frame_buffer.h"
#include "device/sensor_geometry.h"
#include "device/front_panel_link.h"
#include "device/stop_request.h"
#include "settings/settings_record.h"

namespace orvane {

inline constexpr size_t kFrameBufferBytes = 0x10000002;  // width byte + 256 MiB of images (+1 spare)
inline constexpr size_t kLiveImageBytes = size_t{kFullArrayPixels} * 3 * 2;  // 3 counters of 16-bit pixels

struct DeviceRecord {
    int32_t status = 0;  // last device status: 0 or a negative status code
    int32_t firmwareVersion = 0;
    int32_t firmwareRevision = 0;
    int32_t firmwareBuild = 0;
    std::array<char, kBoardSerialBytes> boardSerial{};
    std::array<char, kDeviceIdBytes> deviceId{};
    int32_t boardModel = 0;
    CalibrationRecord calibration;
    std::unique_ptr<SettingsRecord> settings;
    // The settings the last run-register write sent: the camera acquires by
    // these until the next one, whatever has been stored since.
    SettingsRecord loadedSettings;
    // The two large buffers are allocated by the open, which reports
    // ERR_NO_MEMORY when they cannot be had; everything else lives in here.
    FrameBuffer frameBuffer;  // on huge pages where the kernel offers them
    ZeroedArray<uint8_t> transferBuffer;
    std::array<uint8_t, kLiveImageBytes> liveImage{};
    std::array<uint8_t, kLiveImageBytes> liveStaging{};
    // Set from any thread (OrvaneRequestStop) to end the running acquisition.
    StopRequest stopRequest;
    // Declared last, released first: the owners of the record destruct the
    // device (which closes it) before the buffers go.
    std::unique_ptr<FrontPanelDevice> device;

    FrontPanelLink link() const { return device->link(); }
};

}  // namespace orvane
