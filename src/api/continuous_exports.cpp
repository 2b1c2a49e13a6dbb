// The C exports of continuous acquisition to file and to memory: the null
// checks of the edge, the mode words and the series header from the handle,
// then the acquisition layer.
#include <array>

#include "acquisition/continuous_to_file.h"
#include "acquisition/continuous_to_memory.h"
#include "acquisition/run_control.h"
#include "api/camera_handle.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "files/local_time.h"
#include "files/raw_file_format.h"

using namespace orvane;

namespace {

ContinuousFlags flagsOf(CameraHandle &handle) { return {handle.continuousRunning, handle.snapValid}; }

// The header every file of the series starts with; the start adds the pixel
// width the camera reports for the run.
std::array<uint8_t, kRawHeaderBytes> seriesHeader(const CameraHandle &handle, const std::tm &now) {
    const SettingsRecord &settings = *handle.deviceRecord->settings;
    RawDataShape shape;
    shape.rows = (settings.pixelCount + 31) / 32;
    shape.counters = settings.counterCount;
    shape.pixelCount = settings.pixelCount;
    shape.frameRecords = settings.frameCount;
    shape.syncInFrames = settings.syncInFrames;
    std::array<uint8_t, kRawHeaderBytes> header{};
    fillRawHeaderBase(header, handle, settings, shape, formatTimestamp(now).data());
    if (settings.flimState != 0) fillRawHeaderFlim(header, settings);
    fillRawHeaderMultiGate(header, settings);
    return header;
}

}  // namespace

extern "C" int32_t OrvaneContAcqToFileStart(CameraHandle *handle, const char *path) {
    const std::tm now = currentLocalTime();  // the series' timestamp: when the start was asked for
    if (!hasDevice(handle) || path == nullptr) return report(context::contToFileStart, ERR_NULL_POINTER);
    std::array<uint8_t, kRawHeaderBytes> header = seriesHeader(*handle, now);
    return ContinuousToFileStart(*handle->deviceRecord, handle->continuous, flagsOf(*handle), path, header,
                                 ComposeModeWord(*handle, mode_word::CONTINUOUS));
}

extern "C" int32_t OrvaneContAcqToFileGetMemory(CameraHandle *handle, double *bytesMoved) {
    if (!hasDevice(handle) || bytesMoved == nullptr) return report(context::contToFileGetMemory, ERR_NULL_POINTER);
    return ContinuousToFileGetMemory(*handle->deviceRecord, handle->continuous, flagsOf(*handle), *bytesMoved);
}

extern "C" int32_t OrvaneContAcqToFileStop(CameraHandle *handle) {
    if (!hasDevice(handle)) return report(context::contToFileStop, ERR_NULL_POINTER);
    return ContinuousToFileStop(*handle->deviceRecord, handle->continuous, flagsOf(*handle),
                                ComposeModeWord(*handle, mode_word::STOPPED));
}

extern "C" int32_t OrvaneContAcqToMemoryStart(CameraHandle *handle) {
    if (!hasDevice(handle)) return report(context::contToMemoryStart, ERR_NULL_POINTER);
    return ContinuousToMemoryStart(*handle->deviceRecord, handle->continuous, flagsOf(*handle),
                                   ComposeModeWord(*handle, mode_word::CONTINUOUS));
}

extern "C" int32_t OrvaneContAcqToMemoryGetBuffer(CameraHandle *handle, double *byteCount, uint8_t **data) {
    if (!hasDevice(handle)) return report(context::contToMemoryGetBuffer, ERR_NULL_POINTER);
    return ContinuousToMemoryGetBuffer(*handle->deviceRecord, handle->continuous, flagsOf(*handle), byteCount, data);
}

extern "C" int32_t OrvaneContAcqToMemoryStop(CameraHandle *handle) {
    if (!hasDevice(handle)) return report(context::contToMemoryStop, ERR_NULL_POINTER);
    return ContinuousToMemoryStop(*handle->deviceRecord, handle->continuous, flagsOf(*handle),
                                  ComposeModeWord(*handle, mode_word::STOPPED));
}
