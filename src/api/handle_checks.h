// The first check of every export that takes the camera handle.
#pragma once

#include "api/camera_handle.h"

namespace orvane {

// True when the handle exists and holds an open device record with its
// settings; an export given anything else reports ERR_NULL_POINTER.
inline bool hasDevice(const CameraHandle *handle) {
    return handle != nullptr && handle->deviceRecord != nullptr && handle->deviceRecord->settings != nullptr;
}

}  // namespace orvane
