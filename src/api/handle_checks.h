// The first check of every export that takes the camera handle.
#pragma once

#include "api/camera_handle.h"

namespace orvane {

// True when the handle exists and holds an open device record.
inline bool hasDevice(const CameraHandle *handle) { return handle != nullptr && handle->deviceRecord != nullptr; }

}  // namespace orvane
