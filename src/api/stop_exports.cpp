// OrvaneRequestStop: the one export another thread or a signal handler may
// call while the handle's own thread is inside a call. It only stores into
// the lock-free flag of the device record and prints nothing, since neither
// the message sink's lock nor standard output may be used from a handler.
#include "api/camera_handle.h"
#include "api/handle_checks.h"
#include "orvane.h"

extern "C" int32_t OrvaneRequestStop(CameraHandle *handle) {
    if (!orvane::hasDevice(handle)) return ERR_NULL_POINTER;
    handle->deviceRecord->stopRequest.request();
    return STATUS_OK;
}
