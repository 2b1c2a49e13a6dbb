// orvane snap: a burst of frames, its per-counter statistics, and the files.
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "camera_session.h"
#include "commands.h"
#include "frame_setup.h"
#include "image.h"
#include "progress.h"
#include "snap_geometry.h"
#include "statistics_table.h"
#include "timing_setup.h"

namespace orvane::tool {

namespace {

// runSnap casts FileFormat straight to the library's format number for every save call. If either
// enumeration changes, the build stops here instead of files being written in the wrong format.
static_assert(static_cast<uint32_t>(FileFormat::raw) == ORVANE_FORMAT_RAW);
static_assert(static_cast<uint32_t>(FileFormat::omeTiff) == ORVANE_FORMAT_OME_TIFF);

// Rough rates for the expected times of the progress bar.
constexpr double transferBytesPerSecond = 200e6;
constexpr double writeBytesPerSecond = 300e6;

std::string joinedNames(const std::vector<std::string> &files) {
    std::string text;
    for (const std::string &file : files) text += (text.empty() ? "" : ", ") + file;
    return text;
}

// Stops at the first name that is not a regular file and reports it. The error_code overload keeps
// a file system error from throwing; such an error counts as not written.
bool allExist(const std::vector<std::string> &files) {
    for (const std::string &file : files) {
        std::error_code error;
        if (!std::filesystem::is_regular_file(file, error)) {
            std::fprintf(stderr, "orvane: %s was not written\n", file.c_str());
            return false;
        }
    }
    return true;
}

// One pass over the snap's counts where the library holds them.
int32_t collectStatistics(CameraHandle *handle, const SnapOptions &options, std::vector<CounterStatistics> &counters) {
    // The sizes come from the library's own account of the snap, so the statistics walk the buffer
    // by the layout it really has. Only the signedness is taken from the options.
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

}  // namespace

// Configures the camera, checks the request against its limits, then arms, acquires, prints the
// statistics and saves if a base name was given. The order matters: the limits depend on the data
// width, which is known only once the settings are applied, and saving works on the snap the
// library holds.
int runSnap(const SnapOptions &options) {
    const FrameOptions &frame = options.frame;
    const bool virtualCamera = options.camera.virtualCamera;
    CameraSession camera;
    if (camera.open(options.camera, frame.advanced) != STATUS_OK) return exitFailure;
    CameraHandle *handle = camera.handle();

    if (applyFrameOptions(handle, frame, frame.frames, virtualCamera) != STATUS_OK) return exitFailure;
    if (applyTimingOptions(handle, options) != STATUS_OK) return exitFailure;
    uint16_t is16Bit = 0;
    // Asked after the frame and timing options are applied, because summing and the corrections
    // decide whether counts are 8 or 16 bits wide.
    if (const int32_t status = OrvaneIs16Bit(handle, &is16Bit); status != STATUS_OK) {
        explainFailure(status, "asking the data width", virtualCamera);
        return exitFailure;
    }
    const unsigned bits = is16Bit ? 16 : 8;
    const uint16_t images = snapImagesPerFrame(options);
    const uint32_t pixels = frame.pixelsPerImage();
    const uint16_t integration = effectiveIntegrationCycles(frame);
    // One cycle is 10 ns, so dividing by 100 gives microseconds: 1040 cycles print as 10.40 us.
    std::printf("\nSnap: %u frames of %u %s%s, %u pixels per image, %u bit, integration %u cycles (%.2f us), "
                "%u summed\n",
                frame.frames, images, options.timing.flim ? "FLIM step" : "counter", images == 1 ? "" : "s", pixels,
                bits, integration, integration / 100.0,
                frame.summedFrames);
    std::fflush(stdout);
    // bits / 8 is the bytes per pixel, 1 or 2, so a 16-bit snap fills the buffer with half as many
    // frames.
    const uint32_t fitting = maxSnapFrames(images, pixels, bits / 8, frame.subArrayPixels.has_value());
    if (frame.frames > fitting) {
        std::fprintf(stderr,
                     "orvane snap: the frame buffer holds 128 MiB: at most %u frames of %u image%s of %u pixels at "
                     "%u bit\n",
                     fitting, images, images == 1 ? "" : "s", pixels, bits);
        return exitUsage;
    }
    // Checked before arming, so a frame count that does not fill whole blocks is refused as a
    // usage error and not met as a failed transfer. With a multiple of 4, 12 frames pass and 10 do
    // not.
    if (frame.subArrayPixels) {
        const uint32_t multiple = subArrayFrameMultiple(pixels, bits / 8);
        if (frame.frames % multiple != 0) {
            std::fprintf(stderr,
                         "orvane snap: a sub-array snap moves whole 1024-byte blocks: with %u pixels at %u bit "
                         "--frames must be a multiple of %u\n",
                         pixels, bits, multiple);
            return exitUsage;
        }
    }

    if (const int32_t status = OrvaneSnapPrepare(handle); status != STATUS_OK) {
        explainFailure(status, "arming the snap", virtualCamera);
        return exitFailure;
    }
    // Progress goes to stderr, which leaves stdout with just the summary, the table and the file
    // names.
    ProgressDisplay progress(stderr, progressWanted(options.camera.quiet, fileno(stderr)));
    // The first factor is a double, so the whole product is computed in floating point and cannot
    // wrap at 32 bits. 1000 frames of 3 images of 2048 pixels at 16 bit make 12,288,000 bytes.
    const double snapBytes = static_cast<double>(frame.frames) * images * pixels * (bits / 8);
    const double expected =
        expectedSnapSeconds(frame.frames, frame.summedFrames, integration, snapBytes, transferBytesPerSecond);
    // Passes on the status of the library call it wraps; the expected time only drives the
    // display.
    const int32_t acquired = runWithProgress(progress, "snap", expected, [handle] { return OrvaneSnapAcquire(handle); });
    if (acquired != STATUS_OK) {
        explainFailure(acquired, "acquiring the snap", virtualCamera);
        return exitFailure;
    }

    std::vector<CounterStatistics> counters;
    if (const int32_t status = collectStatistics(handle, options, counters); status != STATUS_OK) {
        explainFailure(status, "reading the snap", virtualCamera);
        return exitFailure;
    }
    // Printed before any saving, so the numbers are not lost when a file cannot be written.
    std::fputs(formatStatisticsTable(counters, options.timing.flim ? "step" : "counter").c_str(), stdout);
    if (!options.outBase) return exitSuccess;

    const std::string &base = *options.outBase;
    const uint32_t format = static_cast<uint32_t>(options.format);
    // A FLIM snap goes into one file holding all its steps, and this branch returns: the frame
    // range and the mean images below belong to counter snaps.
    if (options.timing.flim) {
        // The library gets the base without an extension. The full name is put together here for
        // the messages and the check on disk, so it must match what the library writes: base "run"
        // gives run.orvf or run.ome.tiff.
        const std::string file = base + (options.format == FileFormat::raw ? ".orvf" : ".ome.tiff");
        const int32_t saved = runWithProgress(progress, "saving", snapBytes / writeBytesPerSecond, [&] {
            return OrvaneSaveFlimDisk(handle, base.c_str(), format);
        });
        if (saved != STATUS_OK) {
            explainFailure(saved, "saving " + file, virtualCamera);
            return exitFailure;
        }
        if (!allExist({file})) return exitFailure;
        std::printf("Saved the FLIM stack, %u frames of %u steps: %s\n", frame.frames, images, file.c_str());
        return exitSuccess;
    }
    const std::vector<std::string> files = snapFileNames(base, options.format, images);
    // Scales the time estimate to the frames being saved, both ends included: frames 11 to 20 of
    // 100 are 10 frames, a tenth of the bytes.
    const double savedBytes = snapBytes * (options.lastFrame - options.firstFrame + 1) / frame.frames;
    const int32_t saved = runWithProgress(progress, "saving", savedBytes / writeBytesPerSecond, [&] {
        return OrvaneSaveImgDisk(handle, options.firstFrame, options.lastFrame, base.c_str(), format);
    });
    if (saved != STATUS_OK) {
        explainFailure(saved, "saving " + joinedNames(files), virtualCamera);
        return exitFailure;
    }
    if (!allExist(files)) return exitFailure;
    std::printf("Saved frames %u to %u: %s\n", options.firstFrame, options.lastFrame, joinedNames(files).c_str());

    if (!options.average) return exitSuccess;
    std::vector<std::string> means;
    // The library counts counters from 1. A failure returns at once and leaves the means already
    // written on disk.
    for (uint16_t counter = 1; counter <= images; ++counter) {
        const std::string meanBase = meanFileBase(base, counter);
        // This call takes no frame range, unlike the save above, so firstFrame and lastFrame do
        // not limit the mean.
        const int32_t status = OrvaneSaveAveragedImgDisk(handle, counter, meanBase.c_str(), format,
                                                         options.averageAsDouble ? 1 : 0);
        if (status != STATUS_OK) {
            explainFailure(status, "saving the mean image " + meanBase + fileExtension(options.format), virtualCamera);
            return exitFailure;
        }
        means.push_back(meanBase + fileExtension(options.format));
    }
    if (!allExist(means)) return exitFailure;
    std::printf("Saved the mean of each counter over %u frames: %s\n", frame.frames, joinedNames(means).c_str());
    return exitSuccess;
}

}  // namespace orvane::tool
