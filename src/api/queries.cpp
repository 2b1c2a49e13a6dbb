// Status bits, identity, versions and the over-illumination protection reset.
#include <cstdint>
#include <cstring>

#include "api/camera_handle.h"
#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/library_version.h"
#include "api/status.h"
#include "device/endpoints.h"
#include "device/platform_sleep.h"
#include "orvane.h"

namespace orvane {
namespace {

// Answers questions about the open camera and resets its over-illumination protection. The status
// bits are read from the board at each call, while versions and serials come from the device
// record without touching the hardware. The reset switches wires in timed steps, reads the status
// word back and keeps the outcome in record.status.
constexpr const char *kIs16Bit = "OrvaneIs16Bit";
constexpr const char *kIsTriggered = "OrvaneIsTriggered";
constexpr const char *kGetVersion = "OrvaneGetVersion";
constexpr const char *kGetSerial = "OrvaneGetSerial";
constexpr const char *kResetProtection = "OrvaneResetOverilluminationProtection";

constexpr uint32_t kResetStepWaitMs = 1;

// Shared body of the two status-bit exports. The flag is written only after the board has proved
// to be present, so on an error the caller's value stays as it was.
int32_t readStatusBit(CameraHandle *handle, uint16_t *flag, uint32_t bit, const char *context) {
    if (!hasDevice(handle) || flag == nullptr) return report(context, ERR_NULL_POINTER);
    const FrontPanelLink link = handle->deviceRecord->link();
    bool latched = false;
    const uint32_t word = readStatusWord(link, latched);
    // Must come before the word is used: a lost board reads as zeros, which would otherwise pass
    // for a cleared bit.
    if (boardGone(link, latched)) return report(context, ERR_USB_NOT_RECOGNIZED);
    *flag = (word & bit) != 0 ? 1 : 0;
    return STATUS_OK;
}

// Copies the closing zero as well. No length is passed, so the source must be zero-terminated and
// the destination must have room for the whole text.
void copyText(char *to, const char *from) { std::memcpy(to, from, std::strlen(from) + 1); }

}  // namespace
}  // namespace orvane

extern "C" int32_t OrvaneIs16Bit(CameraHandle *handle, uint16_t *is16Bit) try {
    return orvane::readStatusBit(handle, is16Bit, orvane::status_bit::DATA_16BIT, orvane::kIs16Bit);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kIs16Bit);
}

extern "C" int32_t OrvaneIsTriggered(CameraHandle *handle, uint16_t *triggered) try {
    return orvane::readStatusBit(handle, triggered, orvane::status_bit::TRIGGERED, orvane::kIsTriggered);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kIsTriggered);
}

extern "C" int32_t OrvaneGetVersion(CameraHandle *handle, double *firmwareVersion, double *libraryVersion,
                                    char *firmwareRevision) try {
    using namespace orvane;
    // All the pointers are tested before the first write, so the outputs are filled together or
    // not at all.
    if (!hasDevice(handle) || firmwareVersion == nullptr || libraryVersion == nullptr || firmwareRevision == nullptr)
        return report(kGetVersion, ERR_NULL_POINTER);
    const DeviceRecord &record = *handle->deviceRecord;
    *firmwareVersion = shownFirmwareVersion(record.firmwareVersion);
    *libraryVersion = kLibraryVersion;
    *firmwareRevision = revisionLetter(record.firmwareRevision);
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kGetVersion);
}

extern "C" int32_t OrvaneGetSerial(CameraHandle *handle, char *serial, char *deviceId) try {
    using namespace orvane;
    if (!hasDevice(handle) || serial == nullptr || deviceId == nullptr) return report(kGetSerial, ERR_NULL_POINTER);
    // The serial and the device id are separate texts in the record, each copied to its own
    // buffer, whose size the caller answers for.
    copyText(serial, handle->deviceRecord->boardSerial.data());
    copyText(deviceId, handle->deviceRecord->deviceId.data());
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kGetSerial);
}

extern "C" int32_t OrvaneResetOverilluminationProtection(CameraHandle *handle) try {
    using namespace orvane;
    if (!hasDevice(handle)) return report(kResetProtection, ERR_NULL_POINTER);
    DeviceRecord &record = *handle->deviceRecord;
    const FrontPanelLink link = record.link();

    // Sensor off with the protection reset held for 1 ms, then released, then sensor on.
    link.setWireIn(WI_CONTROL, 0, control::SENSOR_POWER);
    // The last argument is the mask of bits to change, so the other options in this word keep
    // their values. Both wire words are prepared first and go out with the single update that
    // follows.
    link.setWireIn(WI_OPTIONS, options::PROTECTION_RESET, options::PROTECTION_RESET);
    bool taken = link.updateWireIns();
    sleepMilliseconds(kResetStepWaitMs);
    link.setWireIn(WI_OPTIONS, 0, options::PROTECTION_RESET);
    // The update stands left of the && so that it runs even when an earlier one failed. With the
    // operands swapped, one failure would skip the release of the reset and the return of sensor
    // power.
    taken = link.updateWireIns() && taken;
    sleepMilliseconds(kResetStepWaitMs);
    link.setWireIn(WI_CONTROL, control::SENSOR_POWER, control::SENSOR_POWER);
    taken = link.updateWireIns() && taken;
    sleepMilliseconds(kResetStepWaitMs);

    bool latched = false;
    const uint32_t word = readStatusWord(link, latched);
    // A failed update in any of the steps counts here like a failed status read. The lost board is
    // ruled out first, because its word says nothing about the protection.
    record.status = boardGone(link, taken && latched) ? ERR_USB_NOT_RECOGNIZED
                                                      : foldStatus(word, STATUS_OK, StatusFold::AfterProtectionReset);
    if (record.status != STATUS_OK) return report(kResetProtection, record.status);
    printOut("Overcurrent protection reset!\n");
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kResetProtection);
}
