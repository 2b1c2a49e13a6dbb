// orvane flim: a FLIM gate scan, every pixel's lifetime fitted by the
// library, the summary over the bright pixels (and the regions of interest),
// and the lifetime image, its picture and (for a scan over the whole period)
// the phasor plot.
#include <cstdio>
#include <string>
#include <vector>

#include "orvane/camera/camera_session.h"
#include "orvane/camera/frame_setup.h"
#include "orvane/camera/lifetimes_scene.h"
#include "orvane/camera/snap_geometry.h"
#include "orvane/camera/timing_setup.h"
#include "orvane/cli/interrupt.h"
#include "orvane/cli/json_output.h"
#include "orvane/cli/output_check.h"
#include "orvane/cli/progress.h"
#include "orvane/commands/commands.h"
#include "orvane/commands/lifetime_analysis.h"
#include "orvane/formats/image.h"

namespace orvane::tool {

namespace {

// Called after opening the camera and after the acquisition, both before analyseLifetimes and
// saveLifetimeFiles, so the message holds.
int stopped() {
    std::fprintf(stderr, "orvane flim: interrupted: nothing was fitted or saved; closing the camera\n");
    return exitInterrupted;
}

// The phasors of a scan of the virtual camera's lifetimes scene are
// calibrated with its region of one 2.5 ns decay unless --reference says.
LifetimeAnalysisOptions analysisOptions(const FlimOptions &options) {
    // Works on a copy: the caller's options stay as given. A reference from the options wins,
    // together with its region; the scene's pair is put in just when no reference lifetime was
    // set, and both halves are replaced at once so that a lifetime is not used with another
    // region.
    LifetimeAnalysisOptions analysis = options.lifetime;
    const bool scene = options.camera.virtualCamera && options.camera.scene == "lifetimes";
    if (scene && !analysis.referenceNs) {
        analysis.referenceNs = lifetimesSceneReference.lifetimeNs;
        analysis.referenceRegion = regionOfInterest(lifetimesSceneReference);
    }
    return analysis;
}

}  // namespace

// Takes a scan with the camera, hands it as plain arrays to analyseLifetimes, and then prints,
// saves or documents the one LifetimeAnalysis that comes back. The order matters: output names are
// checked first, the timing is applied before the frame limit that counts, and files are written
// while the camera is still open because the source passes its handle.
int runFlim(const FlimOptions &options) {
    const bool virtualCamera = options.camera.virtualCamera;
    const bool text = !options.json;
    const LifetimeAnalysisOptions &lifetime = options.lifetime;
    // Without a base name there is nothing to write, so the list to check is empty.
    const std::vector<std::string> outputs =
        lifetime.outBase ? lifetimeOutputFiles(*lifetime.outBase) : std::vector<std::string>{};
    if (const std::string problem = checkOutputFiles(outputs, lifetime.overwrite); !problem.empty()) {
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
    // Here just success matters and the number is dropped. The limit is asked again after
    // applyTimingOptions, and that answer is compared with the frames.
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
    // Whole rows of the image: 2048 pixels over 32 columns are 64 rows.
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
                                                snapBytes, kSnapTransferBytesPerSecond) *
                            options.scan.steps;
    if (const int32_t status = runWithProgress(progress, "snap", expected, [handle] { return OrvaneSnapAcquire(handle); });
        status != STATUS_OK) {
        explainFailure(status, "acquiring the scan", virtualCamera);
        return exitFailure;
    }
    if (interrupted()) return stopped();

    // The scan as a stack: the same fits as of the snap itself.
    GateScanCounts scan;
    scan.rows = rows;
    // Image after image, one for each gate position: 100 positions of 2048 pixels are 204,800
    // counts. The three vectors reach full size before their data() pointers are taken; growing
    // them later could leave the library writing to freed memory.
    scan.counts.assign(std::size_t{options.scan.steps} * frame.pixelsPerImage(), 0.0);
    scan.positions.assign(options.scan.steps, 0.0);
    scan.saturated.assign(scan.counts.size(), 0);
    OrvaneLifetimeStack stack{};
    stack.structBytes = sizeof stack;
    stack.saturated = scan.saturated.data();
    if (const int32_t status = OrvaneSnapLifetimeStack(handle, scan.counts.data(), scan.counts.size(),
                                                       scan.positions.data(), options.scan.steps, &stack);
        status != STATUS_OK) {
        explainFailure(status, "reading the scan", virtualCamera);
        return exitFailure;
    }
    // Counts, positions and saturation marks were written straight into scan through the pointers;
    // the gate width comes back in the stack and has to be copied over.
    scan.gateWidthBins = stack.gateWidthBins;
    LifetimeAnalysis analysis;
    // analysisOptions, not options.lifetime, goes in here, since it may add the scene's reference.
    // The failure names the step that failed in doing.
    if (const LifetimeFailure failure = analyseLifetimes(scan, analysisOptions(options), analysis);
        failure.status != STATUS_OK) {
        explainFailure(failure.status, failure.doing, virtualCamera);
        return exitFailure;
    }
    if (text) std::fputs(describeLifetimes(analysis).c_str(), stdout);

    // Stays empty without a base name, and the document then lists no files.
    std::vector<std::string> written;
    if (lifetime.outBase) {
        const LifetimeFileSource source{.camera = handle, .frames = frame.frames, .overwrite = lifetime.overwrite};
        if (const std::string failure = saveLifetimeFiles(analysis, *lifetime.outBase, source, text, written);
            !failure.empty()) {
            std::fprintf(stderr, "orvane flim: %s\n", failure.c_str());
            return exitFailure;
        }
    }
    if (options.json) {
        // lifetimeDocument knows nothing of the camera or the command, so those keys are added
        // here.
        nlohmann::json document = lifetimeDocument(analysis);
        document["command"] = "flim";
        document["settings"] = frameDocument(report);
        document["timing"] = timing;
        document["frames"] = frame.frames;
        document["files"] = written;
        printJson(document);
    }
    return exitSuccess;
}

}  // namespace orvane::tool
