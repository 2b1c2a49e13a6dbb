// OrvaneSetCorrelationMode, OrvaneCorrelationImg, OrvaneSaveCorrelationImg
// and the curves' getters: per-pixel intensity autocorrelation over the
// frames of the last snap.
#include <algorithm>
#include <bit>
#include <cstdio>
#include <span>

#include "api/camera_handle.h"
#include "api/export_guard.h"
#include "api/handle_checks.h"
#include "api/status.h"
#include "files/correlation_file.h"
#include "processing/correlation_imaging.h"
#include "processing/frame_statistics.h"
#include "processing/multi_tau_correlator.h"

namespace orvane {
namespace {

// Setting the mode fixes the method and its size in the handle: a correlator for multi-tau, a lag
// count for the FFT. OrvaneCorrelationImg then reads the last snap through snapView, has the
// chosen counter's mean worked out for the pixels, runs the method with those means and keeps the
// finished curves in the handle. Saving, the size query and the copy work from that kept result
// alone, so they need a successful OrvaneCorrelationImg first. Changing the mode does not discard
// it.
constexpr const char *kModeContext = "OrvaneSetCorrelationMode";
constexpr const char *kImageContext = "OrvaneCorrelationImg";
constexpr const char *kSaveContext = "OrvaneSaveCorrelationImg";
constexpr const char *kSizeContext = "OrvaneCorrelationSize";
constexpr const char *kCurvesContext = "OrvaneGetCorrelationCurves";

constexpr const char *kImagesLeftOutWarning =
    "(WARNING) %s: Not all the acquired images can be used to calculate the correlation function. Only %.0f images "
    "are used. Look at the manualfor further details.\n";
constexpr const char *kDarkPixelWarning = "(WARNING) OrvaneCorrelationImg: overflow in the autocorrelation function!\n";

// In standard mode the camera exposes each counter for 1040 cycles in turn,
// so one frame (one sample of every counter's trace) lasts 1040 cycles per
// counter recorded.
constexpr double kStandardCyclesPerCounter = 1040;
constexpr double kSecondsPerCycle = 1e-8;

// The size counts levels for multi-tau and lags for the FFT, where 3 is the smallest accepted. An
// unknown mode fails whatever its size.
bool sizeInRange(uint32_t mode, int32_t size) {
    if (mode == kCorrelationModeMultiTau) return validCorrelatorLevels(size);
    return mode == kCorrelationModeFft && size >= 3;
}

// Seconds from one frame of the snap to the next.
double snapFrameTime(const SettingsRecord &snap, const RunFlags &flags) {
    const double cycles = flags.advanced() ? static_cast<double>(snap.integrationTime)
                                           : kStandardCyclesPerCounter * static_cast<double>(snap.counterCount);
    // With 3 counters and 10 summed frames outside advanced mode, 10 * 3 * 1040 = 31200 cycles,
    // which at 1e-8 s each make 312 microseconds.
    return static_cast<double>(snap.summedFrames) * cycles * kSecondsPerCycle;
}

bool counterRecorded(uint16_t counter, const SnapView &snap) {
    // The cast wraps counter 0 to 65535, so one comparison covers both ends: 0 fails, and 1 to 3
    // become 0 to 2 and pass. The second test drops a counter beyond those in the snap, such as 3
    // in a snap of two.
    return static_cast<uint16_t>(counter - 1) <= 2 && counter <= snap.counterCount;
}

}  // namespace
}  // namespace orvane

using namespace orvane;

extern "C" int32_t OrvaneSetCorrelationMode(CameraHandle *handle, uint32_t mode, int32_t size, int32_t enable) try {
    if (!hasDevice(handle)) return report(kModeContext, ERR_NULL_POINTER);
    if (!sizeInRange(mode, size) || (enable != 0 && enable != 1)) return report(kModeContext, ERR_OUT_OF_RANGE);
    if (handle->deviceRecord->settings->flimState != 0) return report(kModeContext, ERR_INVALID_OPERATION);
    handle->correlationEnabled = static_cast<uint32_t>(enable);
    handle->correlationMode = mode;
    // Any earlier correlator is dropped on every accepted call, also when disabling or changing to
    // the FFT, which uses none. Enabling multi-tau therefore starts from a newly built one.
    handle->correlator.reset();
    if (enable != 1) return STATUS_OK;
    if (mode == kCorrelationModeFft) {
        handle->correlationLags = size;
        return STATUS_OK;
    }
    handle->correlator.reset(ConstrCorrChannels(size));
    // On failure the correlator is released and correlation switched off, so OrvaneCorrelationImg
    // refuses to run instead of working with an incomplete one.
    if (CheckMemCorrChannels(handle->correlator.get()) != 1) {
        handle->correlator.reset();
        handle->correlationEnabled = 0;
        return report(kModeContext, ERR_NO_MEMORY);
    }
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kModeContext);
}

