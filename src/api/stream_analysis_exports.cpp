// The streaming analysis object's exports: an owner of the analysis whose
// calls take turns, so that results may be read from another thread than
// the one feeding.
#include <cmath>
#include <mutex>
#include <span>

#include "api/export_guard.h"
#include "api/status.h"
#include "processing/stream_analysis.h"

// Wraps one StreamAnalysis for C callers and gives them the results back in arrays they own.
// Create checks and translates the caller's config, Feed pushes bytes in, MarkGap and Finish close
// off an incomplete frame, and the remaining calls read counters and results. Except for Create
// and Destroy, the exports hold `turn` from before they first touch `analysis` until they return.
// `analysis` is set before Create hands the object out, so the other calls use it without a null
// check.
struct OrvaneStreamAnalysis {
    mutable std::mutex turn;
    std::unique_ptr<orvane::StreamAnalysis> analysis;
};

namespace orvane {
namespace {

constexpr const char *kCreateContext = "OrvaneStreamAnalysisCreate";
constexpr const char *kFeedContext = "OrvaneStreamAnalysisFeed";
constexpr const char *kGapContext = "OrvaneStreamAnalysisMarkGap";
constexpr const char *kFinishContext = "OrvaneStreamAnalysisFinish";
constexpr const char *kInfoContext = "OrvaneStreamAnalysisInfo";
constexpr const char *kStatisticsContext = "OrvaneStreamAnalysisStatistics";
constexpr const char *kCorrelationContext = "OrvaneStreamAnalysisCorrelation";

// Turns the caller's zeros into defaults: 0 threads or 0 binning becomes 1. A depth other than 8
// or 16 bits becomes 0 bytes per pixel and is left for validStreamConfig to judge.
StreamAnalysisConfig configOf(const OrvaneStreamConfig &c) {
    StreamAnalysisConfig config;
    config.pixelsPerImage = c.pixelsPerImage;
    config.imagesPerFrame = c.imagesPerFrame;
    config.bytesPerPixel = c.bitsPerPixel == 8 ? 1 : c.bitsPerPixel == 16 ? 2 : 0;
    config.image = c.image;
    config.frameSeconds = c.frameSeconds;
    config.levels = c.levels;
    config.statistics = c.statistics == 1;
    config.threads = c.threads == 0 ? 1 : c.threads;
    config.binning = c.binning == 0 ? 1 : c.binning;
    config.firstPixel = c.firstPixel;
    // First and last both 0 select the whole analysed image, while 5 and 0 are passed on
    // unchanged. This stays last because analysedImagePixels is given the config filled in above.
    config.lastPixel = c.firstPixel == 0 && c.lastPixel == 0 ? analysedImagePixels(config) : c.lastPixel;
    return config;
}

// The bytes of an incomplete frame that a gap or the end discarded, told to
// the caller and reported.
int32_t discarded(uint64_t bytes, uint64_t *out, const char *context) {
    if (out != nullptr) *out = bytes;
    return bytes == 0 ? STATUS_OK : report(context, ERR_PARTIAL_FRAME);
}

}  // namespace
}  // namespace orvane

using namespace orvane;

extern "C" int32_t OrvaneStreamAnalysisCreate(const OrvaneStreamConfig *config, OrvaneStreamAnalysis **analysis) try {
    if (config == nullptr || analysis == nullptr) return report(kCreateContext, ERR_NULL_POINTER);
    *analysis = nullptr;
    // The size comes first, because the later fields may only be read when the caller's struct
    // reaches that far; a larger struct is accepted. `statistics` is checked here since configOf
    // folds it to a bool, which would quietly turn a 2 into "off".
    if (config->structBytes < sizeof(OrvaneStreamConfig) || (config->statistics != 0 && config->statistics != 1)) {
        return report(kCreateContext, ERR_OUT_OF_RANGE);
    }
    const StreamAnalysisConfig settings = configOf(*config);
    if (!validStreamConfig(settings)) return report(kCreateContext, ERR_OUT_OF_RANGE);
    // The owner keeps the object until the analysis exists, so a failure on the way frees it and
    // leaves the caller's pointer null.
    auto owner = std::make_unique<OrvaneStreamAnalysis>();
    owner->analysis = StreamAnalysis::create(settings);
    if (!owner->analysis) return report(kCreateContext, ERR_NO_MEMORY);
    *analysis = owner.release();
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kCreateContext);
}

// Takes no turn, so the caller must make sure that no other call on this object is running or
// still to come. Null is accepted and does nothing.
extern "C" void OrvaneStreamAnalysisDestroy(OrvaneStreamAnalysis *analysis) {
    std::unique_ptr<OrvaneStreamAnalysis>(analysis).reset();
}

extern "C" int32_t OrvaneStreamAnalysisFeed(OrvaneStreamAnalysis *analysis, const uint8_t *data,
                                            uint64_t byteCount) try {
    // Null data is fine as long as the count is 0; such a call changes nothing.
    if (analysis == nullptr || (data == nullptr && byteCount != 0)) return report(kFeedContext, ERR_NULL_POINTER);
    const std::lock_guard lock(analysis->turn);
    if (byteCount == 0) return STATUS_OK;
    if (!analysis->analysis->feed({data, static_cast<size_t>(byteCount)})) return report(kFeedContext, ERR_OUT_OF_RANGE);
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    // Locals of a function try block are destroyed before its handler runs, so `turn` is already
    // free when this reports.
    return orvane::outOfMemory(orvane::kFeedContext);
}

