// OrvaneAverageImg and OrvaneStDevImg: per-pixel mean and sample deviation of
// one counter over the frames of the last snap.
#include <span>

#include "api/camera_handle.h"
#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "processing/frame_statistics.h"

namespace orvane {
namespace {

constexpr const char *kDeviationContext = "OrvaneStDevImg";

// The checks both make, in order; STATUS_OK when the counter may be walked.
// The frames are those the snap recorded: a counter the snap did not take
// would sum fewer than N values and still divide by N.
int32_t checkSnapCounter(const CameraHandle *handle, const double *out, uint16_t counter, const char *context) {
    if (!hasDevice(handle) || out == nullptr) return report(context, ERR_NULL_POINTER);
    if (!handle->runFlags.snapValid) return report(context, ERR_INVALID_OPERATION);
    if (static_cast<uint16_t>(counter - 1) > 2 || counter > handle->snapSettings.counterCount) {
        return report(context, ERR_OUT_OF_RANGE);
    }
    return STATUS_OK;
}

}  // namespace
}  // namespace orvane

using namespace orvane;

extern "C" int32_t OrvaneAverageImg(CameraHandle *handle, double *average, uint16_t counter) try {
    if (const int32_t status = checkSnapCounter(handle, average, counter, context::averageImg); status != STATUS_OK) {
        return status;
    }
    const SnapView snap = handle->snapView();
    frameMean(snap, counter, std::span(average, snap.pixelCount));
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::context::averageImg);
}

extern "C" int32_t OrvaneStDevImg(CameraHandle *handle, double *deviation, uint16_t counter) try {
    if (const int32_t status = checkSnapCounter(handle, deviation, counter, kDeviationContext); status != STATUS_OK) {
        return status;
    }
    const SnapView snap = handle->snapView();
    frameDeviation(snap, counter, std::span(deviation, snap.pixelCount));
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kDeviationContext);
}
