/*
 * Correlates the frames of a continuous run while it goes on, then saves the curves and the maps
 * of mean and deviation. start() creates the library's analysis, which the other methods share and
 * the destructor releases, so it has to succeed first. Buffers from memory enter through feed(); a
 * run to file calls feedImages(), whose first error waits in feedStatus_ until takeFeedStatus()
 * collects it. noteLosses() turns lost frames into gaps, so that no pair is correlated across
 * them. finish() comes last: it ends the analysis, reads its results, writes three files and
 * reports them as text or JSON.
 */
#include "orvane/commands/stream_correlation.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <tuple>
#include <utility>

#include "orvane/camera/camera_session.h"
#include "orvane/camera/timing_setup.h"
#include "orvane/formats/correlation_file.h"
#include "orvane/formats/float_image_file.h"
#include "orvane/formats/image.h"

namespace orvane::tool {

namespace {

// The three names are built only here, so the check before the run and the saving after it work on
// the same paths.
std::string correlationFileName(const std::string &base) { return base + "-correlation.bin"; }
std::string meanFileName(const std::string &base) { return base + "-mean.ome.tiff"; }
std::string deviationFileName(const std::string &base) { return base + "-deviation.ome.tiff"; }

}  // namespace

// The order matters: finish() takes the files by index, correlation, mean, deviation. Without
// correlation levels the list is empty and there is nothing to check.
std::vector<std::string> streamResultFiles(const StreamOptions &options) {
    if (!options.correlateLevels) return {};
    const std::string &base = options.resultsBase;
    return {correlationFileName(base), meanFileName(base), deviationFileName(base)};
}

StreamCorrelation::~StreamCorrelation() { OrvaneStreamAnalysisDestroy(analysis_); }

// correlateLevels is read unchecked, so it must hold a value; runStream calls this only when it
// does. The members used for the maps are set once the analysis exists, and a failure is explained
// here before its status is returned.
int32_t StreamCorrelation::start(const StreamOptions &options, uint32_t bitsPerPixel, double frameSeconds) {
    const FrameOptions &frame = options.frame;
    OrvaneStreamConfig config{};
    config.structBytes = sizeof config;
    config.pixelsPerImage = frame.pixelsPerImage();
    config.imagesPerFrame = framesImages(frame, options.timing);  // a FLIM run's frames hold its positions
    config.bitsPerPixel = bitsPerPixel;
    config.image = options.counter;
    config.frameSeconds = frameSeconds;
    config.levels = *options.correlateLevels;
    config.statistics = 1;
    config.threads = options.threads;
    config.binning = options.binning;
    if (const int32_t status = OrvaneStreamAnalysisCreate(&config, &analysis_); status != STATUS_OK) {
        explainFailure(status, "creating the streaming analysis", options.camera.virtualCamera);
        return status;
    }
    binning_ = options.binning;
    image_ = options.counter;
    // A row of the binned map is shorter by the binning factor; finish() needs this width to turn
    // a pixel index into row and column.
    mapColumns_ = imageColumns / binning_;
    // Rounded up, so that a last row only partly filled still counts: one pixel more than a full
    // row gives two rows.
    rows_ = (config.pixelsPerImage + imageColumns - 1) / imageColumns;
    frameSeconds_ = frameSeconds;
    return STATUS_OK;
}

int32_t StreamCorrelation::feed(const uint8_t *data, uint64_t bytes) {
    return OrvaneStreamAnalysisFeed(analysis_, data, bytes);
}

// The library's image sink is a plain function, so user carries the object and must point to a
// living StreamCorrelation. With no way to return a status, the first failure is kept and later
// ones do not replace it.
void StreamCorrelation::feedImages(const uint8_t *data, uint64_t bytes, void *user) {
    auto &analysis = *static_cast<StreamCorrelation *>(user);
    const int32_t status = analysis.feed(data, bytes);
    if (analysis.feedStatus_ == STATUS_OK) analysis.feedStatus_ = status;
}

// Reading also resets, so a failure is reported once and the next call starts again from
// STATUS_OK.
int32_t StreamCorrelation::takeFeedStatus() { return std::exchange(feedStatus_, STATUS_OK); }

// A frame cut off by the gap cannot be completed; its bytes are added up here for the total that
// endRun() returns.
void StreamCorrelation::markGap() {
    uint64_t dropped = 0;
    std::ignore = OrvaneStreamAnalysisMarkGap(analysis_, &dropped);  // ERR_PARTIAL_FRAME: counted below
    droppedBytes_ += dropped;
}

// Called after the buffer was fed, so the gap falls behind that buffer's data. The loss count is a
// running total: going from 5 to 8 marks one gap, a second 8 marks none. The maximum keeps a lower
// value from making old losses look new.
void StreamCorrelation::noteLosses(int32_t bufferStatus, int64_t framesLost) {
    if (bufferStatus == ERR_MEMORY_FULL || framesLost > framesLost_) markGap();
    framesLost_ = std::max(framesLost_, framesLost);
}

// Sizes the outputs from the analysis' own figures, since binning changes the pixel count: 100
// pixels with 20 lags take 2000 curve values, 20 lag times and 100 decay times. On failure the
// outputs are not to be used.
int32_t StreamCorrelation::readCorrelation(CorrelationCurves &curves, std::vector<double> &decay) {
    OrvaneStreamInfo info{};
    info.structBytes = sizeof info;
    if (const int32_t status = OrvaneStreamAnalysisInfo(analysis_, &info); status != STATUS_OK) return status;
    const auto lags = static_cast<uint32_t>(info.lagCount);
    curves.lagCount = lags;
    curves.pixelCount = info.pixels;
    curves.mode = 1;
    curves.tau.resize(lags);
    // Widened before multiplying, as pixels times lags could overflow 32 bits.
    curves.curves.resize(std::size_t{info.pixels} * lags);
    decay.resize(info.pixels);
    return OrvaneStreamAnalysisCorrelation(analysis_, image_, curves.tau.data(), info.lagCount, curves.curves.data(),
                                           decay.data(), info.pixels);
}

// Ends the analysis, so nothing may be fed afterwards. The result joins the bytes left at the end
// with those dropped at gaps: 10 left over and 30 dropped give 40.
uint64_t StreamCorrelation::endRun() {
    uint64_t leftover = 0;
    std::ignore = OrvaneStreamAnalysisFinish(analysis_, &leftover);  // ERR_PARTIAL_FRAME: counted here
    return leftover + droppedBytes_;
}

// Serves the live line, where a failed query shows as 0 frames and does not stop the run.
uint64_t StreamCorrelation::framesAnalysed() const {
    OrvaneStreamInfo info{};
    info.structBytes = sizeof info;
    return OrvaneStreamAnalysisInfo(analysis_, &info) == STATUS_OK ? info.frames : 0;
}

uint64_t StreamCorrelation::gaps() const {
    OrvaneStreamInfo info{};
    info.structBytes = sizeof info;
    return OrvaneStreamAnalysisInfo(analysis_, &info) == STATUS_OK ? info.gaps : 0;
}

// To be called once, after the run has stopped. With a null document the results go to standard
// output as text; otherwise only the document is filled, and errors still go to stderr. Returns an
// exit code, not a library status.
int StreamCorrelation::finish(const StreamOptions &options, CameraHandle *camera, nlohmann::json *document) {
    const bool virtualCamera = options.camera.virtualCamera;
    // Must come before the info is read, so that the counts below are final.
    const uint64_t incomplete = endRun();
    OrvaneStreamInfo info{};
    info.structBytes = sizeof info;
    if (const int32_t status = OrvaneStreamAnalysisInfo(analysis_, &info); status != STATUS_OK) {
        explainFailure(status, "reading the analysis", virtualCamera);
        return exitFailure;
    }
    // Each gap splits the run once more: no gap is one stretch, two gaps are three.
    const uint64_t stretches = info.gaps + 1;
    if (document == nullptr) {
        std::printf("Analysed %llu frames in %llu stretch%s", static_cast<unsigned long long>(info.frames),
                    static_cast<unsigned long long>(stretches), info.gaps == 0 ? "" : "es");
        if (info.gaps > 0) {
            std::printf(" (no pair of frames across the %llu gaps correlated)", static_cast<unsigned long long>(info.gaps));
        }
        std::printf("\n");
        if (incomplete > 0) std::printf("Left out %llu bytes of incomplete frames\n", static_cast<unsigned long long>(incomplete));
    }
    // A single frame offers no pair to correlate and no sample deviation, so the command stops
    // before any file is created.
    if (info.frames < 2) {
        std::fprintf(stderr, "orvane stream: too few frames were analysed to save results\n");
        return exitFailure;
    }

    const uint32_t pixels = info.pixels;
    const auto lags = static_cast<uint32_t>(info.lagCount);
    CorrelationCurves curves;
    std::vector<double> decay;
    if (const int32_t status = readCorrelation(curves, decay); status != STATUS_OK) {
        explainFailure(status, "reading the correlation", virtualCamera);
        return exitFailure;
    }
    // NaN where no pair of frames reached a lag; the file's format has no mark for that: 0 there.
    curves.reachedLags = lagsHoldingValues(curves);
    // The reached lags had to be found first, because zeroing removes the NaN that tells them
    // apart from a true 0.
    zeroUnreachedLags(curves);
    std::vector<double> mean(pixels), deviation(pixels);
    if (const int32_t status = OrvaneStreamAnalysisStatistics(analysis_, options.counter, mean.data(),
                                                              deviation.data(), pixels);
        status != STATUS_OK) {
        explainFailure(status, "reading the mean and deviation", virtualCamera);
        return exitFailure;
    }

    // Saved one after the other; when one fails, those already written stay in place.
    const std::vector<std::string> files = streamResultFiles(options);
    std::string error;
    if (!writeCorrelationFile(files[0], curves, options.overwrite, error)) {
        std::fprintf(stderr, "orvane stream: %s\n", error.c_str());
        return exitFailure;
    }
    const std::string what = std::to_string(info.frames) + " frames of counter " + std::to_string(options.counter) +
                             (binning_ > 1 ? ", binned " + std::to_string(binning_) + " x " + std::to_string(binning_)
                                           : std::string());
    // Widens a binned map back to the camera's pixels, saves it and explains a failure itself, so
    // the caller needs only the yes or no.
    const auto saveImage = [&](const std::string &path, const char *name, const std::vector<double> &map) {
        FloatImageFile file{.path = path,
                            .rows = rows_,
                            .channels = {{name, cameraPixels(map, binning_, rows_)}},
                            .frameSeconds = frameSeconds_,
                            .description = std::string("the ") + name + " of " + what,
                            .overwrite = options.overwrite};
        const int32_t status = writeFloatImageFile(file, camera);
        if (status != STATUS_OK) explainFailure(status, "saving " + path, virtualCamera);
        return status == STATUS_OK;
    };
    if (!saveImage(files[1], "mean", mean) || !saveImage(files[2], "deviation", deviation)) return exitFailure;

    // The strict comparison keeps the first of equal pixels: means of 3, 7 and 7 give pixel 1.
    uint32_t brightest = 0;
    for (uint32_t p = 1; p < pixels; ++p) {
        if (mean[p] > mean[brightest]) brightest = p;
    }
    // Row and column count in binned pixels: in a map 256 wide, pixel 300 is row 1, column 44.
    const auto place = [&](uint32_t p) { return std::pair{p / mapColumns_, p % mapColumns_}; };
    if (document != nullptr) {
        // JSON has no NaN or infinity, so a decay time that is not finite is written as null
        // below.
        const uint32_t correlated = mostCorrelatedPixel(curves, mapColumns_);
        *document = {{"frames", info.frames},
                     {"gaps", info.gaps},
                     {"incompleteBytes", incomplete},
                     {"counter", options.counter},
                     {"binning", binning_},
                     {"files", files},
                     {"brightestPixel",
                      {{"pixel", brightest},
                       {"row", place(brightest).first},
                       {"column", place(brightest).second},
                       {"meanCounts", mean[brightest]}}},
                     {"decaySeconds", std::isfinite(decay[correlated]) ? nlohmann::json(decay[correlated])
                                                                        : nlohmann::json(nullptr)},
                     {"correlation", correlationDocument(curves, correlated, mapColumns_)}};
        return exitSuccess;
    }
    std::printf("Wrote %s, %s, %s\n", files[0].c_str(), files[1].c_str(), files[2].c_str());
    std::printf("Brightest pixel: %u (row %u, column %u), mean %.2f counts per frame\n", brightest,
                place(brightest).first, place(brightest).second, mean[brightest]);
    const uint32_t correlated = mostCorrelatedPixel(curves, mapColumns_);
    std::printf("Most correlated pixel: %u (row %u, column %u), decay time %.4g s\n", correlated,
                place(correlated).first, place(correlated).second, decay[correlated]);
    // A rows option of 0 stands for no limit: all lags are then passed as the number of rows.
    std::fputs(describeCorrelation(curves, correlated, options.rows ? options.rows : lags).c_str(), stdout);
    return exitSuccess;
}

}  // namespace orvane::tool
