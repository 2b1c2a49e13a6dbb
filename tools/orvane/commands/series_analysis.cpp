/*
 * Opens a recorded series, turns a requested frame range into a span, and pushes that span through
 * the library's streaming analysis. The series has to be opened first, as the other functions take
 * it as an argument. The span and the configuration then go to analyseSeries, which creates the
 * analysis object and leaves it in the caller's pointer. A refusal comes back as an empty optional
 * or a failing exit status.
 */
#include "orvane/commands/series_analysis.h"

#include <cstdio>
#include <string>

#include "orvane/camera/camera_session.h"
#include "orvane/cli/command_options.h"
#include "orvane/cli/interrupt.h"

namespace orvane::tool {

namespace {

// 4 * 2^20 = 4,194,304 bytes. Ctrl-C is looked for when a piece is handed over, so larger pieces
// would delay the stop.
constexpr uint64_t kPieceBytes = 4u << 20;

}  // namespace

std::optional<RawSeries> openSeriesFor(const char *command, const std::string &path) {
    std::string error;
    std::optional<RawSeries> series = openRawSeries(path, error);
    if (!series) {
        std::fprintf(stderr, "orvane %s: %s\n", command, error.c_str());
        return std::nullopt;
    }
    for (const std::string &note : series->notes) std::fprintf(stderr, "orvane %s: %s\n", command, note.c_str());
    if (series->frames == 0) {
        std::fprintf(stderr, "orvane %s: %s holds no complete frame\n", command, series->files.front().path.c_str());
        return std::nullopt;
    }
    return series;
}

std::optional<FrameSpan> chosenFrames(const RawSeries &series, std::optional<uint64_t> first,
                                      std::optional<uint64_t> last, const char *command) {
    // The 1-based inclusive range becomes 0-based and half-open: 3:5 gives {2, 5}, three frames. A
    // first frame of 0 wraps round to the largest uint64_t and is refused below because it is not
    // less than stop.
    const FrameSpan span{first.value_or(1) - 1, last.value_or(series.frames)};
    if (span.stop > series.frames || span.first >= span.stop) {
        const std::string asked = std::to_string(span.first + 1) + ":" + std::to_string(span.stop);
        std::fprintf(stderr, "orvane %s: the series holds frames 1 to %s; --frames %s is not among them\n", command,
                     std::to_string(series.frames).c_str(), asked.c_str());
        return std::nullopt;
    }
    return span;
}

std::string seriesStem(const RawSeries &series) {
    const std::string &first = series.files.front().path;
    // run.orvf loses five characters and run.orv four, so both give "run".
    return first.substr(0, first.size() - (series.flim() ? 5 : 4));  // ".orvf" or ".orv"
}

OrvaneStreamConfig seriesStreamConfig(const RawSeries &series, uint32_t threads) {
    OrvaneStreamConfig config{};
    config.structBytes = sizeof config;
    config.pixelsPerImage = series.header.pixelCount;
    config.imagesPerFrame = series.imagesPerFrame;
    config.bitsPerPixel = series.header.bitsPerPixel;
    config.frameSeconds = series.frameSeconds();
    config.threads = threads != 0 ? threads : defaultAnalysisThreads();
    return config;
}

int analyseSeries(const RawSeries &series, FrameSpan frames, const OrvaneStreamConfig &config, const char *command,
                  std::unique_ptr<OrvaneStreamAnalysis, StreamAnalysisDeleter> &analysis) {
    // The callbacks below use this plain pointer, while ownership passes to analysis right after
    // creation. Later returns, failed ones included, therefore leave the object to the caller's
    // deleter.
    OrvaneStreamAnalysis *created = nullptr;
    if (const int32_t status = OrvaneStreamAnalysisCreate(&config, &created); status != STATUS_OK) {
        explainFailure(status, "creating the analysis", false);
        return exitFailure;
    }
    analysis.reset(created);
    int32_t failed = STATUS_OK;
    bool stopped = false;
    // Returning false ends the reading; stopped or failed then tells why. If neither is set, the
    // reason is the reader's own, in error.
    const auto onFrames = [&](std::span<const uint8_t> data, uint64_t) {
        if (interrupted()) {
            stopped = true;
            return false;
        }
        failed = OrvaneStreamAnalysisFeed(created, data.data(), data.size());
        return failed == STATUS_OK;
    };
    // The pieces hold whole frames: no frame is cut at a gap.
    const auto onGap = [&] {
        failed = OrvaneStreamAnalysisMarkGap(created, nullptr);
        return failed == STATUS_OK;
    };
    std::string error;
    if (!readSeriesFrames(series, frames.first, frames.stop, kPieceBytes, onFrames, onGap, error)) {
        if (stopped) {
            std::fprintf(stderr, "orvane %s: interrupted: nothing was written\n", command);
            return exitInterrupted;
        }
        if (failed != STATUS_OK) {
            explainFailure(failed, "analysing the frames", false);
        } else {
            std::fprintf(stderr, "orvane %s: %s\n", command, error.c_str());
        }
        return exitFailure;
    }
    // Reached only once the whole span has been fed, so an interrupted or failed run is not
    // finished.
    if (const int32_t status = OrvaneStreamAnalysisFinish(created, nullptr); status != STATUS_OK) {
        explainFailure(status, "finishing the analysis", false);
        return exitFailure;
    }
    return exitSuccess;
}

}  // namespace orvane::tool
