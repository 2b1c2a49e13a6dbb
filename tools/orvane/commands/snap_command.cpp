// orvane snap: a burst of frames, its per-counter statistics, and the files.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "orvane/camera/camera_session.h"
#include "orvane/commands/commands.h"
#include "orvane/camera/frame_setup.h"
#include "orvane/formats/image.h"
#include "orvane/formats/snap_stack_file.h"
#include "orvane/cli/interrupt.h"
#include "orvane/cli/json_output.h"
#include "orvane/cli/output_check.h"
#include "orvane/cli/progress.h"
#include "orvane/camera/snap_geometry.h"
#include "orvane/formats/statistics_table.h"
#include "orvane/camera/timing_setup.h"

namespace orvane::tool {

namespace {

// The save calls below cast FileFormat straight to the library's format number, so the two
// enumerations must agree; a mismatch stops the build here.
static_assert(static_cast<uint32_t>(FileFormat::raw) == ORVANE_FORMAT_RAW);
static_assert(static_cast<uint32_t>(FileFormat::omeTiff) == ORVANE_FORMAT_OME_TIFF);

// A rough rate of the saves, for the expected time of the progress bar.
constexpr double writeBytesPerSecond = 300e6;

// The separator goes in front of a name once the text is no longer empty, so {"a", "b"} gives "a,
// b" and an empty list gives "".
std::string joinedNames(const std::vector<std::string> &files) {
    std::string text;
    for (const std::string &file : files) text += (text.empty() ? "" : ", ") + file;
    return text;
}

// Stops at the first missing file and names only that one. An empty list counts as present, which
// lets runSnap call this for the mean images even when none were asked for.
bool allExist(const std::vector<std::string> &files) {
    for (const std::string &file : files) {
        std::error_code error;
        // The overload with an error code does not throw: a path that cannot be examined simply
        // counts as not written.
        if (!std::filesystem::is_regular_file(file, error)) {
            std::fprintf(stderr, "orvane: %s was not written\n", file.c_str());
            return false;
        }
    }
    return true;
}

// The files the snap is saved to: one per counter, or the one FLIM stack.
std::vector<std::string> snapFiles(const SnapOptions &options, uint16_t images) {
    if (!options.outBase) return {};
    const std::string &base = *options.outBase;
    // FLIM is decided before the stack option, so a FLIM snap has exactly one file whether or not
    // a stack is wanted. With base "a" that is a.orvf for the raw format and a.ome.tiff otherwise.
    if (options.timing.flim) return {base + (options.format == FileFormat::raw ? ".orvf" : ".ome.tiff")};
    if (options.stack) return {base + ".ome.tiff"};
    return snapFileNames(base, options.format, images);
}

// The mean image files of --average: BASE-mean1, BASE-mean2, ...
std::vector<std::string> meanFileNames(const SnapOptions &options, uint16_t images) {
    // Names are in counter order, counter 1 at index 0; runSnap relies on this when it looks up
    // meanFiles[counter - 1].
    std::vector<std::string> files;
    if (!options.outBase || !options.average) return files;
    for (uint16_t counter = 1; counter <= images; ++counter) {
        files.push_back(meanFileBase(*options.outBase, counter) + fileExtension(options.format));
    }
    return files;
}

// Ctrl-C stopped the snap: say what stays on disk. The camera session
// closes the camera (OrvaneDestr) as the command returns.
int stopped(const std::vector<std::string> &kept, const char *notDone) {
    // `notDone` is used only when nothing was kept, which is why runSnap passes an empty string
    // once files are on disk.
    if (kept.empty()) {
        std::fprintf(stderr, "orvane snap: interrupted: %s; nothing was saved; closing the camera\n", notDone);
    } else {
        std::fprintf(stderr, "orvane snap: interrupted: kept %s; closing the camera\n", joinedNames(kept).c_str());
    }
    return exitInterrupted;
}

// One pass over the snap's counts where the library holds them.
int32_t collectStatistics(CameraHandle *handle, const SnapOptions &options, std::vector<CounterStatistics> &counters) {
    // The geometry comes first because it gives the byte length of the buffer, which the buffer
    // call does not return as a length. `counters` is assigned only when both calls succeed.
    OrvaneSnapGeometry geometry{};
    if (const int32_t status = OrvaneSnapGetGeometry(handle, &geometry); status != STATUS_OK) return status;
    uint8_t *data = nullptr;
    uint32_t bits = 0;
    if (const int32_t status = OrvaneSnapGetImageBuffer(handle, &data, &bits); status != STATUS_OK) return status;
    counters = snapStatistics({.data = {data, static_cast<size_t>(geometry.imageBytes)},
                               .pixels = geometry.pixelsPerImage,
                               .imagesPerFrame = static_cast<uint16_t>(geometry.imagesPerFrame),
                               .frames = geometry.frames,
                               .bitsPerPixel = geometry.bitsPerPixel,
                               .signedValues = options.frame.signedData});
    return STATUS_OK;
}

nlohmann::json snapDocument(const SnapOptions &options, const FrameReport &frame, const nlohmann::json &timing,
                            const std::vector<CounterStatistics> &images, const std::vector<std::string> &files,
                            const std::vector<std::string> &means) {
    const bool flim = options.timing.flim.has_value();
    nlohmann::json statistics = nlohmann::json::array();
    for (const CounterStatistics &image : images) {
        // CounterStatistics has one index for both kinds of snap. It goes under "step" for FLIM
        // and under "counter" otherwise, and the other key is null, so each entry has the same
        // keys.
        statistics.push_back({{"counter", flim ? nlohmann::json(nullptr) : nlohmann::json(image.counter)},
                              {"step", flim ? nlohmann::json(image.counter) : nlohmann::json(nullptr)},
                              {"mean", image.mean()},
                              {"minimum", image.minimum},
                              {"maximum", image.maximum},
                              {"total", image.total}});
    }
    return {
        {"command", "snap"},
        {"settings", frameDocument(frame)},
        {"timing", timing},
        {"images", statistics},
        {"files", files},
        {"stack", options.stack},
        {"meanFiles", means},
        {"meanPixelType", options.average ? nlohmann::json(options.averageAsDouble ? "float64" : "uint16")
                                          : nlohmann::json(nullptr)},
    };
}

}  // namespace

// Runs in a fixed order: check the output names, open the camera, apply timing, check the frame
// count, apply the frame options, arm, acquire, compute statistics, save, report. Each stage
// returns at once on failure, so later stages can rely on the earlier ones. Interrupts are polled
// between stages, and the message tells how far the snap came.
int runSnap(const SnapOptions &options) {
    const FrameOptions &frame = options.frame;
    const bool virtualCamera = options.camera.virtualCamera;
    const bool text = !options.json;
    const uint16_t images = snapImagesPerFrame(options);
    const std::vector<std::string> files = snapFiles(options, images);
    const std::vector<std::string> meanFiles = meanFileNames(options, images);

    // Snap files and mean images are checked together before the camera is opened, so a name that
    // cannot be written costs no measurement.
    std::vector<std::string> planned = files;
    planned.insert(planned.end(), meanFiles.begin(), meanFiles.end());
    if (const std::string problem = checkOutputFiles(planned, options.overwrite); !problem.empty()) {
        std::fprintf(stderr, "orvane snap: %s\n", problem.c_str());
        return exitFailure;
    }

    CameraSession camera;
    if (camera.open(options.camera, frame.advanced) != STATUS_OK) return exitFailure;
    if (interrupted()) return stopped({}, "no snap was taken");
    CameraHandle *handle = camera.handle();

    // The gates and FLIM need the frame parameters first; the frame limit then
    // counts every FLIM step and the background subtraction.
    if (!snapFrameLimit(handle, frame, virtualCamera)) return exitFailure;
    // Filled by applyTimingOptions and reused later for both the frame report and the JSON
    // document.
    nlohmann::json timing;
    if (applyTimingOptions(handle, options.timing, frame, virtualCamera, text, timing) != STATUS_OK) return exitFailure;
    // The first call's number is dropped because the timing options applied in between can change
    // it; only this second result is compared with the requested frames.
    const std::optional<uint32_t> limit = snapFrameLimit(handle, frame, virtualCamera);
    if (!limit) return exitFailure;
    const uint32_t mostFrames = *limit;
    const std::optional<unsigned> pixelBits = askPixelBits(handle, virtualCamera);
    if (!pixelBits) return exitFailure;
    const unsigned bits = *pixelBits;
    const uint32_t pixels = frame.pixelsPerImage();
    // Asking for too many frames is a usage error, not a camera failure, and is refused before the
    // frame options are applied. The message gives the images, pixels and bits so that the user
    // can see what to reduce.
    if (frame.frames > mostFrames) {
        std::fprintf(stderr,
                     "orvane snap: with these settings a snap holds at most %u frames (%u image%s of %u pixels at "
                     "%u bit per frame)\n",
                     mostFrames, images, images == 1 ? "" : "s", pixels, bits);
        return exitUsage;
    }
    // Sub-arrays bring a further restriction on the frame count, which depends on the pixels per
    // image and the bit depth, so it can only be checked once the bits are known.
    if (frame.subArrayPixels) {
        if (const std::string problem = subArrayFramesProblem(frame.frames, pixels, bits, "--frames"); !problem.empty()) {
            std::fprintf(stderr, "orvane snap: %s\n", problem.c_str());
            return exitUsage;
        }
    }
    if (applyFrameOptions(handle, frame, frame.frames, virtualCamera) != STATUS_OK) return exitFailure;
    const uint16_t integration = effectiveIntegrationCycles(frame);
    const FrameReport report = frameReport(handle, frame, options.timing, timing, bits);
    if (text) {
        // Dividing the cycles by 100 gives microseconds, so one cycle counts as 10 ns: 1024 cycles
        // print as 10.24 us.
        std::printf("\nSnap: %u frames of %u %s%s, %u pixels per image, %u bit, integration %u cycles "
                    "(%.2f us), %u summed\n",
                    frame.frames, images, options.timing.flim ? "FLIM step" : "counter", images == 1 ? "" : "s",
                    pixels, bits, integration, integration / 100.0, frame.summedFrames);
        std::fflush(stdout);
    }
    if (interrupted()) return stopped({}, "no snap was taken");

    // Arming is a separate step from acquiring, so its failure is reported under its own name and
    // no burst is started.
    if (const int32_t status = OrvaneSnapPrepare(handle); status != STATUS_OK) {
        explainFailure(status, "arming the snap", virtualCamera);
        return exitFailure;
    }
    // A stop request seen here ends the command after arming but before the acquisition begins.
    if (repeatStopRequest(handle)) return stopped({}, "no snap was taken");
    ProgressDisplay progress(stderr, progressWanted(options.camera.quiet, fileno(stderr)));
    // Starts from a double, so a large burst cannot overflow 32-bit arithmetic, and bits / 8.0
    // keeps depths below a byte: 1000 frames of 1 image with 2048 pixels at 4 bit are 1,024,000
    // bytes. Used only for the progress estimates.
    const double snapBytes = static_cast<double>(frame.frames) * images * pixels * (bits / 8.0);
    const double expected =
        expectedSnapSeconds(frame.frames, frame.summedFrames, integration, snapBytes, kSnapTransferBytesPerSecond);
    const int32_t acquired = runWithProgress(progress, "snap", expected, [handle] { return OrvaneSnapAcquire(handle); });
    // Ctrl-C stopped the burst (the camera is stopped), or came as it ended.
    if (acquired == ERR_STOPPED_ON_REQUEST) return stopped({}, "the snap was stopped before its end");
    if (acquired != STATUS_OK) {
        explainFailure(acquired, "acquiring the snap", virtualCamera);
        return exitFailure;
    }
    // Covers a Ctrl-C that came too late to stop the burst: the acquisition succeeded, yet nothing
    // is saved.
    if (interrupted()) return stopped({}, "the snap was taken but not saved");

    // Computed before any save, so the table is already printed if a save then fails.
    std::vector<CounterStatistics> counters;
    if (const int32_t status = collectStatistics(handle, options, counters); status != STATUS_OK) {
        explainFailure(status, "reading the snap", virtualCamera);
        return exitFailure;
    }
    if (text) std::fputs(formatStatisticsTable(counters, options.timing.flim ? "step" : "counter").c_str(), stdout);
    // The stack is written here for both FLIM and counter snaps. files.front() is valid because an
    // output base always yields at least one name when a stack is wanted.
    if (options.outBase && options.stack) {
        const SnapStackFile stack{.path = files.front(),
                                  .firstFrame = options.firstFrame,
                                  .lastFrame = options.lastFrame,
                                  .frameSeconds = report.frameSeconds,
                                  .overwrite = options.overwrite};
        const int32_t saved = runWithProgress(progress, "saving", snapBytes / writeBytesPerSecond,
                                              [&] { return writeSnapStack(handle, stack); });
        if (saved != STATUS_OK) {
            explainFailure(saved, "saving " + stack.path, virtualCamera);
            return exitFailure;
        }
        if (text) {
            std::printf("Saved frames %u to %u as one stack of %u %s%s: %s\n", options.firstFrame, options.lastFrame,
                        images, options.timing.flim ? "gate position" : "channel", images == 1 ? "" : "s",
                        stack.path.c_str());
        }
    }
    // A FLIM snap without a stack is saved whole, with no frame range passed. A FLIM stack was
    // already written above and enters neither this branch nor the next.
    if (options.outBase && options.timing.flim && !options.stack) {
        const uint32_t format = static_cast<uint32_t>(options.format);
        const int32_t saved = runWithProgress(progress, "saving", snapBytes / writeBytesPerSecond, [&] {
            return OrvaneSaveFlimDisk(handle, options.outBase->c_str(), format);
        });
        if (saved != STATUS_OK) {
            explainFailure(saved, "saving " + joinedNames(files), virtualCamera);
            return exitFailure;
        }
        // A status of OK is not taken as proof: the expected names must also be on disk before the
        // save is announced.
        if (!allExist(files)) return exitFailure;
        if (text) {
            std::printf("Saved the FLIM stack, %u frames of %u steps: %s\n", frame.frames, images,
                        joinedNames(files).c_str());
        }
    } else if (options.outBase && !options.timing.flim) {
        const std::string &base = *options.outBase;
        const uint32_t format = static_cast<uint32_t>(options.format);
        // Scales the snap's size to the chosen range, both ends included: frames 11 to 20 of 100
        // are 10 frames, a tenth of the bytes.
        const double savedBytes = snapBytes * (options.lastFrame - options.firstFrame + 1) / frame.frames;
        // With a stack the frames are already on disk, so only the mean images below remain to be
        // written.
        if (!options.stack) {
            const int32_t saved = runWithProgress(progress, "saving", savedBytes / writeBytesPerSecond, [&] {
                return OrvaneSaveImgDisk(handle, options.firstFrame, options.lastFrame, base.c_str(), format);
            });
            if (saved != STATUS_OK) {
                explainFailure(saved, "saving " + joinedNames(files), virtualCamera);
                return exitFailure;
            }
            if (!allExist(files)) return exitFailure;
            if (text) {
                std::printf("Saved frames %u to %u: %s\n", options.firstFrame, options.lastFrame,
                            joinedNames(files).c_str());
            }
        }

        // Begins with the files already saved and gains each mean image only after its save
        // succeeded, so an interrupt message lists no unfinished file.
        std::vector<std::string> kept = files;
        // The average option is part of the loop condition, so without it the body never runs and
        // meanFiles, which is then empty, is never indexed.
        for (uint16_t counter = 1; counter <= images && options.average; ++counter) {
            if (interrupted()) return stopped(kept, "");
            const std::string meanBase = meanFileBase(base, counter);
            // The library is given the counter from 1 and a base name without extension, while
            // meanFiles holds the full names from index 0; hence the - 1 below.
            const int32_t status = OrvaneSaveAveragedImgDisk(handle, counter, meanBase.c_str(), format,
                                                             options.averageAsDouble ? 1 : 0);
            if (status != STATUS_OK) {
                explainFailure(status, "saving the mean image " + meanFiles[counter - 1u], virtualCamera);
                return exitFailure;
            }
            kept.push_back(meanFiles[counter - 1u]);
        }
        if (!allExist(meanFiles)) return exitFailure;
        if (text && options.average) {
            std::printf("Saved the mean of each counter over %u frames: %s\n", frame.frames,
                        joinedNames(meanFiles).c_str());
        }
        // An interrupt during the last save still ends in the interrupt status, and the JSON
        // document is then not printed.
        if (interrupted()) return stopped(kept, "");
    }
    // The document is printed only once everything has succeeded; the earlier returns leave
    // without it.
    if (options.json) printJson(snapDocument(options, report, timing, counters, files, meanFiles));
    return exitSuccess;
}

}  // namespace orvane::tool
