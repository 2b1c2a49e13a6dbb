// orvane correlate SERIES.orv: multi-tau g(tau) of every pixel over the whole
// of a continuous run's series, streamed from its files through the
// library's streaming analysis on worker threads, no pair of frames across a
// gap the files mark correlated; the correlation file and the curve of the
// most correlated pixel, as for a snap.
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "orvane/camera/camera_session.h"
#include "orvane/cli/json_output.h"
#include "orvane/cli/output_check.h"
#include "orvane/commands/commands.h"
#include "orvane/commands/series_analysis.h"
#include "orvane/formats/correlation_file.h"
#include "orvane/formats/raw_series.h"

namespace orvane::tool {

namespace {

constexpr uint32_t kMultiTauMode = 1;  // the correlation file's mode of multi-tau curves

int failure(const std::string &message, int status = exitFailure) {
    std::fprintf(stderr, "orvane correlate: %s\n", message.c_str());
    return status;
}

}  // namespace

int runSeriesCorrelate(const CorrelateOptions &options) {
    const std::optional<RawSeries> opened = openSeriesFor("correlate", *options.series);
    if (!opened) return exitFailure;
    // The optional owns the series and this reference points into it, so opened has to live as
    // long as series is used.
    const RawSeries &series = *opened;
    // Counters and FLIM steps share this number: in a FLIM series the option picks a gate step,
    // and the message says which of the two the series holds. A number past the end is exitUsage.
    if (options.counter > series.imagesPerFrame) {
        return failure("the series holds " + std::to_string(series.imagesPerFrame) + (series.flim() ? " FLIM steps" : " counter(s)") +
                           " per frame; --counter " + std::to_string(options.counter) + " is not among them",
                       exitUsage);
    }
    // With no name given the file is called after the series: a stem of run1 gives
    // run1-correlation.bin. The rest of the run uses out, since options.outFile may be empty.
    const std::string out = options.outFile.empty() ? seriesStem(series) + "-correlation.bin" : options.outFile;
    if (const std::string problem = checkOutputFiles({out}, options.overwrite); !problem.empty()) return failure(problem);

    // seriesStreamConfig fills the settings that follow from the series and the thread option; the
    // three lines after it set what this command chooses, so they have to come after the call.
    OrvaneStreamConfig config = seriesStreamConfig(series, options.threads);
    config.image = options.counter;
    config.levels = options.levels;
    config.statistics = 1;  // the brightest pixel is named by its mean
    if (!options.json) {
        std::printf("\nCorrelate: %s, %s %u, multi-tau, %d levels, %u threads\n", series.shapeText().c_str(),
                    series.flim() ? "step" : "counter", unsigned{options.counter}, options.levels, config.threads);
        if (!series.gaps.empty()) {
            std::printf("The series has %zu gap%s (files ended by a fault): no pair of frames across one is "
                        "correlated\n",
                        series.gaps.size(), series.gaps.size() == 1 ? "" : "s");
        }
        std::fflush(stdout);
    }
    // Filled by analyseSeries and released by its deleter on each return below, early ones
    // included. The range {0, series.frames} takes in the whole series.
    std::unique_ptr<OrvaneStreamAnalysis, StreamAnalysisDeleter> analysis;
    if (const int status = analyseSeries(series, {0, series.frames}, config, "correlate", analysis); status != exitSuccess) return status;

    OrvaneStreamInfo info{};
    info.structBytes = sizeof info;
    if (const int32_t status = OrvaneStreamAnalysisInfo(analysis.get(), &info); status != STATUS_OK) {
        explainFailure(status, "reading the analysis", false);
        return exitFailure;
    }
    CorrelationCurves curves;
    curves.lagCount = static_cast<uint32_t>(info.lagCount);
    curves.pixelCount = info.pixels;
    curves.mode = kMultiTauMode;
    curves.tau.resize(curves.lagCount);
    // Widened to size_t before multiplying, so that lags times pixels is not worked out in 32
    // bits. The vectors get their sizes here, before their data() pointers are handed to the
    // library.
    curves.curves.resize(size_t{curves.lagCount} * curves.pixelCount);
    std::vector<double> mean(curves.pixelCount);
    if (const int32_t status =
            OrvaneStreamAnalysisCorrelation(analysis.get(), options.counter, curves.tau.data(), info.lagCount,
                                            curves.curves.data(), nullptr, curves.pixelCount);
        status != STATUS_OK) {
        explainFailure(status, "reading the curves", false);
        return exitFailure;
    }
    // The means are there to be read because config.statistics was set before the analysis ran.
    if (const int32_t status = OrvaneStreamAnalysisStatistics(analysis.get(), options.counter, mean.data(), nullptr,
                                                              curves.pixelCount);
        status != STATUS_OK) {
        explainFailure(status, "reading the means", false);
        return exitFailure;
    }
    // NaN where no pair of frames reached a lag; the file holds 0 there.
    curves.reachedLags = lagsHoldingValues(curves);
    zeroUnreachedLags(curves);
    std::string error;
    if (!writeCorrelationFile(out, curves, options.overwrite, error)) return failure("cannot write " + out + ": " + error);

    uint32_t brightest = 0;
    // Starts with pixel 0 as the brightest and moves on only for a larger mean, so equal means
    // keep the lower index.
    for (uint32_t p = 1; p < curves.pixelCount; ++p) {
        if (mean[p] > mean[brightest]) brightest = p;
    }
    const uint32_t correlated = mostCorrelatedPixel(curves);
    if (options.json) {
        // The copy carries the name really used, so the document's file entry is right also when
        // options.outFile was empty.
        CorrelateOptions named = options;
        named.outFile = out;
        printJson(correlateDocument(named, nullptr, seriesDocument(series), curves, correlated, brightest,
                                    mean[brightest]));
        return exitSuccess;
    }
    std::printf("Wrote %s\nBrightest pixel: %u (row %u, column %u), mean %.2f counts per frame\n", out.c_str(),
                brightest, brightest / ORVANE_COLUMNS, brightest % ORVANE_COLUMNS, mean[brightest]);
    std::printf("Most correlated pixel: %u (row %u, column %u)\n", correlated, correlated / ORVANE_COLUMNS,
                correlated % ORVANE_COLUMNS);
    std::fputs(describeCorrelation(curves, correlated, options.rows ? options.rows : curves.lagCount).c_str(), stdout);
    return exitSuccess;
}

}  // namespace orvane::tool
