// OrvaneConstr, OrvaneDestr and OrvaneDeviceInfo.
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>

#include "api/camera_handle.h"
#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/library_version.h"
#include "api/status.h"
#include "device/device_open.h"
#include "device/endpoints.h"
#include "orvane.h"
#include "settings/register_writers.h"

namespace orvane {
namespace {

constexpr const char *kConstr = "OrvaneConstr";
constexpr const char *kDestr = "OrvaneDestr";

// Firmware this library drives: versions 1.00 to 1.09, revision A, released build.
constexpr int32_t kFirmwareOldest = 100;
constexpr int32_t kFirmwareNewest = 109;
constexpr int32_t kFirmwareRevision = 0;
constexpr int32_t kFirmwareReleaseBuild = 'p';

// Both version bounds are inclusive: 109 passes and 110 fails, and a matching version still fails
// with another revision or build letter.
bool firmwareCompatible(const DeviceRecord &record) {
    return record.firmwareBuild == kFirmwareReleaseBuild && record.firmwareVersion >= kFirmwareOldest &&
           record.firmwareVersion <= kFirmwareNewest && record.firmwareRevision == kFirmwareRevision;
}

}  // namespace
}  // namespace orvane

// Opens the board, checks its firmware, applies the settings and switches live mode on and off
// again. The slot must hold null on entry, so that a handle already open is not overwritten and
// lost.
extern "C" int32_t OrvaneConstr(CameraHandle **handleSlot, int32_t advancedMode, const char *serial) try {
    using namespace orvane;
    if (handleSlot == nullptr || serial == nullptr) return report(kConstr, ERR_NULL_POINTER);
    if (*handleSlot != nullptr) return report(kConstr, ERR_INVALID_OPERATION);
    // Owned here until release() passes it to the caller, so each early return frees it.
    std::unique_ptr<CameraHandle> handle = makeOrNull<CameraHandle>();
    if (!handle) return report(kConstr, ERR_NO_MEMORY);

    int32_t status = STATUS_OK;
    handle->deviceRecord = OpenDeviceRecord(serial, kPowerUpWriters, status);
    if (!handle->deviceRecord) return report(kConstr, status);
    const DeviceRecord &record = *handle->deviceRecord;

    printOut("Firmware version: %.2f%c, SDK version: %.2f%c\n", shownFirmwareVersion(record.firmwareVersion),
             revisionLetter(record.firmwareRevision), kLibraryVersion, kLibraryRevision);
    // Checked before the settings are applied and live mode is toggled, so a board with other
    // firmware gets neither.
    if (!firmwareCompatible(record)) {
        report(kConstr, ERR_FIRMWARE_INCOMPATIBLE);
        CloseDeviceRecord(std::move(handle->deviceRecord));
        return ERR_FIRMWARE_INCOMPATIBLE;
    }

    // The status word is read before the three calls below, and the verdict after them rests on
    // this reading, not on their return values.
    bool latched = false;
    const uint32_t word = readStatusWord(record.link(), latched);
    const bool gone = boardGone(record.link(), latched);
    // Any value other than 1 counts as off. The flag is set before OrvaneApplySettings works on
    // the handle.
    handle->runFlags.advancedMode = advancedMode == 1 ? 1 : 0;
    OrvaneApplySettings(handle.get());
    OrvaneLiveSetModeON(handle.get());
    OrvaneLiveSetModeOFF(handle.get());

    // A board lost at the status read shows no power: it is gone, not unpowered.
    status = gone ? ERR_USB_NOT_RECOGNIZED : foldStatus(word, ERR_POWER_NOT_UP, StatusFold::OpenVerdict);
    // From here the caller owns the handle and gives it back through OrvaneDestr.
    if (status == STATUS_OK) {
        *handleSlot = handle.release();
        return STATUS_OK;
    }
    report(kConstr, status);
    // The one error that still fills the slot: the caller gets a negative verdict and a handle it
    // must destroy. After the other failures the slot stays null.
    if (status == ERR_TOO_MUCH_LIGHT) {
        // The handle stays usable: a protection reset can bring the sensor back.
        *handleSlot = handle.release();
        return status;
    }
    CloseDeviceRecord(std::move(handle->deviceRecord));
    return status;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kConstr);
}

// Switches off FLIM and trigger-out, closes the device and frees the handle; the caller's pointer
// is dangling afterwards.
extern "C" int32_t OrvaneDestr(CameraHandle *handle) try {
    using namespace orvane;
    if (!hasDevice(handle)) return report(kDestr, ERR_NULL_POINTER);
    // Taking ownership first frees the handle on every way out, also when an allocation below
    // throws.
    std::unique_ptr<CameraHandle> owned(handle);
    // Both are cleared before the settings are applied, which must in turn come before the close,
    // while the device record still exists.
    owned->deviceRecord->settings->flimState = 0;
    owned->runFlags.triggerOutState = 0;
    OrvaneApplySettings(owned.get());
    CloseDeviceRecord(std::move(owned->deviceRecord));
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kDestr);
}

// Opens the board for this call alone and closes it again. The serial is input and output: it
// selects the board, then receives the serial the board reported. Firmware compatibility is not
// tested, so versions that OrvaneConstr refuses can still be read.
extern "C" int32_t OrvaneDeviceInfo(char *serial, char *deviceId, double *firmwareVersion, double *libraryVersion,
                                    char *firmwareRevision, char *libraryRevision) try {
    using namespace orvane;
    if (serial == nullptr || deviceId == nullptr || firmwareVersion == nullptr || libraryVersion == nullptr ||
        firmwareRevision == nullptr || libraryRevision == nullptr)
        return report(context::deviceInfo, ERR_NULL_POINTER);
    int32_t status = STATUS_OK;
    std::unique_ptr<DeviceRecord> record = OpenDeviceRecord(serial, kPowerUpWriters, status);
    if (!record) return report(context::deviceInfo, status);
    // The + 1 copies the terminating zero. No buffer sizes are passed in, so the caller's arrays
    // must have room for the whole strings.
    std::memcpy(deviceId, record->deviceId.data(), std::strlen(record->deviceId.data()) + 1);
    std::memcpy(serial, record->boardSerial.data(), std::strlen(record->boardSerial.data()) + 1);
    *firmwareVersion = shownFirmwareVersion(record->firmwareVersion);
    *libraryVersion = kLibraryVersion;
    *firmwareRevision = revisionLetter(record->firmwareRevision);
    *libraryRevision = kLibraryRevision;
    CloseDeviceRecord(std::move(record));
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::deviceInfo);
}
