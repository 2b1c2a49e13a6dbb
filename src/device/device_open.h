// Finding, opening and powering up the camera, and closing it again.
#pragma once

#include <cstdint>
#include <memory>

#include "device/device_record.h"

namespace orvane {

inline constexpr int kCameraBoardModel = 43;

// Opens the board with `serial`, or with an empty serial the first board whose
// device ID is a camera's, and checks its model and interface: 0, -1 (not
// opened), -2 (board model not 43) or -4 (interface not enabled). Fills
// boardModel, boardSerial and deviceId.
int32_t FindCamera(DeviceRecord &record, const char *serial);

// The register writers the power-up calls, owned by the settings layer
// (kPowerUpWriters there): a hold-off code written and latched, and one gate
// (1..3) switched off with its stored fine values.
struct PowerUpWriters {
    int32_t (*holdOff)(const FrontPanelLink &link, uint16_t code);
    void (*gateOff)(const FrontPanelLink &link, SettingsRecord &settings, int gate);
};

// The whole open and power-up sequence (a little over three seconds of waits).
// Returns the record with `status` = STATUS_OK, or null with `status` =
// ERR_NO_MEMORY, ERR_DLL_MISSING, ERR_USB_NOT_RECOGNIZED, ERR_POWER_NOT_UP or
// ERR_PROTECTION_LIMIT; nothing stays allocated or open on failure. A returned
// record may carry a camera fault in its own `status` field. A board lost
// during the power-up, or a calibration sector the link did not deliver
// whole, fails the open with ERR_USB_NOT_RECOGNIZED.
std::unique_ptr<DeviceRecord> OpenDeviceRecord(const char *serial, const PowerUpWriters &writers, int32_t &status);

// Clears the sensor power bit, frees the settings, buffers and calibration
// tables, and releases the FrontPanel handle.
void CloseDeviceRecord(std::unique_ptr<DeviceRecord> record);

}  // namespace orvane
