// orvane flim: a FLIM gate scan, every pixel's lifetime fitted by the
// library, the summary over the bright pixels, and the lifetime image, its
// picture and (for a scan over the whole period) the phasor plot.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <tuple>
#include <vector>

#include "orvane/camera/camera_session.h"
#include "orvane/camera/flim_lifetime.h"
#include "orvane/camera/frame_setup.h"
#include "orvane/camera/snap_geometry.h"
#include "orvane/camera/timing_setup.h"
#include "orvane/cli/interrupt.h"
#include "orvane/cli/json_output.h"
#include "orvane/cli/output_check.h"
#include "orvane/cli/progress.h"
#include "orvane/commands/commands.h"
#include "orvane/formats/float_image_file.h"
#include "orvane/formats/image.h"
#include "orvane/formats/png_picture.h"

namespace orvane::tool {

namespace {

constexpr double transferBytesPerSecond = 200e6;

struct FlimFiles {
    std::string lifetime, picture, phasor;
};

FlimFiles flimFiles(const std::string &base) {
    return {base + "-lifetime.ome.tiff", base + "-lifetime.png", base + "-phasor.png"};
}

// A value at fraction q of the sorted values (nearest rank).
double quantile(const std::vector<double> &sorted, double q) {
    if (sorted.empty()) return NAN;
    const auto at = static_cast<std::size_t>(std::lround(q * static_cast<double>(sorted.size() - 1)));
    return sorted[at];
}

int stopped() {
    std::fprintf(stderr, "orvane flim: interrupted: nothing was fitted or saved; closing the camera\n");
    return exitInterrupted;
}

struct Summary {
    uint32_t bright = 0;
    double median = NAN, low = NAN, high = NAN;  // median and the 16th and 84th percentiles, ns
    double medianError = NAN;
    uint32_t fewCounts = 0, noFit = 0, outOfRange = 0;
};

// Bright pixels: fitted without a flag and a decay of at least a quarter of
// the 95th percentile of the fitted amplitudes, so that the dim background
// (whose decay is noise) stays out.
Summary summarise(const OrvaneLifetimeMaps &maps, uint32_t pixels, std::vector<uint8_t> &bright) {
    Summary summary;
    std::vector<double> amplitudes;
    for (uint32_t p = 0; p < pixels; ++p) {
        summary.fewCounts += (maps.flags[p] & ORVANE_LIFETIME_FEW_COUNTS) != 0;
        summary.noFit += (maps.flags[p] & ORVANE_LIFETIME_NO_FIT) != 0;
        summary.outOfRange += (maps.flags[p] & ORVANE_LIFETIME_OUT_OF_RANGE) != 0;
        if (maps.flags[p] == 0 && std::isfinite(maps.amplitude[p])) amplitudes.push_back(maps.amplitude[p]);
    }
    std::sort(amplitudes.begin(), amplitudes.end());
    const double threshold = 0.25 * quantile(amplitudes, 0.95);
    std::vector<double> lifetimes, errors;
    bright.assign(pixels, 0);
    for (uint32_t p = 0; p < pixels; ++p) {
        if (maps.flags[p] != 0 || !(maps.amplitude[p] >= threshold) || !std::isfinite(maps.lifetimeNs[p])) continue;
        bright[p] = 1;
        lifetimes.push_back(maps.lifetimeNs[p]);
        errors.push_back(maps.lifetimeErrorNs[p]);
    }
    std::sort(lifetimes.begin(), lifetimes.end());
    std::sort(errors.begin(), errors.end());
    summary.bright = static_cast<uint32_t>(lifetimes.size());
    summary.median = quantile(lifetimes, 0.5);
    summary.low = quantile(lifetimes, 0.16);
    summary.high = quantile(lifetimes, 0.84);
    summary.medianError = quantile(errors, 0.5);
    return summary;
}

struct PhasorResult {
    bool covered = false;
    bool calibrated = false;
    double g = NAN, s = NAN;  // mean over the bright pixels
    std::vector<double> gs, ss;  // every pixel with counts enough
};

int32_t snapPhasor(CameraHandle *handle, const FlimOptions &options, const OrvaneLifetimeOptions &fit,
                   uint32_t rows, PhasorResult &result) {
    OrvanePhasorCalibration calibration{};
    calibration.structBytes = sizeof calibration;
    calibration.modulation = 1;
    const bool sceneReference = options.camera.virtualCamera && options.camera.scene == "lifetimes";
    if (sceneReference || options.referenceNs) {
        // The scene's 2.5 ns region, or (--reference) every pixel of the scan.
        const std::vector<uint8_t> mask = sceneReference && !options.referenceNs
                                              ? sceneReferenceMask(rows)
                                              : std::vector<uint8_t>(std::size_t{rows} * imageColumns, 1);
        const double lifetime = options.referenceNs.value_or(sceneReferenceNs);
        const int32_t status = OrvaneSnapPhasorCalibrate(handle, lifetime, mask.data(), &calibration);
        if (status == ERR_PERIOD_NOT_COVERED) return STATUS_OK;
        if (status != STATUS_OK) return status;
        result.calibrated = true;
    }
    const uint32_t capacity = rows * imageColumns;
    result.gs.assign(capacity, NAN);
    result.ss.assign(capacity, NAN);
    std::vector<uint32_t> flags(capacity);
    OrvanePhasorMaps maps{};
    maps.structBytes = sizeof maps;
    maps.capacity = capacity;
    maps.g = result.gs.data();
    maps.s = result.ss.data();
    maps.flags = flags.data();
    const int32_t status = OrvaneSnapPhasor(handle, &fit, result.calibrated ? &calibration : nullptr, &maps);
    if (status == ERR_PERIOD_NOT_COVERED) return STATUS_OK;
    if (status != STATUS_OK) return status;
    result.covered = true;
    result.gs.resize(std::size_t{maps.rows} * maps.columns);
    result.ss.resize(result.gs.size());
    return STATUS_OK;
}

nlohmann::json number(double value) { return std::isfinite(value) ? nlohmann::json(value) : nlohmann::json(nullptr); }

}  // namespace

std::vector<std::string> flimOutputFiles(const FlimOptions &options) {
    if (!options.outBase) return {};
    const FlimFiles files = flimFiles(*options.outBase);
    return {files.lifetime, files.picture, files.phasor};
}

int runFlim(const FlimOptions &options) {
    const bool virtualCamera = options.camera.virtualCamera;
    const bool text = !options.json;
    if (const std::string problem = checkOutputFiles(flimOutputFiles(options), options.overwrite); !problem.empty()) {
        std::fprintf(stderr, "orvane flim: %s\n", problem.c_str());
        return exitFailure;
    }
    SnapOptions snap;
    snap.camera = options.camera;
    snap.frame = options.frame;
    snap.timing.flim = options.scan;
    snap.json = options.json;
    const FrameOptions &frame = snap.frame;
    CameraSession camera;
    if (camera.open(snap.camera, frame.advanced) != STATUS_OK) return exitFailure;
    if (interrupted()) return stopped();
    CameraHandle *handle = camera.handle();
    if (!snapFrameLimit(handle, frame, virtualCamera)) return exitFailure;
    nlohmann::json timing;
    if (applyTimingOptions(handle, snap.timing, frame, virtualCamera, text, timing) != STATUS_OK) return exitFailure;
    const std::optional<uint32_t> limit = snapFrameLimit(handle, frame, virtualCamera);
    if (!limit) return exitFailure;
    if (frame.frames > *limit) {
        std::fprintf(stderr, "orvane flim: with this scan a snap holds at most %u frames\n", *limit);
        return exitUsage;
    }
    if (applyFrameOptions(handle, frame, frame.frames, virtualCamera) != STATUS_OK) return exitFailure;
    const uint32_t rows = frame.pixelsPerImage() / imageColumns;
    const std::optional<unsigned> bits = askPixelBits(handle, virtualCamera);
    if (!bits) return exitFailure;
    const FrameReport report = frameReport(handle, frame, snap.timing, timing, *bits);
    if (text) {
        std::printf("\nFLIM: %u frames of %u gate positions, %u pixels per image\n", frame.frames, options.scan.steps,
                    frame.pixelsPerImage());
        std::fflush(stdout);
    }
    if (const int32_t status = OrvaneSnapPrepare(handle); status != STATUS_OK) {
        explainFailure(status, "arming the snap", virtualCamera);
        return exitFailure;
    }
    ProgressDisplay progress(stderr, progressWanted(options.camera.quiet, fileno(stderr)));
    const double snapBytes = 2.0 * frame.frames * options.scan.steps * frame.pixelsPerImage();
    const double expected = expectedSnapSeconds(frame.frames, frame.summedFrames, effectiveIntegrationCycles(frame),
                                                snapBytes, transferBytesPerSecond) *
                            options.scan.steps;
    if (const int32_t status = runWithProgress(progress, "snap", expected, [handle] { return OrvaneSnapAcquire(handle); });
        status != STATUS_OK) {
        explainFailure(status, "acquiring the scan", virtualCamera);
        return exitFailure;
    }
    if (interrupted()) return stopped();

    OrvaneLifetimeOptions fit{};
    fit.structBytes = sizeof fit;
    std::ignore = OrvaneLifetimeDefaults(&fit);  // fails only for a null pointer
    fit.binning = options.binning;
    fit.threads = options.threads;
    if (options.minCounts) fit.minCounts = *options.minCounts;
    const uint32_t capacity = rows * imageColumns;
    std::vector<double> lifetime(capacity), error(capacity), amplitude(capacity), background(capacity),
        chiSquare(capacity);
    std::vector<uint32_t> flags(capacity);
    OrvaneLifetimeMaps maps{};
    maps.structBytes = sizeof maps;
    maps.capacity = capacity;
    maps.lifetimeNs = lifetime.data();
    maps.lifetimeErrorNs = error.data();
    maps.amplitude = amplitude.data();
    maps.background = background.data();
    maps.chiSquare = chiSquare.data();
    maps.flags = flags.data();
    if (const int32_t status = OrvaneSnapLifetimeFit(handle, &fit, &maps); status != STATUS_OK) {
        explainFailure(status, "fitting the lifetimes", virtualCamera);
        return exitFailure;
    }
    const uint32_t pixels = maps.rows * maps.columns;
    std::vector<uint8_t> bright;
    const Summary summary = summarise(maps, pixels, bright);
    PhasorResult phasor;
    if (const int32_t status = snapPhasor(handle, options, fit, rows, phasor); status != STATUS_OK) {
        explainFailure(status, "computing the phasors", virtualCamera);
        return exitFailure;
    }
    if (phasor.covered) {
        double g = 0, s = 0;
        uint32_t count = 0;
        for (uint32_t p = 0; p < pixels; ++p) {
            if (bright[p] && std::isfinite(phasor.gs[p]) && std::isfinite(phasor.ss[p])) g += phasor.gs[p], s += phasor.ss[p], ++count;
        }
        if (count > 0) phasor.g = g / count, phasor.s = s / count;
    }

    if (text) {
        std::printf("Window:        gate positions %u to %u of %u%s\n", maps.firstStep + 1, maps.lastStep + 1,
                    options.scan.steps, options.binning > 1 ? (", binned " + std::to_string(options.binning) + " x " +
                                                              std::to_string(options.binning)).c_str() : "");
        std::printf("Bright pixels: %u of %u\n", summary.bright, pixels);
        std::printf("Lifetime:      median %.3f ns, 68 %% of the bright pixels within %.3f to %.3f ns, median "
                    "error %.3f ns\n",
                    summary.median, summary.low, summary.high, summary.medianError);
        std::printf("Not fitted:    %u with too few counts, %u without a decay told from noise, %u out of range\n",
                    summary.fewCounts, summary.noFit, summary.outOfRange);
        if (phasor.covered) {
            std::printf("Phasor:        %s, mean of the bright pixels g %.3f, s %.3f\n",
                        phasor.calibrated ? "calibrated" : "not calibrated (no reference)", phasor.g, phasor.s);
        } else {
            std::printf("Phasor:        none: the scan does not cover the 20 ns period (START_PS -10000 and STEPS x "
                        "STEP_PS 20000)\n");
        }
    }

    std::vector<std::string> written;
    if (options.outBase) {
        const FlimFiles files = flimFiles(*options.outBase);
        FloatImageFile file{.path = files.lifetime,
                            .rows = rows,
                            .channels = {{"lifetime (ns)", cameraPixels(lifetime, options.binning, rows)},
                                         {"lifetime error (ns)", cameraPixels(error, options.binning, rows)},
                                         {"amplitude (counts)", cameraPixels(amplitude, options.binning, rows)},
                                         {"reduced chi-square", cameraPixels(chiSquare, options.binning, rows)}},
                            .description = "mono-exponential lifetimes by Poisson maximum likelihood of a " +
                                           std::to_string(options.scan.steps) + "-position gate scan of " +
                                           std::to_string(frame.frames) + " frames",
                            .overwrite = options.overwrite};
        if (const int32_t status = writeFloatImageFile(file, handle); status != STATUS_OK) {
            explainFailure(status, "saving " + files.lifetime, virtualCamera);
            return exitFailure;
        }
        written.push_back(files.lifetime);
        const Image image = imageFromValues(file.channels[0].values);
        std::vector<double> shown;
        for (uint32_t p = 0; p < pixels; ++p) {
            if (bright[p]) shown.push_back(lifetime[p]);
        }
        std::sort(shown.begin(), shown.end());
        ValueRange range{quantile(shown, 0.01), quantile(shown, 0.99)};
        if (shown.empty()) range = valueRange(image);
        std::string failure;
        if (!writePng(files.picture, renderPicture(image, range, 8, " ns"), failure)) {
            std::fprintf(stderr, "orvane flim: %s\n", failure.c_str());
            return exitFailure;
        }
        written.push_back(files.picture);
        if (phasor.covered) {
            if (!writePng(files.phasor, renderPhasorPicture(phasor.gs, phasor.ss), failure)) {
                std::fprintf(stderr, "orvane flim: %s\n", failure.c_str());
                return exitFailure;
            }
            written.push_back(files.phasor);
        }
        if (text) {
            std::printf("Wrote");
            for (const std::string &name : written) std::printf(" %s", name.c_str());
            std::printf("\n");
        }
    }
    if (options.json) {
        printJson({{"command", "flim"},
                   {"settings", frameDocument(report)},
                   {"timing", timing},
                   {"frames", frame.frames},
                   {"steps", options.scan.steps},
                   {"binning", options.binning},
                   {"window", {maps.firstStep, maps.lastStep}},
                   {"pixels", pixels},
                   {"brightPixels", summary.bright},
                   {"medianLifetimeNs", number(summary.median)},
                   {"lifetimeNs16th", number(summary.low)},
                   {"lifetimeNs84th", number(summary.high)},
                   {"medianErrorNs", number(summary.medianError)},
                   {"notFitted", {{"fewCounts", summary.fewCounts}, {"noFit", summary.noFit},
                                  {"outOfRange", summary.outOfRange}}},
                   {"phasor", phasor.covered ? nlohmann::json{{"calibrated", phasor.calibrated},
                                                               {"g", number(phasor.g)},
                                                               {"s", number(phasor.s)}}
                                             : nlohmann::json(nullptr)},
                   {"files", written}});
    }
    return exitSuccess;
}

}  // namespace orvane::tool
