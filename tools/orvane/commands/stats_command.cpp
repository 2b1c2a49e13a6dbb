// orvane stats: per-pixel mean and sample deviation of every image of a
// continuous run's series, over all its frames, by the library's streaming
// analysis on worker threads, saved as a float OME-TIFF: the means of the
// counters then their deviations as channels (a FLIM series: the mean and
// the deviation as channels, the steps as the gate axis).
#include <cmath>
#include <cstdio>
#include <limits>
#include <memory>
#include <string>
#include <vector>

#include "orvane/camera/camera_session.h"
#include "orvane/cli/interrupt.h"
#include "orvane/cli/json_output.h"
#include "orvane/cli/output_check.h"
#include "orvane/commands/commands.h"
#include "orvane/commands/series_analysis.h"
#include "orvane/formats/raw_series.h"

namespace orvane::tool {

namespace {

// Hands the status back so that a check can print its message and return in one statement; unless
// told otherwise that is exitFailure.
int failure(const std::string &message, int status = exitFailure) {
    std::fprintf(stderr, "orvane stats: %s\n", message.c_str());
    return status;
}


}  // namespace

// Gathers all planes in memory before the writer is opened, so a failure in the analysis or in
// reading its results leaves no output file begun. A series that does not open ends with
// exitFailure, a frame choice that is turned down with exitUsage.
int runStats(const StatsOptions &options) {
    const std::optional<RawSeries> opened = openSeriesFor("stats", options.series);
    if (!opened) return exitFailure;
    const RawSeries &series = *opened;
    const std::optional<FrameSpan> frames = chosenFrames(series, options.firstFrame, options.lastFrame, "stats");
    if (!frames) return exitUsage;
    // The extension is added to a given base as well: "run" becomes "run.ome.tiff", and without a
    // base the series' stem gets "-stats.ome.tiff".
    const std::string out = (options.outBase ? *options.outBase : seriesStem(series) + "-stats") + ".ome.tiff";
    // Checked before the analysis, so that a long pass over the series is not spent on a result
    // that may not be saved.
    if (const std::string problem = checkOutputFiles({out}, options.overwrite); !problem.empty()) return failure(problem);

    OrvaneStreamConfig config = seriesStreamConfig(series, options.threads);
    // The per-image means and deviations read back below depend on this switch.
    config.statistics = 1;
    std::unique_ptr<OrvaneStreamAnalysis, StreamAnalysisDeleter> analysis;
    if (const int status = analyseSeries(series, *frames, config, "stats", analysis); status != exitSuccess) return status;

    const uint32_t images = series.imagesPerFrame;
    const uint32_t pixels = series.header.pixelCount;
    // A plane is whole rows of ORVANE_COLUMNS, while the analysis fills pixelCount values. The
    // rows have to cover pixelCount, or the copy below would run into the next plane; places past
    // it keep the NaN they start with and do not pass for a measured zero.
    const uint32_t planePixels = series.rows() * ORVANE_COLUMNS;
    // Planes in file order: FLIM, for each step its mean and deviation; else
    // the mean of each counter, then the deviation of each.
    std::vector<float> planes(size_t{2} * images * planePixels, std::numeric_limits<float>::quiet_NaN());
    std::vector<double> mean(pixels), deviation(pixels);
    // The library counts images from 1, the planes count from 0, hence the image - 1 below.
    for (uint32_t image = 1; image <= images; ++image) {
        if (const int32_t status =
                OrvaneStreamAnalysisStatistics(analysis.get(), image, mean.data(), deviation.data(), pixels);
            status != STATUS_OK) {
            explainFailure(status, "reading the statistics", false);
            return exitFailure;
        }
        // With three images, image 2 of a FLIM series goes to planes 2 and 3, its mean and
        // deviation side by side; as a counter it goes to planes 1 and 4, the deviations starting
        // after all three means.
        const size_t meanPlane = series.flim() ? 2 * (image - 1) : image - 1;
        const size_t deviationPlane = series.flim() ? meanPlane + 1 : images + image - 1;
        for (uint32_t p = 0; p < pixels; ++p) {
            planes[meanPlane * planePixels + p] = static_cast<float>(mean[p]);
            planes[deviationPlane * planePixels + p] = static_cast<float>(deviation[p]);
        }
    }

    std::vector<std::string> names;
    if (series.flim()) {
        names = {"mean", "deviation"};
    } else {
        // The kind is the outer loop so that the names follow the plane order: for two counters,
        // mean counter 1, mean counter 2, deviation counter 1, deviation counter 2.
        for (const char *kind : {"mean", "deviation"}) {
            for (uint32_t c = 1; c <= images; ++c) names.push_back(std::string(kind) + " counter " + std::to_string(c));
        }
    }
    // These pointers lead into the strings of names, which must not change from here on. Both
    // vectors are declared before the writer and so outlive it.
    std::vector<const char *> channelNames;
    channelNames.reserve(names.size());
    for (const std::string &name : names) channelNames.push_back(name.c_str());
    const std::vector<double> positionsPs = series.gatePositionsPs();
    const bool whole = frames->count() == series.frames;
    // first counts from 0 and stop is one past the last frame, so first 9 and stop 20 read as
    // "frames 10 to 20".
    const std::string chosen = whole ? std::to_string(series.frames) + " frames"
                                     : "frames " + std::to_string(frames->first + 1) + " to " +
                                           std::to_string(frames->stop) + " (" + std::to_string(frames->count()) +
                                           " of " + std::to_string(series.frames) + ")";
    const std::string description = "Per-pixel mean and sample deviation over " + std::string(whole ? "the " : "") + chosen +
                                    " of the continuous run " +
                                    series.files.front().path.substr(series.files.front().path.rfind('/') + 1);
    // Without a slash rfind gives npos, and npos + 1 wraps to 0, so a bare file name is kept
    // whole.
    const std::string imageName = out.substr(out.rfind('/') + 1);
    OrvaneStackDescription d{};
    d.rows = series.rows();
    d.pixelType = ORVANE_PIXELS_FLOAT32;
    // The whole run shrinks to one frame. Channels times gate positions must match the planes laid
    // out above: 2 x images for FLIM, and 2 x images channels with no gate axis for counters.
    d.frames = 1;
    d.channels = static_cast<uint32_t>(names.size());
    d.gatePositions = series.flim() ? images : 0;
    d.channelNames = channelNames.data();
    d.gatePositionsPs = positionsPs.empty() ? nullptr : positionsPs.data();
    d.pixelSizeUm = ORVANE_PIXEL_SIZE_UM;
    d.imageName = imageName.c_str();
    d.description = description.c_str();
    d.rawHeader = series.headerBlock.data();
    OrvaneStackWriter *opened_writer = nullptr;
    if (const int32_t status = OrvaneStackWriterOpen(&opened_writer, out.c_str(), &d, nullptr,
                                                     options.overwrite ? ORVANE_STACK_OVERWRITE : 0);
        status != STATUS_OK) {
        explainFailure(status, "starting " + out, false);
        return exitFailure;
    }
    // Owned from here on, so the early return below also passes the writer to its deleter.
    const std::unique_ptr<OrvaneStackWriter, StackWriterDeleter> writer(opened_writer);
    int32_t status = OrvaneStackWriterAppend(writer.get(), planes.data(), planes.size() * sizeof(float));
    // Finished only after a successful append, so that the status explained below is that of the
    // first step to fail.
    if (status == STATUS_OK) status = OrvaneStackWriterFinish(writer.get());
    if (status != STATUS_OK) {
        explainFailure(status, "writing " + out, false);
        return exitFailure;
    }
    if (options.json) {
        // Frame numbers are given from 1 with the last one included, as in the text output; steps
        // is 0 for a series without gates.
        printJson({{"command", "stats"},
                   {"series", seriesDocument(series)},
                   {"firstFrame", frames->first + 1},
                   {"lastFrame", frames->stop},
                   {"file", out},
                   {"channels", names},
                   {"steps", d.gatePositions},
                   {"threads", config.threads}});
        return exitSuccess;
    }
    std::printf("Statistics of %s\nWrote %s: mean and deviation of every pixel over %s\n",
                series.shapeText().c_str(), out.c_str(), chosen.c_str());
    return exitSuccess;
}

}  // namespace orvane::tool
