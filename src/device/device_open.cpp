#include "device/device_open.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "api/status.h"
#include "device/calibration_loader.h"
#include "device/endpoints.h"
#include "device/flash.h"
#include "device/platform_sleep.h"
#include "orvane.h"

namespace orvane {
namespace {

// The two device IDs a camera reports; only the first 10 characters count.
constexpr std::array<const char *, 2> kCameraDeviceIds = {"$OR1-64X32", "$OR1M64X32"};
constexpr size_t kDeviceIdCompared = 10;

constexpr const char *kNotOpened = "The device could not be opened.  Is one connected?\n";
constexpr const char *kNoMemory = "Not enough memory.\n";

constexpr uint32_t kPowerSettleMs = 10;
constexpr uint32_t kPowerUpWaitMs = 500;
constexpr uint32_t kPowerCheckWaitMs = 1500;
constexpr uint16_t kHoldOffHighest = 63;
constexpr uint32_t kTrimFieldMask = 0x1F;
constexpr uint32_t kTrimLatchWaitMs = 1;

template <size_t N>
void copyText(std::array<char, N> &to, const std::string &from) {
    to.fill('\0');
    std::memcpy(to.data(), from.data(), std::min(from.size(), N - 1));
}

bool isCameraId(const std::array<char, kDeviceIdBytes> &id) {
    return std::any_of(kCameraDeviceIds.begin(), kCameraDeviceIds.end(),
                       [&](const char *known) { return std::strncmp(id.data(), known, kDeviceIdCompared) == 0; });
}

// Opens the first listed board whose device ID is a camera's; boards that are
// not stay closed.
void openFirstCamera(DeviceRecord &record, const FrontPanelLink &link) {
    const int count = link.deviceCount();
    for (int i = 0; i < count; ++i) {
        link.openBySerial(link.deviceListSerial(i));
        copyText(record.deviceId, link.deviceId());
        if (isCameraId(record.deviceId)) return;
        link.close();
    }
}

void printDeviceList(const FrontPanelLink &link) {
    const int count = link.deviceCount();
    if (count == 0) return;
    printOut("Connected devices:\n");
    for (int i = 0; i < count; ++i) printOut("%d) %s\n", i + 1, link.deviceListSerial(i).c_str());
}

void powerSensor(const FrontPanelLink &link, bool on) {
    link.setWireIn(WI_CONTROL, on ? control::SENSOR_POWER : 0u, control::SENSOR_POWER);
    link.updateWireIns();
}

void writeTrimCodes(const FrontPanelLink &link, const CalibrationRecord &calibration) {
    for (int gate = 0; gate < kGateCount; ++gate) {
        // Only the low 5 bits of each code reach the camera.
        const uint32_t shift = 8u * static_cast<uint32_t>(gate);
        const uint32_t code = static_cast<uint16_t>(calibration.trimCode[gate]) & kTrimFieldMask;
        link.setWireIn(WI_TRIM, code << shift, kTrimFieldMask << shift);
    }
    link.updateWireIns();
    link.activateTriggerIn(TI_CONTROL, trigger::TRIM_LATCH);
    sleepMilliseconds(kTrimLatchWaitMs);
}

// Gives the record its FrontPanel handle, settings and buffers; false when
// any is missing (the record's owners then release what was allocated).
bool allocateParts(DeviceRecord &record, const FrontPanelApi &api) {
    record.device = makeOrNull<FrontPanelDevice>(api);
    record.settings = CreateSettingsRecord();
    if (!record.device || !*record.device || !record.settings) return false;
    record.frameBuffer = FrameBuffer::allocate(kFrameBufferBytes);
    record.transferBuffer = allocateZeroed<uint8_t>(kTransferBytes);
    return record.frameBuffer && record.transferBuffer;
}

// The camera found and opened: powers it up, loads the calibration and writes
// the power-up defaults. STATUS_OK or the failure; on failure the caller closes.
int32_t powerUp(DeviceRecord &record, const PowerUpWriters &writers) {
    const FrontPanelLink link = record.link();
    SettingsRecord &settings = *record.settings;
    flashReset(link);
    powerSensor(link, true);
    sleepMilliseconds(kPowerSettleMs);
    sleepMilliseconds(kPowerUpWaitMs);

    bool calibrated = LoadDeadTimeTable(link, record.calibration, settings);
    calibrated = LoadGateCalibration(link, record.calibration, settings) && calibrated;
    // A calibration the link did not deliver whole would drive the gates and
    // the dead times from zeros.
    if (!calibrated) return ERR_USB_NOT_RECOGNIZED;

    link.updateWireOuts();
    const FirmwareVersion firmware = decodeVersion(link.wireOut(WO_VERSION));
    record.firmwareVersion = firmware.version;
    record.firmwareRevision = firmware.revision;
    record.firmwareBuild = firmware.build;

    sleepMilliseconds(kPowerCheckWaitMs);
    const uint32_t word = readStatusWord(link);
    if ((word & (status_bit::TOO_MUCH_LIGHT | status_bit::POWER_UP)) == 0)
        return foldStatus(word, ERR_POWER_NOT_UP, StatusFold::PowerUpFailure);

    link.activateTriggerIn(TI_CONTROL, trigger::START);
    writers.holdOff(link, kHoldOffHighest);
    writers.holdOff(link, 0);
    writers.holdOff(link, static_cast<uint16_t>(std::min<uint32_t>(settings.holdOff, UINT16_MAX)));
    writeTrimCodes(link, record.calibration);
    for (int gate = 1; gate <= kGateCount; ++gate) writers.gateOff(link, settings, gate);

    settings.is16Bit = (readStatusWord(link) & status_bit::DATA_16BIT) != 0 ? 1 : 0;
    record.status = statusToCode(readStatusWord(link), record.status);
    return STATUS_OK;
}

}  // namespace

int32_t FindCamera(DeviceRecord &record, const char *serial) {
    const FrontPanelLink link = record.link();
    if (serial[0] != '\0') {
        if (!link.openBySerial(serial)) {
            printOut("%s", kNotOpened);
            return -1;
        }
    } else {
        openFirstCamera(record, link);
        if (!link.isOpen()) {
            printOut("%s", kNotOpened);
            return -1;
        }
    }
    record.boardModel = link.boardModel();
    if (record.boardModel != kCameraBoardModel) {
        printOut("Unsupported interface.\n");
        return -2;
    }
    printOut("Computer interface connected.\n");
    link.loadDefaultPllConfiguration();
    copyText(record.boardSerial, link.serialNumber());
    printOut("Unique camera ID: %s\n", record.boardSerial.data());
    copyText(record.deviceId, link.deviceId());
    printOut("Orvane serial number: %s\n", record.deviceId.data());
    if (!link.isFrontPanelEnabled()) {
        printOut("Interface not working.\n");
        return -4;
    }
    printOut("Interface enabled!\n");
    return 0;
}

std::unique_ptr<DeviceRecord> OpenDeviceRecord(const char *serial, const PowerUpWriters &writers, int32_t &status) {
    auto record = makeOrNull<DeviceRecord>();
    if (!record) {
        printOut("%s", kNoMemory);
        status = ERR_NO_MEMORY;
        return nullptr;
    }
    const FrontPanelApi *api = okFrontPanelDLL_LoadLib();
    if (api == nullptr) {
        printOut("Opal Kelly DLL could not be loaded.\n");
        status = ERR_DLL_MISSING;
        return nullptr;
    }
    if (!allocateParts(*record, *api)) {
        printOut("%s", kNoMemory);
        status = ERR_NO_MEMORY;
        return nullptr;
    }
    const FrontPanelLink link = record->link();
    link.loadDefaultPllConfiguration();
    printDeviceList(link);

    record->status = FindCamera(*record, serial);
    if (record->status < 0) {
        status = ERR_USB_NOT_RECOGNIZED;
        return nullptr;  // the record's owners release the buffers and the handle
    }
    status = powerUp(*record, writers);
    // A board lost during the power-up answered with zeros: neither its power
    // nor its firmware can be judged from them.
    if (!record->link().isOpen()) status = ERR_USB_NOT_RECOGNIZED;
    if (status != STATUS_OK) {
        CloseDeviceRecord(std::move(record));
        return nullptr;
    }
    return record;
}

void CloseDeviceRecord(std::unique_ptr<DeviceRecord> record) {
    if (!record) return;
    if (record->device && *record->device) powerSensor(record->link(), false);
}  // the record goes here: its members release the handle, settings and buffers

}  // namespace orvane