extern "C" int32_t OrvaneCorrelationImg(CameraHandle *handle, uint16_t counter) try {
    if (!hasDevice(handle)) return report(kImageContext, ERR_NULL_POINTER);
    const SettingsRecord &settings = *handle->deviceRecord->settings;
    const SnapView snap = handle->snapView();
    const bool multiTau = handle->correlationMode == kCorrelationModeMultiTau;
    // FLIM is tested twice because the live settings may have changed since the snap: once in
    // those settings and once in the snap's own description.
    if (!handle->runFlags.snapValid || settings.flimState != 0 || snap.flim || handle->correlationEnabled == 0 ||
        (multiTau && !handle->correlator)) {
        return report(kImageContext, ERR_INVALID_OPERATION);
    }
    const uint32_t frames = snap.frameCount;
    uint32_t used = frames;  // M: frames the FFT correlates
    if (!multiTau) {
        const auto lags = static_cast<uint32_t>(handle->correlationLags);
        // The FFT takes a power of two of frames: 1000 frames give 512 and the others are left out
        // with a warning. No frames give 0, which fails the next test because an enabled FFT has
        // at least 3 lags.
        used = std::bit_floor(frames);
        // With all frames used, the lags may equal their number; with some left out they must stay
        // below it. So 512 frames allow 512 lags, but 600 frames, cut to 512, allow only 511.
        const bool tooFew = used == frames ? lags > used : used <= lags;
        if (tooFew) return report(kImageContext, ERR_TOO_FEW_IMAGES);
        if (used != frames) printWarning(kImagesLeftOutWarning, kImageContext, static_cast<double>(used));
    }
    // A counter the snap did not record has no mean to normalise by: no curves.
    handle->correlationResult.reset();
    // The earlier result is gone by now: a failure from here on leaves no curves to save or read,
    // while the refusals above kept them.
    const CounterTraces traces = counterTraces(snap, counter);
    if (!counterRecorded(counter, snap)) return report(kImageContext, ERR_OUT_OF_RANGE);
    if (traces.first == nullptr) return report(kImageContext, ERR_INVALID_OPERATION);

    const ZeroedArray<double> average = allocateZeroed<double>(snap.pixelCount);
    if (!average) return report(kImageContext, ERR_NO_MEMORY);
    const int32_t lagCount =
        multiTau ? static_cast<int32_t>(multiTauChannelCount(handle->correlator->levelCount)) : handle->correlationLags;
    std::unique_ptr<CorrelationResult> result =
        CreateCorrelationResult(handle->correlationMode, lagCount, snap.pixelCount);
    if (!result) return report(kImageContext, ERR_NO_MEMORY);
    const std::span<const double> means(average.get(), snap.pixelCount);
    frameMean(snap, counter, std::span(average.get(), snap.pixelCount));

    const double frameTime = snapFrameTime(handle->snapSettings, handle->runFlags);
    bool computed = false;
    if (multiTau) {
        computed = multiTauImage(traces, *handle->correlator, means, frameTime, result->curves.get(), result->tau.get());
    } else {
        // Prints one line for each pixel whose mean is exactly 0; the calculation still goes
        // ahead.
        for (double mean : means) {
            if (mean == 0.0) printOut("%s", kDarkPixelWarning);
        }
        computed = fftImage(traces, used, static_cast<uint32_t>(lagCount), means, frameTime, result->curves.get(),
                            result->tau.get());
    }
    if (!computed) return report(kImageContext, ERR_NO_MEMORY);
    // Handed to the handle only after success, so the saver and the getters do not meet
    // half-computed curves.
    handle->correlationResult = std::move(result);
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kImageContext);
}

extern "C" int32_t OrvaneSaveCorrelationImg(CameraHandle *handle, const char *path) try {
    if (!hasDevice(handle) || path == nullptr) return report(kSaveContext, ERR_NULL_POINTER);
    if (!handle->correlationResult) return report(kSaveContext, ERR_INVALID_OPERATION);
    if (!writeCorrelationFile(*handle->correlationResult, path)) return report(kSaveContext, ERR_FILE_CREATE);
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kSaveContext);
}

extern "C" int32_t OrvaneCorrelationSize(CameraHandle *handle, uint32_t *lagCount, uint32_t *pixelCount,
                                         uint32_t *mode) {
    if (!hasDevice(handle) || lagCount == nullptr || pixelCount == nullptr || mode == nullptr)
        return report(kSizeContext, ERR_NULL_POINTER);
    const CorrelationResult *result = handle->correlationResult.get();
    if (result == nullptr) return report(kSizeContext, ERR_INVALID_OPERATION);
    *lagCount = static_cast<uint32_t>(result->lagCount);
    *pixelCount = result->pixelCount;
    *mode = result->mode;
    return STATUS_OK;
}

extern "C" int32_t OrvaneGetCorrelationCurves(CameraHandle *handle, double *tau, uint32_t tauCapacity,
                                              double *curves, uint64_t curveCapacity) {
    if (!hasDevice(handle) || tau == nullptr || curves == nullptr) return report(kCurvesContext, ERR_NULL_POINTER);
    const CorrelationResult *result = handle->correlationResult.get();
    if (result == nullptr) return report(kCurvesContext, ERR_INVALID_OPERATION);
    const auto lags = static_cast<uint64_t>(result->lagCount);
    // lags is already 64 bits wide, so the product does not wrap at 32 bits.
    const uint64_t values = lags * result->pixelCount;
    // Both capacities count doubles, not bytes, and are tested before the first copy, so a refusal
    // leaves the caller's arrays untouched. OrvaneCorrelationSize gives the two factors needed to
    // allocate them.
    if (tauCapacity < lags || curveCapacity < values) return report(kCurvesContext, ERR_OUT_OF_RANGE);
    std::copy_n(result->tau.get(), lags, tau);
    std::copy_n(result->curves.get(), values, curves);
    return STATUS_OK;
}
