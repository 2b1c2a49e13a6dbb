// orvane correlate: a snap, every pixel's intensity autocorrelation g(tau),
// the correlation file, and the curve of the most correlated pixel (the
// brightest is named too, with its mean).
#include <bit>
#include <cstdio>
#include <string>
#include <vector>

#include "orvane/camera/camera_session.h"
#include "orvane/commands/commands.h"
#include "orvane/formats/correlation_file.h"
#include "orvane/camera/frame_setup.h"
#include "orvane/cli/interrupt.h"
#include "orvane/cli/json_output.h"
#include "orvane/cli/output_check.h"
#include "orvane/cli/progress.h"
#include "orvane/camera/snap_geometry.h"

namespace orvane::tool {

namespace {

// Ends a run on an interrupt. The calls all stand before OrvaneCorrelationImg, which is what makes
// the message true; a call after the correlation or the save would need other words.
int stopped() {
    std::fprintf(stderr, "orvane correlate: interrupted: nothing was computed or saved; closing the camera\n");
    return exitInterrupted;
}

}  // namespace

// Shared by the snap and the series run: the snap passes null for series, the series run passes
// null for settings. Of levels and lags, the one the method does not use is null, so a reader
// finds the same keys either way. A pixel index runs along the rows: with 32 columns pixel 70 is
// row 70 / 32 = 2, column 70 % 32 = 6.
nlohmann::json correlateDocument(const CorrelateOptions &options, const nlohmann::json &settings,
                                 const nlohmann::json &series, const CorrelationCurves &curves, uint32_t correlated,
                                 uint32_t brightest, double brightestMean) {
    const bool multiTau = options.method == CorrelationMethod::multiTau;
    return {
        {"command", "correlate"},
        {"settings", settings},
        {"series", series},
        {"method", multiTau ? "multitau" : "fft"},
        {"levels", multiTau ? nlohmann::json(options.levels) : nlohmann::json(nullptr)},
        {"lags", multiTau ? nlohmann::json(nullptr) : nlohmann::json(options.lags)},
        {"counter", options.counter},
        {"file", options.outFile},
        {"brightestPixel",
         {{"pixel", brightest}, {"row", brightest / ORVANE_COLUMNS}, {"column", brightest % ORVANE_COLUMNS},
          {"meanCounts", brightestMean}}},
        {"correlation", correlationDocument(curves, correlated)},
    };
}

int runCorrelate(const CorrelateOptions &options) {
    if (options.series) return runSeriesCorrelate(options);
    const FrameOptions &frame = options.frame;
    const bool virtualCamera = options.camera.virtualCamera;
    // Asked before the camera opens, so a file that may not be written ends the run before a snap
    // is taken for it.
    if (const std::string problem = checkOutputFiles({options.outFile}, options.overwrite); !problem.empty()) {
        std::fprintf(stderr, "orvane correlate: %s\n", problem.c_str());
        return exitFailure;
    }
    CameraSession camera;
    if (camera.open(options.camera, frame.advanced) != STATUS_OK) return exitFailure;
    if (interrupted()) return stopped();
    CameraHandle *handle = camera.handle();
    const std::optional<uint32_t> fitting = snapFrameLimit(handle, frame, virtualCamera);
    if (!fitting) return exitFailure;
    // More frames than fit is a fault of the request, hence exitUsage; a limit that could not be
    // asked is exitFailure. The test stands before applyFrameOptions, so a count that does not fit
    // is not applied.
    if (frame.frames > *fitting) {
        std::fprintf(stderr, "orvane correlate: with these settings a snap holds at most %u frames\n", *fitting);
        return exitUsage;
    }
    if (applyFrameOptions(handle, frame, frame.frames, virtualCamera) != STATUS_OK) return exitFailure;

    const bool multiTau = options.method == CorrelationMethod::multiTau;
    const int32_t size = multiTau ? options.levels : options.lags;
    if (const int32_t status = OrvaneSetCorrelationMode(handle, static_cast<uint32_t>(options.method), size, 1);
        status != STATUS_OK) {
        explainFailure(status, "choosing the correlation method", virtualCamera);
        return exitFailure;
    }
    uint16_t is16Bit = 0;
    if (const int32_t status = OrvaneIs16Bit(handle, &is16Bit); status != STATUS_OK) {
        explainFailure(status, "asking the data width", virtualCamera);
        return exitFailure;
    }
    const uint16_t images = imagesPerFrame(frame);
    const uint32_t pixels = frame.pixelsPerImage();
    const unsigned bytes = is16Bit ? 2 : 1;
    const FrameReport report = frameReport(handle, frame, TimingOptions{}, nlohmann::json::object(), bytes * 8);
    if (!options.json) {
        std::printf("\nCorrelate: %u frames of %u pixels, counter %u, %s\n", frame.frames, pixels, options.counter,
                    multiTau ? ("multi-tau, " + std::to_string(options.levels) + " levels").c_str()
                             : ("FFT, " + std::to_string(options.lags) + " lags").c_str());
        // Flushed so that the heading is out before the progress display starts on stderr, also
        // when stdout is a pipe and buffered.
        std::fflush(stdout);
    }

    if (const int32_t status = OrvaneSnapPrepare(handle); status != STATUS_OK) {
        explainFailure(status, "arming the snap", virtualCamera);
        return exitFailure;
    }
    // Asked between arming and acquiring: a stop request found here ends the run before the
    // acquisition starts.
    if (repeatStopRequest(handle)) return stopped();
    ProgressDisplay progress(stderr, progressWanted(options.camera.quiet, fileno(stderr)));
    // The cast makes the whole product a double: 1,000,000 frames of 3 images, 2048 pixels and 2
    // bytes are 12,288,000,000, more than 32 bits hold.
    const double snapBytes = static_cast<double>(frame.frames) * images * pixels * bytes;
    const double expected = expectedSnapSeconds(frame.frames, frame.summedFrames, effectiveIntegrationCycles(frame),
                                                snapBytes, kSnapTransferBytesPerSecond);
    const int32_t acquired = runWithProgress(progress, "snap", expected, [handle] { return OrvaneSnapAcquire(handle); });
    // A stop the user asked for is told apart from a failure: exitInterrupted, with no explanation
    // of an error.
    if (acquired == ERR_STOPPED_ON_REQUEST) return stopped();
    if (const int32_t status = acquired; status != STATUS_OK) {
        explainFailure(status, "acquiring the snap", virtualCamera);
        return exitFailure;
    }
    if (interrupted()) return stopped();
    if (const int32_t status = OrvaneCorrelationImg(handle, options.counter); status != STATUS_OK) {
        explainFailure(status, "computing the correlation", virtualCamera);
        return exitFailure;
    }
    // A power of two has a single bit set, so n & (n - 1) is 0 for it. With 1000 frames the test
    // is not 0, bit_floor gives 512, and the message offers 512 or 1024.
    if (!multiTau && (frame.frames & (frame.frames - 1)) != 0) {
        // Beside the library's warning, which points at a manual.
        const uint32_t used = std::bit_floor(frame.frames);
        std::fprintf(stderr,
                     "orvane correlate: the FFT method correlates %u of the snap's %u frames (the first, the largest "
                     "power of two); snap %u or %u frames to use them all\n",
                     used, frame.frames, used, used * 2);
    }
    if (const int32_t status = OrvaneSaveCorrelationImg(handle, options.outFile.c_str()); status != STATUS_OK) {
        explainFailure(status, "saving " + options.outFile, virtualCamera);
        return exitFailure;
    }

    std::string error;
    // The curves are read back from the file just written, so what is shown below is what the file
    // holds. If the reading fails the file stays on disk although the run returns exitFailure.
    std::optional<CorrelationCurves> curves = readCorrelationFile(options.outFile, error);
    if (!curves) {
        std::fprintf(stderr, "orvane correlate: %s\n", error.c_str());
        return exitFailure;
    }
    // The file holds 0 at the multi-tau lags past the snap: no g there.
    markUnreachedLags(*curves, frame.frames);
    std::vector<double> mean(pixels);
    if (const int32_t status = OrvaneAverageImg(handle, mean.data(), options.counter); status != STATUS_OK) {
        explainFailure(status, "averaging the snap", virtualCamera);
        return exitFailure;
    }
    uint32_t brightest = 0;
    // The comparison is strict, so the lowest index wins among equal means: of 4, 9, 9 pixel 1 is
    // named.
    for (uint32_t p = 1; p < pixels; ++p) {
        if (mean[p] > mean[brightest]) brightest = p;
    }
    // Runs after markUnreachedLags, so that the zeros past the snap do not pass for values of g.
    const uint32_t correlated = mostCorrelatedPixel(*curves);
    if (options.json) {
        printJson(correlateDocument(options, frameDocument(report), nullptr, *curves, correlated, brightest,
                                    mean[brightest]));
        return exitSuccess;
    }
    std::printf("Wrote %s\nBrightest pixel: %u (row %u, column %u), mean %.2f counts per frame\n",
                options.outFile.c_str(), brightest, brightest / ORVANE_COLUMNS, brightest % ORVANE_COLUMNS, mean[brightest]);
    std::printf("Most correlated pixel: %u (row %u, column %u)\n", correlated, correlated / ORVANE_COLUMNS, correlated % ORVANE_COLUMNS);
    // rows of 0 stands for no limit: the number of lags is passed instead.
    std::fputs(describeCorrelation(*curves, correlated, options.rows ? options.rows : curves->lagCount).c_str(), stdout);
    return exitSuccess;
}

}  // namespace orvane::tool
