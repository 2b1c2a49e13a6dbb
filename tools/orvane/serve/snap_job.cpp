// The snap job of `orvane serve`: queued by POST /api/snap, run on the
// camera thread, watched through GET /api/snap, its results kept for the
// read-only routes until the next snap.
#include <algorithm>
#include <array>
#include <filesystem>
#include <span>
#include <tuple>

#include "orvane/camera/flim_decay.h"
#include "orvane/camera/snap_geometry.h"
#include "orvane/serve/http_helpers.h"
#include "orvane/serve/server.h"

namespace orvane::tool {

using nlohmann::json;

namespace {

// The curves OrvaneCorrelationImg computed last, copied out of the library.
int32_t copyCorrelationCurves(CameraHandle *handle, CorrelationCurves &curves) {
    // The size call comes first because it fills in the lag and pixel counts that both buffers are
    // sized from. The curves form one flat array of pixelCount times lagCount values, multiplied
    // as size_t so that the product is not cut to a narrower type.
    int32_t status = OrvaneCorrelationSize(handle, &curves.lagCount, &curves.pixelCount, &curves.mode);
    if (status != STATUS_OK) return status;
    curves.tau.resize(curves.lagCount);
    curves.curves.resize(std::size_t{curves.pixelCount} * curves.lagCount);
    return OrvaneGetCorrelationCurves(handle, curves.tau.data(), curves.lagCount, curves.curves.data(),
                                      curves.curves.size());
}

}  // namespace

const char *jobStateName(JobState state) {
    // The state's numeric value is the index, so these names must stand in the order of the
    // JobState enumerators, and a new state needs its name at the same place.
    constexpr std::array names{"idle", "running", "done", "failed", "stopped"};
    return names[static_cast<std::size_t>(state)];
}

// Reads the job and the results without locking, so the caller keeps both steady; a null `results`
// just leaves out the shape and files. Progress stays 0 for an idle, failed or stopped job.
json snapJobDocument(const SnapJob &job, const SnapResults *results) {
    json document = {{"state", jobStateName(job.state)}, {"id", job.id}};
    double progress = job.state == SnapJob::State::done ? 1.0 : 0.0;
    if (job.state == SnapJob::State::running) {
        document["phase"] = job.phase;
        // The burst itself reports nothing until it is read: its share
        // follows the clock against the expected time, below 99 %.
        const double elapsed = std::chrono::duration<double>(SnapJob::Clock::now() - job.phaseStart).count();
        if (job.phase == "arming") progress = 0.02;
        if (job.phase == "acquiring") {
            // With 2 s expected and 1 s elapsed this gives 0.05 + 0.8 * 0.5 = 0.45. The cap holds
            // a late burst at 0.842, below the 0.86 of the analysis, so the progress does not run
            // backwards when the phase changes. Without an expected time the cap applies at once,
            // which also avoids a division by zero.
            progress = 0.05 + 0.8 * std::min(0.99, job.expectedSeconds > 0 ? elapsed / job.expectedSeconds : 0.99);
        }
        // These phase names are matched as text against those takeSnap passes to setPhase; a name
        // changed in one place only would report 0 here.
        if (job.phase == "analysing") progress = 0.86;
        if (job.phase == "saving") progress = 0.9;
        if (job.phase == "correlating") progress = 0.95;
    }
    document["progress"] = progress;
    if (job.state == SnapJob::State::failed || job.state == SnapJob::State::stopped) {
        document["failure"] = job.error;
    }
    if (job.state == SnapJob::State::done && results != nullptr) {
        document["frames"] = results->geometry.frames;
        document["imagesPerFrame"] = results->geometry.imagesPerFrame;
        document["pixelsPerImage"] = results->geometry.pixelsPerImage;
        document["files"] = results->files;
        document["correlation"] = results->correlation.has_value();
    }
    return document;
}

json Server::snapDocument() const {
    // One lock spans the whole document, so the state and the results in it belong together.
    const std::lock_guard lock(mutex_);
    return snapJobDocument(job_, results_.get());
}

void Server::setPhase(const std::string &phase, double expectedSeconds) {
    // Takes mutex_ itself, which is not recursive: a caller already holding it would deadlock.
    const std::lock_guard lock(mutex_);
    job_.phase = phase;
    job_.phaseStart = SnapJob::Clock::now();
    job_.expectedSeconds = expectedSeconds;
}

void Server::runSnap(CameraHandle *handle, const ServeSettings &settings, const SnapRequest &request, uint64_t id) {
    const bool wasLive = camera_.liveFetching();
    if (wasLive) std::ignore = stopLive(handle);  // a failure shows as live mode off
    // Empties the library's lines first, so that a failure document made below does not carry
    // those of earlier calls.
    takeLibraryLines();
    auto results = std::make_shared<SnapResults>();
    std::string doing;
    // Runs without mutex_, which takeSnap and setPhase lock themselves; the results stay private
    // to this call until they are published below.
    const int32_t status = takeSnap(handle, settings, request, *results, doing);
    {
        const std::lock_guard lock(mutex_);
        if (status != STATUS_OK) {
            job_.state = status == ERR_STOPPED_ON_REQUEST ? SnapJob::State::stopped : SnapJob::State::failed;
            results_.reset();  // an earlier snap's results are not served as this one's
            job_.error = failureDocument(status, doing, takeLibraryLines());
        } else if (job_.id == id) {
            job_.state = SnapJob::State::done;
            // Only the pointer is replaced: a route still reading the previous results keeps them
            // alive through its own shared_ptr.
            results_ = std::move(results);
        }
    }
    // Live mode returns after the outcome is published, so a client can see the snap done shortly
    // before live frames resume.
    if (wasLive) std::ignore = startLive(handle, settings);
}

// Returns the first failing status, with `doing` left at the step that failed, for runSnap's
// failure document.
int32_t Server::takeSnap(CameraHandle *handle, const ServeSettings &settings, const SnapRequest &request,
                         SnapResults &results, std::string &doing) {
    setPhase("arming");
    doing = "arming the snap";
    if (const int32_t status = OrvaneSnapPrepare(handle); status != STATUS_OK) return status;
    {
        // The prepare cleared any request made before it: one asked for
        // since the snap was queued is made again, so the burst ends at its
        // first wait.
        const std::lock_guard lock(mutex_);
        // stopSnap sets the flag and makes its request under this same mutex, so a stop is either
        // seen here and repeated, or comes after the prepare and stands by itself.
        if (job_.stopAsked) camera_.requestStop();
    }
    uint32_t mostFrames = 0;
    double frameSeconds = 0;
    if (const int32_t status = OrvaneGetFrameLimits(handle, &mostFrames, &frameSeconds); status != STATUS_OK) {
        return status;
    }
    // 100 frames of 1 ms over 10 FLIM steps give 1 s, plus the fixed 0.05 s; without FLIM the
    // factor is 1.
    setPhase("acquiring", settings.frame.frames * frameSeconds * std::max<int>(1, settings.flim ? settings.flim->steps : 1) +
                              0.05);
    doing = "acquiring the snap";
    if (const int32_t status = OrvaneSnapAcquire(handle); status != STATUS_OK) return status;

    setPhase("analysing");
    doing = "analysing the snap";
    if (const int32_t status = OrvaneSnapGetGeometry(handle, &results.geometry); status != STATUS_OK) return status;
    const OrvaneSnapGeometry &g = results.geometry;
    results.flim = settings.flim.has_value();
    if (results.flim) {
        uint8_t *data = nullptr;
        uint32_t bits = 0;
        if (const int32_t status = OrvaneSnapGetImageBuffer(handle, &data, &bits); status != STATUS_OK) return status;
        results.flimStartShift = settings.flim->startShift;
        results.flimStepShift = settings.flim->stepShift;
        FlimDecay decay = flimDecay(std::span<const uint8_t>(data, g.imageBytes), g);
        results.decay = std::move(decay.steps);
        results.means.push_back(std::move(decay.mean));
        FlimLifetimes lifetimes;
        // A refused fit is kept as text and the snap goes on, with its decay and means intact.
        if (const int32_t status = snapLifetimes(handle, g, lifetimes); status == STATUS_OK) {
            results.lifetimes = std::move(lifetimes);
        } else {
            results.lifetimeProblem = std::string(OrvaneStatusName(status)) + ": " + OrvaneStatusText(status);
            takeLibraryLines();  // a scan too short to fit is no failure of the snap
        }
    } else {
        doing = "averaging the snap";
        // The library counts counters from 1, while the means are stored from index 0: counter 1
        // lands in means[0].
        for (uint16_t counter = 1; counter <= g.imagesPerFrame; ++counter) {
            std::vector<double> mean(g.pixelsPerImage);
            if (const int32_t status = OrvaneAverageImg(handle, mean.data(), counter); status != STATUS_OK) {
                return status;
            }
            results.means.push_back(std::move(mean));
        }
    }
    if (request.save) {
        setPhase("saving");
        doing = "saving the snap";
        const SaveRequest &save = *request.save;
        // Joining with an absolute path would drop the output folder, so this relies on `base`
        // being a plain file name.
        const std::string base = (std::filesystem::path(options_.outFolder) / save.base).string();
        const uint32_t format = static_cast<uint32_t>(save.format);
        const int32_t status = results.flim ? OrvaneSaveFlimDisk(handle, base.c_str(), format)
                                            : OrvaneSaveImgDisk(handle, 1, g.frames, base.c_str(), format);
        if (status != STATUS_OK) return status;
        // Listed only once the save has succeeded; a FLIM scan goes into a single file.
        results.files = results.flim
                            ? std::vector<std::string>{base + (save.format == FileFormat::raw ? ".orvf" : ".ome.tiff")}
                            : snapFileNames(base, save.format, static_cast<uint16_t>(g.imagesPerFrame));
    }
    if (request.correlation) {
        setPhase("correlating");
        doing = "correlating the snap";
        const CorrelationRequest &c = *request.correlation;
        int32_t status = OrvaneSetCorrelationMode(handle, static_cast<uint32_t>(c.method), c.size, 1);
        if (status == STATUS_OK) status = OrvaneCorrelationImg(handle, c.counter);
        CorrelationCurves curves;
        if (status == STATUS_OK) status = copyCorrelationCurves(handle, curves);
        // A failure here fails the whole snap and runSnap drops its results, but files saved above
        // stay on disk.
        if (status != STATUS_OK) return status;
        markUnreachedLags(curves, g.frames);  // missing values, not the library's zeros
        results.correlation = std::move(curves);
    }
    return STATUS_OK;
}

}  // namespace orvane::tool
