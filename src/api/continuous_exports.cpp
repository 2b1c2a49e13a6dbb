// The C exports of continuous acquisition to file and to memory: the null
// checks of the edge, the mode words from the handle, then the acquisition layer.
#include "acquisition/continuous_to_file.h"
#include "acquisition/continuous_to_memory.h"
#include "acquisition/run_control.h"
#include "api/camera_handle.h"
#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "files/local_time.h"

using namespace orvane;

namespace {

// Apart from the image sink, which is only stored in the handle, the exports here check the handle
// and pass its device record, ContinuousRun and run flags to the acquisition layer, whose status
// they return. Starts and stops also carry a mode word composed at the call from the current flags
// and settings, on the CONTINUOUS base for a start and the STOPPED base for a stop. Runs to file
// and to memory share the handle's one ContinuousRun, so both kinds work on the same state.
constexpr const char *kSetImageSink = "OrvaneContAcqToFileSetImageSink";

// Dereferences the device record and its settings without a check, so hasDevice must have passed
// first. The callers keep to this by composing the word only in their final call.
uint16_t modeWord(const CameraHandle &handle, uint16_t baseWord) {
    return ComposeModeWord(handle.runFlags, *handle.deviceRecord->settings, baseWord);
}

}  // namespace

extern "C" int32_t OrvaneContAcqToFileStart(CameraHandle *handle, const char *path) try {
    const std::tm now = currentLocalTime();  // the series' timestamp: when the start was asked for
    if (!hasDevice(handle) || path == nullptr) return report(context::contToFileStart, ERR_NULL_POINTER);
    return ContinuousToFileStart(*handle->deviceRecord, handle->continuous, handle->runFlags, path, now,
                                 modeWord(*handle, mode_word::CONTINUOUS));
} catch (const std::bad_alloc &) {
    return outOfMemory(context::contToFileStart);
}

extern "C" int32_t OrvaneContAcqToFileGetMemory(CameraHandle *handle, double *bytesMoved) try {
    // bytesMoved turns into a reference in the next call, so a null has to be refused here.
    if (!hasDevice(handle) || bytesMoved == nullptr) return report(context::contToFileGetMemory, ERR_NULL_POINTER);
    return ContinuousToFileGetMemory(*handle->deviceRecord, handle->continuous, handle->runFlags, *bytesMoved);
} catch (const std::bad_alloc &) {
    return outOfMemory(context::contToFileGetMemory);
}

extern "C" int32_t OrvaneContAcqToFileSetImageSink(CameraHandle *handle, OrvaneImageSink sink, void *user) try {
    if (!hasDevice(handle)) return report(kSetImageSink, ERR_NULL_POINTER);
    handle->continuous.imageSink = sink;
    // Removing the sink with a null also clears the user pointer, so none stays behind for a sink
    // that is gone. Only the pointer is stored, not what it points to.
    handle->continuous.imageSinkUser = sink != nullptr ? user : nullptr;
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return outOfMemory(kSetImageSink);
}

extern "C" int32_t OrvaneContAcqToFileStop(CameraHandle *handle) try {
    if (!hasDevice(handle)) return report(context::contToFileStop, ERR_NULL_POINTER);
    return ContinuousToFileStop(*handle->deviceRecord, handle->continuous, handle->runFlags,
                                modeWord(*handle, mode_word::STOPPED));
} catch (const std::bad_alloc &) {
    return outOfMemory(context::contToFileStop);
}

extern "C" int32_t OrvaneContAcqToMemoryStart(CameraHandle *handle) try {
    if (!hasDevice(handle)) return report(context::contToMemoryStart, ERR_NULL_POINTER);
    return ContinuousToMemoryStart(*handle->deviceRecord, handle->continuous, handle->runFlags,
                                   modeWord(*handle, mode_word::CONTINUOUS));
} catch (const std::bad_alloc &) {
    return outOfMemory(context::contToMemoryStart);
}

extern "C" int32_t OrvaneContAcqToMemoryGetBuffer(CameraHandle *handle, double *byteCount, uint8_t **data) try {
    // Unlike bytesMoved above, byteCount and data go on as pointers, so only the handle is checked
    // at this edge.
    if (!hasDevice(handle)) return report(context::contToMemoryGetBuffer, ERR_NULL_POINTER);
    return ContinuousToMemoryGetBuffer(*handle->deviceRecord, handle->continuous, handle->runFlags, byteCount, data);
} catch (const std::bad_alloc &) {
    return outOfMemory(context::contToMemoryGetBuffer);
}

extern "C" int32_t OrvaneContAcqToMemoryStop(CameraHandle *handle) try {
    if (!hasDevice(handle)) return report(context::contToMemoryStop, ERR_NULL_POINTER);
    return ContinuousToMemoryStop(*handle->deviceRecord, handle->continuous, handle->runFlags,
                                  modeWord(*handle, mode_word::STOPPED));
} catch (const std::bad_alloc &) {
    return outOfMemory(context::contToMemoryStop);
}
