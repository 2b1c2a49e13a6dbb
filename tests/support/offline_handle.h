// A CameraHandle with its device record, settings and buffers, built without
// opening a camera: for setters and for the processing of data put straight
// into the frame buffer. No FrontPanel device is attached.
#pragma once

#include <memory>

#include "api/camera_handle.h"
#include "device/allocation.h"
#include "device/device_record.h"
#include "settings/settings_record.h"

namespace orvane::test {

inline std::unique_ptr<CameraHandle> makeOfflineHandle() {
    auto handle = std::make_unique<CameraHandle>();
    handle->deviceRecord = std::make_unique<DeviceRecord>();
    DeviceRecord &record = *handle->deviceRecord;
    record.settings = CreateSettingsRecord();
    record.frameBuffer = FrameBuffer::allocate(kFrameBufferBytes);  // pages stay untouched until written
    record.transferBuffer = allocateZeroed<uint8_t>(kTransferBytes);
    return handle;
}

}  // namespace orvane::test