extern "C" int32_t OrvaneStreamAnalysisMarkGap(OrvaneStreamAnalysis *analysis, uint64_t *droppedBytes) try {
    if (analysis == nullptr) return report(kGapContext, ERR_NULL_POINTER);
    const std::lock_guard lock(analysis->turn);
    return discarded(analysis->analysis->markGap(), droppedBytes, kGapContext);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kGapContext);
}

extern "C" int32_t OrvaneStreamAnalysisFinish(OrvaneStreamAnalysis *analysis, uint64_t *leftoverBytes) try {
    if (analysis == nullptr) return report(kFinishContext, ERR_NULL_POINTER);
    const std::lock_guard lock(analysis->turn);
    return discarded(analysis->analysis->finish(), leftoverBytes, kFinishContext);
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kFinishContext);
}

extern "C" int32_t OrvaneStreamAnalysisInfo(const OrvaneStreamAnalysis *analysis, OrvaneStreamInfo *info) try {
    if (analysis == nullptr || info == nullptr) return report(kInfoContext, ERR_NULL_POINTER);
    // The caller must set `structBytes` before the call; it is read here and never written.
    if (info->structBytes < sizeof(OrvaneStreamInfo)) return report(kInfoContext, ERR_OUT_OF_RANGE);
    const std::lock_guard lock(analysis->turn);
    // All counters are read within one turn, so they describe the same moment even while another
    // thread feeds.
    const StreamAnalysis &a = *analysis->analysis;
    info->pixels = a.pixels();
    info->images = a.imageCount();
    info->lagCount = static_cast<int32_t>(a.lagCount());
    info->frames = a.frames();
    info->gaps = a.gaps();
    info->pendingBytes = a.pendingBytes();
    info->stateBytes = a.stateBytes();
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kInfoContext);
}

extern "C" int32_t OrvaneStreamAnalysisStatistics(OrvaneStreamAnalysis *analysis, uint32_t image, double *mean,
                                                  double *deviation, uint32_t pixelCapacity) try {
    if (analysis == nullptr) return report(kStatisticsContext, ERR_NULL_POINTER);
    const std::lock_guard lock(analysis->turn);
    StreamAnalysis &a = *analysis->analysis;
    const int32_t analysed = a.analysedImage(image);
    // `pixelCapacity` counts doubles per array and must cover all pixels even when both arrays are
    // null.
    if (analysed < 0 || pixelCapacity < a.pixels()) return report(kStatisticsContext, ERR_OUT_OF_RANGE);
    if (!a.hasStatistics() || a.frames() == 0) return report(kStatisticsContext, ERR_INVALID_OPERATION);
    const size_t pixels = a.pixels();
    // A null array becomes an empty span, so the caller can ask for the mean or the deviation
    // alone.
    a.statistics(analysed, {mean, mean != nullptr ? pixels : 0}, {deviation, deviation != nullptr ? pixels : 0});
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kStatisticsContext);
}

extern "C" int32_t OrvaneStreamAnalysisCorrelation(OrvaneStreamAnalysis *analysis, uint32_t image, double *tau,
                                                   int32_t lagCapacity, double *curves, double *decay,
                                                   uint32_t pixelCapacity) try {
    if (analysis == nullptr) return report(kCorrelationContext, ERR_NULL_POINTER);
    const std::lock_guard lock(analysis->turn);
    StreamAnalysis &a = *analysis->analysis;
    const int32_t analysed = a.analysedImage(image);
    const size_t lags = a.lagCount(), pixels = a.pixels();
    // Only the capacities of requested arrays count: `tau` needs the lags, `decay` the pixels,
    // `curves` both. With 2048 pixels and 40 lags, `curves` must hold 81920 doubles. The sign is
    // tested before the cast, as -1 would become a huge size_t and pass.
    const bool lagsFit = (tau == nullptr && curves == nullptr) || (lagCapacity >= 0 && static_cast<size_t>(lagCapacity) >= lags);
    const bool pixelsFit = (curves == nullptr && decay == nullptr) || pixelCapacity >= pixels;
    if (analysed < 0 || !lagsFit || !pixelsFit) return report(kCorrelationContext, ERR_OUT_OF_RANGE);
    // Without lags or before the first frame there is nothing to correlate, which is told apart
    // from a bad argument.
    if (lags == 0 || a.frames() == 0) return report(kCorrelationContext, ERR_INVALID_OPERATION);
    if (!a.correlation(analysed, {tau, tau != nullptr ? lags : 0}, {curves, curves != nullptr ? pixels * lags : 0},
                       {decay, decay != nullptr ? pixels : 0})) {
        return report(kCorrelationContext, ERR_NO_MEMORY);
    }
    return STATUS_OK;
} catch (const std::bad_alloc &) {
    return orvane::outOfMemory(orvane::kCorrelationContext);
}
